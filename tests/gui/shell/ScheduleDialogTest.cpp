// "Schedule Nightly Backup": scheduling a company keeps the access-file password in a real
// Secret Service (GNOME Keyring on a private session bus) and writes and enables its systemd user
// units (systemctl is a stand-in on PATH that logs its calls: no user systemd runs in a test);
// without a user systemd the crontab line is shown to copy; Remove takes the schedule away. The
// main window's status bar shows the newest scheduled run.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/stattext.h>

#include "QBCommon/AccessFile.h"
#include "ShellTestSupport.h"
#include "app/ScheduleDialog.h"
#include "keyring/Keyring.h"
#include "schedule/Schedule.h"
#include "support/GuiScreenshot.h"
#include "support/SecretService.h"
#include "support/TestHome.h"

namespace fs = std::filesystem;
using namespace tk::schedule;

namespace {

// This id is used to load the access file and is also given to the dialog.
const char* const kClientId = "schedule-test-client";
// This password creates the access file and is the one the dialog must accept.
const char* const kPassword = "Nightly-2026";

// `home` is declared before `keyring`, so the keyring session is built inside an existing
// temporary home. SetUp points the D-Bus session and XDG config home there, so secrets and user
// units stay inside it.
class ScheduleDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyring.Ok()) << keyring.Error();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.Address().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
        // The access file is created with the password, loaded with the client id and checked. Two
        // companies are then saved with tokens valid for 100 days.
        AccessFile file;
        ASSERT_TRUE(file.CreateNew(kPassword) && file.Load(kClientId) && file.CheckPassword(kPassword));
        for (wxString name : {"Acme Ltd", "Beta & Sons"})
            ASSERT_TRUE(file.SaveCompany(name, "9130350000000001", "access", "refresh",
                                         wxDateTime::Now() + wxDateSpan::Days(100)));
        // The keyring stores the password under this path, and `Kept` looks it up by the same
        // path.
        accessFile = file.GetFilePath().utf8_string();
        companies.Add("Acme Ltd");
        companies.Add("Beta & Sons");
    }
    void TearDown() override
    {
        // `PATH` is only restored when `FakeSystemctl` saved it.
        if (!oldPath.empty())
            ::setenv("PATH", oldPath.c_str(), 1);
    }

    // systemctl first on PATH: logs its calls; show-environment answers `showStatus`.
    void FakeSystemctl(int showStatus)
    {
        // The script appends its arguments to systemctl.log. It exits with `showStatus` for
        // show-environment and with 0 for anything else, so `showStatus` decides whether a user
        // systemd appears to run.
        const std::string script = home.path() + "/bin/systemctl";
        fs::create_directories(home.path() + "/bin");
        tk::test::WriteFileBytes(script, "#!/bin/sh\necho \"$*\" >> '" + home.path() +
                                             "/systemctl.log'\ncase \"$*\" in *show-environment*) exit " +
                                             std::to_string(showStatus) + ";; esac\nexit 0\n");
        // Owner read, write and execute let the shell run the script.
        fs::permissions(script, fs::perms::owner_all);
        oldPath = std::getenv("PATH");
        ::setenv("PATH", (home.path() + "/bin:" + oldPath).c_str(), 1);
    }

    // Returns an empty string when the keyring holds nothing for the access file, which the
    // wrong-password check relies on.
    std::string Kept()
    {
        tk::SecretString password;
        tk::keyring::LookupPassword(accessFile, password);
        return password.Reveal();
    }

    tk::test::TempDir home;
    tk::test::SecretServiceSession keyring{home.path()};
    std::string accessFile;
    std::string oldPath;
    wxArrayString companies;
    // The space in this path is kept as written into the stored settings.
    const wxString output = "/srv/qbo backups";
};

} // namespace

