/*
 * Exercises backup discovery and verification in a temporary folder that is rebuilt for each test.
 * The folder holds a newest backup whose manifest lists three data files and two attachments, an
 * older one-file backup without a manifest, and an unrelated file. Tests list the backups with
 * FindBackups, check them with VerifyBackup and Judge, and then harm one file, or the manifest,
 * expecting the harm to be named only on that file. A final test builds BackupInfo values in
 * memory to follow the bases of change backups with BasesOf and VerifyBases.
 */
#include "verify/Verify.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "verify/Sha256.h"

namespace fs = std::filesystem;
using namespace tk::verify;

namespace {

// These are two stamps in the form the file names carry. kStamp is the newer one, so its backup
// must be listed first.
const std::string kStamp = "2026-12-15-200452";
const std::string kOld = "2026-12-01-020000";

// Parent folders are created first, so files inside the attachments subfolder can be written
// directly.
void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small backup of a company whose name holds hyphens and a stamp of its own, with a manifest,
// beside an older backup without one and an unrelated file.
class VerifyTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The folder name joins the process id and the test name, so separate tests do not share
        // files. remove_all clears whatever an earlier aborted run left behind.
        m_folder = fs::path(::testing::TempDir()) /
                   ("verify-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // The company name holds hyphens and stamp-shaped text, yet FindBackups must still group
        // these files under kStamp.
        const std::string co = "Acme-2020-01-01-000000 Ltd";
        // Each entry gives a path, the bytes, the entity and the record count. The JSON and CSV
        // pages of Customer hold the same two records.
        m_files = {
            {co + "-CompanyInfo-" + kStamp + ".json", R"({"CompanyInfo":{"CompanyName":"Acme"},"time":"t"})",
             "CompanyInfo", 1},
            {co + "-Customer-" + kStamp + "-1.json",
             R"({"QueryResponse":{"Customer":[{"Id":"1"},{"Id":"2"}],"maxResults":2},"time":"t"})",
             "Customer", 2},
            {co + "-Customer-" + kStamp + "-1.csv",
             "\xEF\xBB\xBF\"QueryResponse/Customer\",\"QueryResponse/Customer[]/"
             "Id\"\r\n1,\"1\"\r\n2,\"2\"\r\n",
             "Customer", 2},
        };
        // The attachment's file name holds bytes outside ASCII.
        m_attachment = co + "-Attachments-" + kStamp + "/7-Re\xC3\xA7u caf\xC3\xA9.pdf";
        Manifest m;
        m.program = "Tallykeep 1.9";
        m.companyName = co;
        m.stamp = kStamp;
        m.forms = {"json", "csv"};
        // The listing test expects Records() to be 3, which is the one CompanyInfo record plus the
        // two Customer records.
        m.entities = {{"CompanyInfo", 1, 1, 1, ""}, {"Customer", 1, 2, 2, ""}};
        m.complete = true;
        // Each file is written before Named reads it back from disk for the size and SHA-256 that
        // the manifest records.
        for (const auto& f : m_files) {
            Write(m_folder / f.path, f.bytes);
            m.files.push_back(Named(f.path, f.entity, f.records));
        }
        Write(m_folder / m_attachment, "%PDF-1.4\nattachment bytes\n%%EOF\n");
        const ManifestFile att = Named(m_attachment, "", -1);
        // The attachment's size and hash come from the file exactly as written, so an untouched
        // attachment verifies as ok.
        m.attachments.push_back({"7", m_attachment, att.size, att.sha256, "application/pdf"});
        // A user's own spreadsheet: a .csv file that is no backup page, and need not be one.
        const std::string sheet = co + "-Attachments-" + kStamp + "/8-export.csv";
        // The content is malformed as CSV, with uneven rows and an unclosed quote.
        // AnIntactBackupVerifies still expects it to be ok, so attachments must not be parsed as
        // backup pages.
        Write(m_folder / sheet, "a,b,c\n1\n\"open");
        const ManifestFile sheetFile = Named(sheet, "", -1);
        m.attachments.push_back({"8", sheet, sheetFile.size, sheetFile.sha256, "text/csv"});
        m_manifestName = ManifestFileName(co, kStamp);
        // The manifest is written last, after every file it lists and hashes is in place.
        Write(m_folder / m_manifestName, ManifestToText(m));

        // This page without a manifest forms the second, older backup. notes.txt fits no backup
        // name and must not add a third.
        Write(m_folder / (co + "-Customer-" + kOld + "-1.json"),
              R"({"QueryResponse":{"Customer":[{"Id":"1"}]}})");
        Write(m_folder / "notes.txt", "not a backup file");
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // If the file cannot be hashed, the current test fails but keeps running, and the returned
    // entry is left without a hash.
    ManifestFile Named(const std::string& path, const std::string& entity, std::int64_t records)
    {
        ManifestFile f;
        f.path = path;
        f.entity = entity;
        f.records = records;
        std::string error;
        EXPECT_TRUE(HashFile((m_folder / path).string(), f.sha256, f.size, error)) << error;
        return f;
    }

    // Every fixture yields two backups, and index 0 is the newer one.
    BackupInfo Newest()
    {
        const auto backups = FindBackups(m_folder.string());
        EXPECT_EQ(backups.size(), 2u);
        return backups.at(0);
    }

    struct File {
        std::string path, bytes, entity;
        std::int64_t records;
    };
    fs::path m_folder;
    std::vector<File> m_files;
    std::string m_attachment;
    std::string m_manifestName;
};

} // namespace

