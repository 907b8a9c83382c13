// The scripted answers the flow tests rely on: order, kinds, and failures on a question the script
// did not expect.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/ScriptedPrompts.h"

using tk::UserPrompts;
using tk::test::ScriptedPrompts;

// Each question takes the next scripted answer in order. Help, status, open and wait calls are
// recorded as events but take no answer, so all seven scripted answers are used and only seven of
// the eleven events are questions.
TEST(ScriptedPrompts, AnswersInOrderAndRecordsWhatWasAsked)
{
    ScriptedPrompts p;
    p.Password("pw1").PasswordNewRequested().NewPassword("pw2").ChooseEntry("B").BrowserNotice(true);
    p.AuthorisationCodes("123", "code").CompanyNameChange(false);

    wxString pw;
    EXPECT_EQ(p.AskPassword("m1", "c1", pw), UserPrompts::PasswordAnswer::Ok);
    EXPECT_EQ(pw, "pw1");
    EXPECT_EQ(p.AskPassword("m2", "c1", pw), UserPrompts::PasswordAnswer::NewPassword);
    p.SetHelpTopic(4);
    EXPECT_TRUE(p.AskNewPassword("m3", "c2", pw));
    EXPECT_EQ(pw, "pw2");
    wxArrayString choices;
    choices.Add("A");
    choices.Add("B");
    // ChooseEntry resolves "B" to its index among the choices actually offered, which here is 1.
    EXPECT_EQ(p.ChooseFromList("cap", "msg", choices), 1);
    p.ShowStatus("Starting");
    EXPECT_TRUE(p.ConfirmBrowserOpening("notice", "Initiating"));
    // With no handler set, OpenUrl reports success and is only recorded.
    EXPECT_TRUE(p.OpenUrl("https://example.test/a"));
    p.WaitForBrowser(2000);
    wxString id, code;
    EXPECT_TRUE(p.AskAuthorisationCodes("Enter", id, code));
    EXPECT_EQ(id, "123");
    EXPECT_EQ(code, "code");
    EXPECT_FALSE(p.ConfirmCompanyNameChange("changed", "Company Name Change"));

    EXPECT_EQ(p.pendingAnswers(), 0u);
    const std::vector<std::string> expected = {"ask Password: m1",
                                               "ask Password: m2",
                                               "help 4",
                                               "ask NewPassword: m3",
                                               "ask Choice: msg",
                                               "status Starting",
                                               "ask BrowserNotice: notice",
                                               "open https://example.test/a",
                                               "wait 2000",
                                               "ask AuthorisationCodes: Enter",
                                               "ask CompanyNameChange: changed"};
    EXPECT_EQ(p.events(), expected);
    ASSERT_EQ(p.questions().size(), 7u);
    // Question 3 is the fourth "ask", the list choice; its offered choices and caption are kept
    // for checks.
    EXPECT_EQ(p.questions()[3].choices, choices);
    EXPECT_EQ(p.questions()[3].caption, "cap");
    EXPECT_EQ(p.currentHelpTopic(), 4);
}

// A question of another kind than the next scripted answer fails the test without aborting it,
// returns the cancelling answer and leaves the out-parameter untouched. An empty script does the
// same with a "no scripted answer left" message.
TEST(ScriptedPrompts, UnexpectedQuestionFailsTheTestAndCancels)
{
    ScriptedPrompts p;
    p.BrowserNotice(true);
    wxString pw = "unchanged";
    UserPrompts::PasswordAnswer answer = UserPrompts::PasswordAnswer::Ok;
    EXPECT_NONFATAL_FAILURE(answer = p.AskPassword("m", "c", pw), "the script expects BrowserNotice");
    EXPECT_EQ(answer, UserPrompts::PasswordAnswer::Cancel);
    EXPECT_EQ(pw, "unchanged");

    ScriptedPrompts empty;
    bool yes = true;
    EXPECT_NONFATAL_FAILURE(yes = empty.ConfirmUpdateDownload("m", "c"), "no scripted answer left");
    EXPECT_FALSE(yes);
}

// A handler decides what OpenUrl returns, but every URL is recorded either way.
TEST(ScriptedPrompts, OpenUrlHandlerDecidesTheResult)
{
    ScriptedPrompts p;
    p.SetOpenUrlHandler([](const wxString& url) { return url.StartsWith("https://ok"); });
    EXPECT_TRUE(p.OpenUrl("https://ok/x"));
    EXPECT_FALSE(p.OpenUrl("https://bad/x"));
    EXPECT_EQ(p.openedUrls().size(), 2u);
}
