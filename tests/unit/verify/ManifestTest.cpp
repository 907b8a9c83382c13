/*
 * Tests the manifest's text form: what ManifestToText writes, ReadManifest must read back as the
 * same manifest, and manifests without the change-backup members read as full backups. Bytes that
 * are not UTF-8 in a message must not make the manifest unreadable. Every listed way of spoiling a
 * good manifest must be refused with an error naming the problem, leaving the output untouched,
 * and empty or damaged text must be named as such. IsSafeRelativePath's answers are listed path by
 * path.
 */
#include "verify/Manifest.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tk::verify::Manifest;

namespace {

// Every field is filled, with quotes, a slash and a non-ASCII letter in the company name, an
// entity with a count note, an attachment that was not saved (no file, no hash) and an incomplete
// verdict with a reason, so a round trip exercises escaping and optional values.
Manifest Example()
{
    Manifest m;
    m.program = "Tallykeep 1.9";
    m.companyName = "Acme \"Ltd\" / Café";
    m.realmId = "9130350000000001";
    m.stamp = "2026-12-15-200452";
    m.started = "2026-12-15T20:04:52Z";
    m.ended = "2026-12-15T20:06:01Z";
    m.forms = {"json", "csv"};
    m.entities = {{"Customer", 2, 1043, 1043, ""}, {"Invoice", 1, 12, 13, "changed during the backup"}};
    m.files = {{"Acme-Customer-2026-12-15-200452-1.json", 123456, std::string(64, 'a'), "Customer", 1000},
               {"Acme-Attachments-2026-12-15-200452/7-Receipt.pdf", 0, std::string(64, '0'), "", -1}};
    m.attachments = {
        {"7", "Acme-Attachments-2026-12-15-200452/7-Receipt.pdf", 0, std::string(64, '0'), "application/pdf"},
        {"8", "", 5000, "", "image/png"}};
    m.messages = {"Attachment not saved: scan.png"};
    m.complete = false;
    m.reasons = {"1 attachment was not saved"};
    return m;
}

bool Same(const Manifest& a, const Manifest& b)
{
    // Comparing the written text catches any field ReadManifest drops or changes, as far as
    // ManifestToText writes it.
    return tk::verify::ManifestToText(a) == tk::verify::ManifestToText(b);
}

} // namespace

TEST(ManifestTest, WrittenManifestReadsBackTheSame)
{
    const Manifest written = Example();
    Manifest read;
    std::string error;
    ASSERT_TRUE(tk::verify::ReadManifest(tk::verify::ManifestToText(written), read, error)) << error;
    EXPECT_TRUE(Same(written, read));
    // Same sees only what ManifestToText writes, so these two are checked directly as well.
    EXPECT_EQ(read.entities[1].countNote, "changed during the backup");
    EXPECT_EQ(read.attachments[0].file, "Acme-Attachments-2026-12-15-200452/7-Receipt.pdf");
}

TEST(ManifestTest, ChangeBackupsNameTheirBaseAndOlderManifestsReadAsFull)
{
    Manifest changes = Example();
    changes.kind = Manifest::kChanges;
    changes.base = "2026-12-14-020000";
    Manifest read;
    std::string error;
    ASSERT_TRUE(tk::verify::ReadManifest(tk::verify::ManifestToText(changes), read, error)) << error;
    EXPECT_EQ(read.kind + " of " + read.base, "changes of 2026-12-14-020000");

    // A manifest written before change backups existed has neither member.
    auto old = nlohmann::ordered_json::parse(tk::verify::ManifestToText(Example()));
    old.erase("kind");
    old.erase("base");
    // Preset so the test sees ReadManifest set kind to "full" and base to empty rather than keep
    // old values.
    read.kind = "untouched";
    ASSERT_TRUE(tk::verify::ReadManifest(old.dump(), read, error)) << error;
    EXPECT_EQ(read.kind + "|" + read.base, "full|");
}

TEST(ManifestTest, BytesThatAreNotUtf8DoNotLoseTheManifest)
{
    Manifest m = Example();
    // 0xff never occurs in UTF-8; only the readable prefix is checked, so how the byte itself
    // comes back is left open.
    m.messages = {std::string("bad \xff byte")};
    const std::string text = tk::verify::ManifestToText(m);
    Manifest read;
    std::string error;
    ASSERT_TRUE(tk::verify::ReadManifest(text, read, error)) << error;
    EXPECT_EQ(read.messages.at(0).substr(0, 4), "bad ");
}

