// tallykeep-cli prune end to end: the built executable on a company folder of small real backups
// (files and manifests as the backup worker writes them), and killed at random moments.

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "retention/Retention.h"
#include "support/BackupFixture.h"
#include "support/TestHome.h"
#include "verify/BackupNames.h"
#include "verify/ManifestWriter.h"
#include "verify/Verify.h"

namespace {

namespace fs = std::filesystem;
using tk::test::ChildResult;
using tk::test::FixtureBackup;
using tk::test::Show;
using tk::test::TempDir;
using State = tk::test::FixtureBackup::State;

// Company name used both as the --company value and as the folder name under the output folder, so
// Folder() is Output()/"Acme Ltd".
const std::string kCompany = "Acme Ltd";

// Every file and folder under `folder` with its bytes ("/" for a folder).
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    // Keys are paths relative to `folder`, and folders map to "/" rather than being left out, so
    // comparing two snapshots also catches an added or removed empty folder, not only changed or
    // missing file bytes.
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        out[name] = it->is_directory() ? "/" : tk::test::ReadFileBytes(it->path().string());
    }
    return out;
}

// Collects only the stamps that FindBackups reports as backups, so the tests compare what is
// listed as a backup rather than which files exist on disk.
std::set<std::string> Stamps(const fs::path& folder)
{
    std::set<std::string> stamps;
    for (const auto& b : tk::verify::FindBackups(folder.string()))
        stamps.insert(b.stamp);
    return stamps;
}

// The line of the table that starts with `stamp`.
std::string LineOf(const std::string& out, const std::string& stamp)
{
    // The stamp must follow a newline and be followed by a space, so a stamp on the very first
    // line of output is never found and an empty string comes back.
    const auto at = out.find("\n" + stamp + " ");
    if (at == std::string::npos)
        return {};
    // Takes everything from the stamp up to the next newline; if the line has no trailing newline,
    // find gives npos, the length wraps to a huge value and substr takes the rest of the output.
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// Each test gets its own temporary home; backups live under home/backups/<company>, and the CLI
// child runs with an environment built from that home.
class PruneEndToEnd : public ::testing::Test {
protected:
    fs::path Output() const { return fs::path(m_home.path()) / "backups"; }
    fs::path Folder() const { return Output() / kCompany; }

    std::vector<std::string> Environment() const { return tk::test::ChildEnvironment(m_home.path()); }

    // Puts the CLI executable path (the TK_CLI_EXE macro) in front of the arguments, giving the
    // argv a child process runs.
    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), TK_CLI_EXE);
        return args;
    }

    ChildResult Cli(const std::vector<std::string>& args)
    {
        return tk::test::Run(Command(args), Environment());
    }

    // The output folder is a parameter so the kill test can point the CLI at its work copy; the
    // keep counts must match the KeepRule{2, 2, 3} the kill tests plan with.
    std::vector<std::string> PruneArgs(const fs::path& output) const
    {
        return {"prune",          "--company", kCompany,   "--keep-daily", "2", "--keep-weekly", "2",
                "--keep-monthly", "3",         "--output", output.string()};
    }

    // Fifteen backups of 2024: a chain of change backups at the end, an incomplete one in the
    // middle and one newer than the newest complete one, one without a manifest, one whose
    // manifest is damaged.
    void WriteBackups()
    {
        // The last three complete backups form a chain: 04-24 holds changes of 04-23, which holds
        // changes of 04-22, so keeping 04-24 also needs 04-23 and 04-22.
        const std::vector<FixtureBackup> backups = {
            {"2024-01-15-020000"},
            {"2024-02-10-020000", State::NoManifest},
            {"2024-02-20-020000"},
            {"2024-02-28-020000"},
            {"2024-03-05-020000", State::DamagedManifest},
            {"2024-03-20-020000"},
            {"2024-03-31-020000", State::Incomplete},
            {"2024-04-08-020000"},
            {"2024-04-10-020000"},
            {"2024-04-15-020000"},
            {"2024-04-17-020000"},
            {"2024-04-22-020000"},
            {"2024-04-23-020000", State::Complete, "2024-04-22-020000"},
            {"2024-04-24-020000", State::Complete, "2024-04-23-020000"},
            {"2024-04-24-030000", State::Incomplete},
        };
        // All fifteen land in Folder(); m_kept and m_deleted below split exactly these fifteen
        // stamps, nine kept and six deleted.
        for (const FixtureBackup& b : backups)
            tk::test::WriteFixtureBackup(Folder().string(), kCompany, b);
    }

    // A hundred nightly backups from 2024-01-01, every eleventh incomplete: enough that the
    // deletions take a while.
    static void WriteNightlyBackups(const fs::path& folder)
    {
        for (int day = 0; day < 100; ++day) {
            // Day 19723 after the epoch is 2024-01-01, plus two hours, so day 0 gives stamp
            // 2024-01-01-020000 and day 99 gives 2024-04-09-020000; gmtime_r keeps the stamps
            // independent of the local time zone.
            const std::time_t t = static_cast<std::time_t>((19723 + day) * 86400LL + 2 * 3600);
            std::tm tm{};
            ::gmtime_r(&t, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &tm);
            FixtureBackup b{stamp};
            b.pages = 3;
            b.attachments = 2;
            // Days 5, 16, 27, ..., 93 are marked incomplete, which makes nine incomplete backups
            // out of the hundred.
            if (day % 11 == 5)
                b.state = State::Incomplete;
            tk::test::WriteFixtureBackup(folder.string(), kCompany, b);
        }
    }

    // Whatever is still listed as a backup is whole, and every backup of `kept` is among them.
    static void ExpectListedBackupsWhole(const fs::path& folder, const std::set<std::string>& kept)
    {
        // Every listed backup must verify intact, but only kept backups whose verdict is
        // "complete" must also be judged Verified; a kept incomplete backup only has to stay
        // listed and intact.
        std::set<std::string> listed;
        for (const auto& b : tk::verify::FindBackups(folder.string())) {
            listed.insert(b.stamp);
            const auto result = tk::verify::VerifyBackup(folder.string(), b);
            EXPECT_TRUE(result.Intact()) << b.stamp;
            if (kept.count(b.stamp) && b.Verdict() == "complete") {
                EXPECT_EQ(tk::verify::Judge(b, result).kind, tk::verify::Judgement::Kind::Verified)
                    << b.stamp;
            }
        }
        // A kept stamp missing from the listing means the prune removed or damaged something it
        // should have kept.
        for (const std::string& stamp : kept)
            EXPECT_TRUE(listed.count(stamp)) << stamp;
    }

    // Only looks at the folder's top-level entries: any name that StampOfPruningMarker turns into
    // a non-empty stamp counts as a marker of a backup being deleted.
    static bool HasMarker(const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (!tk::verify::StampOfPruningMarker(entry.path().filename().string()).empty())
                return true;
        return false;
    }

    // The stamps the plan keeps are the expected survivors of a finished prune.
    static std::set<std::string> KeptBy(const tk::retention::PrunePlan& plan)
    {
        std::set<std::string> kept;
        for (const auto& e : plan.entries)
            if (e.keep)
                kept.insert(e.stamp);
        return kept;
    }

    // The kept set includes the backup without a manifest (02-10), the one with a damaged manifest
    // (03-05) and the newest incomplete one (04-24-030000), while the incomplete 03-31 is deleted.
    const std::set<std::string> m_kept = {"2024-02-10-020000", "2024-02-28-020000", "2024-03-05-020000",
                                          "2024-03-20-020000", "2024-04-17-020000", "2024-04-22-020000",
                                          "2024-04-23-020000", "2024-04-24-020000", "2024-04-24-030000"};
    const std::set<std::string> m_deleted = {"2024-01-15-020000", "2024-02-20-020000", "2024-03-31-020000",
                                             "2024-04-08-020000", "2024-04-10-020000", "2024-04-15-020000"};
    // Owns the temporary home; every path the tests touch is below it.
    TempDir m_home;
};

