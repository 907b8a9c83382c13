// The main window: its start state, the connected state, its menus, and the output-format choice.

#include "support/GuiTestHook.h"

#include <wx/menu.h>
#include <wx/stdpaths.h>

#include "ShellTestSupport.h"
#include "app/MainApp.h"

using namespace shelltest;

namespace {

// Fixture for the main-window tests. SetUp wipes the per-user files, then builds and shows a
// TestFrame as the top window. TearDown destroys it again. The `log` and `logTarget` members are
// initialised before SetUp runs, so lines logged while the frame is built are already captured.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This runs before the frame is built so that its constructor finds no preferences or log
        // left by an earlier test.
        ForgetUserFiles();
        frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
        frame->Show();
        // Lets pending events run, so the work done on Show is finished before a test looks at the
        // controls.
        Pump();
    }
    void TearDown() override
    {
        // Destroy on a top-level window only schedules deletion. The Pump carries it out while the
        // log target still exists.
        frame->Destroy();
        Pump();
    }
    /// Runs the update-UI pass the toolkit runs at idle time and when a menu opens.
    void UpdateStates()
    {
        // Control enablement comes from update-UI handlers, so `IsEnabled` reports stale values
        // until this pass and the menu pass below have run.
        frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        frame->DoMenuUpdates();
    }
    // The id must exist in the menu bar, because the result of `FindItem` is dereferenced
    // directly.
    bool MenuEnabled(int id) { return frame->GetMenuBar()->FindItem(id)->IsEnabled(); }

    // Members are initialised in declaration order, so the log target is installed before SetUp
    // constructs the frame.
    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};
    // Set in SetUp. It is released through `Destroy` in TearDown, not through `delete`.
    TestFrame* frame = nullptr;
};

// The state before any connection: only Connect and Exit among the buttons, all menu commands
// except De-authorise, and all three format radios are usable.
TEST_F(MainFrameTest, StartsNotConnectedWithXmlChosen)
{
    UpdateStates();
    EXPECT_TRUE(frame->m_connectButton->IsEnabled());
    EXPECT_FALSE(frame->m_disconnectButton->IsEnabled());
    EXPECT_FALSE(frame->m_backupButton->IsEnabled());
    EXPECT_FALSE(MenuEnabled(ID_DEAUTHORISE));
    // `wxID_HELP` and `wxID_ABOUT` are cast because the braced list needs one element type. Each
    // failure streams its id, so the report names the menu item.
    for (int id : {ID_CHANGE_FOLDER, ID_STRUCTURED_XML, ID_RAW_XML, ID_STRUCTURED_JSON, ID_RAW_JSON,
                   ID_CLEAR_LOG, int(wxID_HELP), ID_LICENCE, ID_CHECK_UPDATES, int(wxID_ABOUT)})
        EXPECT_TRUE(MenuEnabled(id)) << id;
    EXPECT_TRUE(frame->m_exitButton->IsEnabled());
    for (wxRadioButton* radio : {frame->m_xmlRadio, frame->m_jsonRadio, frame->m_csvRadio})
        EXPECT_TRUE(radio->IsEnabled());

    EXPECT_TRUE(frame->m_xmlRadio->GetValue());
    EXPECT_FALSE(frame->m_jsonRadio->GetValue());
    EXPECT_FALSE(frame->m_csvRadio->GetValue());
    EXPECT_TRUE(frame->m_companyNameText->IsEmpty());
    EXPECT_TRUE(frame->m_quickBooksIdText->IsEmpty());
    EXPECT_FALSE(frame->m_companyNameText->IsEditable());
    EXPECT_FALSE(frame->m_quickBooksIdText->IsEditable());

    // The embedded newline splits the Connect label over two lines.
    EXPECT_EQ(frame->m_connectButton->GetLabel(), "CONNECT TO\nQUICKBOOKS");
    EXPECT_EQ(frame->m_disconnectButton->GetLabel(), "DISCONNECT");
    EXPECT_EQ(frame->m_backupButton->GetLabel(), "BACKUP NOW");
    EXPECT_EQ(frame->m_exitButton->GetLabel(), "EXIT");
    EXPECT_EQ(frame->m_xmlRadio->GetLabel(), "QuickBooks XML Files   ");
    EXPECT_EQ(frame->m_jsonRadio->GetLabel(), "QuickBooks JSON Files");
    EXPECT_EQ(frame->m_csvRadio->GetLabel(), "Spreadsheet CSV Files");
    EXPECT_EQ(frame->GetTitle(), "Tallykeep");
    // Because Connect is the default item, Enter activates it.
    EXPECT_EQ(frame->GetDefaultItem(), frame->m_connectButton);

    // These are the flags behind the controls: only XML is saved at the start, and both
    // pretty-printed styles are on.
    EXPECT_TRUE(frame->m_saveXml);
    EXPECT_FALSE(frame->m_saveJson);
    EXPECT_FALSE(frame->m_saveCsv);
    EXPECT_TRUE(frame->m_structuredXml);
    EXPECT_TRUE(frame->m_structuredJson);
    EXPECT_EQ(frame->m_helpTopic, 0);
    EXPECT_EQ(frame->m_appName, "Tallykeep");
    EXPECT_TRUE(frame->m_backupFolder.empty());
}

