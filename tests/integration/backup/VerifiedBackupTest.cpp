// A backup proves itself: its manifest against the sandbox company (counts asked of the service,
// report snapshots checked, every file and attachment hashed), read back by verify, and the
// harms verify must find in a real backup.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BackupFixture.h"
#include "backup/BackupFiles.h"
#include "support/TestHome.h"
#include "verify/Manifest.h"
#include "verify/Verify.h"

namespace tk::test {
namespace {

namespace fs = std::filesystem;
using namespace tk::verify;

// Adds two lookups to BackupFixture that read a finished backup the way verify finds it. The tests
// here also use the fixture's Connect, Backup, m_out, m_verdict and m_sandbox.
class VerifiedBackupTest : public BackupFixture {
protected:
    // The only backup in the output folder, as verify finds it.
    BackupInfo TheBackup(const std::string& folder)
    {
        // A second backup in the same folder would be a failure of its own, so the count is
        // checked here rather than in every test.
        const std::vector<BackupInfo> backups = FindBackups(folder);
        EXPECT_EQ(backups.size(), 1u);
        // When nothing is found, an empty BackupInfo is returned instead of touching front(), so
        // the caller's ASSERT on its manifest fails cleanly.
        return backups.empty() ? BackupInfo{} : backups.front();
    }

    // A linear search that returns the first entity with that name. It returns nullptr when the
    // manifest has no such type, so callers must check the result before dereferencing it.
    const ManifestEntity* Entity(const Manifest& m, const std::string& name)
    {
        for (const ManifestEntity& e : m.entities)
            if (e.name == name)
                return &e;
        return nullptr;
    }
};

TEST_F(VerifiedBackupTest, ABackupOfTheSandboxIsCompleteAndVerifiesInEveryForm)
{
    Connect();
    // Connect reports its problems through gtest assertions, so a fatal one must end the test
    // before any backup is attempted.
    ASSERT_FALSE(HasFatalFailure());
    // Each case backs up into a folder named after the case, so no two forms share a folder and
    // TheBackup finds exactly one backup in each.
    const struct {
        const char* name;
        BackupRun run;
        std::vector<std::string> forms;
        const char* reportExtension;
    } cases[] = {
        {"xml", BackupRun().Xml(), {"xml"}, ".xml"},
        {"raw json", BackupRun().Json(false), {"json-raw"}, ".json"},
        {"csv", BackupRun().Csv(), {"csv"}, ".json"}, // a CSV backup keeps its reports as JSON
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = m_out.file(c.name);
        // A mutable copy: the case table is const, and Into is called on the run itself.
        BackupRun run = c.run;
        const std::string result = Backup(run.Into(folder));
        ASSERT_EQ(result, "Downloaded 37 of 37 backup files.");
        EXPECT_EQ(m_verdict, "Verified: 98 records in 37 types match QuickBooks' own counts; 3 attachments.");

        const BackupInfo b = TheBackup(folder);
        ASSERT_TRUE(b.manifest) << b.manifestError;
        const Manifest& m = *b.manifest;
        EXPECT_TRUE(m.complete);
        EXPECT_TRUE(m.reasons.empty());
        EXPECT_EQ(m.forms, c.forms);
        EXPECT_EQ(m.companyName, m_companyName);
        EXPECT_EQ(m.realmId, qbo::kDefaultRealmId);
        EXPECT_EQ(m.program.rfind("Tallykeep ", 0), 0u);
        EXPECT_LE(m.started, m.ended);

        // Every type but company information and preferences was counted by QuickBooks, and the
        // count is what the service answers now.
        EXPECT_EQ(m.entities.size(), 37u);
        // A serviceCount of -1 marks a type the service was not asked to count. Those entries are
        // skipped; every other entry must equal the records saved.
        for (const ManifestEntity& e : m.entities) {
            if (e.name == "CompanyInfo" || e.name == "Preferences") {
                EXPECT_EQ(e.serviceCount, -1) << e.name;
                continue;
            }
            EXPECT_EQ(e.serviceCount, e.records) << e.name;
            // Each type of this sandbox company is expected on a single page.
            EXPECT_EQ(e.pages, 1) << e.name;
        }
        const ManifestEntity* customers = Entity(m, "Customer");
        ASSERT_NE(customers, nullptr);
        EXPECT_EQ(customers->records, m_sandbox->EntityCount("Customer"))
            << "inactive customers are in the backup and in the count";

        // Six report snapshots, named in the manifest; the balance checks passed.
        int reports = 0;
        for (const ManifestFile& f : m.files) {
            // Report snapshots are told apart only by the "-Report-" marker in their path. They
            // belong to no entity, which the empty entity field confirms.
            if (f.path.find("-Report-") == std::string::npos)
                continue;
            ++reports;
            EXPECT_EQ(fs::path(f.path).extension(), c.reportExtension) << f.path;
            EXPECT_TRUE(f.entity.empty()) << f.path;
        }
        EXPECT_EQ(reports, 6);
        // Counts the manifest messages that contain the phrase anywhere in them. Each balance
        // check is expected in exactly two messages.
        const auto balanced = [&](const std::string& start) {
            return std::count_if(m.messages.begin(), m.messages.end(),
                                 [&](const std::string& s) { return s.find(start) != std::string::npos; });
        };
        EXPECT_EQ(balanced("The trial balance balances"), 2);
        EXPECT_EQ(balanced("The balance sheet balances"), 2);

        // The attachments: every file-backed Attachable (the tiny company's fourth is a note) with
        // its hash and content type.
        ASSERT_EQ(m.attachments.size(), 3u);
        for (const ManifestAttachment& a : m.attachments) {
            EXPECT_FALSE(a.file.empty()) << a.id;
            // 64 characters is a SHA-256 digest written in hex.
            EXPECT_EQ(a.sha256.size(), 64u) << a.id;
            EXPECT_FALSE(a.contentType.empty()) << a.id;
            // The size in the manifest must match the file on disk, so a truncated attachment
            // fails here even before verify hashes it.
            EXPECT_EQ(fs::file_size(fs::path(folder) / a.file), a.size) << a.file;
        }

        // verify reads it all back: every file whole, nothing extra, the manifest itself private.
        const VerifyResult r = VerifyBackup(folder, b);
        EXPECT_TRUE(r.Intact());
        for (const FileFinding& f : r.files)
            EXPECT_EQ(f.status, "ok") << f.path << ": " << f.detail;
        EXPECT_TRUE(r.extra.empty());
        // Judge is called a second time only so that its text is shown when the kind differs.
        EXPECT_EQ(Judge(b, r).kind, Judgement::Kind::Verified) << Judge(b, r).text;
        // 0600 means the owner may read and write the manifest and no one else has any access.
        EXPECT_EQ(FileMode(folder + "/" + b.manifestName), 0600);
    }
}

TEST_F(VerifiedBackupTest, EachHarmToARealBackupIsFoundAndNamed)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    // The pristine backup is made once. Each harm is applied to a recursive copy, so the damage
    // from one case never reaches another.
    const std::string original = m_out.file("original");
    ASSERT_EQ(Backup(BackupRun().Json().Into(original)), "Downloaded 37 of 37 backup files.");
    const BackupInfo pristine = TheBackup(original);
    ASSERT_TRUE(pristine.manifest);
    const Manifest& m = *pristine.manifest;
    // Returns the path of the first manifest file recorded for the entity, or an empty string when
    // none is.
    auto page = [&](const std::string& entity) {
        for (const ManifestFile& f : m.files)
            if (f.entity == entity)
                return f.path;
        return std::string();
    };
    const std::string invoices = page("Invoice"), customers = page("Customer"), vendors = page("Vendor");
    // at(0) throws when the manifest lists no attachments, so the test depends on the sandbox
    // having at least one.
    const std::string attachment = m.attachments.at(0).file;

