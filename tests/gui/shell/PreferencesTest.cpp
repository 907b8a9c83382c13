// The preferences file, the output folder, and the log commands of the Options menu.

#include "support/GuiTestHook.h"

#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>

#include "ShellTestSupport.h"
#include "app/MainApp.h"
#include "support/TestHome.h"

using namespace shelltest;

// The folder chooser answered with a chosen path.
template <> class wxExpectModal<wxDirDialog> : public wxExpectModalBase<wxDirDialog> {
public:
    // `result` defaults to OK. Cancel tests pass `wxID_CANCEL` with an empty path.
    explicit wxExpectModal(const wxString& path, int result = wxID_OK) : m_path(path), m_result(result) {}

protected:
    // Called by `wxTEST_DIALOG` instead of showing the dialog. It checks the prompt text, and on
    // OK stores the path the command handler then reads back.
    int OnInvoked(wxDirDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), "Select Tallykeep Output Folder");
        if (m_result == wxID_OK)
            dlg->wxDirDialogBase::SetPath(m_path); // what the dialog reports after OK
        return m_result;
    }

private:
    wxString m_path;
    int m_result;
};

namespace {

// Frames are created through `NewFrame` and destroyed only in the destructor, so a test can build
// a second frame that reads what the first one saved.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { ForgetUserFiles(); }
    void TearDown() override { Pump(); }

    /// A frame built the way the program builds it; destroyed at the end of the test.
    TestFrame* NewFrame()
    {
        auto* frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
        m_frames.push_back(frame);
        return frame;
    }
    void DestroyFrames()
    {
        for (TestFrame* f : m_frames)
            f->Destroy();
        m_frames.clear();
        Pump();
    }
    // The destructor body runs before the members are destroyed, so the `Pump` inside
    // `DestroyFrames` completes the deferred deletions while the log target still exists.
    ~PreferencesTest() override { DestroyFrames(); }

    static void WritePreferences(const std::string& text)
    {
        // Creates the whole folder chain so the preferences file has somewhere to be written.
        wxFileName::Mkdir(wxFileName(PreferencesPath()).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        tk::test::WriteFileBytes(PreferencesPath().utf8_string(), text);
    }
    static wxString DefaultOutputFolder() { return wxStandardPaths::Get().GetDocumentsDir() + "/Tallykeep"; }

    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};

private:
    std::vector<TestFrame*> m_frames;
};

TEST_F(PreferencesTest, FirstRunUsesTheDocumentsSubfolderAndStructuredFiles)
{
    // The folder is removed first, so the check below shows that building the frame creates it. No
    // preferences file is written merely by starting.
    wxFileName::Rmdir(DefaultOutputFolder(), wxPATH_RMDIR_RECURSIVE);
    TestFrame* frame = NewFrame();
    EXPECT_EQ(frame->m_outputFolder, DefaultOutputFolder());
    EXPECT_TRUE(wxDirExists(DefaultOutputFolder()));
    EXPECT_TRUE(frame->m_structuredXml);
    EXPECT_TRUE(frame->m_structuredJson);
    EXPECT_TRUE(frame->m_saveAttachments);
    EXPECT_TRUE(frame->GetMenuBar()->IsChecked(ID_SAVE_ATTACHMENTS));
    EXPECT_TRUE(log->Texts(wxLOG_Error).empty());
    EXPECT_FALSE(wxFileExists(PreferencesPath()));
}

TEST_F(PreferencesTest, TheAttachmentFilesChoiceIsKeptAtOnce)
{
    TestFrame* frame = NewFrame();
    wxCommandEvent off(wxEVT_MENU, ID_SAVE_ATTACHMENTS);
    // `ProcessWindowEvent` goes straight to the handler, so both the event's int and the menu
    // check mark are set to the new state beforehand.
    off.SetInt(0);
    frame->GetMenuBar()->Check(ID_SAVE_ATTACHMENTS, false);
    frame->ProcessWindowEvent(off);
    EXPECT_FALSE(frame->m_saveAttachments);
    // The newlines on both sides require the setting to be a whole line of the file.
    EXPECT_NE(tk::test::ReadFileBytes(PreferencesPath().utf8_string()).find("\nAttachments=0\n"),
              std::string::npos);

    // A second frame reads the saved file back while the first still exists.
    TestFrame* again = NewFrame();
    EXPECT_FALSE(again->m_saveAttachments);
    EXPECT_FALSE(again->GetMenuBar()->IsChecked(ID_SAVE_ATTACHMENTS));
}

