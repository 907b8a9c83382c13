// Change backups against the sandbox company as it changes day by day: what a change backup asks
// for and saves, when it falls back to a full backup, and a day with more changes than one CDC
// answer holds.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "BackupFixture.h"
#include "changes/ChangeCapture.h"
#include "verify/Manifest.h"
#include "verify/Verify.h"

namespace tk::test {
namespace {

namespace fs = std::filesystem;
using namespace tk::verify;

class ChangeBackupTest : public BackupFixture {
protected:
    // Backups are told apart by their time stamp, to the second.
    static void NextSecond()
    {
        const auto now = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                      std::chrono::milliseconds(20));
    }

    // Makes a backup and returns the newest backup's manifest.
    Manifest MakeBackup(const BackupRun& run, std::string* result = nullptr)
    {
        NextSecond();
        m_sandbox->ClearJournal();
        const std::string text = Backup(run);
        if (result)
            *result = text;
        const std::vector<BackupInfo> backups = FindBackups(m_out.path());
        EXPECT_FALSE(backups.empty());
        if (backups.empty() || !backups.front().manifest)
            return Manifest{};
        const VerifyResult r = VerifyBackup(m_out.path(), backups.front());
        EXPECT_TRUE(r.Intact()) << backups.front().stamp;
        return *backups.front().manifest;
    }

    std::size_t Requests() const
    {
        std::size_t n = 0;
        for (const auto& entry : m_sandbox->Journal())
            n += entry.path.find("/v3/company/") != std::string::npos;
        return n;
    }

    std::vector<std::string> CdcRequests() const
    {
        std::vector<std::string> asked;
        for (const auto& entry : m_sandbox->Journal())
            if (entry.path.find("/cdc") != std::string::npos)
                asked.push_back(entry.target);
        return asked;
    }
};

TEST_F(ChangeBackupTest, AChangeBackupSavesTheDaysChangesOnTheLastBackup)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    std::string result;
    const Manifest full = MakeBackup(BackupRun().Json().ChangesOnly(), &result);
    EXPECT_EQ(full.kind, Manifest::kFull);
    EXPECT_NE(result.find("A full backup was made: there is no complete json backup"), std::string::npos)
        << result;
    EXPECT_FALSE(full.serviceTime.empty());
    const std::size_t fullRequests = Requests();

    m_sandbox->AdvanceDays(1, 30);
    Reconnect();
    const Manifest changes = MakeBackup(BackupRun().Json().ChangesOnly(), &result);
    EXPECT_EQ(changes.kind, Manifest::kChanges);
    EXPECT_EQ(changes.base, full.stamp);
    EXPECT_TRUE(changes.complete) << (changes.reasons.empty() ? "" : changes.reasons.front());
    EXPECT_EQ(m_verdict.rfind("Verified: ", 0), 0u) << m_verdict;
    EXPECT_NE(m_verdict.find(" since " + full.stamp), std::string::npos) << m_verdict;
    EXPECT_NE(changes.serviceTime, full.serviceTime);
    // One CDC question for every type it covers, asked from the full backup's time.
    const std::vector<std::string> asked = CdcRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("changedSince="), std::string::npos);
    // Far fewer requests than the full backup: no pages of the types CDC covers, no reports.
    EXPECT_LT(Requests() * 3, fullRequests) << Requests() << " against " << fullRequests;
    // Records asked for by Id (new attachments, name-list records CDC calls deleted) all travel in
    // one batch, each query answered in a change file of its own.
    std::size_t batches = 0;
    for (const auto& entry : m_sandbox->Journal()) {
        EXPECT_EQ(entry.query.find(" where Id in "), std::string::npos) << "asked alone: " << entry.query;
        if (entry.path.find("/batch") != std::string::npos) {
            ++batches;
            EXPECT_NE(entry.body.find("Id in ("), std::string::npos) << entry.body.substr(0, 200);
        }
    }
    EXPECT_EQ(batches, 1u);
    int changeFiles = 0;
    for (const ManifestFile& f : changes.files) {
        changeFiles += f.path.find("-Changes-") != std::string::npos;
        EXPECT_TRUE(f.entity.empty() || !tk::changes::IsCoveredByCdc(f.entity)) << f.path;
    }
    EXPECT_GE(changeFiles, 1);

    // The next day builds on the change backup.
    m_sandbox->AdvanceDays(1, 30);
    Reconnect();
    const Manifest next = MakeBackup(BackupRun().Json().ChangesOnly());
    EXPECT_EQ(next.kind, Manifest::kChanges);
    EXPECT_EQ(next.base, changes.stamp);
}

