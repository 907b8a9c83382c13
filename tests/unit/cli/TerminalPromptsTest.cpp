/*
 * Exercises TerminalPrompts, the terminal form of the user prompts, in two modes. Authorise asks a
 * person: it reads answers line by line from an input descriptor and prints to a FILE. Backup must
 * never wait: it answers from what was set beforehand (the company, accepting a new name, a
 * password from a file) and otherwise refuses, recording why in flags such as CompanyNotOffered,
 * AuthorisationRequested or WrongPassword. PromptsFixture feeds the input through a pipe and
 * captures printing in a temporary file. The password tests read from a PtyPair so that echo and
 * the screen can be checked.
 */
#include <cstdio>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "PtyPair.h"
#include "QBCommon/AccessFile.h"
#include "cli/Terminal.h"
#include "cli/TerminalPrompts.h"

namespace tk::cli {
namespace {

using PasswordAnswer = tk::UserPrompts::PasswordAnswer;

/// Standard input fed from a string, and everything printed captured.
class PromptsFixture : public ::testing::Test {
protected:
    // The interrupt flag is process-wide, so it is cleared here in case an earlier test left it
    // set.
    void SetUp() override
    {
        ASSERT_EQ(::pipe(m_input), 0);
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
        SetInterrupted(false);
    }
    void TearDown() override
    {
        // The write end is closed first in case Input never ran, then the read end.
        CloseInput();
        ::close(m_input[0]);
        std::fclose(m_out);
    }
    // Writing and then closing the write end means a read past the text sees end of input instead
    // of blocking. The whole input of a test is given in one call.
    void Input(const std::string& text)
    {
        [[maybe_unused]] auto n = ::write(m_input[1], text.data(), text.size());
        CloseInput();
    }
    void CloseInput()
    {
        if (m_input[1] >= 0)
            ::close(m_input[1]);
        m_input[1] = -1;
    }
    // Flushes and rewinds, so each call returns everything printed since SetUp.
    std::string Printed()
    {
        std::fflush(m_out);
        std::rewind(m_out);
        std::string text;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_out)) > 0)
            text.append(buffer, n);
        return text;
    }
    int InputFd() const { return m_input[0]; }

    // [0] is the read end handed to the prompts and [1] the write end. -1 marks an end that is
    // closed.
    int m_input[2] = {-1, -1};
    std::FILE* m_out = nullptr;
};

// The new-authorisation entry is always added last, so with two companies its index is 2.
wxArrayString Choices(std::initializer_list<const char*> names)
{
    wxArrayString list;
    for (const char* n : names)
        list.Add(n);
    list.Add(AccessFile::NewCompanyChoice);
    return list;
}

TEST_F(PromptsFixture, AuthorisePrintsTheAddressAndReadsTrimmedCodes)
{
    // The launcher returns false, as happens where there is no display, so OpenUrl must still
    // print the address for the person to open.
    TerminalPrompts prompts(TerminalPrompts::Mode::Authorise, InputFd(), m_out);
    std::vector<wxString> launched;
    prompts.SetBrowserLauncher([&](const wxString& url) {
        launched.push_back(url);
        return false; // as where there is no display
    });
    Input("  9130350000000001 \n\tAB12-code \r\n");
    // In Authorise mode the list answer is the new-authorisation entry (index 2) and no input is
    // consumed: both lines are still there for the codes.
    EXPECT_EQ(prompts.ChooseFromList("c", "m", Choices({"Acme", "Beta"})), 2);
    EXPECT_TRUE(prompts.ConfirmBrowserOpening("Tallykeep is about to open your browser.", "Initiating"));
    EXPECT_TRUE(prompts.OpenUrl("http://127.0.0.1:1/connect/oauth2?state=TEST"));
    EXPECT_EQ(launched, std::vector<wxString>{"http://127.0.0.1:1/connect/oauth2?state=TEST"});
    prompts.WaitForBrowser(60000); // no browser was started: no wait
    wxString id, code;
    // Leading and trailing spaces, the tab and the CR are trimmed from both lines.
    ASSERT_TRUE(prompts.AskAuthorisationCodes("Enter QuickBooks Authorisation Codes", id, code));
    EXPECT_EQ(id, "9130350000000001");
    EXPECT_EQ(code, "AB12-code");
    prompts.ShowStatus("Connected.");
    prompts.ShowStatus("");
    const std::string printed = Printed();
    EXPECT_NE(printed.find("Tallykeep is about to open your browser."), std::string::npos);
    EXPECT_NE(printed.find("    http://127.0.0.1:1/connect/oauth2?state=TEST\n"), std::string::npos);
    EXPECT_NE(printed.find("Company ID: "), std::string::npos);
    EXPECT_NE(printed.find("Connected.\n"), std::string::npos);
    // The code is never printed, although the question for the company ID is.
    EXPECT_EQ(printed.find("AB12-code"), std::string::npos);
}

