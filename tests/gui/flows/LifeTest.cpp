// The whole life of a user, through the main window against the local QuickBooks Online sandbox:
// first start, a new authorisation, backups in every form, disconnecting, reconnecting, a
// cancelled backup, de-authorising, and a new password. Every dialog is answered as the user
// would; each step is checked by the status bar, the log file and the files written. A second
// life ends with every file, the process's arguments and environment and the browser's address
// looked through for the secrets it handled.

#include "support/SandboxSettings.h"
#include "support/GuiTestHook.h"
#include "support/GuiScreenshot.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>
#include <unistd.h>

#include <wx/app.h>
#include <wx/base64.h>
#include <wx/crt.h>
#include <wx/file.h>
#include <wx/dir.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "../shell/ShellTestSupport.h"
#include "Common/ServiceSettings.h"
#include "QBCommon/AccessFile.h"
#include "DialogAnswers.h"
#include "QboSandbox.h"
#include "app/BackupsDialog.h"
#include "app/Browser.h"
#include "support/TestHome.h"

using namespace shelltest;
using tk::test::Shoot;
using PasswordAnswer = wxExpectModal<PasswordDlg>;
using NewPasswordAnswer = wxExpectModal<NewPassDlg>;
using CodesAnswer = wxExpectModal<AuthCodeEntryDlg>;

namespace {

/// Files of `folder` whose names end in `extension`, sorted.
std::vector<wxString> FilesIn(const wxString& folder, const wxString& extension)
{
    std::vector<wxString> names;
    wxArrayString found;
    wxDir::GetAllFiles(folder, &found, "*." + extension, wxDIR_FILES);
    for (const wxString& path : found)
        names.push_back(wxFileName(path).GetFullName());
    std::sort(names.begin(), names.end());
    return names;
}

/// The list of backups in the Backups and Verification dialog.
wxListCtrl* FindList(wxWindow* window)
{
    if (auto* list = dynamic_cast<wxListCtrl*>(window))
        return list;
    for (wxWindow* child : window->GetChildren())
        if (wxListCtrl* list = FindList(child))
            return list;
    return nullptr;
}

template <class Dialog> Dialog* ShownDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dlg = dynamic_cast<Dialog*>(window); dlg && dlg->IsShown())
            return dlg;
    return nullptr;
}

