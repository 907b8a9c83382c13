#include "app/Browser.h"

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
    return wxLaunchDefaultBrowser(url);
}

void SetBrowserLauncher(std::function<bool(const wxString&)> launcher)
{
    Launcher() = std::move(launcher);
}
