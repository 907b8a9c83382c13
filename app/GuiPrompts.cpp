#include "app/GuiPrompts.h"

#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/AuthCodeEntryDlg.h"
#include "app/BrowserAddressDlg.h"
#include "app/Browser.h"
#include "app/NewPassDlg.h"
#include "Common/ComLog.h"
#include "app/PasswordDlg.h"
#include "app/Resources.h"

namespace {
// The browser notice comes with line breaks placed for a fixed-width box. GTK's message box wraps
// its text to its own width, and the two together leave short stray lines in mid-sentence; so
// the lines of each paragraph are joined and the box does the wrapping. Blank lines stay.
wxString JoinParagraphLines(const wxString& text)
{
    wxString joined;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = text[i];
        const bool lineBreakInParagraph =
            c == '\n' && i > 0 && i + 1 < n && text[i - 1] != '\n' && text[i + 1] != '\n';
        if (!lineBreakInParagraph)
            joined += c;
        else if (text[i - 1] != ' ' && text[i + 1] != ' ')
            joined += ' ';
    }
    return joined;
}
} // namespace

GuiPrompts::GuiPrompts(wxWindow* window, int& helpTopic) : m_window(window), m_helpTopic(helpTopic) {}

tk::UserPrompts::PasswordAnswer GuiPrompts::AskPassword(const wxString& message, const wxString& caption,
                                                        wxString& password)
{
    PasswordDlg dlg(m_window, message, caption);
    if (dlg.ShowModal() == wxID_OK) {
        password = dlg.m_password;
        return PasswordAnswer::Ok;
    }
    return dlg.m_newRequested ? PasswordAnswer::NewPassword : PasswordAnswer::Cancel;
}

bool GuiPrompts::AskNewPassword(const wxString& message, const wxString& caption, wxString& password)
{
    NewPassDlg dlg(m_window, message, caption);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    password = dlg.m_password;
    return true;
}

int GuiPrompts::ChooseFromList(const wxString& caption, const wxString& message, const wxArrayString& choices)
{
    // No parent: the choice stands on its own, centred on the screen.
    wxSingleChoiceDialog dlg(nullptr, message, caption, choices, nullptr, wxCHOICEDLG_STYLE);
    dlg.SetIcons(LoadIconBundleResource("programicon"));
    dlg.SetSelection(0);
    if (dlg.ShowModal() != wxID_OK)
        return -1;
    return dlg.GetSelection();
}

bool GuiPrompts::ConfirmBrowserOpening(const wxString& message, const wxString& caption)
{
    return wxMessageBox(JoinParagraphLines(message), caption, wxOK | wxCANCEL | wxICON_WARNING) == wxOK;
}

bool GuiPrompts::OpenUrl(const wxString& url)
{
    if (LaunchBrowser(url))
        return true;
    // Without a browser the user can still open the address elsewhere and enter the codes here.
    ComLog().LogMessage("No web browser could be started: the address is shown to be opened by hand.");
    BrowserAddressDlg dlg(m_window, url);
    return dlg.ShowModal() == wxID_OK;
}

void GuiPrompts::WaitForBrowser(int milliseconds)
{
    // Blocks the GUI thread on purpose, under the busy cursor the connect command shows: the
    // browser gets time to come up before the code dialog takes the focus.
    wxMilliSleep(milliseconds);
}

bool GuiPrompts::AskAuthorisationCodes(const wxString& title, wxString& companyId, wxString& code)
{
    AuthCodeEntryDlg dlg(wxTheApp->GetTopWindow(), wxID_ANY, title);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    companyId = dlg.m_companyId;
    code = dlg.m_authCode;
    dlg.WipeValues();
    return true;
}

bool GuiPrompts::ConfirmCompanyNameChange(const wxString& message, const wxString& caption)
{
    return wxMessageBox(message, caption, wxYES_NO) == wxYES;
}

bool GuiPrompts::ConfirmUpdateDownload(const wxString& message, const wxString& caption)
{
    wxMessageDialog dlg(m_window, message, caption, wxYES_NO);
    dlg.SetIcons(LoadIconBundleResource("programicon"));
    return dlg.ShowModal() == wxID_YES;
}

void GuiPrompts::ShowStatus(const wxString& text)
{
    wxLogStatus("%s", text);
}

void GuiPrompts::SetHelpTopic(int topic)
{
    m_helpTopic = topic;
}
