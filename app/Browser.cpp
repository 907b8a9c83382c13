#include "app/Browser.h"

#include <wx/log.h>
#include <wx/utils.h>

namespace {
std::function<bool(const wxString&)>& Launcher()
{
    static std::function<bool(const wxString&)> launcher;
    return launcher;
}
} // namespace

bool LaunchBrowser(const wxString& url)
{
    if (Launcher())
        return Launcher()(url);
    // The toolkit reports a failure in a box of its own, with the address cut off; the caller
    // says what to do instead.
    wxLogNull quiet;
    return wxLaunchDefaultBrowser(url);
}

void SetBrowserLauncher(std::function<bool(const wxString&)> launcher)
{
    Launcher() = std::move(launcher);
}
