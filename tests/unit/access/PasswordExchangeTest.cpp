// The password exchange before a connection and the company choice, answered by a script: what the
// user is asked (exact texts), in which order, what is logged, and what happens to the access file.

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "AccessTestSupport.h"
#include "QBCommon/AccessFile.h"
#include "QBCommon/PasswordExchange.h"
#include "support/ScriptedPrompts.h"

using ::testing::ElementsAre;
using tk::test::ReadFileBytes;
using tk::test::ScriptedPrompts;
using tk::test::ShownAndLogged;
using tk::test::TempDir;

namespace {

// Every Load and PasswordCheck in these tests gets this same id, so a file made by one AccessFile
// instance loads in another.
const wxString kClientId = "ABtestClientId00";
// Expected events have the form "ask <kind>: <message>", as ScriptedPrompts records them; this one
// is the first password question of a run.
const std::string kAskPassword = "ask Password: Please enter your password:";
// After any wrong answer, the password question is asked again with this message instead of
// kAskPassword.
const std::string kAskAgain = "ask Password: Invalid Password - Please try again";
// On a first run the message is this text alone; when an existing password is replaced,
// kReauthorise is appended to it.
const char* const kNewMessage = "Please enter a new password to protect your QuickBooks connections:\n"
                                "(this should not be the same as your QuickBooks Online login)\n";
const char* const kReauthorise = "After password change Tallykeep must be re-authorised on QuickBooks.";

// Each test gets its own TempDir, so the access file at data/setup.dat starts absent unless a test
// creates it.
class PasswordExchangeTest : public ::testing::Test {
protected:
    wxString Folder() const { return wxString::FromUTF8(m_tmp.file("data")); }
    std::string FilePath() const { return m_tmp.file("data") + "/setup.dat"; }

    // An access file with `password` and one company "Acme".
    void MakeFileWithCompany(const wxString& password)
    {
        AccessFile file(Folder());
        ASSERT_TRUE(file.CreateNew(password));
        ASSERT_TRUE(file.Load(kClientId));
        ASSERT_TRUE(file.CheckPassword(password));
        wxString name = "Acme";
        ASSERT_TRUE(file.SaveCompany(name, "1", "a", "r", wxDateTime(1, wxDateTime::Jan, 2099)));
    }

    // The application name passed here shows up in the status text and captions the tests expect.
    bool Run(AccessFile& file, ScriptedPrompts& prompts)
    {
        return tk::PasswordCheck(file, kClientId, "Tallykeep", prompts);
    }