TEST_F(VerifyTest, ListsBackupsNewestFirstWithTheirVerdicts)
{
    const auto backups = FindBackups(m_folder.string());
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0].stamp, kStamp);
    EXPECT_EQ(backups[0].Verdict(), "complete");
    EXPECT_EQ(backups[0].Records(), 3);
    EXPECT_EQ(backups[0].Attachments(), 2);
    EXPECT_EQ(backups[0].files.size(), 5u); // three files and the two attachments
    EXPECT_EQ(backups[1].stamp, kOld);
    EXPECT_EQ(backups[1].Verdict(), "unverified");
}

TEST_F(VerifyTest, AnIntactBackupVerifies)
{
    const BackupInfo b = Newest();
    const VerifyResult r = VerifyBackup(m_folder.string(), b);
    EXPECT_TRUE(r.Intact());
    const Judgement j = Judge(b, r);
    EXPECT_EQ(j.kind, Judgement::Kind::Verified);
    // The five files are the three pages and the two attachments; the manifest itself is not
    // counted among them.
    EXPECT_NE(j.text.find("verified: 5 files"), std::string::npos) << j.text;
    EXPECT_NE(j.text.find("3 records in 2 types"), std::string::npos) << j.text;
    ASSERT_EQ(r.files.size(), 5u);
    for (const auto& f : r.files)
        EXPECT_EQ(f.status, "ok") << f.path << ": " << f.detail;
    EXPECT_TRUE(r.extra.empty());
}

