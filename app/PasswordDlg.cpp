/*
 * Asks once for the access-file password in a masked or, when the box is ticked, plain entry. Both
 * entries are bound by validators to their own strings and kept in step when the box toggles. OK
 * copies the visible text into `m_password` and lets the default OK handling close the dialog. NEW
 * PASSWORD sets `m_newRequested` and ends the dialog with wxID_CANCEL, so a caller that gets any
 * other result checks that flag.
 */
#include "app/PasswordDlg.h"

#include <wx/button.h>
#include <wx/valgen.h>

#include "Common/Secret.h"
#include "app/DialogHelp.h"
#include "app/Resources.h"

PasswordDlg::PasswordDlg(wxWindow* parent, const wxString& message, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    outer->Add(inner, 0, wxALL, 5);

    m_message = new wxStaticText(this, wxID_ANY, message);
    inner->Add(m_message, 0, wxALL, 5);

    m_hiddenEntry = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PASSWORD, PasswordValidator(&m_hiddenText));
    m_hiddenEntry->SetMinSize(wxSize(300, -1));
    inner->Add(m_hiddenEntry, 0, wxALL | wxEXPAND, 5);

    m_plainEntry = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                  PasswordValidator(&m_plainText));
    m_plainEntry->SetMinSize(wxSize(300, -1));
    inner->Add(m_plainEntry, 0, wxALL | wxEXPAND, 5);
    // Starts masked; OnUnhide swaps the two entries.
    m_plainEntry->Hide();

    m_unhideBox = new wxCheckBox(this, wxID_ANY, "Unhide password", wxDefaultPosition, wxDefaultSize, 0,
                                 wxGenericValidator(&m_unhide));
    inner->Add(m_unhideBox, 0, wxALL, 5);

    m_line = new wxStaticLine(this, wxID_ANY);
    inner->Add(m_line, 0, wxALL | wxEXPAND, 5);

    m_buttons = new wxStdDialogButtonSizer;
    m_okButton = new wxButton(this, wxID_OK);
    m_okButton->SetDefault();
    m_buttons->AddButton(m_okButton);
    // wxID_APPLY serves only as the id that the NEW PASSWORD binding below filters on.
    m_newButton = new wxButton(this, wxID_APPLY, "NEW PASSWORD");
    m_buttons->AddButton(m_newButton);
    m_cancelButton = new wxButton(this, wxID_CANCEL);
    m_buttons->AddButton(m_cancelButton);
    m_buttons->Realize();
    inner->Add(m_buttons, 1, wxALL | wxEXPAND, 5);

    SetSizerAndFit(outer);
    Centre(wxBOTH);
    SetIcons(LoadIconBundleResource("programicon"));
    m_hiddenEntry->SetFocus();

    Bind(wxEVT_CHECKBOX, &PasswordDlg::OnUnhide, this);
    Bind(wxEVT_BUTTON, &PasswordDlg::OnNewPassword, this, wxID_APPLY);
    Bind(wxEVT_BUTTON, &PasswordDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, &PasswordDlg::OnCharHook, this);
}

PasswordDlg::~PasswordDlg()
{
    tk::WipeString(m_password);
    tk::WipeString(m_hiddenText);
    tk::WipeString(m_plainText);
}

void PasswordDlg::OnUnhide(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // TransferDataFromWindow has already stored the new box state in `m_unhide`, so `shown` is the
    // entry matching the tick.
    wxTextCtrl* shown = m_unhide ? m_plainEntry : m_hiddenEntry;
    wxTextCtrl* hidden = m_unhide ? m_hiddenEntry : m_plainEntry;
    if (m_unhide)
        m_plainText = m_hiddenText;
    else
        m_hiddenText = m_plainText;
    hidden->Hide();
    shown->Show();
    // Fills the newly shown control with the text copied into its string.
    TransferDataToWindow();
    shown->SetFocus();
    shown->SetInsertionPointEnd();
    Layout();
    Refresh();
    event.Skip();
}

void PasswordDlg::OnNewPassword(wxCommandEvent&)
{
    m_newRequested = true;
    // The result is wxID_CANCEL, so only `m_newRequested` tells this apart from Cancel or Escape.
    EndDialog(wxID_CANCEL);
}

void PasswordDlg::OnOK(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // No emptiness check: an empty entry gives an empty password.
    m_password = m_unhide ? m_plainText : m_hiddenText;
    // The working copies go at once; `m_password` lives until the destructor.
    tk::WipeString(m_hiddenText);
    tk::WipeString(m_plainText);
    event.Skip();
}

void PasswordDlg::OnCharHook(wxKeyEvent& event)
{
    HandleDialogHelpKey(event, GetParent());
}
