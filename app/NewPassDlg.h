#pragma once
// The question for a new access-file password, entered twice: two masked entries (or, with
// "Unhide password" ticked, two plain ones), OK and Cancel. OK does nothing while either entry is
// empty or the two differ. Created on the stack for one ShowModal; GUI thread.
//
// After ShowModal returns wxID_OK, `m_password` holds the new password. The caller wipes its copy;
// every string of the dialog that held it is wiped when the dialog is destroyed.

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class NewPassDlg : public wxDialog {
public:
    NewPassDlg(wxWindow* parent, const wxString& message, const wxString& caption);
    ~NewPassDlg() override;

    wxString m_password;

    wxStaticText* m_message = nullptr;
    wxTextCtrl* m_hiddenEntry1 = nullptr;
    wxStaticText* m_reenterText = nullptr;
    wxTextCtrl* m_hiddenEntry2 = nullptr;
    wxCheckBox* m_unhideBox = nullptr;
    wxStaticLine* m_line = nullptr;
    wxStdDialogButtonSizer* m_buttons = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxTextCtrl* m_plainEntry1 = nullptr;
    wxTextCtrl* m_plainEntry2 = nullptr;

private:
    void OnUnhide(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void WipeAll();

    wxString m_confirm;
    bool m_unhide = false;
    wxString m_hiddenText1;
    wxString m_hiddenText2;
    wxString m_plainText1;
    wxString m_plainText2;
};
