#pragma once
// Shown when no web browser could be started for the authorisation page: the whole address in a
// read-only box the user can select, with a Copy button, so it can be opened in a browser
// elsewhere (another program, another computer). OK goes on to the code dialog; Cancel stops the
// connection. GUI thread.

#include <wx/dialog.h>
#include <wx/textctrl.h>

class BrowserAddressDlg : public wxDialog {
public:
    BrowserAddressDlg(wxWindow* parent, const wxString& url);

    /// Puts the address on the clipboard; false when the clipboard could not be opened.
    bool CopyAddress();

    wxTextCtrl* m_address = nullptr;

private:
    wxString m_url;
};