// Each case does one harm to the backup; verify must name it on the right file and nothing else.
TEST_F(VerifyTest, FindsAndNamesEachHarm)
{
    struct Case {
        const char* name;
        std::function<std::string(VerifyTest&)> harm; // returns the harmed file
        const char* status;
    };
    // Each harm returns the path it harmed. The flipped byte keeps the size, so only the hash can
    // reveal it. The truncation changes the size, and a folder in a file's place must be told
    // apart from a missing file.
    const std::vector<Case> cases = {
        {"flipped byte",
         [](VerifyTest& t) {
             const fs::path p = t.m_folder / t.m_files[1].path;
             std::string b = Read(p);
             // This flips the lowest bit of the middle byte and leaves the size unchanged.
             b[b.size() / 2] ^= 0x01;
             Write(p, b);
             return t.m_files[1].path;
         },
         "damaged"},
        {"truncated",
         [](VerifyTest& t) {
             fs::resize_file(t.m_folder / t.m_files[2].path, 20);
             return t.m_files[2].path;
         },
         "size differs"},
        {"missing",
         [](VerifyTest& t) {
             fs::remove(t.m_folder / t.m_files[0].path);
             return t.m_files[0].path;
         },
         "missing"},
        {"missing attachment",
         [](VerifyTest& t) {
             fs::remove(t.m_folder / t.m_attachment);
             return t.m_attachment;
         },
         "missing"},
        {"replaced by a folder",
         [](VerifyTest& t) {
             fs::remove(t.m_folder / t.m_files[0].path);
             fs::create_directory(t.m_folder / t.m_files[0].path);
             return t.m_files[0].path;
         },
         "not a file"},
    };
    for (const Case& c : cases) {
        // TearDown and then SetUp rebuild the folder, so each case starts from an intact backup
        // and harms do not add up.
        TearDown();
        SetUp();
        const std::string harmed = c.harm(*this);
        const BackupInfo b = Newest();
        const VerifyResult r = VerifyBackup(m_folder.string(), b);
        EXPECT_FALSE(r.Intact()) << c.name;
        EXPECT_EQ(Judge(b, r).kind, Judgement::Kind::Damaged) << c.name;
        // Exactly one problem is allowed, so a harm must not also be reported against another
        // file.
        EXPECT_EQ(r.problems, 1) << c.name;
        for (const auto& f : r.files) {
            if (f.path == harmed)
                EXPECT_EQ(f.status, c.status) << c.name << ": " << f.detail;
            else
                EXPECT_EQ(f.status, "ok") << c.name << ": " << f.path;
        }
    }
}

TEST_F(VerifyTest, ADamagedManifestIsNeverTrustedAndNothingIsChanged)
{
    const fs::path manifest = m_folder / m_manifestName;
    std::string text = Read(manifest);
    // The manifest is cut in half, so it no longer parses.
    Write(manifest, text.substr(0, text.size() / 2));
    const BackupInfo b = Newest();
    EXPECT_EQ(b.Verdict(), "damaged manifest");
    EXPECT_NE(b.manifestError.find("damaged or cut short"), std::string::npos) << b.manifestError;
    const VerifyResult r = VerifyBackup(m_folder.string(), b);
    EXPECT_FALSE(r.Intact());
    EXPECT_EQ(Judge(b, r).kind, Judgement::Kind::Damaged);
    // Verification must leave the cut manifest and every page byte for byte as they were.
    EXPECT_EQ(Read(manifest), text.substr(0, text.size() / 2));
    for (const auto& f : m_files)
        EXPECT_EQ(Read(m_folder / f.path), f.bytes);
}

TEST_F(VerifyTest, ExtraFilesAreReportedNotJudged)
{
    // The file carries the newest stamp but a different prefix and is not in the manifest. It must
    // appear in extra without making the backup any less intact.
    Write(m_folder / ("Acme-Invoice-" + kStamp + "-1.json"), "{}");
    const VerifyResult r = VerifyBackup(m_folder.string(), Newest());
    EXPECT_TRUE(r.Intact());
    ASSERT_EQ(r.extra.size(), 1u);
    EXPECT_EQ(r.extra[0].path, "Acme-Invoice-" + kStamp + "-1.json");
}

