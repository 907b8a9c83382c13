// Entry point of the headless test executables: a temporary HOME, wxWidgets' base library
// initialised with the application's vendor and name, and wx log messages sent to stderr.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/TestHome.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    tk::test::UseTemporaryHome();
    int rc = 1;
    {
        wxInitializer init(argc, argv);
        if (!init.IsOk()) {
            fprintf(stderr, "cannot initialise wxWidgets\n");
            return 2;
        }
        wxTheApp->SetVendorName("Corvane Software");
        wxTheApp->SetAppName("Tallykeep");
        delete wxLog::SetActiveTarget(new wxLogStderr);
        rc = RUN_ALL_TESTS();
    }
    tk::test::RemoveTemporaryHome();
    return rc;
}