TEST_F(PruneEndToEnd, ADryRunShowsThePlanAndChangesNothing)
{
    WriteBackups();
    // Taken before the run so the dry run can be shown to change no byte and no folder.
    const auto before = Snapshot(Folder());
    auto args = PruneArgs(Output());
    args.push_back("--dry-run");

    const ChildResult r = Cli(args);

    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(Snapshot(Folder()), before);
    // Each kept stamp's table line must say KEEP with a reason in parentheses, and each deleted
    // stamp's line DELETE with a reason.
    for (const std::string& stamp : m_kept)
        EXPECT_NE(LineOf(r.out, stamp).find(" KEEP ("), std::string::npos) << stamp << "\n" << r.out;
    for (const std::string& stamp : m_deleted)
        EXPECT_NE(LineOf(r.out, stamp).find(" DELETE ("), std::string::npos) << stamp << "\n" << r.out;
    EXPECT_NE(LineOf(r.out, "2024-04-22-020000").find("KEEP (base of 2024-04-23-020000)"), std::string::npos)
        << r.out;
    EXPECT_NE(LineOf(r.out, "2024-04-24-020000").find("changes of 2024-04-23-020000"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Dry run: nothing was deleted. 6 backups would be deleted, freeing "),
              std::string::npos)
        << r.out;
}

TEST_F(PruneEndToEnd, DeletesExactlyThePlannedBackupsAndEveryKeptOneStillVerifies)
{
    WriteBackups();
    // Before pruning, sums the sizes FindBackups reports for the six planned deletions, to compare
    // with the freed total the CLI prints, and records each backup's file list to check later that
    // kept backups were not touched.
    std::uint64_t bytes = 0;
    std::map<std::string, std::vector<std::string>> filesBefore;
    for (const auto& b : tk::verify::FindBackups(Folder().string())) {
        filesBefore[b.stamp] = b.files;
        if (m_deleted.count(b.stamp))
            bytes += b.bytes;
    }

    ChildResult r = Cli(PruneArgs(Output()));

    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(r.out.find("Deleted 6 backups, freed "), std::string::npos) << r.out;
    // The total is formatted with GroupedNumber, as the CLI is expected to print it inside
    // parentheses.
    EXPECT_NE(r.out.find(" (" + tk::verify::GroupedNumber(static_cast<std::int64_t>(bytes)) + " bytes)."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Stamps(Folder()), m_kept);
    // Walks every file and folder under the company folder: no name may still contain a deleted
    // stamp, which catches leftover pieces that FindBackups would not list.
    for (const auto& entry : fs::recursive_directory_iterator(Folder()))
        for (const std::string& stamp : m_deleted)
            EXPECT_EQ(entry.path().filename().string().find(stamp), std::string::npos) << entry.path();
    for (const auto& b : tk::verify::FindBackups(Folder().string())) {
        const auto result = tk::verify::VerifyBackup(Folder().string(), b);
        // A kept backup must keep exactly the files it had before the prune.
        EXPECT_EQ(b.files, filesBefore[b.stamp]) << b.stamp;
        EXPECT_EQ(result.problems, 0) << b.stamp;
        if (b.Verdict() == "complete") {
            EXPECT_EQ(tk::verify::Judge(b, result).kind, tk::verify::Judgement::Kind::Verified) << b.stamp;
        }
    }

    // Run again: nothing is left to do.
    r = Cli(PruneArgs(Output()));
    // The second run plans against the pruned folder and must find nothing more to delete.
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(r.out.find("Nothing to delete."), std::string::npos) << r.out;
}

TEST_F(PruneEndToEnd, ListShowsTheKindOfEachBackup)
{
    WriteBackups();
    const ChildResult r = Cli({"list", "--company", kCompany, "--output", Output().string()});
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    // The kind column shows "full" or "changes of <base>"; a backup without a manifest is
    // "unverified" with "-" as its kind.
    EXPECT_NE(LineOf(r.out, "2024-04-23-020000").find("complete          changes of 2024-04-22-020000"),
              std::string::npos)
        << r.out;
    EXPECT_NE(LineOf(r.out, "2024-04-22-020000").find("complete          full"), std::string::npos) << r.out;
    EXPECT_NE(LineOf(r.out, "2024-02-10-020000").find("unverified        -"), std::string::npos) << r.out;
}

TEST_F(PruneEndToEnd, BadInputIsRefusedAndDeletesNothing)
{
    WriteBackups();
    // Taken over the whole output folder so that no case may create, change or delete anything
    // there.
    const auto before = Snapshot(Output());
    const std::string out = Output().string();
    // Each case gives the arguments, the expected exit code and a piece of text that must appear
    // in stderr: usage errors end with 2, a missing company folder with 5, and a company name
    // containing "/" with 1.
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* message;
    } cases[] = {
        {{"prune", "--company", kCompany, "--output", out}, 2, "at least one of --keep-daily"},
        {{"prune", "--company", kCompany, "--keep-daily", "-1", "--output", out},
         2,
         "--keep-daily needs a whole number from 0 to 100000, not '-1'"},
        {{"prune", "--company", kCompany, "--keep-weekly", "two", "--output", out}, 2, "not 'two'"},
        {{"prune", "--company", kCompany, "--keep-monthly", "99999999999", "--output", out},
         2,
         "--keep-monthly needs a whole number"},
        {{"prune", "--keep-daily", "1", "--output", out}, 2, "prune needs --company NAME"},
        {{"list", "--keep-daily", "1"}, 2, "only 'prune' takes"},
        {{"prune", "--company", "Nobody", "--keep-daily", "1", "--output", out},
         5,
         "there is no backup folder for 'Nobody'"},
        {{"prune", "--company", "A/B", "--keep-daily", "1", "--output", out},
         1,
         "kept in the output folder itself"},
    };
    for (const auto& c : cases) {
        const ChildResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << Show(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << Show(r);
    }
    EXPECT_EQ(Snapshot(Output()), before);
}

// Killed at any moment, a prune leaves every kept backup whole and verifiable, lists nothing
// half-deleted as a backup, and the next prune carries out the plan.
TEST_F(PruneEndToEnd, KilledAtRandomMomentsItLosesNothingKeptAndTheNextPruneFinishes)
{
    // The hundred backups are written once into a template and copied fresh for each run, so every
    // round starts from identical files.
    const fs::path templateOutput = fs::path(m_home.path()) / "template";
    const fs::path templateFolder = templateOutput / kCompany;
    WriteNightlyBackups(templateFolder);
    const tk::retention::KeepRule rule{2, 2, 3};
    // The plan is computed in-process with a fixed "now", and its kept set is what the CLI must
    // leave after any finished run.
    const tk::retention::PrunePlan plan =
        tk::retention::PlanFolder(templateFolder.string(), rule, "2030-01-01-000000");
    const std::set<std::string> kept = KeptBy(plan);
    // More than 80 deletions make the run long enough for random kills to land during deletion.
    ASSERT_GT(plan.ToDelete(), 80u);

    const fs::path work = Output();
    // Removes the work output and copies the template into it recursively, so the company folder
    // reappears at work/<company>.
    const auto fresh = [&] {
        fs::remove_all(work);
        fs::copy(templateOutput, work, fs::copy_options::recursive);
    };
    // How long a whole run takes on this machine, to spread the kills over it.
    fresh();
    // Times one uninterrupted run, which also checks that an unkilled prune leaves exactly the
    // planned set.
    const auto start = std::chrono::steady_clock::now();
    const ChildResult whole = Cli(PruneArgs(work));
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(whole.exitCode, 0) << Show(whole);
    ASSERT_EQ(Stamps(work / kCompany), kept);

    // A fixed seed makes the kill delays repeat from one test run to the next.
    std::mt19937 random(22);
    // Delays range from 0 up to 110% of a whole run; with a run of 50000 us that is 0 to 55000 us,
    // so some kills come after the prune has already ended.
    std::uniform_int_distribution<long long> moment(0, span.count() * 11 / 10);
    constexpr int kRounds = 20;
    int leftMarkers = 0;
    for (int round = 0; round < kRounds; ++round) {
        fresh();
        const long long delay = moment(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " us");
        {
            // The inner scope ends the child before the folder is inspected.
            tk::test::ChildProcess child(Command(PruneArgs(work)), Environment());
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            // SIGKILL cannot be caught, so the prune gets no chance to tidy up.
            child.Signal(SIGKILL);
            child.Wait();
        }
        const fs::path folder = work / kCompany;
        ExpectListedBackupsWhole(folder, kept);
        // Counts rounds where a deletion marker was left, meaning the kill came while a backup was
        // half-deleted.
        leftMarkers += HasMarker(folder);

        // The follow-up prune must finish the interrupted plan: exit 0, exactly the kept stamps
        // listed, no marker and no file or folder left carrying a stamp the plan deletes.
        const ChildResult again = Cli(PruneArgs(work));
        ASSERT_EQ(again.exitCode, 0) << Show(again);
        EXPECT_EQ(Stamps(folder), kept);
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(tk::verify::StampOfPruningMarker(name).empty()) << name;
            for (const auto& e : plan.entries)
                EXPECT_TRUE(e.keep || name.find(e.stamp) == std::string::npos)
                    << "left behind: " << entry.path();
        }
    }
    // For the record: how many kills came while a backup was half-deleted.
    std::printf("prune killed mid-deletion in %d of %d rounds (a whole run took %lld us)\n", leftMarkers,
                kRounds, static_cast<long long>(span.count()));
}

// One Ctrl-C stops a prune between two backups: it ends with 130 and leaves no backup
// half-deleted, whenever it comes.
TEST_F(PruneEndToEnd, CtrlCStopsBetweenTwoBackups)
{
    const fs::path folder = Folder();
    // Fixed seed, with delays from 0 to 300000 us (0.3 s) after the start.
    std::mt19937 random(130);
    std::uniform_int_distribution<int> moment(0, 300000);
    for (int round = 0; round < 5; ++round) {
        // Each round rebuilds the company folder from scratch because the previous round may have
        // deleted part of it.
        fs::remove_all(Output());
        WriteNightlyBackups(folder);
        const std::set<std::string> kept =
            KeptBy(tk::retention::PlanFolder(folder.string(), {2, 2, 3}, "2030-01-01-000000"));
        const int delay = moment(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", Ctrl-C after " + std::to_string(delay) + " us");

        tk::test::ChildProcess child(Command(PruneArgs(Output())), Environment());
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        // SIGINT, unlike SIGKILL, gives the prune a chance to stop between two backups.
        child.Signal(SIGINT);
        const ChildResult r = child.Wait();

        // A finished run (0) and a stopped one (130) both pass; either way no marker may remain
        // and every kept backup must still be listed and whole.
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 130) << Show(r);
        EXPECT_FALSE(HasMarker(folder));
        ExpectListedBackupsWhole(folder, kept);
    }
}

} // namespace