bool Contains(const std::vector<wxString>& lines, const wxString& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class LifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Tiny;
        sandbox = new qbo::Sandbox(options);
        ASSERT_NE(sandbox->Start(), 0);
    }
    static void TearDownTestSuite()
    {
        delete sandbox;
        sandbox = nullptr;
    }

    void SetUp() override
    {
        ForgetUserFiles();
        // The program finds the sandbox through the per-user service settings.
        wxFileName::Mkdir(wxFileName(tk::ServiceSettings::UserFilePath()).GetPath(), wxS_DIR_DEFAULT,
                          wxPATH_MKDIR_FULL);
        wxFile ini(tk::ServiceSettings::UserFilePath(), wxFile::write);
        ini.Write(wxString::FromUTF8(tk::test::SandboxServiceIni(*sandbox)));
        ini.Close();
        SetBrowserLauncher([this](const wxString& url) {
            browsed.push_back(url);
            return true;
        });

        frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
        frame->Show();
        Pump();
        if (wxFileExists(frame->m_accessFile.GetFilePath()))
            wxRemoveFile(frame->m_accessFile.GetFilePath());
        output = wxString::FromUTF8(backups.path());
        frame->m_outputFolder = output;
    }
    void TearDown() override
    {
        SetBrowserLauncher({});
        if (frame)
            frame->Destroy();
        Pump();
    }

    /// Presses a button of the main window, or chooses a menu command.
    void Press(int id) { SendCommand(frame, wxEVT_BUTTON, id); }
    void Menu(int id) { SendCommand(frame, wxEVT_MENU, id); }

    /// The code-entry answer of a user who copies the two values from the redirect page,
    /// with the line break and blanks a copy from a browser brings along.
    CodesAnswer PasteCodes()
    {
        return CodesAnswer([](wxString& companyId, wxString& code) {
            companyId = " " + wxString(sandbox->RealmId()) + "\t\n";
            code = wxString(sandbox->IssueAuthorizationCode()) + "\n";
            Shoot(ShownDialog<AuthCodeEntryDlg>(), "authcode-dialog");
        });
    }

    /// Backs up in the form of `radio` and waits for the result; returns the result messages.
    std::vector<LogEntry> BackUp(wxRadioButton* radio, std::function<void()> whileRunning = {})
    {
        radio->SetValue(true);
        log->entries.clear();
        frame->notifications.clear();
        Press(wxID_OK);
        EXPECT_NE(frame->m_progressDialog, nullptr);
        const wxLongLong end = wxGetLocalTimeMillis() + 60000;
        bool sawProgress = false;
        while ((frame->m_progressDialog || !frame->ResultText().empty()) && wxGetLocalTimeMillis() < end) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
            if (frame->m_progressDialog && !sawProgress && whileRunning) {
                sawProgress = true;
                whileRunning();
            }
        }
        Pump();
        EXPECT_EQ(frame->m_progressDialog, nullptr) << "the backup did not end within a minute";
        return log->entries;
    }

    static std::vector<wxString> TextsOf(const std::vector<LogEntry>& entries, wxLogLevel level)
    {
        std::vector<wxString> texts;
        for (const LogEntry& e : entries)
            if (e.level == level)
                texts.push_back(e.text);
        return texts;
    }

    wxString CompanyFolder() const { return output + "/" + sandbox->CompanyName(); }
    wxString StatusBar() const { return frame->GetStatusBar()->GetStatusText(); }

    static qbo::Sandbox* sandbox;
    // The test runs outside the main loop. Without an active loop, the progress dialog makes a
    // temporary one of its own and deletes it when it is destroyed, which happens in Yield, on that
    // very loop.
    wxGUIEventLoop loop;
    wxEventLoopActivator activeLoop{&loop};
    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};
    TestFrame* frame = nullptr;
    tk::test::TempDir backups;
    wxString output;
    std::vector<wxString> browsed;
};

qbo::Sandbox* LifeTest::sandbox = nullptr;

