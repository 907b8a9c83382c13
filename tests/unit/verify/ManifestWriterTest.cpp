/*
 * Tests ManifestWriter, which gathers one backup's saved counts, the service's own counts,
 * attachments, checks and reasons, derives a complete verdict and a summary line from them, and
 * writes the manifest. Each verdict case starts from a fresh writer with the same baseline.
 * Writing hashes the files added before, records unreadable ones as reasons and leaves an
 * owner-only manifest that ReadManifest accepts. GroupedNumber's digit grouping is checked on its
 * own.
 */
#include "verify/ManifestWriter.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "verify/Sha256.h"

namespace fs = std::filesystem;
using namespace tk::verify;

namespace {

class ManifestWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the process id so test processes running at once do not share a folder;
        // remove_all first clears what an interrupted earlier run left.
        m_folder = fs::path(::testing::TempDir()) / ("manifest-writer-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // The one page that exists, so AddFile has a real file to hash.
        std::ofstream(m_folder / "Acme-Customer-2026-12-15-200452-1.json") << R"({"QueryResponse":{}})";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    ManifestWriter NewWriter()
    {
        Manifest header;
        header.program = "Tallykeep 1.9";
        header.companyName = "Acme";
        header.stamp = "2026-12-15-200452";
        header.started = "2026-12-15T20:04:52Z";
        header.forms = {"json"};
        return ManifestWriter(m_folder.string(), "Acme", header);
    }

    // Customer: 2 records saved and counted; Invoice: 1 203 saved.
    static void Baseline(ManifestWriter& w)
    {
        // CompanyInfo is saved but not counted; with Invoice's count left to each case, a verified
        // summary counts 1 + 2 + 1 203 = 1 206 records in 3 types.
        w.SetSaved("CompanyInfo", 1, 1);
        w.SetNotCounted("CompanyInfo");
        w.SetSaved("Customer", 1, 2);
        w.SetServiceCount("Customer", 2);
        w.SetSaved("Invoice", 2, 1203);
    }

    fs::path m_folder;
};

} // namespace

TEST_F(ManifestWriterTest, VerdictAndReasons)
{
    struct Case {
        const char* name;
        std::function<void(ManifestWriter&)> act;
        bool complete;
        const char* text; // in the summary
    };
    // A second count settles a differing first one: 1 204 twice fails as a mismatch, 1 204 then 1
    // 205 fails as a change during the backup, and 1 204 then 1 203 verifies. With two reasons the
    // summary shows the first and how many more.
    const std::vector<Case> cases = {
        {"all counts match", [](ManifestWriter& w) { w.SetServiceCount("Invoice", 1203); }, true,
         "Verified: 1 206 records in 3 types match QuickBooks' own counts; 0 attachments."},
        {"a count differs twice", [](ManifestWriter& w) { w.SetServiceCount("Invoice", 1204, 1204); }, false,
         "Not verified: Invoice: QuickBooks counts 1 204 records, the backup holds 1 203."},
        {"records added while the backup ran",
         [](ManifestWriter& w) { w.SetServiceCount("Invoice", 1204, 1205); }, false,
         "Invoice: changed during the backup (QuickBooks now counts 1 205 records"},
        {"the second count agrees", [](ManifestWriter& w) { w.SetServiceCount("Invoice", 1204, 1203); }, true,
         "Verified: 1 206 records"},
        {"no count", [](ManifestWriter& w) { w.SetServiceCount("Invoice", std::nullopt); }, false,
         "Invoice: QuickBooks did not answer the count"},
        {"an attachment missing",
         [](ManifestWriter& w) {
             w.SetServiceCount("Invoice", 1203);
             w.AddAttachment({"7", "", 10, "", "image/png"}, false);
             w.AddAttachment({"8", "a/8-x.pdf", 3, std::string(64, 'a'), "application/pdf"}, true);
         },
         false, "Not verified: 1 of 2 attachment files were not saved."},
        {"an unbalanced trial balance",
         [](ManifestWriter& w) {
             w.SetServiceCount("Invoice", 1203);
             w.AddCheck(true, "The balance sheet balances: 10.00.");
             w.AddCheck(false, "The trial balance does not balance: debits 1.00, credits 1.01.");
         },
         false, "Not verified: The trial balance does not balance"},
        {"several reasons",
         [](ManifestWriter& w) {
             w.AddReason("Downloaded 30 of 40 backup files");
             w.SetServiceCount("Invoice", 1);
         },
         false, "Not verified: Downloaded 30 of 40 backup files (and 1 more; see the manifest)."},
    };
    for (const Case& c : cases) {
        ManifestWriter w = NewWriter();
        Baseline(w);
        c.act(w);
        // The verdict, the result's flag and an empty reason list must agree in every case.
        EXPECT_EQ(w.Complete(), c.complete) << c.name;
        EXPECT_EQ(w.Result().complete, c.complete) << c.name;
        EXPECT_EQ(w.Result().reasons.empty(), c.complete) << c.name;
        EXPECT_NE(w.Summary().find(c.text), std::string::npos) << c.name << ": " << w.Summary();
    }
}

TEST_F(ManifestWriterTest, HashesFilesAndWritesAPrivateManifestThatReadsBack)
{
    ManifestWriter w = NewWriter();
    EXPECT_TRUE(w.AddFile("Acme-Customer-2026-12-15-200452-1.json", "Customer", 0));
    EXPECT_FALSE(w.AddFile("Acme-Invoice-2026-12-15-200452-1.json", "Invoice", 0)); // never written
    std::string error;
    // Write hashes the files added before and turns the unreadable one into a reason.
    ASSERT_TRUE(w.Write("2026-12-15T20:06:01Z", error)) << error;

    // The name is built from the company, "Manifest" and the stamp.
    const fs::path path = m_folder / "Acme-Manifest-2026-12-15-200452.json";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    Manifest m;
    ASSERT_TRUE(ReadManifest(text, m, error)) << error;
    ASSERT_EQ(m.files.size(), 1u);
    std::string sha;
    std::uint64_t size = 0;
    // The hash is recomputed separately and must equal the stored one.
    ASSERT_TRUE(HashFile((m_folder / m.files[0].path).string(), sha, size, error));
    EXPECT_EQ(m.files[0].sha256, sha);
    EXPECT_EQ(m.ended, "2026-12-15T20:06:01Z");
    // The unreadable page makes the backup incomplete with exactly one reason.
    EXPECT_FALSE(m.complete);
    ASSERT_EQ(m.reasons.size(), 1u);
    EXPECT_NE(m.reasons[0].find("Acme-Invoice-2026-12-15-200452-1.json cannot be read back"),
              std::string::npos);
}

TEST(GroupedNumberTest, GroupsOfThree)
{
    // A space between groups of three digits counted from the right; the minus sign stays before
    // the first group.
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1 000");
    EXPECT_EQ(GroupedNumber(52341), "52 341");
    EXPECT_EQ(GroupedNumber(1234567), "1 234 567");
    EXPECT_EQ(GroupedNumber(-1234), "-1 234");
}
