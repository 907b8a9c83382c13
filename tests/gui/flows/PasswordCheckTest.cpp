// The main window's password check: the dialogs it shows in turn, what it logs and shows in the
// status bar, the help topic while a dialog is up, and what becomes of the access file.

#include "support/GuiTestHook.h"

#include <wx/app.h>
#include <wx/filefn.h>

#include "../shell/ShellTestSupport.h"
#include "DialogAnswers.h"
#include "support/TestHome.h"

using namespace shelltest;
using PasswordAnswer = wxExpectModal<PasswordDlg>;
using NewPasswordAnswer = wxExpectModal<NewPassDlg>;

namespace {

// The first-start message of the new-password dialog, matched verbatim through WithMessage, so any
// change to the dialog's text must be made here too. Each of its two lines ends in a newline.
const wxString kNewPasswordMessage = "Please enter a new password to protect your QuickBooks connections:\n"
                                     "(this should not be the same as your QuickBooks Online login)\n";
// Appended to kNewPasswordMessage only when a new password is asked for from the login dialog, as
// in the cancel test. The first start shows the message without it.
const wxString kReauthorise = "After password change Tallykeep must be re-authorised on QuickBooks.";

// Each test gets a fresh TestFrame with the user files forgotten and no access file, so every test
// begins as a first start. Log records are captured by a RecordingLog.
class PasswordCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetUserFiles();
        frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
        frame->Show();
        Pump();
        // The path comes from the frame itself. Removing the file makes the first check offer
        // NewPassDlg rather than PasswordDlg, which FirstStart and the first test depend on.
        accessPath = frame->m_accessFile.GetFilePath();
        if (wxFileExists(accessPath))
            wxRemoveFile(accessPath);
    }
    void TearDown() override
    {
        // Destroy on a top-level window only schedules deletion. Pump lets that happen before the
        // next test builds its own frame.
        frame->Destroy();
        Pump();
    }
    /// Checks the help topic while a dialog is up.
    std::function<void(wxDialog*)> TopicIs(int topic)
    {
        // This runs from WhenShown while the dialog is still modal, so it sees the topic as it was
        // during the dialog. The tests then check that the topic returns to 0 afterwards.
        return [this, topic](wxDialog*) { EXPECT_EQ(frame->m_helpTopic, topic); };
    }
    // Only status-level records, in the order they were logged. An empty string means the status
    // bar was cleared.
    std::vector<wxString> Statuses() const { return log->Texts(wxLOG_Status); }
    /// Sets the first password, as on the very first start.
    void FirstStart(const wxString& password)
    {
        bool ok = false;
        wxTEST_DIALOG(ok = frame->PasswordCheck(), NewPasswordAnswer::Enter(password));
        ASSERT_TRUE(ok);
    }

    // Declared before logTarget, because members are initialised in declaration order and
    // logTarget is built from this pointer.
    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};
    TestFrame* frame = nullptr;
    wxString accessPath;
};

TEST_F(PasswordCheckTest, FirstStartAsksForANewPasswordWithoutTheReauthorisationSentence)
{
    bool ok = false;
    wxTEST_DIALOG(
        ok = frame->PasswordCheck(),
        NewPasswordAnswer::Enter("first-Pass1").WithMessage(kNewPasswordMessage).WhenShown(TopicIs(4)));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(frame->m_accessFile.IsLoaded());
    EXPECT_TRUE(wxFileExists(accessPath));
    EXPECT_EQ(frame->m_helpTopic, 0);
    // The status is set while the dialog is up and cleared once the check is done.
    EXPECT_EQ(Statuses(), (std::vector<wxString>{"Tallykeep Password...", ""}));
    const auto messages = LogMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "New Password"), messages.end());
    for (const wxString& line : messages)
        EXPECT_EQ(line.Find("first-Pass1"), wxNOT_FOUND) << "the password must never reach the log";
}

TEST_F(PasswordCheckTest, WrongPasswordsAreAnsweredWithANewDialogUntilTheRightOne)
{
    FirstStart("right-1");
    // Clearing the log here keeps FirstStart's records out of the counts below.
    log->entries.clear();
    bool ok = false;
    wxTEST_DIALOG(
        ok = frame->PasswordCheck(),
        PasswordAnswer::Enter("wrong-1").WithMessage("Please enter your password:").WhenShown(TopicIs(3)),
        PasswordAnswer::Enter("").WithMessage("Invalid Password - Please try again"),
        PasswordAnswer::Enter("right-1").WithMessage("Invalid Password - Please try again"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(frame->m_helpTopic, 0);
    EXPECT_EQ(Statuses(), (std::vector<wxString>{"Tallykeep Password...", ""}));
    auto messages = LogMessages();
    const auto attempts = std::count(messages.begin(), messages.end(), "Invalid Password Attempt");
    // There are two bad attempts, "wrong-1" and the empty entry, so an empty password counts as a
    // failed attempt too.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(messages.back(), "Password Login");
}

TEST_F(PasswordCheckTest, CancelOrNewPasswordThenCancelLeavesTheAccessFileAsItWas)
{
    FirstStart("kept-1");
    const std::string before = tk::test::ReadFileBytes(accessPath.utf8_string());
    // Starting at true proves that the check itself set false.
    bool ok = true;
    wxTEST_DIALOG(ok = frame->PasswordCheck(), PasswordAnswer::Cancel());
    EXPECT_FALSE(ok);
    EXPECT_EQ(frame->m_helpTopic, 0);
    // The status is cleared even when the check is cancelled.
    EXPECT_EQ(Statuses().back(), "");

    ok = true;
    wxTEST_DIALOG(
        ok = frame->PasswordCheck(), PasswordAnswer::NewPassword(),
        NewPasswordAnswer::Cancel().WithMessage(kNewPasswordMessage + kReauthorise).WhenShown(TopicIs(4)));
    EXPECT_FALSE(ok);
    EXPECT_EQ(frame->m_helpTopic, 0);
    EXPECT_EQ(tk::test::ReadFileBytes(accessPath.utf8_string()), before);

    // The old password still opens it.
    wxTEST_DIALOG(ok = frame->PasswordCheck(), PasswordAnswer::Enter("kept-1"));
    EXPECT_TRUE(ok);
}

TEST_F(PasswordCheckTest, NewPasswordReplacesTheAccessFile)
{
    FirstStart("old-1");
    bool ok = false;
    wxTEST_DIALOG(ok = frame->PasswordCheck(), PasswordAnswer::NewPassword(),
                  NewPasswordAnswer::Enter("new-2"));
    EXPECT_TRUE(ok);
    // After the change, "old-1" is rejected and opens a second dialog, which "new-2" then passes.
    wxTEST_DIALOG(ok = frame->PasswordCheck(), PasswordAnswer::Enter("old-1"),
                  PasswordAnswer::Enter("new-2"));
    EXPECT_TRUE(ok);
}

} // namespace