TEST_F(ScheduleDialogTest, SchedulingKeepsThePasswordInTheKeyringAndEnablesTheTimer)
{
    FakeSystemctl(0);
    // The connected company is passed third and is selected first, ahead of the list order.
    auto* dialog = new ScheduleDialog(nullptr, companies, "Beta & Sons", output, kClientId, TK_CLI_EXE);
    dialog->Show();
    EXPECT_EQ(dialog->Settings().company, "Beta & Sons"); // the connected company first
    ASSERT_TRUE(dialog->ChooseCompany("Acme Ltd"));

    // These settings differ from the defaults in format, style, time, retention and attachments,
    // so each one can be checked after reading back.
    Nightly wanted;
    wanted.company = "Acme Ltd";
    wanted.format = "xml";
    wanted.raw = true;
    wanted.hour = 1;
    wanted.minute = 15;
    wanted.changesOnly = false;
    wanted.keepDaily = 10;
    wanted.keepWeekly = 0;
    wanted.keepMonthly = 36;
    wanted.attachments = false;
    dialog->ShowSettings(wanted);

    // No password yet, then a wrong one: nothing is written, nothing kept.
    EXPECT_FALSE(dialog->Schedule());
    EXPECT_NE(dialog->GetMessage().Find("Enter the access-file password"), wxNOT_FOUND)
        << dialog->GetMessage();
    dialog->SetPassword("not-it");
    EXPECT_FALSE(dialog->Schedule());
    EXPECT_EQ(dialog->GetMessage(), "Invalid Password - Please try again");
    EXPECT_TRUE(Installed().empty());
    EXPECT_EQ(Kept(), "");

    dialog->SetPassword(kPassword);
    ASSERT_TRUE(dialog->Schedule()) << dialog->GetMessage();
    // Hour 1 and minute 15 show as 01:15. The space in the company name appears as \x20 in the
    // timer name.
    EXPECT_EQ(dialog->GetMessage(),
              "Acme Ltd is backed up every night at 01:15 (tallykeep-backup@Acme\\x20Ltd.timer).");
    EXPECT_EQ(Kept(), kPassword);
    const auto installed = Installed();
    ASSERT_EQ(installed.size(), 1u);
    const Nightly& n = installed[0];
    EXPECT_EQ(n.company, "Acme Ltd");
    EXPECT_EQ(n.format, "xml");
    EXPECT_TRUE(n.raw);
    EXPECT_EQ(n.hour, 1);
    EXPECT_EQ(n.minute, 15);
    EXPECT_FALSE(n.changesOnly);
    EXPECT_FALSE(n.attachments);
    EXPECT_EQ(n.keepDaily, 10);
    EXPECT_EQ(n.keepWeekly, 0);
    EXPECT_EQ(n.keepMonthly, 36);
    EXPECT_EQ(n.outputDir, output.utf8_string());
    // The written service file must be byte-identical to what `MakeUnits` builds from the
    // read-back settings.
    EXPECT_EQ(tk::test::ReadFileBytes(UnitFolder() + "/tallykeep-backup@Acme\\x20Ltd.service"),
              MakeUnits(n, TK_CLI_EXE).service);
    EXPECT_NE(tk::test::ReadFileBytes(home.path() + "/systemctl.log")
                  .find("--user enable --now tallykeep-backup@Acme\\x20Ltd.timer"),
              std::string::npos);
    auto* state = dynamic_cast<wxStaticText*>(dialog->FindWindow("state"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetLabel(), "Scheduled every night at 01:15.");
    tk::test::Shoot(dialog, "schedule-dialog");

    // Another company shows its own (default) settings; coming back shows the schedule again.
    ASSERT_TRUE(dialog->ChooseCompany("Beta & Sons"));
    EXPECT_EQ(state->GetLabel(), "Not scheduled here.");
    EXPECT_EQ(dialog->Settings().format, "json");
    ASSERT_TRUE(dialog->ChooseCompany("Acme Ltd"));
    EXPECT_EQ(dialog->Settings().keepMonthly, 36);
    EXPECT_EQ(dialog->Settings().hour, 1);

    EXPECT_TRUE(dialog->RemoveSchedule());
    EXPECT_TRUE(Installed().empty());
    EXPECT_FALSE(tk::test::FileExists(UnitFolder() + "/tallykeep-backup@Acme\\x20Ltd.timer"));
    EXPECT_EQ(state->GetLabel(), "Not scheduled here.");
    dialog->Destroy();
}

TEST_F(ScheduleDialogTest, WithoutUserSystemdTheCrontabLineIsShownToCopy)
{
    // With show-environment exiting 1, no user systemd is assumed: `Schedule` still succeeds but
    // installs nothing and offers a crontab line instead.
    FakeSystemctl(1);
    // The keyring holds the password already: the field may stay empty.
    ASSERT_EQ(tk::keyring::StorePassword(accessFile, tk::SecretString(kPassword)).status,
              tk::keyring::Status::Ok);
    // The line names the program as installed by the package.
    auto* dialog =
        new ScheduleDialog(nullptr, companies, wxString(), output, kClientId, "/usr/bin/tallykeep-cli");
    dialog->Show();
    EXPECT_EQ(dialog->Settings().company, "Acme Ltd");
    ASSERT_TRUE(dialog->Schedule()) << dialog->GetMessage();
    Nightly expected = dialog->Settings();
    // The expected line is built from the dialog's current settings, the packaged program path and
    // the private bus address.
    EXPECT_EQ(dialog->GetCrontabLine(), CrontabLine(expected, "/usr/bin/tallykeep-cli", keyring.Address()));
    EXPECT_NE(dialog->GetMessage().Find("crontab -e"), wxNOT_FOUND) << dialog->GetMessage();
    EXPECT_TRUE(Installed().empty());

    auto* copy = dynamic_cast<wxButton*>(dialog->FindWindow("copy"));
    ASSERT_NE(copy, nullptr);
    // The click goes through the button's own handler with the button as event object, as a real
    // click would.
    wxCommandEvent click(wxEVT_BUTTON, copy->GetId());
    click.SetEventObject(copy);
    copy->GetEventHandler()->ProcessEvent(click);
    wxString copied;
    {
        // The locker keeps the clipboard open only for this block.
        wxClipboardLocker locker;
        wxTextDataObject data;
        ASSERT_TRUE(wxTheClipboard->GetData(data));
        copied = data.GetText();
    }
    EXPECT_EQ(copied, dialog->GetCrontabLine());
    tk::test::Shoot(dialog, "schedule-crontab");
    dialog->Destroy();
}

TEST_F(ScheduleDialogTest, CsvIsAlwaysAFullBackup)
{
    auto* dialog = new ScheduleDialog(nullptr, companies, wxString(), output, kClientId, TK_CLI_EXE);
    Nightly n;
    n.company = "Acme Ltd";
    n.format = "csv";
    dialog->ShowSettings(n);
    // With CSV, changes-only is forced off and its control is disabled.
    EXPECT_EQ(dialog->Settings().format, "csv");
    EXPECT_FALSE(dialog->Settings().changesOnly);
    EXPECT_FALSE(dynamic_cast<wxWindow*>(dialog->FindWindow("changes"))->IsEnabled());
    dialog->Destroy();
}

TEST(MainFrameScheduledRun, TheStatusBarShowsTheNewestScheduledRun)
{
    shelltest::ForgetUserFiles();
    std::string error;
    // The second run is recorded 600 seconds after the first and fails with exit code 4, so it is
    // the newest.
    ASSERT_TRUE(
        RecordRun(R"({"company":"Acme Ltd","exitCode":0,"ok":true,"verified":true})", 1'800'000'000, error));
    ASSERT_TRUE(
        RecordRun(R"({"company":"Beta & Sons","exitCode":4,"ok":false,"summary":"The backup did not run."})",
                  1'800'000'600, error));
    auto* frame = new shelltest::TestFrame;
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    wxStatusBar* bar = frame->GetStatusBar();
    ASSERT_NE(bar, nullptr);
    // With recorded runs the status bar has two fields, and field 1 holds the description of the
    // newest run.
    ASSERT_EQ(bar->GetFieldsCount(), 2);
    const auto newest = NewestRun();
    ASSERT_TRUE(newest);
    EXPECT_EQ(bar->GetStatusText(1), wxString::FromUTF8(Describe(*newest)));
    EXPECT_NE(bar->GetStatusText(1).Find("Beta & Sons"), wxNOT_FOUND);
    EXPECT_NE(bar->GetStatusText(1).Find("FAILED (exit code 4)"), wxNOT_FOUND);
    // Status messages keep the first field.
    frame->SetStatusText("Connected.");
    EXPECT_EQ(bar->GetStatusText(0), "Connected.");
    EXPECT_NE(bar->GetStatusText(1).Find("Beta & Sons"), wxNOT_FOUND);

    // A newer run is picked up when the window is next activated (or by the minute's timer).
    ASSERT_TRUE(RecordRun(R"({"company":"Beta & Sons","exitCode":0,"ok":true,"verified":true})",
                          1'800'001'200, error));
    // The third run, 1200 seconds after the first, is only picked up when this is called.
    frame->ShowLastScheduledRun();
    EXPECT_NE(bar->GetStatusText(1).Find("Beta & Sons: verified"), wxNOT_FOUND) << bar->GetStatusText(1);
    tk::test::Shoot(frame, "status-bar-scheduled");
    frame->Destroy();
}
