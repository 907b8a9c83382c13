// Entry point of the GUI test executables. Listing the tests (which CTest does to discover them)
// needs no display; running them needs one (xvfb-run).
//
// The test application is a MainApp, so code under test reaches the product texts, the help
// controller and the busy cursor through wxGetApp() as in the program; only the start-up sequence
// is left out (tests create the windows they need, or call MainApp::StartUp themselves).

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "app/MainApp.h"
#include "support/TestHome.h"

namespace {
// The toolkit's own assertion handler opens a dialog, which would hang an unattended run.
void ReportAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion failed at " << file.utf8_string() << ":" << line << " in "
                  << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

class GuiTestApp : public MainApp {
public:
    bool OnInit() override
    {
        wxSetAssertHandler(ReportAssert);
        SetUpNames();
        delete wxLog::SetActiveTarget(new wxLogStderr);
        return true;
    }
};

wxAppConsole* CreateGuiTestApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Tallykeep GUI tests");
    return new GuiTestApp;
}
// wxGetApp() comes with MainApp from the application library.
wxAppInitializer g_appInitializer(CreateGuiTestApp);
} // namespace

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
