/*
 * Stands in for the user with a queue of scripted answers that the builder methods fill. Each
 * prompt method wraps its question in a Question and passes it to Take, which records it and hands
 * back the front answer if its kind matches. The prompt method then translates that answer's code
 * and texts into its own return values, treating a failed take as a cancel. OpenUrl,
 * WaitForBrowser, ShowStatus and SetHelpTopic only record what they get, in the same ordered event
 * log as the questions.
 */
#include "support/ScriptedPrompts.h"

#include <gtest/gtest.h>

namespace tk::test {

const char* ScriptedPrompts::KindName(Kind kind)
{
    switch (kind) {
    case Kind::Password:
        return "Password";
    case Kind::NewPassword:
        return "NewPassword";
    case Kind::Choice:
        return "Choice";
    case Kind::BrowserNotice:
        return "BrowserNotice";
    case Kind::AuthorisationCodes:
        return "AuthorisationCodes";
    case Kind::CompanyNameChange:
        return "CompanyNameChange";
    case Kind::UpdateDownload:
        return "UpdateDownload";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Returning *this lets a test chain a whole script, e.g. Password(p).Choose(0).
ScriptedPrompts& ScriptedPrompts::Queue(Answer answer)
{
    m_answers.push_back(std::move(answer));
    return *this;
}

ScriptedPrompts& ScriptedPrompts::Password(const wxString& password)
{
    return Queue(Answer(Kind::Password, static_cast<int>(PasswordAnswer::Ok), password));
}

ScriptedPrompts& ScriptedPrompts::PasswordNewRequested()
{
    return Queue(Answer(Kind::Password, static_cast<int>(PasswordAnswer::NewPassword)));
}

ScriptedPrompts& ScriptedPrompts::PasswordCancel()
{
    return Queue(Answer(Kind::Password, static_cast<int>(PasswordAnswer::Cancel)));
}

ScriptedPrompts& ScriptedPrompts::NewPassword(const wxString& password)
{
    return Queue(Answer(Kind::NewPassword, 1, password));
}

ScriptedPrompts& ScriptedPrompts::NewPasswordCancel()
{
    return Queue(Answer(Kind::NewPassword, 0));
}

ScriptedPrompts& ScriptedPrompts::Choose(int index)
{
    return Queue(Answer(Kind::Choice, index));
}

// The code is unused when byText is set; ChooseFromList looks the text up in the offered list
// instead.
ScriptedPrompts& ScriptedPrompts::ChooseEntry(const wxString& entry)
{
    Answer a(Kind::Choice, 0, entry);
    a.byText = true;
    return Queue(std::move(a));
}

ScriptedPrompts& ScriptedPrompts::BrowserNotice(bool ok)
{
    return Queue(Answer(Kind::BrowserNotice, ok ? 1 : 0));
}

ScriptedPrompts& ScriptedPrompts::AuthorisationCodes(const wxString& companyId, const wxString& code)
{
    return Queue(Answer(Kind::AuthorisationCodes, 1, companyId, code));
}

ScriptedPrompts&
ScriptedPrompts::AuthorisationCodesFrom(std::function<bool(wxString& companyId, wxString& code)> answer)
{
    // Code 1 only gets past the cancel check; the function then supplies both values and the
    // result.
    Answer a(Kind::AuthorisationCodes, 1);
    a.compute = std::move(answer);
    return Queue(std::move(a));
}

ScriptedPrompts& ScriptedPrompts::AuthorisationCodesCancel()
{
    return Queue(Answer(Kind::AuthorisationCodes, 0));
}

ScriptedPrompts& ScriptedPrompts::CompanyNameChange(bool yes)
{
    return Queue(Answer(Kind::CompanyNameChange, yes ? 1 : 0));
}

ScriptedPrompts& ScriptedPrompts::UpdateDownload(bool yes)
{
    return Queue(Answer(Kind::UpdateDownload, yes ? 1 : 0));
}

void ScriptedPrompts::SetOpenUrlHandler(std::function<bool(const wxString& url)> handler)
{
    m_openUrl = std::move(handler);
}

bool ScriptedPrompts::Take(Question question, Answer& answer)
{
    const Kind kind = question.kind;
    // Authorisation questions have no message, so their event shows the title instead. The
    // question is logged before any failure, so the record stays complete.
    m_events.push_back(
        std::string("ask ") + KindName(kind) + ": " +
        (kind == Kind::AuthorisationCodes ? question.caption : question.message).utf8_string());
    m_questions.push_back(std::move(question));
    if (m_answers.empty()) {
        ADD_FAILURE() << "unexpected question " << KindName(kind) << ": no scripted answer left";
        return false;
    }
    // On a kind mismatch the front answer is not consumed; it stays first for the next question.
    if (m_answers.front().kind != kind) {
        ADD_FAILURE() << "unexpected question " << KindName(kind) << ": the script expects "
                      << KindName(m_answers.front().kind);
        return false;
    }
    answer = std::move(m_answers.front());
    m_answers.erase(m_answers.begin());
    return true;
}

tk::UserPrompts::PasswordAnswer ScriptedPrompts::AskPassword(const wxString& message, const wxString& caption,
                                                             wxString& password)
{
    Answer a(Kind::Password);
    if (!Take({Kind::Password, message, caption, {}}, a))
        return PasswordAnswer::Cancel;
    const auto result = static_cast<PasswordAnswer>(a.code);
    // NewPassword and Cancel leave the caller's password untouched.
    if (result == PasswordAnswer::Ok)
        password = a.first;
    return result;
}

bool ScriptedPrompts::AskNewPassword(const wxString& message, const wxString& caption, wxString& password)
{
    Answer a(Kind::NewPassword);
    if (!Take({Kind::NewPassword, message, caption, {}}, a) || a.code == 0)
        return false;
    password = a.first;
    return true;
}

int ScriptedPrompts::ChooseFromList(const wxString& caption, const wxString& message,
                                    const wxArrayString& choices)
{
    Answer a(Kind::Choice);
    if (!Take({Kind::Choice, message, caption, choices}, a))
        return -1;
    if (a.byText) {
        // The lookup is case-sensitive. With choices {"A", "B"}, ChooseEntry("B") yields 1, while
        // ChooseEntry("b") fails the test and yields -1.
        const int index = choices.Index(a.first, true);
        if (index == wxNOT_FOUND)
            ADD_FAILURE() << "scripted choice \"" << a.first.utf8_string() << "\" is not in the list";
        return index == wxNOT_FOUND ? -1 : index;
    }
    // Only indexes past the end fail; a negative code passes through, so Choose(-1) returns -1 as
    // a cancel. With three entries, Choose(3) fails and returns -1.
    if (a.code >= static_cast<int>(choices.size())) {
        ADD_FAILURE() << "scripted choice " << a.code << " is beyond the " << choices.size() << " entries";
        return -1;
    }
    return a.code;
}

bool ScriptedPrompts::ConfirmBrowserOpening(const wxString& message, const wxString& caption)
{
    Answer a(Kind::BrowserNotice);
    // A failed take and a scripted no both give false.
    return Take({Kind::BrowserNotice, message, caption, {}}, a) && a.code == 1;
}

bool ScriptedPrompts::OpenUrl(const wxString& url)
{
    m_events.push_back("open " + url.utf8_string());
    m_openedUrls.push_back(url);
    // Without a handler, opening a URL always succeeds.
    return m_openUrl ? m_openUrl(url) : true;
}

void ScriptedPrompts::WaitForBrowser(int milliseconds)
{
    m_events.push_back("wait " + std::to_string(milliseconds));
    m_waits.push_back(milliseconds);
}

bool ScriptedPrompts::AskAuthorisationCodes(const wxString& title, wxString& companyId, wxString& code)
{
    Answer a(Kind::AuthorisationCodes);
    if (!Take({Kind::AuthorisationCodes, wxString(), title, {}}, a) || a.code == 0)
        return false;
    // A computed answer fills both values itself and decides the result; the queued texts are
    // empty in that case.
    if (a.compute)
        return a.compute(companyId, code);
    companyId = a.first;
    code = a.second;
    return true;
}

bool ScriptedPrompts::ConfirmCompanyNameChange(const wxString& message, const wxString& caption)
{
    Answer a(Kind::CompanyNameChange);
    return Take({Kind::CompanyNameChange, message, caption, {}}, a) && a.code == 1;
}

bool ScriptedPrompts::ConfirmUpdateDownload(const wxString& message, const wxString& caption)
{
    Answer a(Kind::UpdateDownload);
    return Take({Kind::UpdateDownload, message, caption, {}}, a) && a.code == 1;
}

void ScriptedPrompts::ShowStatus(const wxString& text)
{
    m_events.push_back("status " + text.utf8_string());
    m_statuses.push_back(text);
}

void ScriptedPrompts::SetHelpTopic(int topic)
{
    m_events.push_back("help " + std::to_string(topic));
    m_helpTopics.push_back(topic);
}

} // namespace tk::test
