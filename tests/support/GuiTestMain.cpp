// Entry point of the GUI test executables. Listing the tests (which CTest does to discover them)
// needs no display; running them needs one (xvfb-run).

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "support/TestHome.h"

namespace {
class GuiTestApp : public wxApp {
public:
    bool OnInit() override
    {
        SetVendorName("Corvane Software");
        SetAppName("Tallykeep");
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    tk::test::UseTemporaryHome();
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot initialise the GUI: is DISPLAY set (run under xvfb-run -a)?\n");
        return 2;
    }
    if (!wxTheApp->CallOnInit())
        return 3;
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    tk::test::RemoveTemporaryHome();
    return rc;
}
