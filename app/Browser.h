#pragma once
// Opening a web page in the user's default browser. Tests replace the launcher to see the address
// instead of starting a browser (the toolkit's launcher reports success even when nothing opened).

#include <functional>

#include <wx/string.h>

/// Opens `url` in the default browser; false when it could not be started.
bool LaunchBrowser(const wxString& url);

/// Replaces the launcher (an empty function restores the default one).
void SetBrowserLauncher(std::function<bool(const wxString& url)> launcher);
