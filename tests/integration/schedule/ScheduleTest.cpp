// Nightly schedules: the units a schedule writes (checked by systemd's own systemd-analyze and
// systemd-escape), the settings read back from them, the crontab line as /bin/sh splits it,
// enabling and removing through systemctl (a stand-in on PATH that logs its calls, since no user
// systemd runs in a test), and the records of the last scheduled run.

#include "schedule/Schedule.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TestHome.h"

using namespace tk::schedule;
namespace fs = std::filesystem;

namespace {

// Awkward company names: quotes, specifier and variable characters, a slash, a leading dot and
// dash, spaces and non-ASCII letters.
const char* const kNames[] = {
    "Sandbox Company_US_1", "../Tally \"Keep\" / O'Brien: A*B?", "100% $HOME & ${PATH} `id`", ".hidden-name",
    "-dash first", "Café Zoë Ltd.", "back\\slash",
    // Escaped, 480 bytes: too long for a unit name.
    "株式会社株式会社株式会社株式会社株式会社株式会社株式会社株式会社株式会社株式会社"};

std::string Lines(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words)
        out += w + "\n";
    return out;
}

// Writes the script, then sets owner read, write and execute (0700) so /bin/sh can run it through
// its shebang line; without the execute bit the call would fail.
void WriteScript(const std::string& path, const std::string& text)
{
    tk::test::WriteFileBytes(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// A stand-in for systemctl first on PATH: logs each call's arguments to `log`, answers
// show-environment with `showStatus`, and refuses enable when `enableFails`.
class FakeSystemctl {
public:
    // Writes a shell script named systemctl into its own temp folder, then puts that folder first
    // on PATH, so any lookup of systemctl by name finds it before the system one; the previous
    // PATH is saved for the destructor.
    FakeSystemctl(int showStatus, bool enableFails)
    {
        m_log = m_dir.file("calls.log");
        // Each call appends "$*", its arguments joined by single spaces, so a call logs as "--user
        // enable --now x.timer". The enable case matches ' enable ' with a space on each side, so
        // it only fires when another argument follows enable.
        WriteScript(
            m_dir.file("systemctl"),
            "#!/bin/sh\n"
            "echo \"$*\" >> '" +
                m_log +
                "'\n"
                "case \"$*\" in *show-environment*) exit " +
                std::to_string(showStatus) + ";; esac\n" +
                (enableFails
                     ? "case \"$*\" in *' enable '*) echo 'Failed to enable unit: access denied' >&2; "
                       "exit 1;; esac\n"
                     : "") +
                "exit 0\n");
        // An unset PATH is saved as an empty string, so it comes back as empty rather than unset.
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (m_dir.path() + ":" + m_oldPath).c_str(), 1);
    }
    // Restores the saved PATH when the object leaves scope, including when an ASSERT returns early
    // from the test.
    ~FakeSystemctl() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    // The log is only created by the first call, so this returns "" when nothing has run the
    // script yet.
    std::string Calls() const { return tk::test::FileExists(m_log) ? tk::test::ReadFileBytes(m_log) : ""; }

private:
    tk::test::TempDir m_dir;
    std::string m_log, m_oldPath;
};

// Baseline settings for every test: 03:05, and an output folder with a space, a percent sign and
// double quotes to test quoting in units and the crontab line. The other fields keep Nightly's
// defaults; the tests below expect them to give json, changes-only output and keeps of 7, 5 and
// 12.
Nightly Sample(const std::string& company)
{
    Nightly n;
    n.company = company;
    n.hour = 3;
    n.minute = 5;
    n.outputDir = "/srv/qbo backups/100% \"safe\"";
    return n;
}

} // namespace

TEST(Schedule, InstanceNamesAreEscapedAsSystemdEscapeDoes)
{
    // Passes "--" so names that begin with "-" are not read as options. systemd-escape ends its
    // output with a newline, hence the added "\n".
    for (const char* name : kNames) {
        const RunResult r = tk::schedule::Run({"systemd-escape", "--", name});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(EscapeInstance(name) + "\n", r.out) << name;
    }
}