TEST_F(PreferencesTest, TheChangesOnlyChoiceIsKeptAtOnce)
{
    TestFrame* frame = NewFrame();
    EXPECT_FALSE(frame->m_changesOnly);
    wxCommandEvent on(wxEVT_MENU, ID_CHANGES_ONLY);
    on.SetInt(1);
    frame->GetMenuBar()->Check(ID_CHANGES_ONLY, true);
    frame->ProcessWindowEvent(on);
    EXPECT_TRUE(frame->m_changesOnly);
    EXPECT_NE(tk::test::ReadFileBytes(PreferencesPath().utf8_string()).find("\nChangesOnly=1\n"),
              std::string::npos);

    TestFrame* again = NewFrame();
    EXPECT_TRUE(again->m_changesOnly);
    EXPECT_TRUE(again->GetMenuBar()->IsChecked(ID_CHANGES_ONLY));
}

TEST_F(PreferencesTest, SaveAndLoadRoundTripKeepsBackslashesInThePath)
{
    tk::test::TempDir dir;
    const wxString folder = wxString::FromUTF8(dir.path()) + "/Back\\slash\\Folder";
    ASSERT_TRUE(wxFileName::Mkdir(folder));

    TestFrame* frame = NewFrame();
    frame->m_outputFolder = folder;
    frame->m_structuredXml = false;
    frame->m_structuredJson = true;
    frame->SavePreferences();

    // The file doubles each backslash, so "Back\slash" is stored as "Back\\slash". In the C++
    // literal, "\\\\" is those two backslashes. The keys must appear in exactly this order.
    const std::string expected =
        "[INIT]\nDocPath=" + dir.path() + "/Back\\\\slash\\\\Folder\n" +
        "[Options]\nStructuredJSON=1\nStructuredXML=0\nAttachments=1\nChangesOnly=0\n";
    EXPECT_EQ(tk::test::ReadFileBytes(PreferencesPath().utf8_string()), expected);
    EXPECT_EQ(LogMessages().back(), "Save preferences: " + PreferencesPath());
    // A successful save notifies nothing.
    EXPECT_TRUE(frame->notifications.empty());

    TestFrame* again = NewFrame();
    EXPECT_EQ(again->m_outputFolder, folder);
    EXPECT_FALSE(again->m_structuredXml);
    EXPECT_TRUE(again->m_structuredJson);
    EXPECT_TRUE(log->Texts(wxLOG_Error).empty());
    // The menu shows the loaded styles.
    EXPECT_TRUE(again->GetMenuBar()->IsChecked(ID_RAW_XML));
    EXPECT_TRUE(again->GetMenuBar()->IsChecked(ID_STRUCTURED_JSON));
}

TEST_F(PreferencesTest, ADeletedOutputFolderIsReportedAndReplaced)
{
    const wxString gone = wxString::FromUTF8(tk::test::TemporaryHome()) + "/no-such-folder";
    // Only StructuredJSON is stored, and its 0 is taken, while the missing StructuredXML keeps its
    // default of true.
    WritePreferences("[INIT]\nDocPath=" + gone.utf8_string() + "\n[Options]\nStructuredJSON=0\n");

    TestFrame* frame = NewFrame();
    const wxString message =
        "Preferences Output Folder does not exist: " + gone + "/Using default document folder instead.";
    // The error is logged once, both through wx logging and in the program's log.
    EXPECT_EQ(log->Texts(wxLOG_Error), std::vector<wxString>{message});
    EXPECT_EQ(LogMessages(), std::vector<wxString>{message});
    // The fallback here is the application documents folder, not the Documents subfolder used on
    // first run.
    EXPECT_EQ(frame->m_outputFolder, wxStandardPaths::Get().GetAppDocumentsDir());
    EXPECT_FALSE(frame->m_structuredJson);
    EXPECT_TRUE(frame->m_structuredXml);
}

TEST_F(PreferencesTest, AnEmptyStoredFolderIsReplacedSilently)
{
    // An empty DocPath falls back to the same folder without any error.
    WritePreferences("[INIT]\nDocPath=\n");
    TestFrame* frame = NewFrame();
    EXPECT_TRUE(log->Texts(wxLOG_Error).empty());
    EXPECT_EQ(frame->m_outputFolder, wxStandardPaths::Get().GetAppDocumentsDir());
}