TEST_F(PromptsFixture, AuthoriseEndOfInputCancelsTheCodeQuestion)
{
    TerminalPrompts prompts(TerminalPrompts::Mode::Authorise, InputFd(), m_out);
    // Only the ID line is given. The code question hits end of input, returns false and records
    // the cancellation.
    Input("9130350000000001\n");
    wxString id, code;
    EXPECT_FALSE(prompts.AskAuthorisationCodes("t", id, code));
    EXPECT_TRUE(prompts.QuestionCancelled());
}

TEST_F(PromptsFixture, BackupAnswersTheChoiceFromTheNameAndNeverWaits)
{
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, InputFd(), m_out);
    prompts.SetCompany("Beta");
    // The company is matched by exact name: "Beta" picks index 1, not the lower-case entry at 2.
    EXPECT_EQ(prompts.ChooseFromList("c", "m", Choices({"Acme", "Beta", "beta"})), 1);
    EXPECT_FALSE(prompts.CompanyNotOffered());

    prompts.SetCompany(AccessFile::NewCompanyChoice); // the new-authorisation entry is not a company
    // Naming the new-authorisation entry matches nothing, giving −1 and the CompanyNotOffered
    // flag.
    EXPECT_EQ(prompts.ChooseFromList("c", "m", Choices({"Acme"})), -1);
    EXPECT_TRUE(prompts.CompanyNotOffered());

    // Nothing is written to the input: any attempt to read would block this test.
    EXPECT_FALSE(prompts.ConfirmBrowserOpening("m", "c"));
    // The refusal to open a browser is recorded, so the caller can tell that a new authorisation
    // was needed.
    EXPECT_TRUE(prompts.AuthorisationRequested());
    EXPECT_FALSE(prompts.OpenUrl("http://127.0.0.1:1/"));
    wxString id, code;
    EXPECT_FALSE(prompts.AskAuthorisationCodes("t", id, code));
    EXPECT_FALSE(prompts.ConfirmUpdateDownload("m", "c"));
    wxString password;
    EXPECT_FALSE(prompts.AskNewPassword("m", "c", password));

    // A company name change is declined unless SetAcceptNewName(true) was called, and the decline
    // is recorded.
    EXPECT_FALSE(prompts.ConfirmCompanyNameChange("Company name mismatch!\n", "Company Name Change"));
    EXPECT_TRUE(prompts.NameChangeDeclined());
    prompts.SetAcceptNewName(true);
    EXPECT_TRUE(prompts.ConfirmCompanyNameChange("Company name mismatch!\n", "Company Name Change"));
}

TEST_F(PromptsFixture, NetworkStatusesAreNoted)
{
    // A fresh object for each status, so the flag from the first status cannot carry over.
    // "Connecting..." alone must not set it.
    for (const char* status : {"Network Error!", "Connect Failed - Try Again Later"}) {
        TerminalPrompts prompts(TerminalPrompts::Mode::Backup, InputFd(), m_out);
        prompts.ShowStatus("Connecting...");
        EXPECT_FALSE(prompts.NetworkTrouble());
        prompts.ShowStatus(status);
        EXPECT_TRUE(prompts.NetworkTrouble()) << status;
    }
}

TEST_F(PromptsFixture, FilePasswordIsOfferedOnceThenCountsAsWrong)
{
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, InputFd(), m_out);
    prompts.UsePasswordFromFile("fromfile");
    wxString password;
    // The file's password is given once. After the "Invalid Password" question it is not offered
    // again: the answer is Cancel, the output is cleared and WrongPassword is set. It is never
    // printed.
    EXPECT_EQ(prompts.AskPassword("Please enter your password:", "c", password), PasswordAnswer::Ok);
    EXPECT_EQ(password, "fromfile");
    EXPECT_FALSE(prompts.WrongPassword());
    EXPECT_EQ(prompts.AskPassword("Invalid Password - Please try again", "c", password),
              PasswordAnswer::Cancel);
    EXPECT_TRUE(password.empty());
    EXPECT_TRUE(prompts.WrongPassword());
    EXPECT_EQ(Printed().find("fromfile"), std::string::npos);
}

