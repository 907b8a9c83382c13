// The desktop answers to the connection flow's questions: each question opens the dialog or
// message box it should, with the texts and buttons given, and returns what the user answered.

#include "support/GuiTestHook.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/log.h>

#include "DialogAnswers.h"
#include "app/Browser.h"
#include "app/GuiPrompts.h"

using Answer = tk::UserPrompts::PasswordAnswer;

namespace {

/// Collects status texts and passes everything else on to the previous target.
class StatusRecorder : public wxLog {
public:
    // SetActiveTarget installs this recorder and hands back whatever target was active before. The
    // destructor puts that target back, so recording lasts only for the recorder's scope.
    StatusRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~StatusRecorder() override { wxLog::SetActiveTarget(m_previous); }
    std::vector<wxString> statuses;

protected:
    // Status records are kept in order. Every other record is forwarded through LogRecord so that
    // it still reaches the earlier target. If there was no earlier target, those records are
    // dropped.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        if (level == wxLOG_Status)
            statuses.push_back(msg);
        else if (m_previous)
            m_previous->LogRecord(level, msg, info);
    }

private:
    // This is null when no log target was active at construction.
    wxLog* m_previous;
};

// The frame is made the top window, as dialogs with no parent would see in the program. m_prompts
// is built with no parent window.
class PromptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Tallykeep");
        m_frame->Show();
        wxTheApp->SetTopWindow(m_frame);
    }
    void TearDown() override { m_frame->Destroy(); }

    wxFrame* m_frame = nullptr;
    // Declared before m_prompts, which is initialised from it. The last test shows that
    // m_prompts.SetHelpTopic writes through to this field.
    int m_helpTopic = 0;
    GuiPrompts m_prompts{nullptr, m_helpTopic};
};

TEST_F(PromptsTest, PasswordQuestionEndsThreeWays)
{
    GuiPrompts prompts(m_frame, m_helpTopic);
    wxString password = "unchanged";
    Answer answer = Answer::Cancel;
    // There are three outcomes. Ok copies the typed text into password, NewPassword leaves
    // password untouched, and Cancel returns Cancel.
    wxTEST_DIALOG(
        answer = prompts.AskPassword("Please enter your password:", "Enter Tallykeep Password", password),
        wxExpectModal<PasswordDlg>::Enter("pa$$word").WithMessage("Please enter your password:"));
    EXPECT_EQ(answer, Answer::Ok);
    EXPECT_EQ(password, "pa$$word");

    // Resetting the value shows whether the NewPassword answer wrote to it.
    password = "unchanged";
    wxTEST_DIALOG(answer = prompts.AskPassword("m", "c", password),
                  wxExpectModal<PasswordDlg>::NewPassword());
    EXPECT_EQ(answer, Answer::NewPassword);
    EXPECT_EQ(password, "unchanged");

    // answer still holds NewPassword from the previous call, so a pass proves that Cancel was
    // returned.
    wxTEST_DIALOG(answer = prompts.AskPassword("m", "c", password), wxExpectModal<PasswordDlg>::Cancel());
    EXPECT_EQ(answer, Answer::Cancel);
}

