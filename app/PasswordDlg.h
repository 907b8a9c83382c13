#pragma once
// The question for the access-file password: a masked entry (or, with "Unhide password" ticked,
// a plain one), OK, "NEW PASSWORD" and Cancel. Created on the stack for one ShowModal; GUI thread.
//
// After ShowModal: on wxID_OK `m_password` holds the password entered (possibly empty); on any other
// end `m_newRequested` tells whether the user asked for a new password. The caller wipes its copy
// of the password; every string of the dialog that held it is wiped when the dialog is destroyed.

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class PasswordDlg : public wxDialog {
public:
    PasswordDlg(wxWindow* parent, const wxString& message, const wxString& caption);
    ~PasswordDlg() override;

    wxString m_password;
    bool m_newRequested = false;

    wxStaticText* m_message = nullptr;
    wxTextCtrl* m_hiddenEntry = nullptr;
    wxCheckBox* m_unhideBox = nullptr;
    wxStaticLine* m_line = nullptr;
    wxStdDialogButtonSizer* m_buttons = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_newButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxTextCtrl* m_plainEntry = nullptr;

private:
    void OnUnhide(wxCommandEvent& event);
    void OnNewPassword(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);

    bool m_unhide = false;
    wxString m_hiddenText;
    wxString m_plainText;
};
