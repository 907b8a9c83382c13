#include "app/AuthCodeEntryDlg.h"

#include <wx/button.h>
#include <wx/valtext.h>

#include "Common/Secret.h"
#include "Common/gwxFileCommon.h"
#include "app/DialogHelp.h"
#include "app/Resources.h"

namespace {
// Pasting from a browser page tends to bring a line break or indentation along. A carriage return
// is left alone: the pages show the values on lines of their own, with bare line feeds.
void TrimPasted(wxString& text)
{
    const wxString blanks = " \t\n";
    gsFileCommon::TrimLeadingChars(text, blanks);
    gsFileCommon::TrimTrailingChars(text, blanks);
}
} // namespace

AuthCodeEntryDlg::AuthCodeEntryDlg(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    SetMinSize(wxSize(600, -1));

    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    outer->Add(inner, 0, wxEXPAND | wxALL, 10);

    m_instructions = new wxStaticText(
        this, wxID_ANY,
        "After your browser starts, log into QuickBooks Online and Authorise the program to access your "
        "account.  Then, please copy and paste the authorisation codes from your web browser into the "
        "boxes below and click OK.");
    m_instructions->Wrap(500);
    inner->Add(m_instructions, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    inner->Add(grid, 0, wxEXPAND | wxALL, 5);

    m_companyIdLabel = new wxStaticText(this, wxID_ANY, "Company ID :");
    grid->Add(m_companyIdLabel, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 10);
    m_companyIdEntry = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                      wxTextValidator(wxFILTER_NONE, &m_companyId));
    grid->Add(m_companyIdEntry, 0, wxEXPAND | wxTOP | wxBOTTOM, 10);

    m_authCodeLabel = new wxStaticText(this, wxID_ANY, "Authorisation Code :  ");
    grid->Add(m_authCodeLabel, 0, wxTOP | wxBOTTOM, 10);
    m_authCodeEntry =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                       wxTE_MULTILINE | wxTE_CHARWRAP, wxTextValidator(wxFILTER_NONE, &m_authCode));
    // The toolkit's length limit covers single-line boxes only on every platform, so the code box
    // enforces its own: whatever makes it longer is cut at the limit, as a paste into a limited
    // box would be.
    m_authCodeEntry->Bind(wxEVT_TEXT, &AuthCodeEntryDlg::OnCodeChanged, this);
    const wxSize k = GetTextExtent("K");
    const wxSize xyg = GetTextExtent("Xyg");
    m_authCodeEntry->SetMinSize(wxSize(60 * k.GetWidth(), 10 * xyg.GetHeight()));
    grid->Add(m_authCodeEntry, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 10);

    m_buttons = new wxStdDialogButtonSizer;
    m_okButton = new wxButton(this, wxID_OK);
    m_okButton->SetDefault();
    m_buttons->AddButton(m_okButton);
    m_cancelButton = new wxButton(this, wxID_CANCEL);
    m_buttons->AddButton(m_cancelButton);
    m_buttons->Realize();
    outer->Add(m_buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    SetSizer(outer);
    Layout();
    outer->Fit(this);
    CentreOnScreen(wxBOTH);
    SetIcons(LoadIconBundleResource("programicon"));

    Bind(wxEVT_CHAR_HOOK, &AuthCodeEntryDlg::OnCharHook, this);
    Bind(wxEVT_BUTTON, &AuthCodeEntryDlg::OnOK, this, wxID_OK);
}

AuthCodeEntryDlg::~AuthCodeEntryDlg()
{
    WipeValues();
}

void AuthCodeEntryDlg::WipeValues()
{
    tk::WipeString(m_companyId);
    tk::WipeString(m_authCode);
}

void AuthCodeEntryDlg::OnCharHook(wxKeyEvent& event)
{
    HandleDialogHelpKey(event, GetParent(), ID_AUTHCODE_HELP);
}

void AuthCodeEntryDlg::OnCodeChanged(wxCommandEvent& event)
{
    // The box reports the change while its text buffer is still inserting; cutting it there would
    // pull the text from under the toolkit, so the cut comes right after.
    if (m_authCodeEntry->GetLastPosition() > static_cast<long>(MaxCodeLength))
        CallAfter(&AuthCodeEntryDlg::LimitCode);
    event.Skip();
}

void AuthCodeEntryDlg::LimitCode()
{
    const wxString code = m_authCodeEntry->GetValue();
    if (code.length() > MaxCodeLength) {
        m_authCodeEntry->ChangeValue(code.Left(MaxCodeLength));
        m_authCodeEntry->SetInsertionPointEnd();
    }
}

void AuthCodeEntryDlg::OnOK(wxCommandEvent& event)
{
    TransferDataFromWindow();
    TrimPasted(m_companyId);
    TrimPasted(m_authCode);
    TransferDataToWindow();
    event.Skip();
}