TEST_F(MainFrameTest, ShowsTheConnectedCompanyAndEnablesTheConnectedCommands)
{
    // Enablement only changes after the update-UI pass that follows.
    frame->ShowConnected("Acme Garden Supplies", "9130357628394");
    UpdateStates();
    EXPECT_EQ(frame->m_companyNameText->GetValue(), "Acme Garden Supplies");
    EXPECT_EQ(frame->m_quickBooksIdText->GetValue(), "9130357628394");
    EXPECT_FALSE(frame->m_connectButton->IsEnabled());
    EXPECT_TRUE(frame->m_disconnectButton->IsEnabled());
    EXPECT_TRUE(frame->m_backupButton->IsEnabled());
    EXPECT_TRUE(MenuEnabled(ID_DEAUTHORISE));

    // Disconnecting clears both the text controls and the stored `m_quickBooksId`.
    frame->ShowDisconnected();
    UpdateStates();
    EXPECT_TRUE(frame->m_companyNameText->IsEmpty());
    EXPECT_TRUE(frame->m_quickBooksIdText->IsEmpty());
    EXPECT_TRUE(frame->m_quickBooksId.empty());
    EXPECT_TRUE(frame->m_connectButton->IsEnabled());
    EXPECT_FALSE(frame->m_disconnectButton->IsEnabled());
    EXPECT_FALSE(frame->m_backupButton->IsEnabled());
    EXPECT_FALSE(MenuEnabled(ID_DEAUTHORISE));
}

// Backup needs a connection and at least one format. The flags are set directly because the
// update-UI handler reads them, not the radios.
TEST_F(MainFrameTest, BackupNeedsAFormatEvenWhenConnected)
{
    frame->ShowConnected("Acme", "1");
    frame->m_saveXml = frame->m_saveJson = frame->m_saveCsv = false;
    UpdateStates();
    EXPECT_FALSE(frame->m_backupButton->IsEnabled());
}

// `SetValue` on a radio button sends no event, so each step sets the radio and then sends the
// command by hand. The handler reads all three radios and clears the status bar.
TEST_F(MainFrameTest, ChoosingCsvReadsTheRadioButtonsAndClearsTheStatusBar)
{
    frame->SetStatusText("Connected.");
    frame->m_csvRadio->SetValue(true);
    SendCommand(frame, wxEVT_RADIOBUTTON, ID_RADIO_CSV);
    EXPECT_TRUE(frame->m_saveCsv);
    EXPECT_FALSE(frame->m_saveXml);
    EXPECT_FALSE(frame->m_saveJson);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "");

    // The second switch also proves that the CSV flag set by the first switch is cleared again.
    frame->m_jsonRadio->SetValue(true);
    SendCommand(frame, wxEVT_RADIOBUTTON, ID_RADIO_JSON);
    EXPECT_TRUE(frame->m_saveJson);
    EXPECT_FALSE(frame->m_saveCsv);
}