TEST(Schedule, UnitsPassSystemdAnalyzeVerify)
{
    // Every variant of the settings, for every awkward name.
    std::vector<Nightly> variants;
    // Three variants per name: the sample as is; then csv with full output, no pruning and no
    // output folder; then xml, raw, without attachments, keeping 24 monthly. Each builds on the
    // one before, so the third still has daily and weekly keeps of 0 and no output folder.
    for (const char* name : kNames) {
        Nightly n = Sample(name);
        variants.push_back(n);
        n.format = "csv";
        n.changesOnly = false;
        n.keepDaily = n.keepWeekly = n.keepMonthly = 0;
        n.outputDir.clear();
        variants.push_back(n);
        n.format = "xml";
        n.raw = true;
        n.attachments = false;
        n.keepMonthly = 24;
        variants.push_back(n);
    }
    // systemd-analyze --user needs a runtime folder, and looks up the man page the units name.
    tk::test::TempDir runtime;
    fs::create_directories(runtime.file("man/man1"));
    fs::copy_file(TK_SOURCE_DIR "/packaging/tallykeep-cli.1", runtime.file("man/man1/tallykeep-cli.1"));
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("MANPATH", runtime.file("man").c_str(), 1);
    for (const Nightly& n : variants) {
        // Settings must pass Problem before units are built, so a failed verify points at the unit
        // text and not at refused settings.
        ASSERT_EQ(Problem(n), "") << n.company;
        // A fresh folder per variant keeps the previous variant's units out of this verify run.
        tk::test::TempDir dir;
        const Units u = MakeUnits(n, TK_CLI_EXE);
        // systemd-analyze 252 cannot verify a file whose path holds ":" (it takes the path for a
        // search path); systemd itself loads such units. The names are checked above.
        auto named = [&](std::string name) {
            // Only the file names on disk change; u.serviceName keeps its ":" and is checked
            // unaltered at the end of the loop.
            std::replace(name.begin(), name.end(), ':', '_');
            return dir.file(name);
        };
        tk::test::WriteFileBytes(named(u.serviceName), u.service);
        tk::test::WriteFileBytes(named(u.timerName), u.timer);
        const RunResult r = tk::schedule::Run(
            {"systemd-analyze", "--user", "verify", named(u.serviceName), named(u.timerName)});
        EXPECT_EQ(r.status, 0) << n.company << "\n" << r.err << "\n" << u.service;
        // systemd-analyze also exits 0 after some warnings: there must be none.
        EXPECT_EQ(r.err, "") << n.company << "\n" << u.service;
        // Hour 3 and minute 5 must come out zero-padded and with seconds; "3:5" would not match.
        EXPECT_NE(u.timer.find("OnCalendar=*-*-* 03:05:00\n"), std::string::npos);
        EXPECT_EQ(u.serviceName, "tallykeep-backup@" + Instance(n.company) + ".service");
        // The last kNames entry escapes to 480 bytes, so this holds only if Instance yields
        // something shorter than EscapeInstance for it.
        EXPECT_LE(u.serviceName.size(), 255u);
    }
}

