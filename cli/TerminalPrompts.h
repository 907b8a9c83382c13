#pragma once
// The questions core code asks, answered on the command line.
//
// Two modes:
// - Authorise: a person is at the terminal. The access-file password (or a new one) is asked on the
//   controlling terminal without echo, or taken from the password file; the company choice is
//   answered with "--NEW--"; the browser notice and the authorisation address are printed (and the
//   address opened with xdg-open where there is a display); the company id and the code are read
//   from the standard input (the code without echo on a terminal).
// - Backup: nothing may wait for a person. The password comes from the file or the terminal as
//   above, the company choice is answered with the company given on the command line, and every
//   other question is answered "no" or "cancel", with the fact recorded so that the caller can
//   stop with a clear message and its own exit code.
//
// Interactive password questions give up after three wrong answers; a password from a file is
// offered once. Status texts are printed as plain lines. Every secret passed through is wiped.

#include <cstdio>
#include <functional>

#include <wx/string.h>

#include "QBCommon/UserPrompts.h"

namespace tk::cli {

/// Starts `xdg-open url` in the background when there is a graphical display and xdg-open is on the
/// PATH. Returns true when it was started. The address is passed as an argument, never through a
/// shell.
bool LaunchBrowser(const wxString& url);

class TerminalPrompts : public tk::UserPrompts {
public:
    enum class Mode { Authorise, Backup };

    /// `inputFd` is where the company id and the code are read; `out` receives questions, notices
    /// and status lines. Password questions use the controlling terminal, unless a password file
    /// was given.
    TerminalPrompts(Mode mode, int inputFd, std::FILE* out);
    ~TerminalPrompts() override;
    TerminalPrompts(const TerminalPrompts&) = delete;
    TerminalPrompts& operator=(const TerminalPrompts&) = delete;

    /// Answers password questions with `password` (copied; wiped when this object goes).
    void UsePasswordFromFile(const wxString& password);
    /// Backup: the stored company that answers the company choice.
    void SetCompany(const wxString& name) { m_company = name; }
    /// Backup: answer the company-name question with yes.
    void SetAcceptNewName(bool accept) { m_acceptNewName = accept; }
    /// Where password questions are read when no file was given (default: opens /dev/tty). Tests
    /// set a descriptor of their own; -1 means there is no terminal.
    void SetPasswordTerminal(int fd)
    {
        m_passwordFd = fd;
        m_ownsPasswordFd = false;
        m_passwordFdTried = true;
    }

    /// Replaces the way the authorisation address is opened (default LaunchBrowser); the launcher
    /// returns true when it started a browser.
    void SetBrowserLauncher(std::function<bool(const wxString& url)> launcher)
    {
        m_launchBrowser = std::move(launcher);
    }

    // What happened.
    bool WrongPassword() const { return m_wrongPassword; }
    /// A password was needed but there is no terminal and no password file.
    bool NoPasswordSource() const { return m_noPasswordSource; }
    /// A new password was refused (unequal twice, or characters the desktop application cannot take).
    bool NewPasswordRefused() const { return m_newPasswordRefused; }
    /// Backup: the company was not among the choices.
    bool CompanyNotOffered() const { return m_companyNotOffered; }
    /// Backup: core asked to start a new authorisation in the browser.
    bool AuthorisationRequested() const { return m_authorisationRequested; }
    /// Backup: the company-name question was answered no.
    bool NameChangeDeclined() const { return m_nameChangeDeclined; }
    /// A status text told of a failed network connection.
    bool NetworkTrouble() const { return m_networkTrouble; }
    /// A question ended with end of input or Ctrl-C.
    bool QuestionCancelled() const { return m_questionCancelled; }

    /// True when a new access-file password is acceptable to the desktop application as well:
    /// printable ASCII without spaces.
    static bool IsUsablePassword(const wxString& password);

    // UserPrompts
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
    /// The descriptor for password questions, or -1 (then NoPasswordSource is set).
    int PasswordTerminal();
    /// Writes `prompt` to the password terminal and reads a line without echo.
    bool ReadSecret(const wxString& prompt, wxString& secret);
    void Print(const wxString& text);

    Mode m_mode;
    int m_inputFd;
    std::FILE* m_out;
    int m_passwordFd = -1;
    bool m_ownsPasswordFd = false;
    bool m_passwordFdTried = false;

    bool m_haveFilePassword = false;
    wxString m_filePassword;
    bool m_filePasswordOffered = false;
    int m_passwordAttempts = 0;
    wxString m_company;
    bool m_acceptNewName = false;
    bool m_browserStarted = false;
    std::function<bool(const wxString&)> m_launchBrowser;

    bool m_wrongPassword = false;
    bool m_noPasswordSource = false;
    bool m_newPasswordRefused = false;
    bool m_companyNotOffered = false;
    bool m_authorisationRequested = false;
    bool m_nameChangeDeclined = false;
    bool m_networkTrouble = false;
    bool m_questionCancelled = false;
};

} // namespace tk::cli
