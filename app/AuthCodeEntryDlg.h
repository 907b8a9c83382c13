#pragma once
// The dialog into which the user pastes the company id and the authorisation code that the
// redirect page shows after authorising the program in the browser. GUI thread.
//
// The dialog is centred on the screen. After ShowModal returns wxID_OK, `m_companyId` and
// `m_authCode` hold the two values without surrounding spaces, tabs and line feeds (possibly
// empty). Both are secrets: the caller wipes its copies, and the dialog wipes its own when it is
// destroyed.

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

/// Marks a context-help request that comes from this dialog (the extra value of the command).
extern const wxWindowID ID_AUTHCODE_HELP;

class AuthCodeEntryDlg : public wxDialog {
public:
    /// The longest authorisation code the code box accepts.
    static constexpr unsigned long MaxCodeLength = 520;

    AuthCodeEntryDlg(wxWindow* parent, wxWindowID id, const wxString& title);
    ~AuthCodeEntryDlg() override;

    /// Overwrites `m_companyId` and `m_authCode` with spaces and empties them. The destructor
    /// calls it; a caller may call it as soon as it has taken its copies.
    void WipeValues();

    wxString m_companyId;
    wxString m_authCode;

    wxStaticText* m_instructions = nullptr;
    wxStaticText* m_companyIdLabel = nullptr;
    wxTextCtrl* m_companyIdEntry = nullptr;
    wxStaticText* m_authCodeLabel = nullptr;
    wxTextCtrl* m_authCodeEntry = nullptr;
    wxStdDialogButtonSizer* m_buttons = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;

private:
    void OnCharHook(wxKeyEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCodeChanged(wxCommandEvent& event);
    void LimitCode();
};
