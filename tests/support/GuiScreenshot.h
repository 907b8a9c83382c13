#pragma once
// Pictures of real windows for the README, taken by GUI tests when TK_SCREENSHOT_DIR is set (with
// ImageMagick's `import`, under Xvfb).

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace tk::test {

/// With TK_SCREENSHOT_DIR set, saves a picture of `window` as it is on screen there (<name>.png).
inline void Shoot(wxWindow* window, const char* name)
{
    wxString folder;
    if (!window || !wxGetEnv("TK_SCREENSHOT_DIR", &folder))
        return;
    window->Raise();
    const wxLongLong end = wxGetLocalTimeMillis() + 400;
    while (wxGetLocalTimeMillis() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    const wxRect r = window->GetScreenRect();
    wxExecute(wxString::Format("import -window root -crop %dx%d+%d+%d +repage %s/%s.png", r.width, r.height,
                               r.x, r.y, folder, name),
              wxEXEC_SYNC);
}

} // namespace tk::test
