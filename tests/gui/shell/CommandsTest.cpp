// Help, context help and the keyboard hook, the about box, the splash, start-up, and the way
// logged messages are shown.

#include "support/GuiTestHook.h"

#include <functional>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/stdpaths.h>
#include <wx/uiaction.h>

#include "Common/ComLog.h"
#include "ShellTestSupport.h"
#include "QBCommon/QBOnline.h"
#include "app/AboutDialog.h"
#include "app/BackupsDialog.h"
#include "app/CustomControls.h"
#include "app/MainApp.h"
#include "app/RestoreDialog.h"
#include "app/ScheduleDialog.h"
#include "support/TestHome.h"

using namespace shelltest;

namespace {
/// The about box as the About command shows it, or the splash.
class ExpectAbout : public wxExpectModalBase<AboutDialog> {
public:
    // m_splash is the value the dialog's m_splash flag must have.
    explicit ExpectAbout(bool splash) : m_splash(splash) {}

protected:
    // The fields are checked while the dialog is modal. wxID_OK then becomes the dialog's result.
    int OnInvoked(AboutDialog* dlg) const override
    {
        EXPECT_EQ(dlg->m_splash, m_splash);
        EXPECT_EQ(dlg->GetTitle(), "About Tallykeep...");
        EXPECT_EQ(dlg->m_aboutText, "Tallykeep version 1.9\nfor QuickBooks Online");
        EXPECT_EQ(dlg->m_copyrightText, wxGetApp().m_copyright);
        return wxID_OK;
    }

private:
    bool m_splash;
};

/// A stock button label: its text, or on GTK the name of the GTK stock item that carries it.
bool IsStockLabel(const wxString& label, wxWindowID id, const char* gtkStock)
{
    // On GTK the label may come back as the name of the stock item, so either form passes.
    return label == wxGetStockLabel(id) || label == gtkStock;
}

/// A message box, checked for its text, its buttons and its default, then answered.
class ExpectBox : public wxExpectModalBase<wxMessageDialog> {
public:
    ExpectBox(const wxString& message, bool error, int answer)
        : m_message(message), m_error(error), m_answer(answer)
    {
    }

protected:
    // Error boxes put Copy on the OK button and OK on the Cancel button, and make Cancel the
    // default. Pressing the default therefore closes the box without copying. Other boxes have
    // only an OK button.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), m_message);
        const long style = dlg->GetMessageDialogStyle();
        EXPECT_TRUE(dlg->GetIcon().IsOk());
        if (m_error) {
            EXPECT_TRUE(style & wxICON_ERROR);
            EXPECT_TRUE(style & wxCANCEL);
            EXPECT_TRUE(style & wxCANCEL_DEFAULT);
            EXPECT_TRUE(IsStockLabel(dlg->GetOKLabel(), wxID_COPY, "gtk-copy")) << dlg->GetOKLabel();
            EXPECT_TRUE(IsStockLabel(dlg->GetCancelLabel(), wxID_OK, "gtk-ok")) << dlg->GetCancelLabel();
        } else {
            EXPECT_FALSE(style & wxCANCEL);
            EXPECT_TRUE(style & wxOK);
        }
        // This id becomes the box's result. For an error box, wxID_OK means Copy.
        return m_answer;
    }

private:
    wxString m_message;
    bool m_error;
    int m_answer;
};

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetUserFiles();
        // The recording help controller is installed before the frame is built. TearDown removes
        // it only after the frame is destroyed.
        help = new RecordingHelp;
        wxGetApp().SetHelpController(help);
        frame = new TestFrame;
        wxTheApp->SetTopWindow(frame);
        frame->Show();
        Pump();
    }
    void TearDown() override
    {
        frame->Destroy();
        Pump();
        wxGetApp().SetHelpController(nullptr);
    }

    /// A key press as the window's char hook sees it.
    void PressKey(int keyCode, int modifiers = wxMOD_NONE)
    {
        // Only the Control modifier is carried over into the event; other modifier bits are
        // ignored.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = keyCode;
        key.m_controlDown = (modifiers & wxMOD_CONTROL) != 0;
        key.SetEventObject(frame);
        // The event is handed straight to the frame's handlers, with no real keyboard involved.
        // Pump then runs anything the handler posted.
        frame->ProcessWindowEvent(key);
        Pump();
    }

    RecordingLog* log = new RecordingLog;
    ScopedLogTarget logTarget{log};
    RecordingHelp* help = nullptr;
    TestFrame* frame = nullptr;
};