TEST_F(PromptsFixture, NewPasswordFromFileMustSuitTheDesktopApplication)
{
    // A password with a space, and one with bytes above 0x7F, are both refused as a new password,
    // and NewPasswordRefused is set.
    for (const char* bad : {"with space", "caf\xc3\xa9"}) {
        TerminalPrompts prompts(TerminalPrompts::Mode::Authorise, InputFd(), m_out);
        prompts.UsePasswordFromFile(wxString::FromUTF8(bad));
        wxString password;
        EXPECT_FALSE(prompts.AskNewPassword("m", "c", password)) << bad;
        EXPECT_TRUE(prompts.NewPasswordRefused());
    }
    TerminalPrompts prompts(TerminalPrompts::Mode::Authorise, InputFd(), m_out);
    // Punctuation such as '-', '_' and '!' is accepted.
    prompts.UsePasswordFromFile("Good-Pass_1!");
    wxString password;
    EXPECT_TRUE(prompts.AskNewPassword("m", "c", password));
    EXPECT_EQ(password, "Good-Pass_1!");
}

TEST_F(PromptsFixture, WithoutTerminalOrFileThePasswordCannotBeAsked)
{
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, InputFd(), m_out);
    // −1 means no terminal. With no password file either, the answer is Cancel with
    // NoPasswordSource, which is not counted as a wrong password.
    prompts.SetPasswordTerminal(-1);
    wxString password;
    EXPECT_EQ(prompts.AskPassword("Please enter your password:", "c", password), PasswordAnswer::Cancel);
    EXPECT_TRUE(prompts.NoPasswordSource());
    EXPECT_FALSE(prompts.WrongPassword());
}

TEST_F(PromptsFixture, TerminalPasswordIsReadWithoutEchoAndGivesUpAfterThreeWrongOnes)
{
    tk::test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TerminalPrompts prompts(TerminalPrompts::Mode::Backup, InputFd(), m_out);
    // Passwords are read from the terminal's slave side, not from the fixture's pipe.
    prompts.SetPasswordTerminal(pty.slave());
    // The typist waits for the echo to go off before each line, so the typed words never reach the
    // screen.
    std::thread typist([&] { pty.TypeSecretLines({"one", "two", "three"}); });
    wxString password;
    EXPECT_EQ(prompts.AskPassword("Please enter your password:", "c", password), PasswordAnswer::Ok);
    EXPECT_EQ(password, "one");
    EXPECT_EQ(prompts.AskPassword("Invalid Password - Please try again", "c", password), PasswordAnswer::Ok);
    EXPECT_EQ(password, "two");
    EXPECT_EQ(prompts.AskPassword("Invalid Password - Please try again", "c", password), PasswordAnswer::Ok);
    EXPECT_EQ(password, "three");
    // After three answers the fourth question gives up without reading and sets WrongPassword.
    EXPECT_EQ(prompts.AskPassword("Invalid Password - Please try again", "c", password),
              PasswordAnswer::Cancel);
    EXPECT_TRUE(prompts.WrongPassword());
    typist.join();
    const std::string screen = pty.Screen();
    EXPECT_NE(screen.find("Please enter your password:"), std::string::npos);
    EXPECT_NE(screen.find("Invalid Password - Please try again"), std::string::npos);
    for (const char* typed : {"one", "two", "three"})
        EXPECT_EQ(screen.find(typed), std::string::npos) << typed;
}

TEST_F(PromptsFixture, TerminalNewPasswordMustBeEnteredTwiceAlike)
{
    tk::test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TerminalPrompts prompts(TerminalPrompts::Mode::Authorise, InputFd(), m_out);
    prompts.SetPasswordTerminal(pty.slave());
    std::thread typist([&] {
        // Six lines: "first" and "other" differ; "has space" twice matches but is refused for its
        // space; "final" twice is accepted.
        pty.TypeSecretLines({"first", "other", "has space", "has space", "final", "final"});
    });
    wxString password;
    EXPECT_TRUE(prompts.AskNewPassword("Please enter a new password\n", "c", password));
    typist.join();
    EXPECT_EQ(password, "final");
    const std::string screen = pty.Screen();
    EXPECT_NE(screen.find("differ"), std::string::npos);
    EXPECT_NE(screen.find("without spaces"), std::string::npos);
    EXPECT_NE(screen.find("Please re-enter the new password:"), std::string::npos);
}

} // namespace
} // namespace tk::cli