// Each case spoils one thing in a good manifest; the reader must refuse it, name the problem and
// leave the result alone.
TEST(ManifestTest, RefusesWhatCannotBeTrusted)
{
    using Json = nlohmann::ordered_json;
    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
        const char* expected; // part of the error text
    };
    const std::vector<Case> cases = {
        {"newer format", [](Json& j) { j["formatVersion"] = 2; }, "newer version"},
        {"format zero", [](Json& j) { j["formatVersion"] = 0; }, "out of range"},
        {"missing member", [](Json& j) { j.erase("files"); }, "\"files\" is missing"},
        {"wrong type", [](Json& j) { j["complete"] = "yes"; }, "not true or false"},
        {"absolute path", [](Json& j) { j["files"][0]["path"] = "/etc/passwd"; }, "leaves the backup folder"},
        {"dot-dot path", [](Json& j) { j["files"][0]["path"] = "a/../../x"; }, "leaves the backup folder"},
        {"dot-dot alone", [](Json& j) { j["files"][0]["path"] = ".."; }, "leaves the backup folder"},
        {"backslash", [](Json& j) { j["files"][0]["path"] = "..\\x"; }, "leaves the backup folder"},
        {"empty component", [](Json& j) { j["files"][0]["path"] = "a//b"; }, "leaves the backup folder"},
        {"control character", [](Json& j) { j["files"][0]["path"] = "a\nb"; }, "leaves the backup folder"},
        {"attachment outside", [](Json& j) { j["attachments"][0]["file"] = "../../.bashrc"; },
         "leaves the backup folder"},
        {"short hash", [](Json& j) { j["files"][0]["sha256"] = "abc"; }, "64 hexadecimal"},
        {"upper-case hash", [](Json& j) { j["files"][0]["sha256"] = std::string(64, 'A'); },
         "64 hexadecimal"},
        {"negative size", [](Json& j) { j["files"][0]["size"] = -1; }, "out of range"},
        {"fractional size", [](Json& j) { j["files"][0]["size"] = 1.5; }, "not a whole number"},
        {"saved attachment without hash", [](Json& j) { j["attachments"][0]["sha256"] = ""; }, "needs its"},
        {"complete with reasons", [](Json& j) { j["complete"] = true; }, "marked complete"},
        {"not an object", [](Json& j) { j = Json::array(); }, "not a JSON object"},
        {"entity not an object", [](Json& j) { j["entities"][0] = 5; }, "entity 1"},
        {"unknown kind", [](Json& j) { j["kind"] = "differential"; }, "\"kind\" is neither"},
        {"kind not a text", [](Json& j) { j["kind"] = 1; }, "\"kind\" is not a text"},
        {"change backup without base", [](Json& j) { j["kind"] = "changes"; }, "without the \"base\""},
        {"base not a stamp",
         [](Json& j) {
             j["kind"] = "changes";
             // A base holding a path step is not a stamp.
             j["base"] = "../2026-12-14-200452";
         },
         "not a backup's time stamp"},
        {"base not earlier",
         [](Json& j) {
             j["kind"] = "changes";
             // The manifest's own stamp is not earlier than itself.
             j["base"] = "2026-12-15-200452";
         },
         "not an earlier backup"},
        {"full backup with a base", [](Json& j) { j["base"] = "2026-12-14-200452"; }, "builds on no other"},
    };
    // Each case spoils its own fresh parse of the same good text, so no case affects another.
    const std::string good = tk::verify::ManifestToText(Example());
    for (const Case& c : cases) {
        Json j = Json::parse(good);
        c.spoil(j);
        Manifest out;
        // A marker value: a refused manifest must not have been copied into the output.
        out.program = "untouched";
        std::string error;
        EXPECT_FALSE(tk::verify::ReadManifest(j.dump(), out, error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(out.program, "untouched") << c.name;
    }
}

TEST(ManifestTest, DamagedOrCutShortTextIsNamed)
{
    const std::string good = tk::verify::ManifestToText(Example());
    // Empty text, the first half of a good manifest, and a few bytes of its start.
    for (const std::string& text :
         {std::string(), good.substr(0, good.size() / 2), std::string("{\"formatV")}) {
        Manifest out;
        std::string error;
        EXPECT_FALSE(tk::verify::ReadManifest(text, out, error));
        // Either wording passes, so the empty case may be reported as empty.
        EXPECT_TRUE(error.find("empty") != std::string::npos ||
                    error.find("damaged or cut short") != std::string::npos)
            << error;
    }
}

TEST(ManifestTest, SafeRelativePaths)
{
    // Dots inside a name pass; refused are whole "." or ".." components, empty components
    // (leading, trailing or doubled slashes), backslashes and control characters, NUL and DEL
    // included.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.json", true},
        {"Acme-Attachments-1/7-x.pdf", true},
        {"...", true},
        {"a..b", true},
        {"", false},
        {"/a", false},
        {"a/", false},
        {"./a", false},
        {"a/./b", false},
        {"a/../b", false},
        {"..", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(tk::verify::IsSafeRelativePath(path), safe) << path;
}