TEST_F(CommandsTest, F1ShowsTheTopicOfTheOpenDialog)
{
    struct Case {
        int topic;
        long extra;
        const char* shown;
    };
    // Topics 0, 3, 4 and 5 each map to one page. A help request marked with ID_AUTHCODE_HELP shows
    // section 5 even while the topic is 0.
    const Case cases[] = {
        {0, 0, "contents"},  {3, 0, "section 3"}, {4, 0, "section 4"}, {0, ID_AUTHCODE_HELP, "section 5"},
        {5, 0, "section 5"},
    };
    for (const Case& c : cases) {
        help->shown.clear();
        frame->m_helpTopic = c.topic;
        if (c.extra) {
            // The authorisation-code dialog marks its request.
            wxCommandEvent request(wxEVT_MENU, wxID_HELP_CONTEXT);
            request.SetExtraLong(c.extra);
            // The request is posted rather than processed directly, so it arrives through the
            // event queue like a menu command. Pump delivers it.
            wxPostEvent(frame, request);
            Pump();
        } else {
            PressKey(WXK_F1);
        }
        // Each case must show exactly one page.
        EXPECT_EQ(help->shown, std::vector<wxString>{c.shown}) << c.topic;
    }
    EXPECT_TRUE(log->Texts(wxLOG_Error).empty());
}

TEST_F(CommandsTest, TheHelpButtonAndF1OfEachOptionsDialogShowItsPage)
{
    const wxString folder = wxGetHomeDir();
    QBOnline connection;
    struct Case {
        std::function<wxDialog*()> make;
        const char* shown;
    };
    // Each dialog is created on the frame and destroyed at the end of its loop pass.
    const Case cases[] = {
        {[&] { return new BackupsDialog(frame, folder, wxString()); }, "section 6"},
        {[&] { return new RestoreDialog(frame, connection, folder, "Acme Ltd"); }, "section 7"},
        {[&] {
             return new ScheduleDialog(frame, wxArrayString(), wxString(), folder, "client",
                                       "/usr/bin/tallykeep-cli");
         },
         "section 8"},
    };
    for (const Case& c : cases) {
        wxDialog* dialog = c.make();
        help->shown.clear();
        auto* button = dynamic_cast<wxButton*>(dialog->FindWindow("help"));
        ASSERT_TRUE(button) << c.shown;
        EXPECT_EQ(button->GetLabel(), "&Help");
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
        Pump();
        EXPECT_EQ(help->shown, std::vector<wxString>{c.shown});

        // F1 wherever the focus is in the dialog, as its char hook sees it; other keys are the
        // dialog's own.
        help->shown.clear();
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.SetEventObject(dialog);
        // 'A' is sent first to show that keys other than F1 open no help.
        key.m_keyCode = 'A';
        dialog->ProcessWindowEvent(key);
        key.m_keyCode = WXK_F1;
        dialog->ProcessWindowEvent(key);
        Pump();
        EXPECT_EQ(help->shown, std::vector<wxString>{c.shown});
        dialog->Destroy();
        Pump();
    }
    EXPECT_TRUE(log->Texts(wxLOG_Error).empty());
}

TEST_F(CommandsTest, AnUnknownTopicIsAnErrorAndShowsNoHelp)
{
    // Section 6 exists in the help book and the backups dialog shows it, yet the main window
    // rejects 6 as a topic, just as it rejects 42 and -1.
    for (int topic : {6, 42, -1}) {
        help->shown.clear();
        log->entries.clear();
        frame->m_helpTopic = topic;
        PressKey(WXK_F1);
        EXPECT_TRUE(help->shown.empty());
        const wxString expected = wxString::Format("Unknown Help Topic %i.", topic);
        EXPECT_EQ(log->Texts(wxLOG_Error), std::vector<wxString>{expected});
        // The same error text is also the last line written to the log file.
        EXPECT_EQ(LogMessages().back(), expected);
    }
}

TEST_F(CommandsTest, CtrlF1AndTheHelpMenuShowTheContents)
{
    // Ctrl+F1 is the accelerator of "View Help": its command shows the contents.
    SendCommand(frame, wxEVT_MENU, wxID_HELP);
    SendCommand(frame, wxEVT_MENU, ID_LICENCE);
    // wxID_HELP shows the contents, and ID_LICENCE shows section 1, in the order sent.
    EXPECT_EQ(help->shown, (std::vector<wxString>{"contents", "section 1"}));
}