TEST(Schedule, TheServiceFileGivesBackItsSettings)
{
    for (const char* name : kNames) {
        // Every setting is moved off its default except keepDaily and keepMonthly, which must read
        // back as 7 and 12; 23:59 puts both time fields at the top of their ranges.
        Nightly n = Sample(name);
        n.format = "xml";
        n.raw = true;
        n.changesOnly = false;
        n.attachments = false;
        n.keepWeekly = 0;
        n.hour = 23;
        n.minute = 59;
        // Only the service text is parsed, so the service itself must carry the time (the Time=
        // key edited below), not just the timer.
        const auto back = ReadService(MakeUnits(n, "/usr/bin/tallykeep-cli").service);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->company, n.company);
        EXPECT_EQ(back->format, "xml");
        EXPECT_TRUE(back->raw);
        EXPECT_FALSE(back->changesOnly);
        EXPECT_FALSE(back->attachments);
        EXPECT_EQ(back->hour, 23);
        EXPECT_EQ(back->minute, 59);
        EXPECT_EQ(back->keepDaily, 7);
        EXPECT_EQ(back->keepWeekly, 0);
        EXPECT_EQ(back->keepMonthly, 12);
        EXPECT_EQ(back->outputDir, n.outputDir);
    }
    // Service files that are not a schedule, or a damaged one.
    const std::string good = MakeUnits(Sample("Acme"), "/usr/bin/tallykeep-cli").service;
    // Each edit changes one spot in Acme's valid service text, so each case breaks a single rule.
    // Going by these patterns, that text holds Format=json, Raw=no, KeepDaily=7, an Output
    // starting with /srv, and Kind=changes.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Each entry must make ReadService return nothing. "csv changes" fails because the sample
    // keeps changes-only output, the same pairing Problem refuses.
    const std::pair<const char*, std::string> bad[] = {
        {"no section", "[Unit]\nDescription=x\n[Service]\nExecStart=/bin/true\n"},
        {"no company", with("Company=Acme\n", "")},
        {"empty company", with("Company=Acme\n", "Company=\n")},
        {"hour 24", with("Time=03:05", "Time=24:00")},
        {"short time", with("Time=03:05", "Time=3:05")},
        {"unknown form", with("Format=json", "Format=pdf")},
        {"csv changes", with("Format=json", "Format=csv")},
        {"bad escape", with("Company=Acme", "Company=Ac\\qme")},
        {"yes/no", with("Raw=no", "Raw=maybe")},
        {"huge keep", with("KeepDaily=7", "KeepDaily=100000")},
        {"relative output", with("Output=/srv", "Output=srv")},
        {"line without =", with("Kind=changes", "Kind")},
    };
    for (const auto& [what, text] : bad)
        EXPECT_FALSE(ReadService(text)) << what;
}

TEST(Schedule, TheCrontabLineRunsTheSameCommandsUnderSh)
{
    // The program is replaced by one that prints its arguments; cron's "\%" becomes "%" first.
    tk::test::TempDir dir;
    const std::string echo = dir.file("echo-args");
    // Prints the bus variable the script sees, then each argument on its own line, so both the
    // environment and the exact word split made by sh can be compared.
    WriteScript(echo,
                "#!/bin/sh\necho \"bus=$DBUS_SESSION_BUS_ADDRESS\"\nfor a in \"$@\"; do echo \"$a\"; done\n");
    for (const char* name : kNames) {
        const Nightly n = Sample(name);
        const std::string line = CrontabLine(n, echo, "unix:path=/run/user/1000/bus");
        // For 03:05 daily the five cron fields are "5 3 * * * ", which is 10 characters, so
        // substr(10) leaves only the command.
        ASSERT_EQ(line.rfind("5 3 * * * ", 0), 0u) << line;
        std::string command = line.substr(10);
        // Cron ends the command at an unescaped "%".
        for (std::size_t i = 0; i < command.size(); ++i)
            ASSERT_FALSE(command[i] == '%' && (i == 0 || command[i - 1] != '\\')) << line;
        // Turns every "\%" into "%", as cron does before passing the command to sh.
        for (std::size_t at; (at = command.find("\\%")) != std::string::npos;)
            command.replace(at, 2, "%");
        const RunResult r = tk::schedule::Run({"/bin/sh", "-c", command});
        ASSERT_EQ(r.status, 0) << r.err;
        // Two runs are expected, backup and then prune. The bus address given to CrontabLine must
        // reach the backup command only, so the prune run prints an empty "bus=".
        const std::string expected =
            Lines({"bus=unix:path=/run/user/1000/bus", "backup", "--company", name, "--format", "json",
                   "--incremental", "--output", n.outputDir, "--password-from-keyring", "--scheduled"}) +
            Lines({"bus=", "prune", "--company", name, "--keep-daily", "7", "--keep-weekly", "5",
                   "--keep-monthly", "12", "--output", n.outputDir});
        EXPECT_EQ(r.out, expected) << line;
    }
}