TEST_F(LifeTest, AUsersLife)
{
    const wxString company = sandbox->CompanyName();
    const wxString realm = sandbox->RealmId();

    // First start: a new password (without the re-authorisation sentence), then the company is
    // authorised in the browser, as nothing is stored yet.
    auto browserNotice = std::make_shared<std::vector<tk::test::SeenDialog>>();
    wxTEST_DIALOG(Press(ID_CONNECT),
                  NewPasswordAnswer::Enter("life-Pass1")
                      .WithMessage("Please enter a new password to protect your QuickBooks connections:\n"
                                   "(this should not be the same as your QuickBooks Online login)\n")
                      .WhenShown([](wxDialog* dlg) { Shoot(dlg, "new-password-dialog"); }),
                  AnswerMessage(wxID_OK, browserNotice), PasteCodes());
    EXPECT_TRUE(frame->m_connected);
    EXPECT_EQ(frame->m_companyNameText->GetValue(), company);
    EXPECT_EQ(frame->m_quickBooksIdText->GetValue(), realm);
    EXPECT_EQ(StatusBar(), "Connected.");
    ASSERT_EQ(browserNotice->size(), 1u);
    EXPECT_EQ(browserNotice->at(0).title, "Initiating Browser Connection");
    ASSERT_EQ(browsed.size(), 1u);
    EXPECT_TRUE(browsed[0].StartsWith(sandbox->BaseUrl() + "/connect/oauth2")) << browsed[0];
    {
        const auto lines = LogMessages();
        for (const char* expected : {"New Password", "New Authorisation...", "Starting default browser...",
                                     "Confirming authorisation...", "Connected."})
            EXPECT_TRUE(Contains(lines, expected)) << expected;
        EXPECT_TRUE(Contains(lines, "Company ID : " + realm)) << "the pasted id arrives trimmed";
    }

    // Back up as CSV.
    auto result = BackUp(frame->m_csvRadio);
    const auto csvFiles = FilesIn(CompanyFolder(), "csv");
    EXPECT_GE(csvFiles.size(), 31u);
    EXPECT_EQ(tk::test::FileMode(CompanyFolder().utf8_string()), 0700) << "the backup made it: private";
    for (const wxString& name : csvFiles)
        EXPECT_EQ(tk::test::FileMode((CompanyFolder() + "/" + name).utf8_string()), 0600) << name;
    // The result names the files and the manifest's verdict.
    const std::vector<wxString> shown = TextsOf(result, wxLOG_Message);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].BeforeFirst('\n'),
              wxString::Format("Downloaded %zu of %zu backup files.", csvFiles.size(), csvFiles.size()));
    EXPECT_TRUE(shown[0].AfterFirst('\n').StartsWith("Verified: ")) << shown[0];
    EXPECT_TRUE(shown[0].EndsWith(" attachments.")) << shown[0];
    EXPECT_TRUE(TextsOf(result, wxLOG_Error).empty());
    ASSERT_EQ(frame->notifications.size(), 1u);
    EXPECT_EQ(frame->notifications[0].first, "Download complete.");
    EXPECT_EQ(StatusBar(), "");
    {
        const auto lines = LogMessages();
        for (const char* expected : {"Do Backup", "Start downloading files", "Downloading ends",
                                     "Notify Message: Download complete."})
            EXPECT_TRUE(Contains(lines, expected)) << expected;
    }

    // Disconnect: the fields empty.
    Press(ID_DISCONNECT);
    EXPECT_FALSE(frame->m_connected);
    EXPECT_TRUE(frame->m_companyNameText->IsEmpty());
    EXPECT_TRUE(frame->m_quickBooksIdText->IsEmpty());
    EXPECT_EQ(LogMessages().back(), "Disconnected from QBO company");

    // Reconnect to the stored company, with a wrong password first.
    auto choice = std::make_shared<std::vector<tk::test::SeenDialog>>();
    browsed.clear();
    wxTEST_DIALOG(Press(ID_CONNECT),
                  PasswordAnswer::Enter("life-Pass2").WithMessage("Please enter your password:"),
                  PasswordAnswer::Enter("life-Pass1")
                      .WithMessage("Invalid Password - Please try again")
                      .WhenShown([](wxDialog* dlg) { Shoot(dlg, "password-dialog"); }),
                  ChooseCompany(0, choice));
    EXPECT_TRUE(frame->m_connected);
    EXPECT_EQ(frame->m_companyNameText->GetValue(), company);
    EXPECT_EQ(StatusBar(), "Connected.");
    EXPECT_TRUE(browsed.empty()) << "a stored company needs no browser";
    ASSERT_EQ(choice->size(), 1u);
    EXPECT_EQ(choice->at(0).choices, wxSplit(company + "|--NEW--", '|', '\0'));
    {
        const auto lines = LogMessages();
        for (const char* expected :
             {"Invalid Password Attempt", "Password Login", "Choosing company...", "Connecting..."})
            EXPECT_TRUE(Contains(lines, expected)) << expected;
    }

    Shoot(frame, "main-window-connected");

    // Raw XML, then structured JSON.
    Menu(ID_RAW_XML);
    result = BackUp(frame->m_xmlRadio, [this] {
        // Let the worker get going, so the picture shows a real entity and percentage.
        const wxLongLong end = wxGetLocalTimeMillis() + 1200;
        while (wxGetLocalTimeMillis() < end && frame->m_progressDialog) {
            wxTheApp->Yield(true);
            wxMilliSleep(10);
        }
        Shoot(frame->m_progressDialog, "progress-dialog");
    });
    const auto xmlFiles = FilesIn(CompanyFolder(), "xml");
    EXPECT_GE(xmlFiles.size(), 31u);
    EXPECT_EQ(TextsOf(result, wxLOG_Message).size(), 1u);
    Menu(ID_STRUCTURED_JSON);
    result = BackUp(frame->m_jsonRadio);
    const auto jsonFiles = FilesIn(CompanyFolder(), "json");
    EXPECT_GE(jsonFiles.size(), 31u);
    {
        const std::string bytes =
            tk::test::ReadFileBytes((CompanyFolder() + "/" + jsonFiles[0]).utf8_string());
        EXPECT_EQ(bytes.substr(0, 3), "{\r\n") << "structured JSON, CR LF line ends";
    }

    // A cancelled backup writes fewer files and says so.
    result = BackUp(frame->m_csvRadio, [this] {
        wxWindow* cancel = frame->m_progressDialog->FindWindow(wxID_CANCEL);
        ASSERT_NE(cancel, nullptr);
        SendCommand(cancel, wxEVT_BUTTON, wxID_CANCEL);
    });
    {
        const auto messages = TextsOf(result, wxLOG_Message);
        ASSERT_EQ(messages.size(), 1u);
        int written = -1, expected = -1;
        EXPECT_EQ(wxSscanf(messages[0], "Downloaded %d of %d backup files.", &written, &expected), 2)
            << messages[0];
        EXPECT_LT(written, expected);
    }

    // Backups and Verification: the backups just made, the stopped one incomplete, a whole one
    // verified from the dialog.
    {
        BackupsDialog dialog(frame, output, CompanyFolder());
        dialog.Show();
        wxListCtrl* list = FindList(&dialog);
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0, 6), "incomplete") << "the stopped backup is the newest";
        long complete = -1;
        for (long row = list->GetItemCount() - 1; row >= 0; --row)
            if (list->GetItemText(row, 6) == "complete")
                complete = row;
        ASSERT_GE(complete, 1);
        dialog.SelectBackup(complete);
        dialog.VerifySelected();
        for (int i = 0; i < 3000 && dialog.IsVerifying(); ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(10);
        }
        EXPECT_FALSE(dialog.IsVerifying());
        EXPECT_TRUE(dialog.GetFindings().Contains("verified")) << dialog.GetFindings();
        Shoot(&dialog, "backups-dialog");
    }

    // De-authorise: the connection ends and the tokens are revoked at Intuit.
    Menu(ID_DEAUTHORISE);
    EXPECT_FALSE(frame->m_connected);
    EXPECT_TRUE(frame->m_companyNameText->IsEmpty());
    EXPECT_EQ(StatusBar(), "Done.");
    EXPECT_TRUE(Contains(LogMessages(), "De-Authorising Access To " + company));

    // Reconnecting finds the revoked record: the refresh is refused, which leads to the browser.
    browserNotice->clear();
    wxTEST_DIALOG(Press(ID_CONNECT), PasswordAnswer::Enter("life-Pass1"), ChooseCompany(0),
                  AnswerMessage(wxID_CANCEL, browserNotice));
    EXPECT_FALSE(frame->m_connected);
    EXPECT_EQ(browserNotice->size(), 1u);
    EXPECT_TRUE(Contains(LogMessages(), "Authentication failed - need to re-Authorise!"));

    // NEW PASSWORD discards the stored companies: straight to a new authorisation.
    browserNotice->clear();
    wxTEST_DIALOG(Press(ID_CONNECT), PasswordAnswer::NewPassword(),
                  NewPasswordAnswer::Enter("life-Pass3")
                      .WithMessage("Please enter a new password to protect your QuickBooks connections:\n"
                                   "(this should not be the same as your QuickBooks Online login)\n"
                                   "After password change Tallykeep must be re-authorised on QuickBooks."),
                  AnswerMessage(wxID_CANCEL, browserNotice));
    EXPECT_FALSE(frame->m_connected);
    EXPECT_EQ(browserNotice->size(), 1u);
    EXPECT_TRUE(frame->m_accessFile.GetCompanyNames().empty());

    // No secret ever reached the log.
    for (const wxString& line : LogMessages())
        for (const char* secret : {"life-Pass1", "life-Pass2", "life-Pass3"})
            EXPECT_EQ(line.Find(secret), wxNOT_FOUND) << line;
}

