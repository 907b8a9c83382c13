// Deleting backups on disk: exactly the planned ones, never through a link, and a half-deleted
// backup (left by a killed prune) hidden from the listing and finished by the next prune.

#include "retention/Retention.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support/BackupFixture.h"
#include "support/TestHome.h"
#include "verify/BackupNames.h"

namespace fs = std::filesystem;

namespace {

using namespace tk::retention;
using tk::test::FixtureBackup;
using State = tk::test::FixtureBackup::State;

// The company name itself holds text shaped like a backup stamp, so every file name carries two
// stamp-like parts; the Stamps checks below expect only the backups' own stamps.
const std::string kCompany = "Acme-2020-01-01-000000 Ltd";
// Passed to PlanFolder as the current time; it lies after every stamp the fixtures use.
const char* const kNow = "2030-01-01-000000";

// Every entry under `folder`, relative, with "/" after folders and "@" after links.
std::set<std::string> Entries(const fs::path& folder)
{
    // recursive_directory_iterator does not enter a linked folder unless asked to, so a link to a
    // folder is one entry here and its target's contents are never listed.
    std::set<std::string> out;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        std::string name = it->path().lexically_relative(folder).string();
        // is_symlink is asked first because is_directory follows the link, so a link to a folder
        // would otherwise get "/" and look like a real folder.
        if (it->is_symlink())
            name += "@";
        else if (it->is_directory())
            name += "/";
        out.insert(name);
    }
    return out;
}

// Collects the stamps of whatever FindBackups lists, so a test can tell which backups the listing
// shows or hides.
std::set<std::string> Stamps(const fs::path& folder)
{
    std::set<std::string> stamps;
    for (const auto& b : tk::verify::FindBackups(folder.string()))
        stamps.insert(b.stamp);
    return stamps;
}

class PruneTest : public ::testing::Test {
protected:
    fs::path Folder() const { return fs::path(m_dir.path()) / "Acme"; }

    void Add(const FixtureBackup& b) { tk::test::WriteFixtureBackup(Folder().string(), kCompany, b); }

    // Two old complete backups to delete, the newest to keep, and an old one without a manifest.
    void AddFourBackups()
    {
        // Added newest first; with the {0, 0, 0} policy the tests expect the second and the
        // incomplete third to be planned for deletion, the newest to stay and the one without a
        // manifest to be left alone.
        Add({"2024-03-10-200000"});
        Add({"2024-03-09-200000"});
        Add({"2024-03-08-200000", State::Incomplete});
        Add({"2024-03-07-200000", State::NoManifest});
    }

    // A plain substring match, so it takes in a backup's files, its attachments folder and
    // everything under it (their paths begin with that folder's name), marker files and links
    // named with the stamp.
    std::set<std::string> EntriesOf(const std::string& stamp)
    {
        std::set<std::string> out;
        for (const std::string& e : Entries(Folder()))
            if (e.find(stamp) != std::string::npos)
                out.insert(e);
        return out;
    }

    tk::test::TempDir m_dir;
};

TEST_F(PruneTest, DeletesExactlyThePlannedBackupsAndNothingElse)
{
    AddFourBackups();
    // A file of the user's that belongs to no backup and must survive.
    std::ofstream(Folder() / "notes.txt") << "mine";
    // The whole tree before the prune, minus every entry of the two planned stamps, so the
    // comparison below fails on any extra deletion and on any leftover file, empty folder or
    // marker.
    std::set<std::string> expected = Entries(Folder());
    for (const char* stamp : {"2024-03-09-200000", "2024-03-08-200000"})
        for (const std::string& e : EntriesOf(stamp))
            expected.erase(e);

    const PrunePlan plan = PlanFolder(Folder().string(), {0, 0, 0}, kNow);
    ASSERT_EQ(plan.ToDelete(), 2u);
    const PruneResult result = Prune(Folder().string(), plan);

    EXPECT_TRUE(result.Ok()) << result.problems.front();
    EXPECT_EQ(result.deleted, 2u);
    EXPECT_EQ(result.bytesFreed, plan.BytesToFree());
    EXPECT_EQ(Entries(Folder()), expected);
    // Two listed backups remain, and the first still verifies, so none of its files went with its
    // neighbours.
    const auto backups = tk::verify::FindBackups(Folder().string());
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_TRUE(tk::verify::VerifyBackup(Folder().string(), backups[0]).Intact());
}