    TempDir m_tmp;
};

// With no file on disk, no password is asked: the flow goes straight to a new password. It sets
// help topic 4 for that question, resets the topic to 0 twice and clears the status on the way
// out.
TEST_F(PasswordExchangeTest, FirstRunAsksForANewPasswordAtOnce)
{
    AccessFile file(Folder());
    ScriptedPrompts prompts;
    prompts.NewPassword("First-Pass");
    ShownAndLogged watch;
    EXPECT_TRUE(Run(file, prompts));

    EXPECT_THAT(prompts.events(),
                ElementsAre("status Tallykeep Password...", "help 4",
                            std::string("ask NewPassword: ") + kNewMessage, "help 0", "help 0", "status "));
    EXPECT_EQ(prompts.questions()[0].caption, "New Tallykeep Password");
    EXPECT_THAT(watch.logged(), ElementsAre("New Password"));
    EXPECT_TRUE(watch.shown().empty());
    EXPECT_TRUE(file.IsLoaded());
    EXPECT_TRUE(file.GetCompanyNames().empty());
    // The new file holds only the password hash and a CRLF, with no company lines.
    EXPECT_EQ(ReadFileBytes(FilePath()), AccessFile::HashPassword("First-Pass").utf8_string() + "\r\n");
    wxString name = "Acme";
    // SaveCompany succeeds without a separate CheckPassword, so the flow leaves the file both
    // loaded and verified.
    EXPECT_TRUE(file.SaveCompany(name, "1", "a", "r", wxDateTime(1, wxDateTime::Jan, 2099))); // verified
}

// Three wrong answers, one empty and one differing only in letter case, each log an attempt and
// get the "try again" message. The fourth answer is right, so there is no attempt limit and the
// check is case-sensitive.
TEST_F(PasswordExchangeTest, WrongPasswordsAreAskedAgainWithoutLimit)
{
    MakeFileWithCompany("Right-Pass");
    AccessFile file(Folder());
    ScriptedPrompts prompts;
    prompts.Password("wrong").Password("").Password("right-pass").Password("Right-Pass");
    ShownAndLogged watch;
    EXPECT_TRUE(Run(file, prompts));

    EXPECT_THAT(prompts.events(),
                ElementsAre("status Tallykeep Password...", "help 3", kAskPassword, kAskAgain, kAskAgain,
                            kAskAgain, "help 0", "help 0", "status "));
    EXPECT_EQ(prompts.questions()[0].caption, "Enter Tallykeep Password");
    EXPECT_THAT(watch.logged(), ElementsAre("Invalid Password Attempt", "Invalid Password Attempt",
                                            "Invalid Password Attempt", "Password Login"));
    EXPECT_THAT(file.GetCompanyNames(), ElementsAre("Acme"));
    wxString realm;
    std::string access, refresh;
    // Reading a stored company works right after login, so the verified state reaches company
    // access.
    EXPECT_TRUE(file.GetCompany("Acme", realm, access, refresh, nullptr));
}

// Each case runs on a fresh AccessFile over the same file on disk. Every way of cancelling must
// return false, restore help topic 0, end with an empty status and leave the file's bytes
// unchanged.
TEST_F(PasswordExchangeTest, CancellingLeavesEverythingAsItWas)
{
    MakeFileWithCompany("Right-Pass");
    const std::string before = ReadFileBytes(FilePath());
    struct Case {
        const char* what;
        std::function<void(ScriptedPrompts&)> script;
        std::vector<std::string> events;
    };
    // Asking for a new password from the password question appends the re-authorisation warning to
    // the new-password message.
    const std::string newAsk = std::string("ask NewPassword: ") + kNewMessage + kReauthorise;
    const Case cases[] = {
        {"cancel the password",
         [](ScriptedPrompts& p) { p.PasswordCancel(); },
         {"status Tallykeep Password...", "help 3", kAskPassword, "help 0", "help 0", "status "}},
        {"wrong, then cancel",
         [](ScriptedPrompts& p) { p.Password("nope").PasswordCancel(); },
         {"status Tallykeep Password...", "help 3", kAskPassword, kAskAgain, "help 0", "help 0", "status "}},
        {"new password requested, then cancelled",
         [](ScriptedPrompts& p) { p.PasswordNewRequested().NewPasswordCancel(); },
         {"status Tallykeep Password...", "help 3", kAskPassword, "help 0", "help 4", newAsk, "help 0",
          "help 0", "status "}},
    };
    for (const Case& c : cases) {
        AccessFile file(Folder());
        ScriptedPrompts prompts;
        c.script(prompts);
        EXPECT_FALSE(Run(file, prompts)) << c.what;
        EXPECT_EQ(prompts.events(), c.events) << c.what;
        EXPECT_EQ(prompts.currentHelpTopic(), 0) << c.what;
        EXPECT_EQ(prompts.statuses().back(), "") << c.what;
        EXPECT_EQ(ReadFileBytes(FilePath()), before) << c.what;
    }
}

// Question 0 is the password question, which the script answers with a request for a new password;
// question 1 is the new-password question.
TEST_F(PasswordExchangeTest, ANewPasswordDiscardsEveryStoredCompany)
{
    MakeFileWithCompany("Old-Pass");
    AccessFile file(Folder());
    ScriptedPrompts prompts;
    prompts.PasswordNewRequested().NewPassword("New-Pass");
    ShownAndLogged watch;
    EXPECT_TRUE(Run(file, prompts));
    ASSERT_EQ(prompts.questions().size(), 2u);
    EXPECT_EQ(prompts.questions()[1].message, wxString(kNewMessage) + kReauthorise);
    EXPECT_EQ(prompts.questions()[1].caption, "New Tallykeep Password");
    EXPECT_THAT(watch.logged(), ElementsAre("New Password"));
    EXPECT_TRUE(file.GetCompanyNames().empty());
    // The file is rewritten to the new hash alone, so every stored company is gone, on disk as
    // well as in memory.
    EXPECT_EQ(ReadFileBytes(FilePath()), AccessFile::HashPassword("New-Pass").utf8_string() + "\r\n");

    // A fresh load confirms the old password is no longer accepted on disk.
    AccessFile reloaded(Folder());
    ASSERT_TRUE(reloaded.Load(kClientId));
    EXPECT_FALSE(reloaded.CheckPassword("Old-Pass"));
    EXPECT_TRUE(reloaded.CheckPassword("New-Pass"));
}

// A directory at the file's path makes the write fail. The user is first shown the write error
// with the path, then the save error, and the file stays unloaded.
TEST_F(PasswordExchangeTest, ANewFileThatCannotBeWrittenIsReported)
{
    std::filesystem::create_directories(FilePath()); // a folder where the file should be
    AccessFile file(Folder());
    ScriptedPrompts prompts;
    prompts.NewPassword("First-Pass");
    ShownAndLogged watch;
    EXPECT_FALSE(Run(file, prompts));
    EXPECT_THAT(watch.shown(),
                ElementsAre("Error Writing to File: " + FilePath(), "File error saving password."));
    EXPECT_FALSE(file.IsLoaded());
    EXPECT_EQ(prompts.currentHelpTopic(), 0);
}

TEST_F(PasswordExchangeTest, AFailedNewPasswordKeepsTheOldFileAndSaysSo)
{
    MakeFileWithCompany("Old-Pass");
    const std::string before = ReadFileBytes(FilePath());
    // The flow runs in a forked child where any file growth fails. The child returns 1 if the flow
    // wrongly succeeded, 2 if the messages are missing or out of order, and 0 otherwise.
    const int result = tk::test::RunWithFileSizeLimit(0, [this] {
        AccessFile file(Folder());
        ScriptedPrompts prompts;
        prompts.PasswordNewRequested().NewPassword("New-Pass");
        ShownAndLogged watch;
        if (Run(file, prompts))
            return 1;
        // The log file is over the limit as well, so its own complaints follow each of ours.
        const auto& shown = watch.shown();
        const auto writeError = std::find(shown.begin(), shown.end(), "Error Writing to File: " + FilePath());
        const auto saveError = std::find(shown.begin(), shown.end(), "File error saving password.");
        // This yields 0 only if both messages were found with the write error first. If writeError
        // is end(), it cannot be less than saveError, so the result is 2.
        return writeError < saveError && saveError != shown.end() ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    // Checked in the parent after the child exits: the failed replacement left the old file byte
    // for byte.
    EXPECT_EQ(ReadFileBytes(FilePath()), before);
}

class CompanySelectionTest : public PasswordExchangeTest {
protected:
    // Builds a loaded, password-checked file whose companies are saved in the given order. It uses
    // EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<AccessFile> FileWith(std::initializer_list<const char*> names)
    {
        auto file = std::make_unique<AccessFile>(Folder());
        EXPECT_TRUE(file->CreateNew("Pass"));
        EXPECT_TRUE(file->Load(kClientId));
        EXPECT_TRUE(file->CheckPassword("Pass"));
        for (const char* n : names) {
            wxString name = n;
            EXPECT_TRUE(file->SaveCompany(name, "1", "a", "r", wxDateTime(1, wxDateTime::Jan, 2099)));
        }
        return file;
    }
};

// With no stored company, SelectCompany returns 0 without asking anything and leaves the name
// alone.
TEST_F(CompanySelectionTest, NoStoredCompanyMeansNewWithoutAsking)
{
    auto file = FileWith({});
    ScriptedPrompts prompts;
    wxString name = "unchanged";
    EXPECT_EQ(file->SelectCompany(name, prompts), 0);
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(prompts.events().empty());
}

// Picking a stored company returns 1 and sets the name to it. Picking "--NEW--" returns 0 and
// empties the name. Cancelling returns -1 and leaves the name as it was.
TEST_F(CompanySelectionTest, TheChoiceListsTheCompaniesThenNew)
{
    auto file = FileWith({"Alpha", "Beta", "Gamma"});
    struct Case {
        const char* what;
        std::function<void(ScriptedPrompts&)> script;
        int result;
        const char* name;
    };
    const Case cases[] = {
        {"a stored company", [](ScriptedPrompts& p) { p.Choose(1); }, 1, "Beta"},
        {"--NEW--", [](ScriptedPrompts& p) { p.ChooseEntry("--NEW--"); }, 0, ""},
        {"cancelled", [](ScriptedPrompts& p) { p.Choose(-1); }, -1, "before"},
    };
    for (const Case& c : cases) {
        ScriptedPrompts prompts;
        c.script(prompts);
        wxString name = "before";
        EXPECT_EQ(file->SelectCompany(name, prompts), c.result) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        ASSERT_EQ(prompts.questions().size(), 1u);
        const auto& q = prompts.questions()[0];
        EXPECT_EQ(q.caption, "Select QuickBooks Company");
        EXPECT_EQ(q.message,
                  "Choose an existing company to access on QuickBooks,\n or select NEW to authorise "
                  "access to a new company.");
        EXPECT_THAT(q.choices, ElementsAre("Alpha", "Beta", "Gamma", "--NEW--"));
    }
}

// Saving Alpha again moves it behind Beta and Gamma, so the list follows the order in which
// companies were last saved, and "--NEW--" stays last.
TEST_F(CompanySelectionTest, ARecentlySavedCompanyIsListedLast)
{
    auto file = FileWith({"Alpha", "Beta", "Gamma"});
    wxString name = "Alpha";
    ASSERT_TRUE(file->SaveCompany(name, "1", "a2", "r2", wxDateTime(1, wxDateTime::Jan, 2099)));
    ScriptedPrompts prompts;
    prompts.Choose(-1);
    file->SelectCompany(name, prompts);
    ASSERT_EQ(prompts.questions().size(), 1u);
    EXPECT_THAT(prompts.questions()[0].choices, ElementsAre("Beta", "Gamma", "Alpha", "--NEW--"));
}

} // namespace