const char* const kUrlEncoded = "URL-encoded";

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The forms a secret can take in a file, by name: as it is; inside Base64 text at each of the
/// three alignments, in the standard and the URL alphabet; URL-encoded (in lower case, to be looked
/// for in the lowered text); with the slashes and quotes escaped as JSON writers may.
std::vector<std::pair<const char*, std::string>> FormsOf(const std::string& secret)
{
    std::vector<std::pair<const char*, std::string>> forms = {{"as it is", secret}};
    for (size_t lead = 0; lead < 3; ++lead) {
        // The characters that depend on the secret's bytes alone, whatever stands around it.
        const std::string padded = std::string(lead, '\0') + secret;
        const std::string encoded = wxBase64Encode(padded.data(), padded.size()).utf8_string();
        const size_t first = (lead * 8 + 5) / 6;
        const size_t end = (padded.size() * 8) / 6;
        std::string inner = encoded.substr(first, end - first);
        forms.emplace_back("in Base64", inner);
        std::replace(inner.begin(), inner.end(), '+', '-');
        std::replace(inner.begin(), inner.end(), '/', '_');
        forms.emplace_back("in URL-safe Base64", inner);
    }
    // Looked for in lower case (see Lowered), as the hex digits may come in either case.
    std::string encoded;
    for (const unsigned char c : secret) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += "0123456789abcdef"[c >> 4];
            encoded += "0123456789abcdef"[c & 15];
        }
    }
    if (encoded != secret)
        forms.emplace_back(kUrlEncoded, Lowered(encoded));
    std::string json;
    for (const char c : secret) {
        if (c == '/' || c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    forms.emplace_back("JSON-escaped", json);
    // Forms equal to another one (a token has no character to encode) are looked for once.
    std::vector<std::pair<const char*, std::string>> unique;
    for (const auto& form : forms)
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const auto& u) { return u.second == form.second; }))
            unique.push_back(form);
    return unique;
}