TEST_F(PruneTest, NeverFollowsALinkOutOfTheFolder)
{
    const std::string old = "2024-03-09-200000";
    Add({"2024-03-10-200000"});
    // Without attachments the old backup has no attachments folder, so a link can take that name.
    FixtureBackup bare(old);
    bare.attachments = 0;
    Add(bare);
    // Outside files that links with the old backup's names point at.
    const fs::path outside = fs::path(m_dir.path()) / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "file.json") << "keep me";
    std::ofstream(outside / "folder" / "1-a.pdf") << "keep me too";
    // Both links carry the names the old backup's attachments folder and first invoice page would
    // have, but point outside Folder().
    fs::create_directory_symlink(outside / "folder", Folder() / (kCompany + "-Attachments-" + old));
    fs::create_symlink(outside / "file.json", Folder() / (kCompany + "-Invoice-" + old + "-1.json"));
    const std::set<std::string> outsideBefore = Entries(outside);

    const PruneResult result = Prune(Folder().string(), PlanFolder(Folder().string(), {0, 0, 0}, kNow));

    EXPECT_TRUE(result.Ok()) << result.problems.front();
    // Nothing outside lost an entry or changed content, so Prune removed nothing through the
    // links.
    EXPECT_EQ(Entries(outside), outsideBefore);
    EXPECT_EQ(tk::test::ReadFileBytes((outside / "file.json").string()), "keep me");
    EXPECT_EQ(tk::test::ReadFileBytes((outside / "folder" / "1-a.pdf").string()), "keep me too");
    // The links are no part of the backup: they stay, and nothing lists them as a backup.
    EXPECT_EQ(EntriesOf(old), (std::set<std::string>{kCompany + "-Attachments-" + old + "@",
                                                     kCompany + "-Invoice-" + old + "-1.json@"}));
    // The old backup is gone, and the links alone do not make it listed again.
    EXPECT_EQ(Stamps(Folder()), std::set<std::string>{"2024-03-10-200000"});
}

// What a prune killed half-way leaves: the manifest renamed to its marker, some files gone.
TEST_F(PruneTest, AHalfDeletedBackupIsHiddenAndTheNextPruneFinishesIt)
{
    const std::string half = "2024-03-09-200000";
    AddFourBackups();
    const std::string manifest = tk::verify::ManifestFileName(kCompany, half);
    // Renaming the manifest to its marker name and removing one page is what a killed prune
    // leaves.
    fs::rename(Folder() / manifest, Folder() / tk::verify::PruningMarkerName(manifest));
    fs::remove(Folder() / (kCompany + "-Customer-" + half + "-1.json"));

    // Without its manifest under the usual name the half-deleted backup is hidden, while the other
    // three, the manifest-less one included, stay listed.
    EXPECT_EQ(Stamps(Folder()),
              (std::set<std::string>{"2024-03-10-200000", "2024-03-08-200000", "2024-03-07-200000"}));
    // Even under a policy other than {0, 0, 0}, the leftover is planned for deletion with its own
    // reason.
    const PrunePlan plan = PlanFolder(Folder().string(), {7, 0, 0}, kNow);
    std::string leftover;
    // Only leftover entries are joined, so the check fails if none, more than one, or a kept one
    // appears.
    for (const PlanEntry& e : plan.entries)
        if (e.leftover)
            leftover += e.stamp + (e.keep ? " KEEP " : " DELETE ") + e.reason;
    EXPECT_EQ(leftover, half + " DELETE left half-deleted by an earlier prune");

    const PruneResult result = Prune(Folder().string(), plan);
    EXPECT_TRUE(result.Ok()) << result.problems.front();
    // The estimate must allow for the page that was already gone.
    EXPECT_EQ(result.bytesFreed, plan.BytesToFree());
    EXPECT_TRUE(EntriesOf(half).empty());
}

TEST_F(PruneTest, WhatIsNotTheBackupsKeepsTheMarkerForTheNextPrune)
{
    const std::string old = "2024-03-09-200000";
    Add({"2024-03-10-200000"});
    Add({old});
    const std::string attachments = kCompany + "-Attachments-" + old;
    // A folder the backup never wrote, placed inside its attachments folder so that Prune cannot
    // empty it.
    fs::create_directory(Folder() / attachments / "not ours");

    const PruneResult result = Prune(Folder().string(), PlanFolder(Folder().string(), {0, 0, 0}, kNow));

    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find(attachments + "/ holds something other than the backup's files"),
              std::string::npos)
        << result.problems[0];
    const std::string marker = tk::verify::PruningMarkerName(tk::verify::ManifestFileName(kCompany, old));
    // Everything else of the backup is deleted, but the marker stays beside the folder Prune could
    // not remove, so a later prune can find it as a leftover while the listing hides it.
    EXPECT_EQ(EntriesOf(old), (std::set<std::string>{marker, attachments + "/", attachments + "/not ours/"}));
    EXPECT_EQ(Stamps(Folder()), std::set<std::string>{"2024-03-10-200000"});
}