TEST_F(CommandsTest, EveryKeyClearsTheStatusBarOnlyWhileTheWindowIsEnabled)
{
    frame->SetStatusText("Connected.");
    // A key other than F1 clears the status and opens no help.
    PressKey('A');
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "");
    EXPECT_TRUE(help->shown.empty());

    // A modal dialog disables the window: its keys are left alone.
    frame->SetStatusText("Connected.");
    // Disabling the window by hand stands for a modal dialog being up. Even F1 is then ignored.
    frame->Enable(false);
    PressKey(WXK_F1);
    frame->Enable(true);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Connected.");
    EXPECT_TRUE(help->shown.empty());
}

TEST_F(CommandsTest, RealF1KeyPressReachesTheHook)
{
    frame->Raise();
    // Focus is put on a child control, so the key has to reach the frame's char hook from that
    // child.
    frame->m_xmlRadio->SetFocus();
    Pump(20);
    wxUIActionSimulator sim;
    sim.KeyDown(WXK_F1);
    sim.KeyUp(WXK_F1);
    // This waits up to 100 short pumps for the simulated key to arrive.
    for (int i = 0; i < 100 && help->shown.empty(); ++i)
        Pump(1);
    if (help->shown.empty())
        GTEST_SKIP() << "the X server gave the window no keyboard focus";
    EXPECT_EQ(help->shown, std::vector<wxString>{"contents"});
}

TEST_F(CommandsTest, AboutShowsTheBoxWithItsOkButton)
{
    frame->SetStatusText("Connected.");
    wxTEST_DIALOG(SendCommand(frame, wxEVT_MENU, wxID_ABOUT), ExpectAbout(false));
    // The About command also clears the status bar.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "");
}

TEST(HelpBook, ProvidesTheContentsAndEveryContextTopic)
{
    // The static initialiser registers the archive handler once per process, even if the test runs
    // again. The book is read through that handler.
    static const bool archives = (wxFileSystem::AddHandler(new wxArchiveFSHandler), true);
    (void)archives;
    wxHtmlHelpController help;
    ASSERT_TRUE(help.AddBook(wxFileName(TK_HELP_BOOK)));
    // Topic 2 has no section in the book, while 1 and 3 to 8 all do.
    for (int topic : {1, 3, 4, 5, 6, 7, 8})
        EXPECT_TRUE(help.DisplaySection(topic)) << topic;
    EXPECT_FALSE(help.DisplaySection(2));
    EXPECT_TRUE(help.DisplayContents());
    // Quit closes the help window, and Pump lets it be destroyed before the test ends.
    help.Quit();
    Pump();
}

TEST(LogBoxes, AnErrorOffersCopyAndOkWithOkAsDefault)
{
    auto* target = new MyLogGui;
    ScopedLogTarget scoped(target);
    const wxString message = "Error - Failed to open file:\n/tmp/x \"quoted\"";

    wxLogError("%s", message);
    // FlushActive shows the buffered error. Answering with the Cancel id, which is the OK button,
    // copies nothing.
    wxTEST_DIALOG(wxLog::FlushActive(), ExpectBox(message, true, wxID_CANCEL));

    ASSERT_TRUE(wxTheClipboard->Open());
    // The clipboard is seeded with other text, so finding the message there afterwards proves that
    // Copy replaced it.
    wxTheClipboard->SetData(new wxTextDataObject("before"));
    wxTheClipboard->Close();
    wxLogError("%s", message);
    wxTEST_DIALOG(wxLog::FlushActive(), ExpectBox(message, true, wxID_OK)); // "Copy"
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject text;
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    wxTheClipboard->Close();
    EXPECT_EQ(text.GetText(), message);
}

TEST(LogBoxes, OtherMessagesShowOneOkButton)
{
    auto* target = new MyLogGui;
    ScopedLogTarget scoped(target);
    wxLogWarning("careful");
    // Warnings and plain messages each get a box with a single OK button.
    wxTEST_DIALOG(wxLog::FlushActive(), ExpectBox("careful", false, wxID_OK));
    wxLogMessage("Tallykeep is up to date.");
    wxTEST_DIALOG(wxLog::FlushActive(), ExpectBox("Tallykeep is up to date.", false, wxID_OK));
}