std::vector<std::string> FilesUnder(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path().lexically_normal().string());
    return files;
}

// After a whole life through the main window (a new password, a new authorisation with the pasted
// codes, backups in the three forms, a wrong password, a token refresh after the access token
// expired at Intuit, de-authorising, NEW PASSWORD with a second authorisation, closing the window),
// no secret the program handled is in any file under the home or output folder, in any of the forms
// above, except encrypted in the access file; nor in this process's arguments or environment, nor in
// what the browser was given. The secrets are taken from the sandbox (every token and code it
// issued) and from the test (every password typed). Failure messages name the kind, the form and
// the file, never the secret.
TEST_F(LifeTest, NoSecretLeftAfterAWholeLife)
{
    const std::string iniPath = tk::ServiceSettings::UserFilePath().utf8_string();
    const std::string iniWritten = tk::test::ReadFileBytes(iniPath);
    // Characters that URL, Base64 and JSON encodings change, so their forms differ from the raw one.
    const wxString firstPassword = "Scan+Pass/1&=%";
    const wxString wrongPassword = "Wrong+Pass/2?#";
    const wxString lastPassword = "Scan+Pass/3&\"%";

    wxTEST_DIALOG(Press(ID_CONNECT), NewPasswordAnswer::Enter(firstPassword), AnswerMessage(wxID_OK),
                  PasteCodes());
    ASSERT_TRUE(frame->m_connected);
    BackUp(frame->m_csvRadio);
    Menu(ID_STRUCTURED_XML);
    BackUp(frame->m_xmlRadio);
    Menu(ID_RAW_JSON);
    BackUp(frame->m_jsonRadio);
    for (const char* extension : {"csv", "xml", "json"})
        EXPECT_GE(FilesIn(CompanyFolder(), extension).size(), 31u) << extension;
    Press(ID_DISCONNECT);

    // The access token expires at Intuit; connecting again refreshes the tokens.
    const size_t accessTokensBefore = sandbox->Issued().accessTokens.size();
    sandbox->ExpireAccessTokens();
    wxTEST_DIALOG(Press(ID_CONNECT), PasswordAnswer::Enter(wrongPassword),
                  PasswordAnswer::Enter(firstPassword), ChooseCompany(0));
    ASSERT_TRUE(frame->m_connected);
    EXPECT_EQ(sandbox->Issued().accessTokens.size(), accessTokensBefore + 1) << "the tokens were refreshed";
    const auto refreshed = BackUp(frame->m_csvRadio);
    EXPECT_TRUE(TextsOf(refreshed, wxLOG_Error).empty()) << "the backup used the refreshed token";

    Menu(ID_DEAUTHORISE);
    EXPECT_FALSE(frame->m_connected);

    // NEW PASSWORD: a new access file and a second authorisation, then the window closes.
    wxTEST_DIALOG(Press(ID_CONNECT), PasswordAnswer::NewPassword(), NewPasswordAnswer::Enter(lastPassword),
                  AnswerMessage(wxID_OK), PasteCodes());
    ASSERT_TRUE(frame->m_connected);
    const wxString accessFile = frame->m_accessFile.GetFilePath();
    frame->Close(true);
    frame = nullptr;
    Pump();

    // Every secret handled.
    const qbo::IssuedSecrets issued = sandbox->Issued();
    std::vector<std::pair<std::string, std::string>> secrets; // kind, value
    for (const std::string& token : issued.accessTokens)
        secrets.emplace_back("access token", token);
    for (const std::string& token : issued.refreshTokens)
        secrets.emplace_back("refresh token", token);
    for (const std::string& code : issued.codes)
        secrets.emplace_back("authorisation code", code);
    secrets.emplace_back("client secret", sandbox->ClientSecret());
    for (const wxString& password : {firstPassword, wrongPassword, lastPassword})
        secrets.emplace_back("password", password.utf8_string());
    EXPECT_GE(issued.accessTokens.size(), 3u);
    EXPECT_GE(issued.codes.size(), 2u);
    std::vector<std::tuple<std::string, const char*, std::string>> needles; // kind, form, value
    for (const auto& [kind, value] : secrets)
        for (const auto& [form, text] : FormsOf(value)) {
            ASSERT_GE(text.size(), 8u) << "the " << kind << " (" << form << ") is too short to look for";
            needles.emplace_back(kind, form, text);
        }
    const auto findIn = [&needles](const std::string& bytes, const std::string& where) {
        const std::string lowered = Lowered(bytes);
        for (const auto& [kind, form, text] : needles)
            EXPECT_EQ((form == kUrlEncoded ? lowered : bytes).find(text), std::string::npos)
                << "the " << kind << " (" << form << ") is in " << where;
    };

    // The files. The service settings are the test's own, with the client credentials in Base64
    // as configured; the program left them as they were.
    std::vector<std::string> files = FilesUnder(tk::test::TemporaryHome());
    for (const std::string& file : FilesUnder(output.utf8_string()))
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    const auto seen = [&files](const wxString& path) {
        const std::string normal = std::filesystem::path(path.utf8_string()).lexically_normal().string();
        return std::find(files.begin(), files.end(), normal) != files.end();
    };
    EXPECT_TRUE(seen(accessFile));
    EXPECT_TRUE(seen(LogPath()));
    EXPECT_TRUE(seen(PreferencesPath()));
    EXPECT_EQ(tk::test::ReadFileBytes(iniPath), iniWritten) << "the service settings were changed";
    size_t backupFiles = 0;
    for (const std::string& file : files) {
        if (file == std::filesystem::path(iniPath).lexically_normal().string())
            continue;
        backupFiles += file.rfind(CompanyFolder().utf8_string(), 0) == 0;
        findIn(tk::test::ReadFileBytes(file), file);
    }
    EXPECT_GE(backupFiles, 4u * 31u);

    // The access file holds the latest tokens, encrypted under the last password.
    AccessFile stored(wxFileName(accessFile).GetPath());
    ASSERT_TRUE(stored.Load(wxString::FromUTF8(sandbox->ClientId())));
    ASSERT_TRUE(stored.CheckPassword(lastPassword));
    wxString realmId;
    std::string accessToken;
    std::string refreshToken;
    ASSERT_TRUE(stored.GetCompany(sandbox->CompanyName(), realmId, accessToken, refreshToken, nullptr));
    EXPECT_TRUE(accessToken == issued.accessTokens.back()) << "the access file holds the latest access token";
    EXPECT_TRUE(refreshToken == issued.refreshTokens.back())
        << "the access file holds the latest refresh token";

    // This process's arguments and environment (as started, and as it is now), and what the
    // browser was given.
    for (const char* proc : {"/proc/self/cmdline", "/proc/self/environ"}) {
        const std::string bytes = tk::test::ReadFileBytes(proc);
        ASSERT_FALSE(bytes.empty()) << proc;
        findIn(bytes, proc);
    }
    for (char** variable = environ; *variable; ++variable)
        findIn(*variable, "the environment");
    ASSERT_EQ(browsed.size(), 2u);
    for (const wxString& url : browsed)
        findIn(url.utf8_string(), "the address given to the browser");
}

} // namespace