// A manifest is stored input: one that names files of the folder which are not its backup's
// (another backup's page, an unrelated file) must not make prune delete them.
TEST_F(PruneTest, DeletesOnlyFilesThatCarryTheBackupsStamp)
{
    const std::string old = "2024-03-09-200000", newest = "2024-03-10-200000";
    Add({newest});
    Add({old});
    std::ofstream(Folder() / "notes.txt") << "mine";
    const fs::path manifestPath = Folder() / tk::verify::ManifestFileName(kCompany, old);
    tk::verify::Manifest m;
    std::string error;
    // The old manifest is rewritten to also name the user file and a page of the newest backup,
    // each with a hash of the shape ReadManifest accepts, so Prune reads both as that backup's
    // files.
    ASSERT_TRUE(tk::verify::ReadManifest(tk::test::ReadFileBytes(manifestPath.string()), m, error)) << error;
    const std::string othersPage = kCompany + "-Customer-" + newest + "-1.json";
    for (const std::string& path : {std::string("notes.txt"), othersPage}) {
        tk::verify::ManifestFile f;
        f.path = path;
        f.sha256 = std::string(64, '0');
        m.files.push_back(f);
    }
    tk::test::WriteFileBytes(manifestPath.string(), tk::verify::ManifestToText(m));

    const PruneResult result = Prune(Folder().string(), PlanFolder(Folder().string(), {0, 0, 0}, kNow));

    // The user file keeps its content and the newest backup still verifies, so neither named file
    // went.
    EXPECT_TRUE(result.Ok()) << result.problems.front();
    EXPECT_TRUE(EntriesOf(old).empty());
    EXPECT_EQ(tk::test::ReadFileBytes((Folder() / "notes.txt").string()), "mine");
    const auto backups = tk::verify::FindBackups(Folder().string());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(tk::verify::VerifyBackup(Folder().string(), backups[0]).Intact());
}

TEST_F(PruneTest, StopsBetweenTwoBackupsWhenAsked)
{
    AddFourBackups();
    const PrunePlan plan = PlanFolder(Folder().string(), {0, 0, 0}, kNow);
    std::vector<std::string> asked;
    // Asked before each planned backup: true for the first, false for the second, so exactly one
    // is deleted and the stop falls between two backups.
    const PruneResult result = Prune(Folder().string(), plan, [&](const PlanEntry& e) {
        asked.push_back(e.stamp);
        return asked.size() < 2;
    });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.deleted, 1u);
    // Oldest first: the incomplete one went, the other is whole and still listed.
    EXPECT_EQ(asked, (std::vector<std::string>{"2024-03-08-200000", "2024-03-09-200000"}));
    // The backup asked second is untouched and still listed.
    EXPECT_EQ(Stamps(Folder()),
              (std::set<std::string>{"2024-03-10-200000", "2024-03-09-200000", "2024-03-07-200000"}));
    EXPECT_TRUE(
        tk::verify::VerifyBackup(Folder().string(), tk::verify::FindBackups(Folder().string())[1]).Intact());
}

TEST_F(PruneTest, ABackupWhoseManifestWentMeanwhileIsNotTouched)
{
    const std::string old = "2024-03-09-200000";
    Add({"2024-03-10-200000"});
    Add({old});
    // The manifest is removed only after planning, so Prune meets a backup that was there when the
    // plan was made.
    const PrunePlan plan = PlanFolder(Folder().string(), {0, 0, 0}, kNow);
    fs::remove(Folder() / tk::verify::ManifestFileName(kCompany, old));
    const std::set<std::string> before = Entries(Folder());

    const PruneResult result = Prune(Folder().string(), plan);

    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find("is no longer there"), std::string::npos) << result.problems[0];
    // The remaining data files of that stamp stay as well.
    EXPECT_EQ(Entries(Folder()), before);
}

} // namespace