TEST_F(PromptsTest, NewPasswordQuestionNeedsTwoEqualEntries)
{
    GuiPrompts prompts(m_frame, m_helpTopic);
    wxString password;
    bool ok = false;
    wxTEST_DIALOG(ok = prompts.AskNewPassword("Choose one:", "New Tallykeep Password", password),
                  wxExpectModal<NewPassDlg>::Enter("fresh-1").WithMessage("Choose one:"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(password, "fresh-1");

    password.clear();
    // Unequal entries keep the dialog open; the answer then gives up with Cancel.
    wxTEST_DIALOG(ok = prompts.AskNewPassword("m", "c", password), wxExpectModal<NewPassDlg>("one", "two"));
    EXPECT_FALSE(ok);
    // A refused dialog leaves the output string as it was, here empty.
    EXPECT_TRUE(password.empty());
}

TEST_F(PromptsTest, CompanyChoiceListsTheEntriesWithTheFirstSelected)
{
    // Passing '\0' as the escape character turns escaping off, so each '|' splits. This gives
    // three entries, with "Beta & Co" kept intact.
    const wxArrayString choices = wxSplit("Alpha Ltd|Beta & Co|--NEW--", '|', '\0');
    auto seen = std::make_shared<std::vector<tk::test::SeenDialog>>();
    // -2 is neither a valid index nor the -1 that a cancelled choice returns, so any assignment
    // shows up.
    int chosen = -2;
    wxTEST_DIALOG(chosen =
                      m_prompts.ChooseFromList("Select QuickBooks Company", "Choose one,\n or NEW.", choices),
                  ChooseCompany(2, seen));
    EXPECT_EQ(chosen, 2);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->at(0).title, "Select QuickBooks Company");
    EXPECT_EQ(seen->at(0).message, "Choose one,\n or NEW.");
    EXPECT_EQ(seen->at(0).choices, choices);
    EXPECT_EQ(seen->at(0).initialSelection, 0);

    wxTEST_DIALOG(chosen = m_prompts.ChooseFromList("Select QuickBooks Company", "m", choices),
                  ChooseCompany(-1));
    EXPECT_EQ(chosen, -1);
}

// The browser notice maps OK to true and Cancel to false. The name-change question maps Yes to
// true and No to false. seen collects all four boxes in call order, so indices 0 and 2 are the
// first box of each kind.
TEST_F(PromptsTest, MessageBoxesCarryTheirButtonsAndIcon)
{
    auto seen = std::make_shared<std::vector<tk::test::SeenDialog>>();
    bool yes = false;
    wxTEST_DIALOG(
        yes = m_prompts.ConfirmBrowserOpening("About to open the browser.", "Initiating Browser Connection"),
        AnswerMessage(wxID_OK, seen));
    EXPECT_TRUE(yes);
    wxTEST_DIALOG(yes = m_prompts.ConfirmBrowserOpening("m", "c"), AnswerMessage(wxID_CANCEL, seen));
    EXPECT_FALSE(yes);
    wxTEST_DIALOG(yes = m_prompts.ConfirmCompanyNameChange("Company name mismatch!", "Company Name Change"),
                  AnswerMessage(wxID_YES, seen));
    EXPECT_TRUE(yes);
    wxTEST_DIALOG(yes = m_prompts.ConfirmCompanyNameChange("m", "c"), AnswerMessage(wxID_NO, seen));
    EXPECT_FALSE(yes);

    ASSERT_EQ(seen->size(), 4u);
    EXPECT_EQ(seen->at(0).title, "Initiating Browser Connection");
    EXPECT_EQ(seen->at(0).message, "About to open the browser.");
    // Masking the style lets the box carry other style bits as well, while requiring these three.
    EXPECT_EQ(seen->at(0).style & (wxOK | wxCANCEL | wxICON_WARNING), wxOK | wxCANCEL | wxICON_WARNING);
    EXPECT_EQ(seen->at(2).title, "Company Name Change");
    EXPECT_EQ(seen->at(2).message, "Company name mismatch!");
    // This requires both Yes and No buttons and no Cancel button.
    EXPECT_EQ(seen->at(2).style & (wxYES_NO | wxCANCEL), wxYES_NO);
}

TEST_F(PromptsTest, BrowserNoticeKeepsItsParagraphsAndLeavesTheWrappingToTheBox)
{
    auto seen = std::make_shared<std::vector<tk::test::SeenDialog>>();
    wxTEST_DIALOG(m_prompts.ConfirmBrowserOpening("First line\nof one paragraph.\n\nSecond \nparagraph\n\n"
                                                  "\nthird.\n",
                                                  "Initiating Browser Connection"),
                  AnswerMessage(wxID_OK, seen));
    ASSERT_EQ(seen->size(), 1u);
    // Single newlines inside a paragraph are joined into one space. "First line\nof" becomes
    // "First line of", and "Second \nparagraph" becomes "Second paragraph". Runs of two or more
    // newlines stay as given, including the run of three, and the closing newline is kept.
    EXPECT_EQ(seen->at(0).message, "First line of one paragraph.\n\nSecond paragraph\n\n\nthird.\n");
}

TEST_F(PromptsTest, CodesComeBackTrimmed)
{
    wxString companyId = "old";
    wxString code = "old";
    bool ok = false;
    wxTEST_DIALOG(
        ok = m_prompts.AskAuthorisationCodes("Enter QuickBooks Authorisation Codes", companyId, code),
        wxExpectModal<AuthCodeEntryDlg>(" 9130354 ", "AB-12_cd\n"));
    EXPECT_TRUE(ok);
    // Trimming removes spaces and newlines at both ends only. The hyphen and underscore inside the
    // code are kept.
    EXPECT_EQ(companyId, "9130354");
    EXPECT_EQ(code, "AB-12_cd");

    companyId = "kept";
    wxTEST_DIALOG(ok = m_prompts.AskAuthorisationCodes("t", companyId, code),
                  wxExpectModal<AuthCodeEntryDlg>::Cancel());
    EXPECT_FALSE(ok);
    EXPECT_EQ(companyId, "kept");
}

TEST_F(PromptsTest, BrowserStatusAndHelpTopicGoWhereTheWindowLooks)
{
    std::vector<wxString> opened;
    // The stub launcher records each address it is asked to open and reports success only for
    // https addresses. This lets the test drive both outcomes of OpenUrl.
    SetBrowserLauncher([&](const wxString& url) {
        opened.push_back(url);
        return url.StartsWith("https://");
    });
    // When the launcher succeeds, OpenUrl returns true without showing any dialog.
    EXPECT_TRUE(m_prompts.OpenUrl("https://127.0.0.1/auth?state=TEST"));
    // No browser: the whole address is shown to be opened elsewhere; OK goes on, Cancel stops.
    const wxString longAddress =
        "nowhere://appcenter.intuit.com/connect/oauth2?client_id=" + wxString('A', 120) +
        "&scope=com.intuit.quickbooks.accounting&state=END";
    auto shown = std::make_shared<wxString>();
    bool opened2 = false;
    wxTEST_DIALOG(opened2 = m_prompts.OpenUrl(longAddress),
                  wxExpectModal<BrowserAddressDlg>(true, shown, true));
    EXPECT_TRUE(opened2);
    EXPECT_EQ(*shown, longAddress);
    {
        // The locker keeps the clipboard open for this block only. The !! test checks that it
        // opened.
        wxClipboardLocker clipboard;
        ASSERT_TRUE(!!clipboard);
        wxTextDataObject text;
        ASSERT_TRUE(wxTheClipboard->GetData(text)) << "Copy Address put the address on the clipboard";
        EXPECT_EQ(text.GetText(), longAddress);
    }
    // The refusing answer passes nullptr because nothing shown needs checking. OpenUrl then
    // returns false.
    wxTEST_DIALOG(opened2 = m_prompts.OpenUrl("nowhere"), wxExpectModal<BrowserAddressDlg>(false, nullptr));
    EXPECT_FALSE(opened2);
    // The launcher is reset before the expectations, so a failing check cannot leave installed a
    // lambda that refers to the local vector. All three addresses reached the launcher, including
    // the two it refused.
    SetBrowserLauncher({});
    EXPECT_EQ(opened, (std::vector<wxString>{"https://127.0.0.1/auth?state=TEST", longAddress, "nowhere"}));

    {
        // Scoped so that status capture ends, and the earlier log target returns, at the closing
        // brace.
        StatusRecorder recorder;
        m_prompts.ShowStatus("Choosing company...");
        m_prompts.ShowStatus("100% done");
        // An empty string is passed through as an empty status, which clears the bar.
        m_prompts.ShowStatus(wxString());
        EXPECT_EQ(recorder.statuses, (std::vector<wxString>{"Choosing company...", "100% done", ""}));
    }

    m_prompts.SetHelpTopic(4);
    EXPECT_EQ(m_helpTopic, 4);
    m_prompts.SetHelpTopic(0);
    EXPECT_EQ(m_helpTopic, 0);
}

} // namespace
