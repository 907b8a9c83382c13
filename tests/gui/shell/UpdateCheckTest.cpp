// The update check against the sandbox's version list.

#include "support/GuiTestHook.h"

#include <curl/curl.h>
#include <wx/filename.h>

#include "Common/CheckUpdatesCurl.h"
#include "Common/ServiceSettings.h"
#include "QboSandbox.h"
#include "ShellTestSupport.h"
#include "app/Browser.h"
#include "app/MainApp.h"
#include "support/TestHome.h"

using namespace shelltest;

namespace {

/// Runs code that must show no modal dialog: one that appears anyway fails the test.
#define EXPECT_NO_DIALOG(code)                                                                               \
    {                                                                                                        \
        TallyTestHook hook(__FILE__, __LINE__, __func__);                                                    \
        code;                                                                                                \
        hook.CheckUnmetExpectations();                                                                       \
    }

/// The question whether to download a newer version, checked and answered.
class ExpectUpdateQuestion : public wxExpectModalBase<wxMessageDialog> {
public:
    ExpectUpdateQuestion(const wxString& version, int answer) : m_version(version), m_answer(answer) {}

protected:
    // Runs in place of the dialog; the id returned is what the code under test gets from
    // ShowModal. The text, caption, Yes/No style and icon are checked before answering.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), "A newer version of Tallykeep (" + m_version +
                                         ") is available.\n\nDo you want to go online to download it?\n");
        EXPECT_EQ(dlg->GetCaption(), "Update Available");
        EXPECT_TRUE(dlg->GetMessageDialogStyle() & wxYES_NO);
        EXPECT_TRUE(dlg->GetIcon().IsOk());
        return m_answer;
    }

private:
    wxString m_version;
    int m_answer;
};

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetUserFiles();
        // A zero from Start fails the set-up, since every test here talks to the sandbox.
        ASSERT_NE(sandbox.Start(), 0);
        const wxString ini = tk::ServiceSettings::UserFilePath();
        // The settings folder may not exist yet in the temporary home; wxPATH_MKDIR_FULL creates
        // every missing level.
        wxFileName::Mkdir(wxFileName(ini).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        // Points the service settings at the sandbox, so the check downloads its version list from
        // there.
        tk::test::WriteFileBytes(ini.utf8_string(),
                                 "[Service]\nWebSiteBaseUrl=" + sandbox.WebSiteBaseUrl() + "\n");
        wxGetApp().SetUpNames(); // picks up the product page of the service settings
        // The browser is replaced by a recorder: each URL goes into opened, and browserWorks
        // decides whether the launch reports success.
        SetBrowserLauncher([this](const wxString& url) {
            opened.push_back(url);
            return browserWorks;
        });
        frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
    }
    void TearDown() override
    {
        // The default launcher is restored before the frame goes; Pump lets the deferred deletion
        // run before the next test.
        SetBrowserLauncher({});
        frame->Destroy();
        Pump();
        // Removing the settings file and setting up the names again gives later tests the default
        // product page.
        wxRemoveFile(tk::ServiceSettings::UserFilePath());
        wxGetApp().SetUpNames();
    }
    // Triggers the check as the menu item would, through the frame's own event handling.
    void Check() { SendCommand(frame, wxEVT_MENU, ID_CHECK_UPDATES); }
    wxString ProductPage() const { return sandbox.WebSiteBaseUrl() + "/soft/Tallykeep/"; }

    qbo::Sandbox sandbox;
    // Owned by logTarget, which deletes it at the end; logTarget is declared after log because it
    // is initialised from it.
    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};
    TestFrame* frame = nullptr;
    std::vector<wxString> opened;
    bool browserWorks = true;
};

TEST_F(UpdateCheckTest, ListsWithoutANewerVersionGiveAMessageOnly)
{
    struct Case {
        const char* list;
        const char* message;
    };
    // The first four lists hold a version that counts as not newer, the rest hold no usable
    // version for the key, which gives the other message.
    const Case cases[] = {
        {"Tallykeep,1.9\r\n", "Tallykeep is up to date."},
        {"Ledgerwise,4.2\r\nTallykeep,1.9\r\n", "Tallykeep is up to date."},
        {"Tallykeep,1.10\r\n", "Tallykeep is up to date."}, // 1.10 is the number 1.1
        {"Tallykeep,1.2\r\n", "Tallykeep is up to date."},
        {"Tallykeep,2.0,2021-01-01\r\n", "No updates found."},
        {"Tallykeep,2.0 beta\r\n", "No updates found."},
        {"Tallykeep,\r\n", "No updates found."},
        {"Ledgerwise,4.2\r\n", "No updates found."},
        {"", "No updates found."},
    };
    for (const Case& c : cases) {
        sandbox.SetVersionsTxt(c.list);
        // Cleared per case so Texts sees only this check's messages.
        log->entries.clear();
        EXPECT_NO_DIALOG(Check());
        // Each list must give exactly one plain message, no error and no browser launch.
        EXPECT_EQ(log->Texts(wxLOG_Message), std::vector<wxString>{c.message}) << c.list;
        EXPECT_TRUE(log->Texts(wxLOG_Error).empty()) << c.list;
        EXPECT_TRUE(opened.empty()) << c.list;
    }
}