TEST(Schedule, SettingsThatCannotBeScheduledAreRefusedWithAReason)
{
    // Starts from the valid Acme sample and applies one change, so each non-empty answer comes
    // from that single setting.
    auto problem = [](auto change) {
        Nightly n = Sample("Acme");
        change(n);
        return Problem(n);
    };
    EXPECT_EQ(problem([](Nightly&) {}), "");
    EXPECT_NE(problem([](Nightly& n) { n.company.clear(); }), "");
    EXPECT_NE(problem([](Nightly& n) { n.format = "pdf"; }), "");
    EXPECT_NE(problem([](Nightly& n) { n.format = "csv"; }), ""); // changes only
    // csv with full output is still refused once raw is set.
    EXPECT_NE(problem([](Nightly& n) {
                  n.format = "csv";
                  n.changesOnly = false;
                  n.raw = true;
              }),
              "");
    EXPECT_NE(problem([](Nightly& n) { n.hour = 24; }), "");
    EXPECT_NE(problem([](Nightly& n) { n.minute = -1; }), "");
    EXPECT_NE(problem([](Nightly& n) { n.keepDaily = -1; }), "");
    EXPECT_NE(problem([](Nightly& n) { n.outputDir = "backups"; }), "");
    // A default Nightly has no company; Install must refuse it with this exact message.
    const Outcome o = Install(Nightly{}, TK_CLI_EXE);
    EXPECT_EQ(o.kind, Outcome::Failed);
    EXPECT_EQ(o.message, "Choose a company.");
}

TEST(Schedule, WhereUserSystemdRunsTheTimerIsEnabledAndCanBeRemoved)
{
    // Units go under XDG_CONFIG_HOME/systemd/user. Pointing that at a temporary home keeps the
    // real user's unit folder untouched.
    const std::string config = tk::test::TemporaryHome() + "/.config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Arguments are (show-environment exit status, enable fails). Here show-environment exits 0,
    // which Install treats as a running user systemd, and enable succeeds.
    FakeSystemctl systemctl(0, false);
    const Nightly n = Sample("../Tally \"Keep\" / O'Brien: A*B?");
    const Units u = MakeUnits(n, TK_CLI_EXE);

    const Outcome o = Install(n, TK_CLI_EXE);
    ASSERT_EQ(o.kind, Outcome::Enabled) << o.message;
    EXPECT_EQ(tk::test::ReadFileBytes(config + "/systemd/user/" + u.serviceName), u.service);
    EXPECT_EQ(tk::test::ReadFileBytes(config + "/systemd/user/" + u.timerName), u.timer);
    // The exact order: probe, reload so systemd reads the new files, then enable with --now so the
    // timer starts at once.
    EXPECT_EQ(systemctl.Calls(), Lines({"--user show-environment", "--user daemon-reload",
                                        "--user enable --now " + u.timerName}));
    // Installed reads schedules back from the unit files, so the awkward company name and output
    // folder must survive the round trip.
    const auto installed = Installed();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].company, n.company);
    EXPECT_EQ(installed[0].outputDir, n.outputDir);

    // Scheduling again replaces the schedule.
    Nightly later = n;
    later.hour = 4;
    ASSERT_EQ(Install(later, TK_CLI_EXE).kind, Outcome::Enabled);
    // Installing the same company at a new hour still leaves one schedule, which now has the later
    // hour.
    ASSERT_EQ(Installed().size(), 1u);
    EXPECT_EQ(Installed()[0].hour, 4);

    const Outcome removed = Remove(n.company);
    EXPECT_EQ(removed.kind, Outcome::Removed) << removed.message;
    EXPECT_FALSE(tk::test::FileExists(config + "/systemd/user/" + u.serviceName));
    EXPECT_FALSE(tk::test::FileExists(config + "/systemd/user/" + u.timerName));
    // A substring search is used, so other logged calls around the disable do not matter.
    EXPECT_NE(systemctl.Calls().find("--user disable --now " + u.timerName + "\n"), std::string::npos);
    EXPECT_TRUE(Installed().empty());
    // Once the units are gone, a second remove for the same company fails.
    EXPECT_EQ(Remove(n.company).kind, Outcome::Failed);
}

TEST(Schedule, AFailedEnableIsReportedWithSystemctlsReason)
{
    const std::string config = tk::test::TemporaryHome() + "/.config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // show-environment exits 0 but enable exits 1 with a line on stderr; the outcome's message
    // must carry that stderr text.
    FakeSystemctl systemctl(0, true);
    const Outcome o = Install(Sample("Acme"), TK_CLI_EXE);
    EXPECT_EQ(o.kind, Outcome::Failed);
    EXPECT_NE(o.message.find("Failed to enable unit: access denied"), std::string::npos) << o.message;
}

