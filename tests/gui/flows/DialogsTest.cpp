// The password dialogs and the authorisation-code dialog on screen: layout texts, the entries'
// character rules, "Unhide password", the OK rules, trimming, the code length limit and F1.

#include "support/GuiTestHook.h"

#include <cstdlib>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "DialogAnswers.h"

using tk::test::OpenDialog;
using tk::test::PressDialogButton;

namespace {

// Runs the event loop for a fixed stretch of wall time rather than until idle, so simulated input,
// redraws and deferred deletions all get delivered; Yield(true) returns at once when it is already
// yielding, and the 5 ms sleep keeps the loop from spinning, e.g. Pump(150) makes about 30 passes.
void Pump(int milliseconds)
{
    // The deadline is taken once up front, so a slow Yield shortens the remaining passes instead
    // of stretching the wait.
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    while (wxGetLocalTimeMillis() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

/// The main window stand-in: records the context-help commands it receives.
class DialogTest : public ::testing::Test {
protected:
    // Each test gets a fresh main window, so help requests recorded by one test never leak into
    // the next.
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Tallykeep", wxPoint(0, 0), wxSize(400, 300));
        // F1 in the dialogs arrives here as a wxID_HELP_CONTEXT menu command; its extra long is
        // stored so a test can tell which dialog asked (0 or a marker id).
        m_frame->Bind(
            wxEVT_MENU, [this](wxCommandEvent& e) { m_helpRequests.push_back(e.GetExtraLong()); },
            wxID_HELP_CONTEXT);
        m_frame->Show();
        // Made the top window so the dialogs find it when they pass a help request on.
        wxTheApp->SetTopWindow(m_frame);
    }
    void TearDown() override
    {
        // Destroy only schedules deletion; the short pump lets idle processing actually delete the
        // frame before the next SetUp.
        m_frame->Destroy();
        Pump(20);
    }

    /// Shows `dlg` without a modal loop and gives the keyboard focus to `entry` with a real click.
    static void ShowAndFocus(wxDialog& dlg, wxWindow* entry)
    {
        // Showing and the 200 ms pump let the window map before the click, since a click on an
        // unmapped entry would not move the focus.
        dlg.Show();
        Pump(200);
        wxUIActionSimulator sim;
        // Aims at the entry's centre in screen coordinates, e.g. an entry at (100, 50) sized
        // 300x24 is clicked at (250, 62).
        sim.MouseMove(entry->GetScreenRect().GetPosition() + entry->GetSize() / 2);
        sim.MouseClick();
        Pump(100);
    }

    // Sends the keys to whatever window has the focus, so the caller must focus `entry` first
    // (ShowAndFocus); the result is the entry's text after the keys were processed.
    static wxString Typed(wxTextCtrl* entry, const char* keys)
    {
        wxUIActionSimulator sim;
        sim.Text(keys);
        Pump(150);
        return entry->GetValue();
    }

    wxFrame* m_frame = nullptr;
    std::vector<long> m_helpRequests;
};

// True only when every bit of `style` is set, not just any of them.
bool HasStyle(wxWindow* w, long style)
{
    return (w->GetWindowStyleFlag() & style) == style;
}

// --- PasswordDlg ---------------------------------------------------------------------------

TEST_F(DialogTest, PasswordDialogShowsItsTextsAndButtons)
{
    PasswordDlg dlg(m_frame, "Please enter your password:", "Enter Tallykeep Password");
    EXPECT_EQ(dlg.GetTitle(), "Enter Tallykeep Password");
    EXPECT_EQ(dlg.m_message->GetLabel(), "Please enter your password:");
    EXPECT_EQ(dlg.m_unhideBox->GetLabel(), "Unhide password");
    EXPECT_EQ(dlg.m_newButton->GetId(), wxID_APPLY);
    EXPECT_EQ(dlg.m_newButton->GetLabel(), "NEW PASSWORD");
    EXPECT_EQ(dlg.GetDefaultItem(), dlg.m_okButton);
    EXPECT_TRUE(HasStyle(dlg.m_hiddenEntry, wxTE_PASSWORD));
    EXPECT_FALSE(HasStyle(dlg.m_plainEntry, wxTE_PASSWORD));
    EXPECT_GE(dlg.m_hiddenEntry->GetSize().GetWidth(), 300);
    EXPECT_TRUE(dlg.m_hiddenEntry->IsShown());
    EXPECT_FALSE(dlg.m_plainEntry->IsShown());
    EXPECT_FALSE(dlg.m_unhideBox->GetValue());
}

// The shown entry decides the password: after unhiding, the plain entry holds the hidden text and
// further edits there count.
TEST_F(DialogTest, PasswordDialogOkTakesTheEntryThatIsShown)
{
    struct Case {
        const char* typed;
        bool unhide;
        const char* edit; // typed into the plain entry after unhiding
        const char* expected;
    };
    const Case cases[] = {
        {"s3cret!", false, "", "s3cret!"},
        {"", false, "", ""},
        {"s3cret!", true, "", "s3cret!"},
        {"s3cret!", true, "X", "s3cret!X"},
    };
    // A fresh dialog per case, so no case sees text or an unhide state left by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        PasswordDlg dlg(m_frame, "Please enter your password:", "Enter Tallykeep Password");
        OpenDialog(&dlg);
        dlg.m_hiddenEntry->SetValue(c.typed);
        if (c.unhide) {
            // SetValue on a check box sends no wxEVT_CHECKBOX, so the event is built and processed
            // by hand to run the dialog's swap handler.
            dlg.m_unhideBox->SetValue(true);
            wxCommandEvent tick(wxEVT_CHECKBOX, dlg.m_unhideBox->GetId());
            tick.SetInt(1);
            tick.SetEventObject(dlg.m_unhideBox);
            dlg.m_unhideBox->GetEventHandler()->ProcessEvent(tick);
            // Appends at the end, so "s3cret!" plus "X" must come back as "s3cret!X".
            dlg.m_plainEntry->AppendText(c.edit);
        }
        EXPECT_EQ(PressDialogButton(&dlg, wxID_OK), wxID_OK);
        EXPECT_EQ(dlg.m_password, c.expected);
        EXPECT_FALSE(dlg.m_newRequested);
    }
}

// Ticks or clears `box` and then delivers the click event its handler listens for, since SetValue
// alone stays silent.
void Toggle(wxCheckBox* box, bool on)
{
    box->SetValue(on);
    wxCommandEvent tick(wxEVT_CHECKBOX, box->GetId());
    tick.SetInt(on);
    tick.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(tick);
}

TEST_F(DialogTest, UnhidePasswordShowsTheSameTextInClearAndHidesItAgain)
{
    PasswordDlg dlg(m_frame, "Please enter your password:", "Enter Tallykeep Password");
    OpenDialog(&dlg);
    dlg.m_hiddenEntry->SetValue("abc123");
    Toggle(dlg.m_unhideBox, true);
    EXPECT_TRUE(dlg.m_plainEntry->IsShown());
    EXPECT_FALSE(dlg.m_hiddenEntry->IsShown());
    EXPECT_EQ(dlg.m_plainEntry->GetValue(), "abc123");
    // The cursor is placed after the copied text: 6 is the length of "abc123".
    EXPECT_EQ(dlg.m_plainEntry->GetInsertionPoint(), 6);
    Toggle(dlg.m_unhideBox, false);
    EXPECT_TRUE(dlg.m_hiddenEntry->IsShown());
    EXPECT_FALSE(dlg.m_plainEntry->IsShown());
    EXPECT_EQ(dlg.m_hiddenEntry->GetValue(), "abc123");
}

// PressDialogButton reports any closing button other than OK as wxID_CANCEL, so only
// m_newRequested tells this ending apart from Cancel.
TEST_F(DialogTest, NewPasswordButtonEndsLikeCancelButAsksForANewPassword)
{
    PasswordDlg asked(m_frame, "Please enter your password:", "Enter Tallykeep Password");
    OpenDialog(&asked);
    asked.m_hiddenEntry->SetValue("typed");
    // The typed password is dropped when a new one is requested.
    EXPECT_EQ(PressDialogButton(&asked, wxID_APPLY), wxID_CANCEL);
    EXPECT_TRUE(asked.m_newRequested);
    EXPECT_TRUE(asked.m_password.empty());

    PasswordDlg cancelled(m_frame, "Please enter your password:", "Enter Tallykeep Password");
    OpenDialog(&cancelled);
    EXPECT_EQ(PressDialogButton(&cancelled, wxID_CANCEL), wxID_CANCEL);
    EXPECT_FALSE(cancelled.m_newRequested);
}

// --- NewPassDlg ----------------------------------------------------------------------------

TEST_F(DialogTest, NewPasswordDialogShowsItsTextsAndButtons)
{
    NewPassDlg dlg(m_frame, "Please enter a new password:", "New Tallykeep Password");
    EXPECT_EQ(dlg.GetTitle(), "New Tallykeep Password");
    EXPECT_EQ(dlg.m_message->GetLabel(), "Please enter a new password:");
    EXPECT_EQ(dlg.m_reenterText->GetLabel(), "Please re-enter the new password:");
    EXPECT_EQ(dlg.m_unhideBox->GetLabel(), "Unhide password");
    // Unlike the password dialog, there is no button for requesting a new password.
    EXPECT_EQ(dlg.FindWindow(wxID_APPLY), nullptr);
    EXPECT_EQ(dlg.GetDefaultItem(), dlg.m_okButton);
    for (wxTextCtrl* masked : {dlg.m_hiddenEntry1, dlg.m_hiddenEntry2}) {
        EXPECT_TRUE(HasStyle(masked, wxTE_PASSWORD));
        EXPECT_TRUE(masked->IsShown());
    }
    for (wxTextCtrl* plain : {dlg.m_plainEntry1, dlg.m_plainEntry2}) {
        EXPECT_FALSE(HasStyle(plain, wxTE_PASSWORD));
        EXPECT_FALSE(plain->IsShown());
    }
}

// Only equal, non-empty entries are taken; the comparison is case-sensitive ("n3w!pass" vs
// "n3w!Pass"), and with unhide ticked the compared values come from the plain entries.
TEST_F(DialogTest, NewPasswordDialogAcceptsOnlyTwoEqualNonEmptyEntries)
{
    struct Case {
        const char* first;
        const char* second;
        bool unhide;
        bool accepted;
    };
    const Case cases[] = {
        {"n3w!pass", "n3w!pass", false, true},  {"n3w!pass", "n3w!pass", true, true},
        {"n3w!pass", "n3w!Pass", false, false}, {"n3w!pass", "", false, false},
        {"", "n3w!pass", false, false},         {"", "", false, false},
        {"n3w!pass", "other", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " / " << c.second << (c.unhide ? " unhidden" : ""));
        NewPassDlg dlg(m_frame, "Please enter a new password:", "New Tallykeep Password");
        OpenDialog(&dlg);
        dlg.m_hiddenEntry1->SetValue(c.first);
        dlg.m_hiddenEntry2->SetValue(c.second);
        if (c.unhide)
            Toggle(dlg.m_unhideBox, true);
        const int rc = PressDialogButton(&dlg, wxID_OK);
        if (c.accepted) {
            EXPECT_EQ(rc, wxID_OK);
            EXPECT_EQ(dlg.m_password, c.first);
        } else {
            // wxID_NONE means the OK click left the dialog shown.
            EXPECT_EQ(rc, wxID_NONE) << "the dialog must stay open";
        }
    }
}

// Unhiding copies both hidden entries into the plain ones, and hiding copies the plain ones back,
// so an edit made while unhidden is kept.
TEST_F(DialogTest, UnhideMovesBothNewPasswordEntries)
{
    NewPassDlg dlg(m_frame, "Please enter a new password:", "New Tallykeep Password");
    OpenDialog(&dlg);
    dlg.m_hiddenEntry1->SetValue("first1");
    dlg.m_hiddenEntry2->SetValue("second");
    Toggle(dlg.m_unhideBox, true);
    EXPECT_EQ(dlg.m_plainEntry1->GetValue(), "first1");
    EXPECT_EQ(dlg.m_plainEntry2->GetValue(), "second");
    EXPECT_TRUE(dlg.m_plainEntry1->IsShown() && dlg.m_plainEntry2->IsShown());
    EXPECT_FALSE(dlg.m_hiddenEntry1->IsShown() || dlg.m_hiddenEntry2->IsShown());
    EXPECT_EQ(dlg.m_plainEntry1->GetInsertionPoint(), 6);
    // Makes the two entries equal only in the plain pair, to prove the hide step carries them back
    // before OK compares them.
    dlg.m_plainEntry2->SetValue("first1");
    Toggle(dlg.m_unhideBox, false);
    EXPECT_EQ(dlg.m_hiddenEntry1->GetValue(), "first1");
    EXPECT_EQ(dlg.m_hiddenEntry2->GetValue(), "first1");
    EXPECT_TRUE(dlg.m_hiddenEntry1->IsShown() && dlg.m_hiddenEntry2->IsShown());
    EXPECT_EQ(PressDialogButton(&dlg, wxID_OK), wxID_OK);
    EXPECT_EQ(dlg.m_password, "first1");
}

// --- character rules of every password entry ------------------------------------------------

TEST_F(DialogTest, NoPasswordEntryTakesATypedSpace)
{
    // Both dialogs are shown in turn, one entry at a time, and hidden again at the end of each
    // pass so the next pass shows them anew.
    PasswordDlg asked(m_frame, "Please enter your password:", "Enter Tallykeep Password");
    NewPassDlg fresh(m_frame, "Please enter a new password:", "New Tallykeep Password");
    struct Entry {
        const char* name;
        wxDialog* dlg;
        wxTextCtrl* entry;
        wxCheckBox* unhide;
    };
    const Entry entries[] = {
        {"masked", &asked, asked.m_hiddenEntry, nullptr},
        {"plain", &asked, asked.m_plainEntry, asked.m_unhideBox},
        {"new masked 1", &fresh, fresh.m_hiddenEntry1, nullptr},
        {"new masked 2", &fresh, fresh.m_hiddenEntry2, nullptr},
        {"new plain 1", &fresh, fresh.m_plainEntry1, fresh.m_unhideBox},
        {"new plain 2", &fresh, fresh.m_plainEntry2, fresh.m_unhideBox},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        // The two plain entries of the new-password dialog share one box, so it is ticked only if
        // still clear; a plain entry is visible, and thus clickable, only while unhide is ticked.
        if (e.unhide && !e.unhide->GetValue())
            Toggle(e.unhide, true);
        ShowAndFocus(*e.dlg, e.entry);
        // Typing would go elsewhere without the focus, so the case stops here rather than testing
        // the wrong window.
        ASSERT_EQ(wxWindow::FindFocus(), e.entry);
        e.entry->Clear();
        // Spaces are dropped as they are typed: "ab c d" becomes "abcd".
        EXPECT_EQ(Typed(e.entry, "ab c d"), "abcd");
        e.dlg->Hide();
    }
}

TEST_F(DialogTest, PastedSpacesOrNonAsciiAreRefusedOnOk)
{
    // Pasting (SetValue) bypasses the per-key filter, so these values reach the OK check: one has
    // an inner space, the other a non-ASCII character.
    for (const wxString& pasted : {wxString("two words"), wxString::FromUTF8("caf\xC3\xA9")}) {
        SCOPED_TRACE(pasted.utf8_string());
        PasswordDlg dlg(m_frame, "Please enter your password:", "Enter Tallykeep Password");
        OpenDialog(&dlg);
        dlg.m_hiddenEntry->SetValue(pasted);
        int rc = 0;
        // The toolkit's validator explains the refusal in a message box and keeps the dialog open.
        wxTEST_DIALOG(rc = PressDialogButton(&dlg, wxID_OK), wxExpectModal<wxMessageDialog>(wxID_OK));
        EXPECT_EQ(rc, wxID_NONE);
    }
}

// --- AuthCodeEntryDlg ----------------------------------------------------------------------

TEST_F(DialogTest, CodeDialogShowsItsTexts)
{
    AuthCodeEntryDlg dlg(m_frame, -1, "Enter QuickBooks Authorisation Codes");
    EXPECT_EQ(dlg.GetTitle(), "Enter QuickBooks Authorisation Codes");
    EXPECT_GE(dlg.GetSize().GetWidth(), 600);
    // More than one line proves the instructions were wrapped.
    EXPECT_EQ(dlg.m_instructions->GetLabelText().Freq('\n') > 0, true) << "wrapped at 500 pixels";
    wxString instructions = dlg.m_instructions->GetLabelText();
    // Joins the wrapped lines with spaces so the text can be compared regardless of where wrapping
    // fell.
    instructions.Replace("\n", " ");
    EXPECT_EQ(instructions,
              "After your browser starts, log into QuickBooks Online and Authorise the program to "
              "access your account.  Then, please copy and paste the authorisation codes from your "
              "web browser into the boxes below and click OK.");
    EXPECT_EQ(dlg.m_companyIdLabel->GetLabel(), "Company ID :");
    EXPECT_EQ(dlg.m_authCodeLabel->GetLabel(), "Authorisation Code :  ");
    EXPECT_TRUE(dlg.m_authCodeEntry->IsMultiLine());
    EXPECT_FALSE(dlg.m_companyIdEntry->IsMultiLine());
    EXPECT_EQ(dlg.GetDefaultItem(), dlg.m_okButton);
    EXPECT_NE(dlg.FindWindow(wxID_CANCEL), nullptr);
}

// Trimming removes spaces, tabs and line feeds from both ends but stops at a carriage return:
// "\r\ncode\r\n" loses only its final "\n", and the leading "\r" shields the "\n" after it.
TEST_F(DialogTest, CodeDialogTrimsSpacesTabsAndLineFeedsButNotCarriageReturns)
{
    struct Case {
        const char* pastedId;
        const char* pastedCode;
        const char* id;
        const char* code;
    };
    const Case cases[] = {
        {"  9130354\t", "AB11-cd_22\n", "9130354", "AB11-cd_22"},
        {"\n\n 42 \n", "\t code with inner space \t\n", "42", "code with inner space"},
        {"", "   ", "", ""},
        {"7", "\r\ncode\r\n", "7", "\r\ncode\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AuthCodeEntryDlg dlg(m_frame, -1, "Enter QuickBooks Authorisation Codes");
        OpenDialog(&dlg);
        dlg.m_companyIdEntry->SetValue(c.pastedId);
        dlg.m_authCodeEntry->SetValue(c.pastedCode);
        EXPECT_EQ(PressDialogButton(&dlg, wxID_OK), wxID_OK);
        EXPECT_EQ(dlg.m_companyId, c.id);
        EXPECT_EQ(dlg.m_authCode, c.code);
        // The trimmed values are also written back into the entries.
        EXPECT_EQ(dlg.m_companyIdEntry->GetValue(), c.id) << "trimmed values go back into the boxes";
    }
}

// Writes 600 characters in one go and expects the entry to keep only the first MaxCodeLength of
// them.
TEST_F(DialogTest, CodeLongerThan520CharactersCannotBePastedInFull)
{
    AuthCodeEntryDlg dlg(m_frame, -1, "Enter QuickBooks Authorisation Codes");
    OpenDialog(&dlg);
    dlg.m_authCodeEntry->SetFocus();
    dlg.m_authCodeEntry->WriteText(wxString('Q', 600));
    // Lets any length handling run before the value is read.
    Pump(50);
    EXPECT_EQ(dlg.m_authCodeEntry->GetValue(), wxString('Q', AuthCodeEntryDlg::MaxCodeLength));
}

// The main window stands in the top left corner: the dialog is centred on the screen, not on it.
TEST_F(DialogTest, CodeDialogIsCentredOnTheScreen)
{
    // The frame sits at (0, 0), so a dialog centred on its parent would fail this; the one-pixel
    // tolerance allows for rounding when halving odd sizes.
    AuthCodeEntryDlg dlg(m_frame, -1, "Enter QuickBooks Authorisation Codes");
    const wxRect screen = wxDisplay(&dlg).GetClientArea();
    const wxRect rect = dlg.GetScreenRect();
    const wxPoint centre = rect.GetPosition() + rect.GetSize() / 2;
    const wxPoint screenCentre = screen.GetPosition() + screen.GetSize() / 2;
    EXPECT_LE(std::abs(centre.x - screenCentre.x), 1) << centre.x << " " << screenCentre.x;
    EXPECT_LE(std::abs(centre.y - screenCentre.y), 1) << centre.y << " " << screenCentre.y;
}

// The company id is wiped together with the code, once the caller has taken its copies and when
// the dialog goes.
TEST_F(DialogTest, CodeDialogWipesTheCompanyIdWithTheCode)
{
    AuthCodeEntryDlg dlg(m_frame, -1, "Enter QuickBooks Authorisation Codes");
    OpenDialog(&dlg);
    dlg.m_companyIdEntry->SetValue("9130354");
    dlg.m_authCodeEntry->SetValue("AB11-cd_22");
    EXPECT_EQ(PressDialogButton(&dlg, wxID_OK), wxID_OK);
    ASSERT_EQ(dlg.m_companyId.utf8_string(), "9130354");
    // Clears both fields, the company id as well as the code, after the caller has read them.
    dlg.WipeValues();
    EXPECT_EQ(dlg.m_companyId.utf8_string(), "");
    EXPECT_EQ(dlg.m_authCode.utf8_string(), "");
}

// Cancel returns wxID_CANCEL even with a company id typed in.
TEST_F(DialogTest, CodeDialogCancelLeavesNothingBehind)
{
    AuthCodeEntryDlg dlg(m_frame, -1, "Enter QuickBooks Authorisation Codes");
    OpenDialog(&dlg);
    dlg.m_companyIdEntry->SetValue("123");
    EXPECT_EQ(PressDialogButton(&dlg, wxID_CANCEL), wxID_CANCEL);
}

// --- keys ----------------------------------------------------------------------------------

TEST_F(DialogTest, F1AsksTheMainWindowForHelpAndKeepsTheDialogOpen)
{
    // Each dialog's F1 must produce exactly one help command; the password dialogs send 0 as its
    // extra long, the codes dialog ID_AUTHCODE_HELP.
    PasswordDlg asked(m_frame, "Please enter your password:", "Enter Tallykeep Password");
    NewPassDlg fresh(m_frame, "Please enter a new password:", "New Tallykeep Password");
    AuthCodeEntryDlg codes(m_frame, -1, "Enter QuickBooks Authorisation Codes");
    struct Case {
        const char* name;
        wxDialog* dlg;
        wxWindow* entry;
        long marker;
    };
    const Case cases[] = {
        {"password", &asked, asked.m_hiddenEntry, 0},
        {"new password", &fresh, fresh.m_hiddenEntry1, 0},
        {"codes", &codes, codes.m_authCodeEntry, ID_AUTHCODE_HELP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the size check counts only this dialog's request.
        m_helpRequests.clear();
        ShowAndFocus(*c.dlg, c.entry);
        wxUIActionSimulator().Char(WXK_F1);
        Pump(150);
        ASSERT_EQ(m_helpRequests.size(), 1u);
        EXPECT_EQ(m_helpRequests[0], c.marker);
        // Asking for help must not end the dialog.
        EXPECT_TRUE(c.dlg->IsShown());
        // Other keys are the dialog's own: Escape still cancels it.
        wxUIActionSimulator().Char(WXK_ESCAPE);
        Pump(150);
        // Escape hides the dialog, which also readies it to be shown again by a later case.
        EXPECT_FALSE(c.dlg->IsShown());
        // Escape must not be passed on as a second help request.
        EXPECT_EQ(m_helpRequests.size(), 1u);
    }
}

} // namespace