TEST_F(MainFrameTest, WindowIsFixedInSizeWithBigBoldButtons)
{
    // Without a resize border or maximise box the window keeps its size, while minimise and close
    // remain.
    const long style = frame->GetWindowStyleFlag();
    EXPECT_FALSE(style & wxRESIZE_BORDER);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
    EXPECT_TRUE(style & wxMINIMIZE_BOX);
    EXPECT_TRUE(style & wxCLOSE_BOX);
    EXPECT_GE(frame->GetSize().GetWidth(), 500);

    // Each big button must be at least as wide as that bold sample text and three text lines tall.
    // For example, if `h` measured 15 pixels, the height must be at least 45.
    const wxFont bold = frame->GetFont().Bold();
    int w = 0, h = 0;
    frame->GetTextExtent("XXQUICKBOOKSXX", &w, &h, nullptr, nullptr, &bold);
    for (wxButton* b : {frame->m_connectButton, frame->m_disconnectButton, frame->m_backupButton}) {
        EXPECT_GE(b->GetSize().GetWidth(), w) << b->GetLabel();
        EXPECT_GE(b->GetSize().GetHeight(), 3 * h) << b->GetLabel();
        EXPECT_EQ(b->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    }
    EXPECT_EQ(frame->m_exitButton->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // The controls inside the groups keep the normal font.
    EXPECT_NE(frame->m_xmlRadio->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_NE(frame->m_companyNameText->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);

    // Asserted first so the following lines never dereference a null status bar.
    ASSERT_NE(frame->GetStatusBar(), nullptr);
    EXPECT_EQ(frame->GetStatusBar()->GetId(), ID_STATUSBAR);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);
    EXPECT_TRUE(frame->GetIcon().IsOk());
}

TEST_F(MainFrameTest, IdentifiersAreUniqueWithTwoConsecutiveRanges)
{
    // Connect and Disconnect are adjacent, and the three radio ids form one run of three.
    EXPECT_EQ(ID_DISCONNECT, ID_CONNECT + 1);
    EXPECT_EQ(ID_RADIO_JSON, ID_RADIO_XML + 1);
    EXPECT_EQ(ID_RADIO_CSV, ID_RADIO_XML + 2);
    // The About id must have its low four bits clear and lie in the sixteen ids above
    // `ID_SYSMENU_BASE`.
    EXPECT_EQ(ID_SYSMENU_ABOUT % 16, 0);
    EXPECT_GT(ID_SYSMENU_ABOUT, ID_SYSMENU_BASE);
    EXPECT_LE(ID_SYSMENU_ABOUT, ID_SYSMENU_BASE + 16);
    const std::vector<wxWindowID> ids = {
        ID_STATUSBAR,       ID_TIMER,    ID_CHANGE_FOLDER, ID_STRUCTURED_XML, ID_RAW_XML,
        ID_STRUCTURED_JSON, ID_RAW_JSON, ID_CLEAR_LOG,     ID_DEAUTHORISE,    ID_LICENCE,
        ID_CHECK_UPDATES,   ID_CONNECT,  ID_DISCONNECT,    ID_RADIO_XML,      ID_RADIO_JSON,
        ID_RADIO_CSV,       ID_MESSAGE,  ID_WORKER,        ID_SYSMENU_BASE,   ID_SYSMENU_ABOUT,
        ID_AUTHCODE_HELP};
    // With 21 ids, `i` runs from 1 to 18, so entries 0 to 18 (through `ID_SYSMENU_BASE`) must be
    // consecutive. `ID_SYSMENU_ABOUT` and `ID_AUTHCODE_HELP` are excluded.
    for (size_t i = 1; i + 2 < ids.size(); ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1) << "allocated in order";
    // Sorting makes any duplicate adjacent, and `adjacent_find` then returns end only when all 21
    // ids differ.
    std::vector<wxWindowID> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // A fresh id from the toolkit's counter must not land on the system-menu About id.
    EXPECT_NE(wxNewId(), ID_SYSMENU_ABOUT);
}

TEST_F(MainFrameTest, MenusCarryTheirLabelsAndHelpTexts)
{
    wxMenuBar* bar = frame->GetMenuBar();
    // Asserted so that `GetMenu(0)` and `GetMenu(1)` below are valid.
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Options");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Help");

    // A null `help` means the item must carry the toolkit's stock help string for its id.
    struct Item {
        int id;
        const char* label;
        const char* help;
        wxItemKind kind;
    };
    const Item items[] = {
        {ID_CHANGE_FOLDER, "&Change Output Folder", "Select the folder where downloaded files will be saved.",
         wxITEM_NORMAL},
        {ID_STRUCTURED_XML, "&Structured XML Files",
         "Save structured XML files with added tabs and line-breaks.", wxITEM_RADIO},
        {ID_RAW_XML, "&Raw QuickBooks XML",
         "Save raw XML as it comes from QuickBooks, without added tabs or line-breaks.", wxITEM_RADIO},
        {ID_STRUCTURED_JSON, "Structured JSON Files",
         "Save structured JSON files with added tabs and line-breaks.", wxITEM_RADIO},
        {ID_RAW_JSON, "Raw QuickBooks JSON",
         "Save raw JSON as it comes from QuickBooks, without added tabs or line-breaks.", wxITEM_RADIO},
        {ID_SAVE_ATTACHMENTS, "Save &Attachment Files",
         "Download the files attached to QuickBooks records with every backup.", wxITEM_CHECK},
        {ID_CHANGES_ONLY, "C&hanges-Only Backups",
         "Save only what changed since the last complete backup of the same form, when QuickBooks still "
         "keeps those changes.",
         wxITEM_CHECK},
        {ID_CLEAR_LOG, "Clear &Log File", "Clear the Tallykeep log file.", wxITEM_NORMAL},
        {ID_BACKUPS, "&Backups and Verification...",
         "List the backups in the output folder and check that they are whole.", wxITEM_NORMAL},
        {ID_RESTORE, "&Restore from Backup...", "Put records of a backup back into the connected company.",
         wxITEM_NORMAL},
        {ID_SCHEDULE, "Schedule &Nightly Backup...",
         "Back up a company every night, also while Tallykeep is closed.", wxITEM_NORMAL},
        {ID_DEAUTHORISE, "&De-authorise QuickBooks Access",
         "Cancel Tallykeep Authorisation to access this Company.", wxITEM_NORMAL},
        {wxID_HELP, "&View Help", "Open help file", wxITEM_NORMAL},
        {ID_LICENCE, "&Licence", "View software licence information", wxITEM_NORMAL},
        {ID_CHECK_UPDATES, "&Check for Updates...", "Check online for program updates", wxITEM_NORMAL},
        // No help text of its own: the toolkit's stock text for About.
        {wxID_ABOUT, "&About Tallykeep...", nullptr, wxITEM_NORMAL},
    };
    for (const Item& item : items) {
        wxMenuItem* mi = bar->FindItem(item.id);
        ASSERT_NE(mi, nullptr) << item.label;
        // `BeforeFirst('\t')` drops the accelerator part of the label, so "&View Help\tCtrl+F1"
        // compares as "&View Help".
        EXPECT_EQ(mi->GetItemLabel().BeforeFirst('\t'), item.label);
        EXPECT_EQ(mi->GetHelp(), item.help ? wxString(item.help) : wxGetStockHelpString(item.id))
            << item.label;
        EXPECT_EQ(mi->GetKind(), item.kind) << item.label;
    }
    // `GetAccel` returns a newly allocated entry that the caller must free, so it is held in a
    // `unique_ptr`.
    std::unique_ptr<wxAcceleratorEntry> accel(bar->FindItem(wxID_HELP)->GetAccel());
    ASSERT_TRUE(accel);
    EXPECT_EQ(accel->GetKeyCode(), WXK_F1);
    EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);

    // Separators sit where the groups change: 18 entries in Options, 6 in Help.
    EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), 18u);
    EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 6u);
    // Defaults: both structured styles on, attachments saved, changes-only off.
    EXPECT_TRUE(bar->IsChecked(ID_STRUCTURED_XML));
    EXPECT_TRUE(bar->IsChecked(ID_STRUCTURED_JSON));
    EXPECT_TRUE(bar->IsChecked(ID_SAVE_ATTACHMENTS));
    EXPECT_FALSE(bar->IsChecked(ID_CHANGES_ONLY));
}

