/*
 * Asks for a new password twice and keeps it only when both entries hold the same non-empty text.
 * Each field has a masked and a plain text control bound by validators to their own strings, and
 * only one pair is shown at a time. Ticking the box copies the texts from the visible pair to the
 * other. OK either swallows the click, so the dialog stays open, or lets it through with the
 * password left in `m_password`. Working copies are wiped as soon as OK has used them, and
 * `m_password` is wiped on destruction.
 */
#include "app/NewPassDlg.h"

#include <wx/button.h>
#include <wx/valgen.h>

#include "Common/Secret.h"
#include "app/DialogHelp.h"
#include "app/Resources.h"

namespace {
// The validator ties the control to `*text`, so TransferDataFromWindow/ToWindow move its contents.
// The minimum width of 300 keeps the fitted dialog from shrinking to the default control width.
wxTextCtrl* AddEntry(wxWindow* parent, wxSizer* sizer, long style, wxString* text)
{
    auto* entry = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style,
                                 PasswordValidator(text));
    entry->SetMinSize(wxSize(300, -1));
    sizer->Add(entry, 0, wxALL | wxEXPAND, 5);
    return entry;
}
} // namespace

NewPassDlg::NewPassDlg(wxWindow* parent, const wxString& message, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    outer->Add(inner, 0, wxALL, 5);

    m_message = new wxStaticText(this, wxID_ANY, message);
    inner->Add(m_message, 0, wxALL, 5);
    m_hiddenEntry1 = AddEntry(this, inner, wxTE_PASSWORD, &m_hiddenText1);
    m_plainEntry1 = AddEntry(this, inner, 0, &m_plainText1);
    // Hidden sizer items take no space, so the dialog is fitted to the masked pair only.
    m_plainEntry1->Hide();

    m_reenterText = new wxStaticText(this, wxID_ANY, "Please re-enter the new password:");
    inner->Add(m_reenterText, 0, wxALL, 5);
    m_hiddenEntry2 = AddEntry(this, inner, wxTE_PASSWORD, &m_hiddenText2);
    m_plainEntry2 = AddEntry(this, inner, 0, &m_plainText2);
    m_plainEntry2->Hide();

    // The validator writes the box state into `m_unhide` on TransferDataFromWindow, which OnUnhide
    // and OnOK rely on.
    m_unhideBox = new wxCheckBox(this, wxID_ANY, "Unhide password", wxDefaultPosition, wxDefaultSize, 0,
                                 wxGenericValidator(&m_unhide));
    inner->Add(m_unhideBox, 0, wxALL, 5);

    m_line = new wxStaticLine(this, wxID_ANY);
    inner->Add(m_line, 0, wxALL | wxEXPAND, 5);

    m_buttons = new wxStdDialogButtonSizer;
    m_okButton = new wxButton(this, wxID_OK);
    m_okButton->SetDefault();
    m_buttons->AddButton(m_okButton);
    m_cancelButton = new wxButton(this, wxID_CANCEL);
    m_buttons->AddButton(m_cancelButton);
    m_buttons->Realize();
    inner->Add(m_buttons, 0, wxALL | wxEXPAND, 5);

    SetSizerAndFit(outer);
    Centre(wxBOTH);
    SetIcons(LoadIconBundleResource("programicon"));
    m_hiddenEntry1->SetFocus();

    Bind(wxEVT_CHECKBOX, &NewPassDlg::OnUnhide, this);
    Bind(wxEVT_BUTTON, &NewPassDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, &NewPassDlg::OnCharHook, this);
}

NewPassDlg::~NewPassDlg()
{
    // `m_password` is left out of WipeAll because the caller reads it after ShowModal returns.
    tk::WipeString(m_password);
    WipeAll();
}

void NewPassDlg::WipeAll()
{
    tk::WipeString(m_confirm);
    tk::WipeString(m_hiddenText1);
    tk::WipeString(m_hiddenText2);
    tk::WipeString(m_plainText1);
    tk::WipeString(m_plainText2);
}

void NewPassDlg::OnUnhide(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // Copies from the pair that was visible into the pair about to be shown. For example, ticking
    // the box with "abc" typed masked gives `m_unhide` true and both plain texts "abc".
    if (m_unhide) {
        m_plainText1 = m_hiddenText1;
        m_plainText2 = m_hiddenText2;
    } else {
        m_hiddenText1 = m_plainText1;
        m_hiddenText2 = m_plainText2;
    }
    m_hiddenEntry1->Show(!m_unhide);
    m_hiddenEntry2->Show(!m_unhide);
    m_plainEntry1->Show(m_unhide);
    m_plainEntry2->Show(m_unhide);
    TransferDataToWindow();
    wxTextCtrl* first = m_unhide ? m_plainEntry1 : m_hiddenEntry1;
    first->SetFocus();
    first->SetInsertionPointEnd();
    // Show/Hide changes which sizer items take space, so the layout must be redone.
    Layout();
    Refresh();
    event.Skip();
}

void NewPassDlg::OnOK(wxCommandEvent& event)
{
    TransferDataFromWindow();
    m_password = m_unhide ? m_plainText1 : m_hiddenText1;
    m_confirm = m_unhide ? m_plainText2 : m_hiddenText2;
    // For example, "abc" and "abd" differ, so the click is swallowed.
    if (m_password.empty() || m_confirm.empty() || m_password != m_confirm) {
        // Stays open without a word; only the texts taken from the entries are dropped.
        tk::WipeString(m_password);
        WipeAll();
        return;
    }
    WipeAll();
    // Skipping lets wxDialog's own OK handling end the modal loop with wxID_OK.
    event.Skip();
}

void NewPassDlg::OnCharHook(wxKeyEvent& event)
{
    HandleDialogHelpKey(event, GetParent());
}