TEST_F(ChangeBackupTest, PastThirtyDaysAFullBackupIsMadeAndSaysWhy)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    const Manifest first = MakeBackup(BackupRun().Xml());
    EXPECT_EQ(first.kind, Manifest::kFull);
    m_sandbox->AdvanceDays(31, 2);
    Reconnect();
    std::string result;
    const Manifest second = MakeBackup(BackupRun().Xml().ChangesOnly(), &result);
    EXPECT_EQ(second.kind, Manifest::kFull);
    EXPECT_TRUE(second.complete);
    EXPECT_NE(result.find("A full backup was made: the last complete xml backup (" + first.stamp +
                          ") is 31 days old, and QuickBooks keeps changes for 30 days only."),
              std::string::npos)
        << result;
    EXPECT_TRUE(CdcRequests().empty());
}

TEST_F(ChangeBackupTest, ADayWithMoreChangesThanOneAnswerHoldsIsAskedTypeByType)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    MakeBackup(BackupRun().Json().NoAttachments());
    m_sandbox->AdvanceDays(1, 2500);
    Reconnect();
    std::string result;
    const Manifest changes = MakeBackup(BackupRun().Json().NoAttachments().ChangesOnly(), &result);
    EXPECT_EQ(changes.kind, Manifest::kChanges);
    EXPECT_TRUE(changes.complete) << result;
    // The first answer held the cap, so it may have been cut: asked again type by type.
    EXPECT_EQ(CdcRequests().size(), 1 + tk::changes::CdcEntities().size());
    std::int64_t saved = 0;
    for (const ManifestEntity& e : changes.entities)
        if (tk::changes::IsCoveredByCdc(e.name))
            saved += e.records;
    EXPECT_GT(saved, 1000) << "every change of the day is in the backup, not the first thousand";
}

TEST_F(ChangeBackupTest, ATypeWithMoreChangesThanOneAnswerHoldsIsFetchedWhole)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    MakeBackup(BackupRun().Json().NoAttachments());
    m_sandbox->AdvanceDays(1, 80);
    Reconnect();
    // An answer of three objects counts as cut here, as one of a thousand does against QuickBooks.
    const Manifest changes = MakeBackup(BackupRun().Json().NoAttachments().ChangesOnly().CdcCap(3));
    EXPECT_EQ(changes.kind, Manifest::kChanges);
    EXPECT_TRUE(changes.complete) << (changes.reasons.empty() ? "" : changes.reasons.front());
    int wholeTypes = 0;
    for (const ManifestEntity& e : changes.entities) {
        if (tk::changes::IsCoveredByCdc(e.name) && e.countNote.empty()) {
            ++wholeTypes; // came as pages, counted against QuickBooks
            EXPECT_EQ(e.serviceCount, e.records) << e.name;
            EXPECT_GE(e.pages, 1) << e.name;
        }
    }
    EXPECT_GE(wholeTypes, 1);
    for (const ManifestFile& f : changes.files)
        if (!f.entity.empty() && tk::changes::IsCoveredByCdc(f.entity)) {
            EXPECT_NE(f.path.find("-" + f.entity + "-"), std::string::npos) << f.path;
        }
}

} // namespace
} // namespace tk::test