TEST_F(MainFrameTest, StyleCommandsSetTheFlagsAndClearTheStatusBar)
{
    struct Case {
        int id;
        bool xml;
        bool json;
    };
    // The cases are ordered so each command flips one flag from the state the previous case left.
    // Starting from true/true, RAW_XML gives false/true, RAW_JSON gives false/false,
    // STRUCTURED_XML gives true/false, and STRUCTURED_JSON gives true/true.
    const Case cases[] = {{ID_RAW_XML, false, true},
                          {ID_RAW_JSON, false, false},
                          {ID_STRUCTURED_XML, true, false},
                          {ID_STRUCTURED_JSON, true, true}};
    for (const Case& c : cases) {
        // The status text is set before every command, so the empty check proves that this
        // particular command cleared it.
        frame->SetStatusText("something");
        SendCommand(frame, wxEVT_MENU, c.id);
        EXPECT_EQ(frame->m_structuredXml, c.xml) << c.id;
        EXPECT_EQ(frame->m_structuredJson, c.json) << c.id;
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "") << c.id;
    }
}

TEST_F(MainFrameTest, NotificationIsLoggedAndDoesNotNeedADaemon)
{
    // `notifications` keeps each call's text and icon as a pair. The log also receives a prefixed
    // line.
    frame->DoNotify("Download complete.", wxICON_INFORMATION);
    ASSERT_EQ(frame->notifications.size(), 1u);
    EXPECT_EQ(frame->notifications[0].first, "Download complete.");
    EXPECT_EQ(frame->notifications[0].second, wxICON_INFORMATION);
    const std::vector<wxString> lines = LogMessages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Notify Message: Download complete.");
}