TEST_F(UpdateCheckTest, ANewerVersionIsOfferedAndYesOpensTheProductPage)
{
    struct Case {
        const char* list;
        const char* version;
        int answer;
    };
    // Spaces and a tab around the version are trimmed, and a list without a final line break still
    // parses.
    const Case cases[] = {
        {"Tallykeep,2.0\r\n", "2.0", wxID_NO},
        {"Tallykeep, 2.0 \r\n", "2.0", wxID_NO},
        {"Tallykeep,\t2.0", "2.0", wxID_NO},
        // The key is found anywhere, even inside a longer name that comes first.
        {"TallykeepPro,5.0\r\nTallykeep,1.9\r\n", "5.0", wxID_NO},
        {"Tallykeep,2.0\r\n", "2.0", wxID_YES},
    };
    for (const Case& c : cases) {
        sandbox.SetVersionsTxt(c.list);
        log->entries.clear();
        opened.clear();
        // The hook answers with c.answer; Yes must open exactly the product page, No must open
        // nothing.
        wxTEST_DIALOG(Check(), ExpectUpdateQuestion(c.version, c.answer));
        EXPECT_TRUE(log->Texts(wxLOG_Message).empty()) << c.list;
        EXPECT_TRUE(log->Texts(wxLOG_Error).empty()) << c.list;
        if (c.answer == wxID_YES)
            EXPECT_EQ(opened, std::vector<wxString>{ProductPage()});
        else
            EXPECT_TRUE(opened.empty()) << c.list;
    }
}

TEST_F(UpdateCheckTest, ABrowserThatDoesNotStartIsReportedAndLogged)
{
    sandbox.SetVersionsTxt("Tallykeep,2.0\r\n");
    browserWorks = false;
    wxTEST_DIALOG(Check(), ExpectUpdateQuestion("2.0", wxID_YES));
    // The failure is shown as an error and also written to the log file, where the line breaks
    // appear as backslash-n.
    const wxString expected = "Failed to open link in browser:\n" + ProductPage() + "\n";
    EXPECT_EQ(log->Texts(wxLOG_Error), std::vector<wxString>{expected});
    EXPECT_EQ(LogMessages().back(), "Failed to open link in browser:\\n" + ProductPage() + "\\n");
}

TEST_F(UpdateCheckTest, AnErrorPageIsSearchedLikeAnyTextAndGivesNoNetworkError)
{
    // A 404 HTML page from the website is served in place of the list; it is read like any list
    // and gives the no-updates message, not a network error.
    qbo::Fault notFound(qbo::FaultKind::HtmlErrorPage, 0);
    notFound.scope = qbo::FaultScope::WebSite;
    notFound.httpStatus = 404;
    sandbox.InjectFault(notFound);
    EXPECT_NO_DIALOG(Check());
    EXPECT_EQ(log->Texts(wxLOG_Message), std::vector<wxString>{"No updates found."});
    EXPECT_TRUE(log->Texts(wxLOG_Error).empty());
}

TEST_F(UpdateCheckTest, AnUnreachableSiteGivesTheNetworkErrorThenNoUpdates)
{
    // With the sandbox stopped the connection is refused: first curl's connect error, then the
    // network error naming the list's URL, and the check still ends with the no-updates message.
    sandbox.Stop();
    EXPECT_NO_DIALOG(Check());
    const std::vector<wxString> errors = log->Texts(wxLOG_Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], curl_easy_strerror(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(errors[1], "Network Error!\n\nURL:\n" + sandbox.WebSiteBaseUrl() + "/soft/versions.txt");
    EXPECT_EQ(log->Texts(wxLOG_Message), std::vector<wxString>{"No updates found."});
}

TEST_F(UpdateCheckTest, GetVersionLeavesTheVersionAloneWhenTheKeyIsMissing)
{
    sandbox.SetVersionsTxt("Ledgerwise,4.2\r\n");
    wxString version = "unchanged";
    // On a missing key GetVersion returns false and leaves its output argument untouched.
    EXPECT_FALSE(CheckUpdates::GetVersion("Tallykeep", version));
    EXPECT_EQ(version, "unchanged");
    sandbox.SetVersionsTxt("Ledgerwise,4.2\r\nTallykeep,1.9\r\n");
    EXPECT_TRUE(CheckUpdates::GetVersion("Tallykeep", version));
    EXPECT_EQ(version, "1.9");
    EXPECT_TRUE(CheckUpdates::GetVersion("Ledgerwise", version));
    EXPECT_EQ(version, "4.2");
    // The request is a plain GET of the list with the browser-like user agent.
    const std::vector<qbo::JournalEntry> journal = sandbox.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().method, "GET");
    EXPECT_EQ(journal.back().path, "/soft/versions.txt");
    EXPECT_EQ(journal.back().Header("User-Agent"), "Mozilla/5.0");
}

} // namespace
