#pragma once
// The desktop application's answers to the questions core code asks while connecting: the
// password dialogs, the company choice, the browser notice and the browser itself, the code entry
// dialog, the company-name and update questions, the status bar and the help topic. GUI thread.

#include "QBCommon/UserPrompts.h"

class wxWindow;

class GuiPrompts : public tk::UserPrompts {
public:
    /// `window` is the main window: parent of the password dialogs and of the update question,
    /// target of their F1 key. `helpTopic` is the main window's current help topic, which
    /// SetHelpTopic changes; both outlive this object.
    GuiPrompts(wxWindow* window, int& helpTopic);

    PasswordAnswer AskPassword(const wxString& message, const wxString& caption, wxString& password) override;
    bool AskNewPassword(const wxString& message, const wxString& caption, wxString& password) override;
    int ChooseFromList(const wxString& caption, const wxString& message,
                       const wxArrayString& choices) override;
    bool ConfirmBrowserOpening(const wxString& message, const wxString& caption) override;
    bool OpenUrl(const wxString& url) override;
    void WaitForBrowser(int milliseconds) override;
    bool AskAuthorisationCodes(const wxString& title, wxString& companyId, wxString& code) override;
    bool ConfirmCompanyNameChange(const wxString& message, const wxString& caption) override;
    bool ConfirmUpdateDownload(const wxString& message, const wxString& caption) override;
    void ShowStatus(const wxString& text) override;
    void SetHelpTopic(int topic) override;

private:
    wxWindow* m_window;
    int& m_helpTopic;
};