TEST_F(PreferencesTest, ASaveThatCannotCreateTheFolderNotifiesE2)
{
    TestFrame* frame = NewFrame();
    // A file where the per-user folder should be: the folder cannot be created (even by root).
    const wxString userDir = wxFileName(PreferencesPath()).GetPath();
    const wxString moved = userDir + ".moved";
    // An existing per-user folder is moved aside so the test does not lose it, then restored at
    // the end.
    const bool existed = wxDirExists(userDir);
    if (existed) {
        ASSERT_TRUE(wxRenameFile(userDir, moved));
    }
    // A plain file at the folder's path makes every write into that folder fail.
    tk::test::WriteFileBytes(userDir.utf8_string(), "not a folder");

    frame->SavePreferences();

    ASSERT_EQ(frame->notifications.size(), 1u);
    EXPECT_EQ(frame->notifications[0].first, "Unable to save preferences. (E2)");
    EXPECT_EQ(frame->notifications[0].second, wxICON_WARNING);
    // The log lives in the same folder, so its lines cannot be written either: the log reports
    // that through the error log instead.
    EXPECT_FALSE(log->Texts(wxLOG_Error).empty());

    // The blocking file is removed before renaming back, since the rename needs the name free.
    wxRemoveFile(userDir);
    if (existed) {
        ASSERT_TRUE(wxRenameFile(moved, userDir));
    }
    EXPECT_FALSE(wxFileExists(PreferencesPath()));
}

TEST_F(PreferencesTest, ChoosingAFolderSavesAtOnceAndCancelWritesNothing)
{
    tk::test::TempDir dir;
    TestFrame* frame = NewFrame();
    const wxString before = frame->m_outputFolder;

    wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_CHANGE_FOLDER),
                  wxExpectModal<wxDirDialog>(wxString(), wxID_CANCEL));
    EXPECT_EQ(frame->m_outputFolder, before);
    EXPECT_FALSE(wxFileExists(PreferencesPath()));
    EXPECT_FALSE(wxFileExists(LogPath()));

    const wxString chosen = wxString::FromUTF8(dir.path());
    wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, ID_CHANGE_FOLDER), wxExpectModal<wxDirDialog>(chosen));
    EXPECT_EQ(frame->m_outputFolder, chosen);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Set Output Folder: " + chosen);
    const std::vector<wxString> lines = LogMessages();
    // The order of the two lines is fixed: the change is logged first, then the save.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Set Output Folder: " + chosen);
    EXPECT_EQ(lines[1], "Save preferences: " + PreferencesPath());
    EXPECT_NE(tk::test::ReadFileBytes(PreferencesPath().utf8_string()).find("DocPath=" + dir.path() + "\n"),
              std::string::npos);
}

TEST_F(PreferencesTest, ClosingWritesThePreferencesAndOneEndLine)
{
    for (bool exitButton : {false, true}) {
        // The user files are wiped on each pass, so exactly this pass's two log lines are counted.
        ForgetUserFiles();
        // Closing destroys the window: it is not one of the frames the fixture destroys.
        auto* frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
        frame->m_structuredJson = false;
        if (exitButton)
            SendCommand(frame, wxEVT_BUTTON, wxID_CANCEL);
        else
            frame->Close();
        Pump();
        const std::string prefs = tk::test::ReadFileBytes(PreferencesPath().utf8_string());
        EXPECT_NE(prefs.find("StructuredJSON=0"), std::string::npos) << exitButton;
        const std::vector<wxString> lines = LogMessages();
        ASSERT_EQ(lines.size(), 2u) << exitButton;
        EXPECT_EQ(lines[0], "Save preferences: " + PreferencesPath());
        // "\\n" here is a backslash followed by n in the logged text, not a line break.
        EXPECT_EQ(lines[1], "Tallykeep version 1.9\\nfor QuickBooks Online- END PROGRAM");
    }
}

TEST_F(PreferencesTest, ClearLogLeavesOnlyTheWipeLine)
{
    TestFrame* frame = NewFrame();
    frame->DoNotify("one", wxICON_INFORMATION);
    frame->DoNotify("two", wxICON_INFORMATION);
    ASSERT_EQ(LogMessages().size(), 2u);

    SendCommand(frame, wxEVT_MENU, ID_CLEAR_LOG);

    EXPECT_EQ(LogMessages(), std::vector<wxString>{"User wiped log file."});
    const std::string bytes = tk::test::ReadFileBytes(LogPath().utf8_string());
    // Exactly one newline means the file holds only the wipe line.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
}

} // namespace