// A plain test without the fixture, because the flags must be changed before the first Show. The
// log target is declared before the frame so it outlives the frame's destruction.
TEST(MainFrameShow, ShowingTheWindowCopiesTheStateIntoTheControls)
{
    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};
    auto* frame = new TestFrame;
    frame->m_saveXml = false;
    frame->m_saveJson = true;
    frame->m_companyName = "Acme";
    // Showing copies `m_saveJson` into the JSON radio and `m_companyName` into its text field.
    frame->Show();
    Pump();
    EXPECT_TRUE(frame->m_jsonRadio->GetValue());
    EXPECT_FALSE(frame->m_xmlRadio->GetValue());
    EXPECT_EQ(frame->m_companyNameText->GetValue(), "Acme");
    // The deferred deletion is pumped before `logTarget` goes out of scope.
    frame->Destroy();
    Pump();
}

// While `m_progressText` is non-empty, the idle pass posts an `ID_MESSAGE` menu command. While it
// is empty, it posts nothing.
TEST_F(MainFrameTest, AWaitingWorkerMessageIsPassedOnWhenIdle)
{
    int messages = 0;
    // Handlers bound at run time come before the window's own table.
    frame->Bind(
        wxEVT_MENU, [&messages](wxCommandEvent&) { ++messages; }, ID_MESSAGE);
    // With empty text an idle pass must not call the handler.
    Pump();
    EXPECT_EQ(messages, 0);
    {
        // The text is shared with a worker thread, so it is written under the same critical
        // section the frame uses.
        wxCriticalSectionLocker lock(frame->m_progressTextLock);
        frame->m_progressText = "Downloaded 32 of 32 backup files.";
    }
    Pump();
    // Each idle pass may post again while the text is set, so only "at least one" is checked.
    EXPECT_GT(messages, 0);
    {
        // Clearing the text stops further posts before the final pump.
        wxCriticalSectionLocker lock(frame->m_progressTextLock);
        frame->m_progressText.clear();
    }
    Pump(); // drains the queued requests while `messages` still exists
}

} // namespace