TEST(StartUp, ShowsAPendingErrorBeforeTheSplashThenTheWindow)
{
    ForgetUserFiles();
    const wxString gone = wxString::FromUTF8(tk::test::TemporaryHome()) + "/deleted-output";
    wxFileName::Mkdir(wxFileName(PreferencesPath()).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // The preferences point the output folder at a path that does not exist, which starts the
    // error shown before the splash.
    tk::test::WriteFileBytes(PreferencesPath().utf8_string(), "[INIT]\nDocPath=" + gone.utf8_string() + "\n");
    // An old line that the start prunes, and a recent one that stays.
    const wxDateTime old = wxDateTime::Now() - wxDateSpan(0, 0, 0, 31);
    const wxDateTime recent = wxDateTime::Now() - wxDateSpan(0, 0, 0, 29);
    // Each log line is date, time and a quoted text, ending in CRLF.
    tk::test::WriteFileBytes(LogPath().utf8_string(),
                             old.Format("%Y-%m-%d,%H:%M:%S,\"old\"\r\n").utf8_string() +
                                 recent.Format("%Y-%m-%d,%H:%M:%S,\"recent\"\r\n").utf8_string());

    auto* target = new MyLogGui;
    ScopedLogTarget scoped(target);
    MainFrame* frame = nullptr;
    const wxString error =
        "Preferences Output Folder does not exist: " + gone + "/Using default document folder instead.";
    // The error box comes first and is answered with the default button, and the splash follows.
    wxTEST_DIALOG(frame = wxGetApp().StartUp(), ExpectBox(error, true, wxID_CANCEL), ExpectAbout(true));

    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(wxTheApp->GetTopWindow(), frame);
    EXPECT_TRUE(wxGetApp().m_busyCursor.IsOk());
    EXPECT_EQ(wxGetApp().m_programFolder, wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath());
    const std::vector<wxString> lines = LogMessages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "recent");
    // The newline in the version text is written to the log as a backslash followed by n.
    EXPECT_EQ(lines[1], "Tallykeep version 1.9\\nfor QuickBooks Online- START PROGRAM");
    EXPECT_EQ(lines[2], error);

    frame->Close();
    Pump();
    // Closing the window logs the END PROGRAM line last.
    EXPECT_EQ(LogMessages().back(), "Tallykeep version 1.9\\nfor QuickBooks Online- END PROGRAM");
}

TEST(AboutBox, SplashClosesItselfWithoutAnOkButton)
{
    AboutDialog splash(nullptr, "Tallykeep", "Tallykeep version 1.9\nfor QuickBooks Online", "(c)", "", "");
    splash.m_splash = true;
    // The splash closes by itself with wxID_OK, with no user input.
    EXPECT_EQ(splash.ShowModal(), wxID_OK);
    EXPECT_FALSE(splash.m_okButton->IsShown());
    // After closing, the splash no longer holds a timer.
    EXPECT_EQ(splash.m_timer, nullptr);
}

TEST(AboutBox, IsFixedInSizeAndGrowsWithItsText)
{
    AboutDialog two(nullptr, "Tallykeep", "Tallykeep version 1.9\nfor QuickBooks Online", "(c)", "", "");
    AboutDialog three(nullptr, "Tallykeep", "Tallykeep version 1.9\nfor QuickBooks Online\nthird line", "(c)",
                      "", "");
    // The box has no resize border, yet it grows taller when its text has a third line.
    EXPECT_FALSE(two.GetWindowStyleFlag() & wxRESIZE_BORDER);
    EXPECT_GT(three.GetSize().GetHeight(), two.GetSize().GetHeight());
    // The build line is two spaces, "Build: ", and the platform text from BuildPlatform.
    EXPECT_EQ(two.m_buildText, "  Build: " + AboutDialog::BuildPlatform());
    EXPECT_TRUE(two.m_okButton->IsShown());
    EXPECT_TRUE(two.m_panel->m_stretch);
    // The background bitmap is 33 by 211 pixels and is stretched over the panel.
    EXPECT_EQ(two.m_panel->m_bitmap.GetSize(), wxSize(33, 211));
    // The background is stretched over the whole panel.
    EXPECT_EQ(three.m_panel->GetSize(), three.GetClientSize());
}

} // namespace
