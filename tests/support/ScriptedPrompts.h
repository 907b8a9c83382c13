#pragma once
// A UserPrompts for tests: answers come from a script queued before the flow runs, and everything
// the flow asked or showed is recorded for assertions.
//
// Each question takes the next scripted answer. A question for which the next answer is of another
// kind, or for which no answer is left, fails the running test (without naming any secret) and is
// answered as if the user had cancelled. OpenUrl needs no script: it records the URL and succeeds,
// unless a handler was set. WaitForBrowser records the pause and returns at once.

#include <functional>
#include <string>
#include <vector>

#include "QBCommon/UserPrompts.h"

namespace tk::test {

class ScriptedPrompts : public tk::UserPrompts {
public:
    enum class Kind {
        Password,
        NewPassword,
        Choice,
        BrowserNotice,
        AuthorisationCodes,
        CompanyNameChange,
        UpdateDownload
    };

    /// One question as it was put to the user.
    struct Question {
        Kind kind;
        wxString message;      ///< For AuthorisationCodes: empty.
        wxString caption;      ///< The title.
        wxArrayString choices; ///< For Choice only.
    };

    // Script. Each call queues one answer; calls chain.
    ScriptedPrompts& Password(const wxString& password);
    ScriptedPrompts& PasswordNewRequested();
    ScriptedPrompts& PasswordCancel();
    ScriptedPrompts& NewPassword(const wxString& password);
    ScriptedPrompts& NewPasswordCancel();
    /// Chooses the entry at `index`; -1 cancels.
    ScriptedPrompts& Choose(int index);
    /// Chooses the entry whose text is `entry` (fails the test if the list lacks it).
    ScriptedPrompts& ChooseEntry(const wxString& entry);
    ScriptedPrompts& BrowserNotice(bool ok);
    ScriptedPrompts& AuthorisationCodes(const wxString& companyId, const wxString& code);
    /// The answer is computed when the question comes (e.g. from the URL the flow opened).
    ScriptedPrompts& AuthorisationCodesFrom(std::function<bool(wxString& companyId, wxString& code)> answer);
    ScriptedPrompts& AuthorisationCodesCancel();
    ScriptedPrompts& CompanyNameChange(bool yes);
    ScriptedPrompts& UpdateDownload(bool yes);

    /// Replaces the default OpenUrl behaviour (record and succeed); the URL is still recorded.
    void SetOpenUrlHandler(std::function<bool(const wxString& url)> handler);

    // Record.
    const std::vector<Question>& questions() const { return m_questions; }
    const std::vector<wxString>& statuses() const { return m_statuses; }
    const std::vector<int>& helpTopics() const { return m_helpTopics; }
    int currentHelpTopic() const { return m_helpTopics.empty() ? 0 : m_helpTopics.back(); }
    const std::vector<wxString>& openedUrls() const { return m_openedUrls; }
    const std::vector<int>& waits() const { return m_waits; }
    /// Everything in order, one entry each: "ask Password: <message>", "ask NewPassword: ...",
    /// "ask Choice: <message>", "ask BrowserNotice: ...", "ask AuthorisationCodes: <title>",
    /// "ask CompanyNameChange: ...", "ask UpdateDownload: ...", "open <url>", "wait <ms>",
    /// "status <text>", "help <topic>". Answers are not recorded.
    const std::vector<std::string>& events() const { return m_events; }
    /// Scripted answers not used yet.
    size_t pendingAnswers() const { return m_answers.size(); }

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

    static const char* KindName(Kind kind);

private:
    struct Answer {
        explicit Answer(Kind k, int c = 0, const wxString& f = wxString(), const wxString& s = wxString())
            : kind(k), code(c), first(f), second(s)
        {
        }
        Kind kind;
        int code; // PasswordAnswer as int, a list index, or 1/0 for yes/no and OK/cancel
        wxString first;
        wxString second;
        bool byText = false;
        std::function<bool(wxString&, wxString&)> compute;
    };

    ScriptedPrompts& Queue(Answer answer);
    /// Records the question and takes the next answer; false if none of this kind is next.
    bool Take(Question question, Answer& answer);

    std::vector<Answer> m_answers;
    std::vector<Question> m_questions;
    std::vector<wxString> m_statuses;
    std::vector<int> m_helpTopics;
    std::vector<wxString> m_openedUrls;
    std::vector<int> m_waits;
    std::vector<std::string> m_events;
    std::function<bool(const wxString&)> m_openUrl;
};

} // namespace tk::test
