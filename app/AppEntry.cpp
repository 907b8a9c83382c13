// Process entry of the desktop application.

#include <wx/app.h>
#include <wx/log.h>

#include "app/MainApp.h"

namespace {
wxAppConsole* CreateMainApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Tallykeep");
    return new MainApp;
}
// wxGetApp() is defined with MainApp in the library, so the GUI tests can run a MainApp of their
// own; this registers the factory the toolkit's entry calls.
wxAppInitializer g_appInitializer(CreateMainApp);
} // namespace

wxIMPLEMENT_WX_THEME_SUPPORT

    int
    main(int argc, char** argv)
{
    // As in a release build everywhere: assertion failures are silent, and debug and trace
    // messages (among them the copy of every log-file line) are discarded.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