TEST(Schedule, WithoutUserSystemdTheCrontabLineIsOfferedAndNothingIsWritten)
{
    const std::string config = tk::test::TemporaryHome() + "/.config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    // show-environment exits 1, which Install takes as no user systemd. It must stop after that
    // one call, create no unit folder, and return the crontab line built with the current
    // DBUS_SESSION_BUS_ADDRESS.
    FakeSystemctl systemctl(1, false);
    const Nightly n = Sample("Acme");
    const Outcome o = Install(n, TK_CLI_EXE);
    EXPECT_EQ(o.kind, Outcome::CrontabNeeded);
    EXPECT_EQ(o.crontabLine, CrontabLine(n, TK_CLI_EXE, "unix:path=/run/user/1000/bus"));
    EXPECT_FALSE(fs::exists(config + "/systemd/user"));
    EXPECT_EQ(systemctl.Calls(), "--user show-environment\n");
}

TEST(Schedule, TheNewestRecordOfAScheduledRunIsShown)
{
    std::string error;
    const std::string failed =
        R"({"company":"Acme","exitCode":4,"ok":false,"ran":false,"verified":false,"summary":"The backup did not run."})";
    const std::string good =
        R"({"company":"Beta \"B\"","exitCode":0,"ok":true,"ran":true,"verified":true,"summary":"Downloaded 5 of 5 files."})";
    // Finish times are given apart from the JSON, 100 seconds apart, so the Beta record is the
    // newer one.
    ASSERT_TRUE(RecordRun(failed, 1'800'000'000, error)) << error;
    ASSERT_TRUE(RecordRun(good, 1'800'000'100, error)) << error;
    // A file that is not a record is passed over.
    tk::test::WriteFileBytes(LastRunFolder() + "/junk.json", "{not json");
    auto newest = NewestRun();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->company, "Beta \"B\"");
    EXPECT_TRUE(newest->ok && newest->verified);
    // Matched by substring: only the part from the company onward is checked here.
    EXPECT_NE(Describe(*newest).find(", Beta \"B\": verified"), std::string::npos) << Describe(*newest);

    // A later failure of the first company is the newest; its record replaces the old one.
    ASSERT_TRUE(RecordRun(failed, 1'800'000'200, error));
    newest = NewestRun();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->company, "Acme");
    EXPECT_FALSE(newest->ok);
    EXPECT_EQ(newest->exitCode, 4);
    const std::string text = Describe(*newest);
    EXPECT_EQ(text.rfind("Nightly backup ", 0), 0u) << text;
    EXPECT_NE(text.find(", Acme: FAILED (exit code 4): The backup did not run."), std::string::npos) << text;
    // The record file must be readable and writable by its owner only.
    EXPECT_EQ(tk::test::FileMode(LastRunFolder() + "/Acme.json"), 0600);

    // A top-level array is not a run record.
    EXPECT_FALSE(RecordRun("[1,2]", 0, error));
    // Each must be refused: empty text, missing fields, an exitCode given as a string, an empty
    // company, month 13, and a timestamp without "T" and "Z".
    const char* const notRecords[] = {"",
                                      "{}",
                                      R"({"company":"A","exitCode":0})",
                                      R"({"company":"A","exitCode":"0","finished":"2026-12-16T02:30:00Z"})",
                                      R"({"company":"","exitCode":0,"finished":"2026-12-16T02:30:00Z"})",
                                      R"({"company":"A","exitCode":0,"finished":"2026-13-16T02:30:00Z"})",
                                      R"({"company":"A","exitCode":0,"finished":"2026-12-16 02:30:00"})"};
    for (const char* text : notRecords)
        EXPECT_FALSE(ReadRun(text)) << text;
    // "ok" is believed only with exit code 0.
    const auto odd = ReadRun(R"({"company":"A","exitCode":3,"ok":true,"finished":"2026-12-16T02:30:00Z"})");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->ok);
}