TEST_F(VerifyTest, WithoutAManifestSaysWhatItCan)
{
    // This page of the older backup is cut short. Without a manifest, verification can only find
    // that it does not parse. The test expects the Customer page first and this page second.
    Write(m_folder / ("x-Bill-" + kOld + "-1.json"), R"({"QueryResponse":{"Bill":[{"Id":"1"})");
    BackupInfo old = FindBackups(m_folder.string()).at(1);
    const VerifyResult r = VerifyBackup(m_folder.string(), old);
    EXPECT_FALSE(r.manifestTrusted);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].status, "ok");
    EXPECT_EQ(r.files[0].records, 1);
    EXPECT_EQ(r.files[1].status, "does not parse");
    EXPECT_EQ(Judge(old, r).kind, Judgement::Kind::Damaged);

    std::filesystem::remove(m_folder / ("x-Bill-" + kOld + "-1.json"));
    old = FindBackups(m_folder.string()).at(1);
    const VerifyResult whole = VerifyBackup(m_folder.string(), old);
    // Once the broken page is gone, whole files without a manifest are judged not proven rather
    // than verified.
    EXPECT_EQ(Judge(old, whole).kind, Judgement::Kind::NotProven);
    EXPECT_NE(Judge(old, whole).text.find("without a manifest"), std::string::npos);
}

TEST_F(VerifyTest, AnIncompleteBackupWithWholeFilesIsNotProven)
{
    // The manifest is rewritten with complete set to false and a reason. The files still match,
    // yet the judgement must be not proven and must quote the reason.
    Manifest m = *Newest().manifest;
    m.complete = false;
    m.reasons = {"Invoice: QuickBooks counts 13 records, the backup holds 12"};
    Write(m_folder / m_manifestName, ManifestToText(m));
    const BackupInfo b = Newest();
    const Judgement j = Judge(b, VerifyBackup(m_folder.string(), b));
    EXPECT_EQ(j.kind, Judgement::Kind::NotProven);
    EXPECT_NE(j.text.find("QuickBooks counts 13 records"), std::string::npos) << j.text;
}

TEST_F(VerifyTest, CancelStopsWithoutAVerdict)
{
    // The cancel flag is already set when the call starts, so the result is marked cancelled and
    // never counts as intact.
    std::atomic<bool> cancel{true};
    const VerifyResult r = VerifyBackup(m_folder.string(), Newest(), {}, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.Intact());
}

TEST(VerifyChains, BasesOfAChangeBackupDownToItsFullBackup)
{
    // A BackupInfo is built in memory only. An empty base makes a full backup, and any other base
    // makes a change backup built on that stamp.
    auto backup = [](const std::string& stamp, const std::string& base) {
        BackupInfo b;
        b.stamp = stamp;
        Manifest m;
        m.stamp = stamp;
        m.kind = base.empty() ? Manifest::kFull : Manifest::kChanges;
        m.base = base;
        b.manifest = m;
        return b;
    };
    // The first three backups form a chain of changes down to a full backup. The fourth names a
    // base that none of the listed backups has.
    const std::vector<BackupInfo> backups = {
        backup("2026-12-15-020000", "2026-12-14-020000"), backup("2026-12-14-020000", "2026-12-13-020000"),
        backup("2026-12-13-020000", ""), backup("2026-12-12-020000", "2026-12-11-020000")};
    auto stamps = [&](const BackupInfo& b) {
        std::string text;
        for (const auto& [stamp, base] : BasesOf(backups, b))
            text += stamp + (base ? " " : "? ");
        return text;
    };
    EXPECT_EQ(stamps(backups[0]), "2026-12-14-020000 2026-12-13-020000 ");
    EXPECT_EQ(stamps(backups[2]), "") << "a full backup builds on nothing";
    EXPECT_EQ(stamps(backups[3]), "2026-12-11-020000? ") << "the chain ends at a missing base";

    // The folder does not exist, but the only base is missing anyway. Its check therefore has no
    // backup and is judged damaged.
    const std::vector<BaseCheck> checks = VerifyBases("/nonexistent", backups, backups[3]);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].backup, nullptr);
    EXPECT_EQ(checks[0].judgement.kind, Judgement::Kind::Damaged);
    EXPECT_NE(checks[0].judgement.text.find("MISSING"), std::string::npos) << checks[0].judgement.text;
}