    const struct {
        const char* name;
        std::function<void(const fs::path& folder)> harm;
        std::string file; ///< the file named, empty: the manifest is refused
        const char* status;
    } cases[] = {
        {"flipped byte",
         [&](const fs::path& f) {
             // Flips bit 0x20 of the byte at offset 100 and keeps the length, so only the hash can
             // tell. For example, 'a' (0x61) becomes 'A' (0x41). The seekp between get and put is
             // required, because a file stream may not switch from reading to writing without a
             // positioning call.
             std::fstream io(f / invoices, std::ios::in | std::ios::out | std::ios::binary);
             io.seekg(100);
             const char c = static_cast<char>(io.get());
             io.seekp(100);
             io.put(static_cast<char>(c ^ 0x20));
         },
         invoices, "damaged"},
        {"truncated file", [&](const fs::path& f) { fs::resize_file(f / customers, 50); }, customers,
         "size differs"},
        {"missing file", [&](const fs::path& f) { fs::remove(f / vendors); }, vendors, "missing"},
        {"missing attachment", [&](const fs::path& f) { fs::remove(f / attachment); }, attachment, "missing"},
        {"damaged manifest",
         [&](const fs::path& f) {
             // Halving the manifest's own bytes leaves it unreadable. The backup then has no
             // manifest and no per-file findings, which the case's empty file name marks.
             const fs::path manifest = f / pristine.manifestName;
             const std::string text = ReadFileBytes(manifest.string());
             fs::resize_file(manifest, text.size() / 2);
         },
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::path(m_out.file(std::string("harm ") + c.name));
        fs::copy(original, folder, fs::copy_options::recursive);
        c.harm(folder);
        const BackupInfo b = TheBackup(folder.string());
        const VerifyResult r = VerifyBackup(folder.string(), b);
        const Judgement j = Judge(b, r);
        // Every harm, whatever its kind, must make Judge call the backup Damaged.
        EXPECT_EQ(j.kind, Judgement::Kind::Damaged) << j.text;
        if (c.file.empty()) {
            EXPECT_FALSE(b.manifest);
            EXPECT_EQ(b.Verdict(), "damaged manifest");
            EXPECT_NE(b.manifestError.find("damaged or cut short"), std::string::npos) << b.manifestError;
            continue;
        }
        // Each harm touches one file, so verify must report exactly one problem and no knock-on
        // findings.
        EXPECT_EQ(r.problems, 1);
        const auto found = std::find_if(r.files.begin(), r.files.end(),
                                        [&](const FileFinding& f) { return f.status != "ok"; });
        ASSERT_NE(found, r.files.end());
        EXPECT_EQ(found->path, c.file);
        EXPECT_EQ(found->status, c.status);
    }
}

// Every file is written: only the checks tell this backup from a good one.
void ExpectNotVerified(const std::string& folder, const std::string& verdict, const std::string& reason)
{
    // rfind(x, 0) == 0 is a prefix test: the verdict must start with "Not verified: " followed by
    // the reason.
    EXPECT_EQ(verdict.rfind("Not verified: " + reason, 0), 0u) << verdict;
    const std::vector<BackupInfo> backups = FindBackups(folder);
    ASSERT_EQ(backups.size(), 1u);
    const BackupInfo& b = backups.front();
    ASSERT_TRUE(b.manifest);
    EXPECT_FALSE(b.manifest->complete);
    ASSERT_FALSE(b.manifest->reasons.empty());
    // Only the first reason is checked, and only as a prefix, so any numbers that follow it may
    // vary.
    EXPECT_EQ(b.manifest->reasons.front().rfind(reason, 0), 0u) << b.manifest->reasons.front();
    EXPECT_EQ(b.Verdict(), "incomplete");
    // The files themselves are whole: verify calls the backup not proven, not damaged.
    const VerifyResult r = VerifyBackup(folder, b);
    EXPECT_TRUE(r.Intact());
    EXPECT_EQ(Judge(b, r).kind, Judgement::Kind::NotProven);
}

TEST_F(VerifiedBackupTest, ACountThatDisagreesIsNotVerified)
{
    qbo::SandboxOptions options = TinyCompany();
    // Shifts the sandbox's Invoice count by 2, so QuickBooks' answer disagrees with the records
    // downloaded.
    options.countSkew["Invoice"] = 2;
    Connect(options);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Backup(BackupRun().Xml()), "Downloaded 37 of 37 backup files.");
    ExpectNotVerified(m_out.path(), m_verdict, "Invoice: QuickBooks counts ");
    // A difference is asked once more before it is called one.
    const auto counts = CountQueries();
    EXPECT_EQ(std::count(counts.begin(), counts.end(), "select count(*) from Invoice"), 2);
    // Bill's count was not skewed, so it is asked only once. The second Invoice query comes from
    // the disagreement alone.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), "select count(*) from Bill"), 1);
}

TEST_F(VerifiedBackupTest, AnUnbalancedTrialBalanceIsNotVerified)
{
    qbo::SandboxOptions options = TinyCompany();
    // The sandbox's trial balance report is made not to balance, while every file still downloads.
    options.unbalancedTrialBalance = true;
    Connect(options);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Backup(BackupRun().Xml()), "Downloaded 37 of 37 backup files.");
    ExpectNotVerified(m_out.path(), m_verdict,
                      "This Fiscal Year-to-date: The trial balance does not balance");
}

TEST_F(VerifiedBackupTest, ABackupStoppedByTheUserLeavesAManifestThatSaysSo)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    // CancelOn stops the run when its progress reaches the given step, so only the types before
    // Invoice are written.
    const std::string result = Backup(BackupRun().Json().CancelOn("Invoice..."));
    // Only the prefix is checked, because how many files were written before the stop is not
    // fixed.
    EXPECT_EQ(result.rfind("Downloaded ", 0), 0u);
    EXPECT_EQ(m_verdict, "Not verified: the backup was stopped before it ended.");
    const BackupInfo b = TheBackup(m_out.path());
    ASSERT_TRUE(b.manifest);
    EXPECT_FALSE(b.manifest->complete);
    // What was written is in the manifest and whole.
    EXPECT_TRUE(VerifyBackup(m_out.path(), b).Intact());
    // Only three count queries were made, so counting happens as each type is saved and not all at
    // once beforehand.
    EXPECT_EQ(CountQueries().size(), 3u) << "Customer, Vendor and Employee were counted before the stop";
}

} // namespace
} // namespace tk::test
