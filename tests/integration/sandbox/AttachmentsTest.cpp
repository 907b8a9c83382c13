// Attachables and their files: the records' fields, files of real types served by the file host
// by pre-signed, expiring addresses without a token, /download/{id}, and the file host's faults.

#include "SandboxTestSupport.h"

#include <cryptopp/adler32.h>
#include <cryptopp/crc.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace sandboxtest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Reads a big-endian 32-bit value from the four bytes at `at`. Each byte is cast to unsigned char
// first so values of 0x80 and above do not sign-extend. For example, the bytes 00 00 01 0D give
// 269. There is no bounds check, so the caller must ensure at+3 is within the string.
std::uint32_t Be32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Returns the CRC-32 of data as the four bytes Crypto++ Final writes. Malformed compares them with
// a PNG chunk's stored CRC read in reverse order.
std::string Crc32Le(const std::string& data)
{
    CryptoPP::CRC32 crc;
    crc.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    std::string d(4, '\0');
    crc.Final(reinterpret_cast<CryptoPP::byte*>(d.data()));
    return d;
}

// Checks a file's structure by its type; returns what is wrong, or empty.
std::string Malformed(const std::string& type, const std::string& b)
{
    // A PDF must start with "%PDF-1.", end with "%%EOF\n", and the number after the last
    // "startxref\n" must be the offset of "xref\n".
    if (type == "application/pdf") {
        if (b.rfind("%PDF-1.", 0) != 0 || !b.ends_with("%%EOF\n")) {
            return "PDF header or trailer";
        }
        const auto sx = b.rfind("startxref\n");
        const std::size_t xref = std::stoul(b.substr(sx + 10));
        if (b.compare(xref, 5, "xref\n") != 0) {
            return "startxref does not point at the xref table";
        }
        for (int obj = 1; obj <= 5; ++obj) {
            // Each xref entry is read as a 10-digit offset at xref + 10 + 20*obj, a fixed layout
            // of 20 bytes per entry; for object 1 that is xref+30. Objects 1 to 5 must each begin
            // with "<n> 0 obj" at their offset.
            const std::size_t at = std::stoul(b.substr(xref + 10 + 20 * static_cast<std::size_t>(obj), 10));
            if (b.compare(at, std::to_string(obj).size() + 6, std::to_string(obj) + " 0 obj") != 0) {
                return "xref entry " + std::to_string(obj);
            }
        }
        // Only the first /Length is checked: exactly that many bytes after "stream\n" must be
        // followed by "\nendstream".
        const auto lengthAt = b.find("/Length ");
        const std::size_t length = std::stoul(b.substr(lengthAt + 8));
        const auto stream = b.find("stream\n", lengthAt) + 7;
        return b.compare(stream + length, 10, "\nendstream") == 0 ? "" : "stream /Length";
    }
    if (type == "image/png") {
        if (b.rfind("\x89PNG\r\n\x1A\n", 0) != 0) {
            return "PNG signature";
        }
        std::vector<std::string> chunks;
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC over type and
        // data, so the next chunk is 12+len bytes further on.
        for (std::size_t at = 8; at < b.size();) {
            const std::uint32_t len = Be32(b, at);
            const std::string typeAndData = b.substr(at + 4, 4 + len);
            if (Crc32Le(typeAndData) !=
                std::string{b[at + 11 + len], b[at + 10 + len], b[at + 9 + len], b[at + 8 + len]}) {
                return "CRC of chunk " + typeAndData.substr(0, 4);
            }
            chunks.push_back(typeAndData.substr(0, 4));
            if (chunks.back() == "IDAT") {
                // zlib with stored blocks: the raw rows and their Adler-32
                const std::string z = typeAndData.substr(4);
                // The zlib stream is expected to hold a single stored block: two header bytes, the
                // block header byte, then LEN little-endian in z[3] and z[4] and NLEN in z[5] and
                // z[6], so raw data starts at z[7]. The Adler-32 follows in the last four bytes.
                const std::size_t raw = static_cast<unsigned char>(z[3]) | static_cast<unsigned char>(z[4])
                                                                               << 8;
                CryptoPP::Adler32 adler;
                adler.Update(reinterpret_cast<const CryptoPP::byte*>(z.data() + 7), raw);
                std::string d(4, '\0');
                adler.Final(reinterpret_cast<CryptoPP::byte*>(d.data()));
                if (z.size() != 7 + raw + 4 || z.substr(7 + raw) != d ||
                    raw != Be32(b, 16 + 4) * (1 + Be32(b, 16))) {
                    return "IDAT data";
                }
            }
            at += 12 + len;
        }
        // The first chunk must be IHDR and the last IEND.
        return chunks.front() == "IHDR" && chunks.back() == "IEND" ? "" : "PNG chunk order";
    }
    if (type == "image/jpeg") {
        // A JPEG must start with SOI and APP0, carry "JFIF\0" at offset 6, and end with EOI.
        if (b.rfind("\xFF\xD8\xFF\xE0", 0) != 0 || b.compare(6, 5, std::string("JFIF\0", 5)) != 0 ||
            !b.ends_with("\xFF\xD9")) {
            return "JPEG markers";
        }
        std::set<int> markers;
        std::size_t at = 2;
        // Segments are walked from offset 2. Each FF marker is followed by a big-endian length
        // that counts its own two bytes, so the step is 2+length. The walk stops at SOS (0xDA),
        // where entropy-coded data begins.
        while (at + 4 <= b.size() && static_cast<unsigned char>(b[at]) == 0xFF) {
            const int marker = static_cast<unsigned char>(b[at + 1]);
            markers.insert(marker);
            if (marker == 0xDA) {
                break;
            }
            at += 2 + (static_cast<unsigned char>(b[at + 2]) << 8 | static_cast<unsigned char>(b[at + 3]));
        }
        // The quantisation table (DB), baseline frame (C0), Huffman table (C4) and scan (DA)
        // markers must all appear before the scan.
        return markers.count(0xDB) && markers.count(0xC0) && markers.count(0xC4) && markers.count(0xDA)
                   ? ""
                   : "JPEG segments";
    }
    if (type == "text/csv") {
        for (char c : b) {
            if (c == '\0') {
                return "CSV with a NUL";
            }
        }
        // Files shorter than 10 bytes need no header; longer ones must start with "Date,".
        return b.size() < 10 || b.rfind("Date,", 0) == 0 ? "" : "CSV header";
    }
    if (type == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") {
        // wxLogNull silences wx log messages for this scope while a possibly broken zip is read.
        wxLogNull quiet;
        wxMemoryInputStream memory(b.data(), b.size());
        wxZipInputStream zip(memory);
        std::set<std::string> names;
        // GetNextEntry returns an entry the caller owns, or null at the end. The unique_ptr frees
        // each entry and ends the loop on null.
        while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()}) {
            names.insert(entry->GetName(wxPATH_UNIX).utf8_string());
            char buf[4096];
            // Each entry is read to its end. Any stream state other than wxSTREAM_EOF afterwards
            // counts as an entry that does not read back.
            while (zip.Read(buf, sizeof buf).LastRead() > 0) {
            }
            if (zip.GetLastError() != wxSTREAM_EOF) {
                return "zip entry " + entry->GetName().utf8_string() + " does not read back";
            }
        }
        for (const char* part :
             {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/worksheets/sheet1.xml"}) {
            if (!names.count(part)) {
                return std::string("XLSX part ") + part;
            }
        }
        return "";
    }
    // Any other content type is reported, so an unexpected type fails the emptiness checks in the
    // tests.
    return "unknown type " + type;
}

class SandboxFiles : public ::testing::Test {
protected:
    // The default options give download addresses a 60-second lifetime, which the expiry test
    // crosses by advancing the clock 61 seconds.
    explicit SandboxFiles(qbo::SandboxOptions o = Options())
        : r(o), token(r.sandbox().IssueTokensFor().accessToken)
    {
    }
    static qbo::SandboxOptions Options()
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        o.rateLimitPerMinute = 0;
        o.downloadUrlLifetime = 60s;
        return o;
    }
    // Strips the BaseUrl prefix, leaving the path and query that r.Get takes. The url must start
    // with BaseUrl.
    std::string Target(const std::string& url) { return url.substr(r.sandbox().BaseUrl().size()); }
    Answer Download(const std::string& id, bool json = false)
    {
        return r.Api(r.sandbox().RealmId() + "/download/" + id, token, json);
    }
    // Returns the first attachment whose hasFile matches. When none does, the failure is recorded
    // and a function-static empty record is returned, so the reference stays valid and the test
    // goes on with an empty id.
    const qbo::AttachmentInfo& First(bool hasFile)
    {
        static qbo::AttachmentInfo none;
        for (const auto& a : list) {
            if (a.hasFile == hasFile) {
                return a;
            }
        }
        ADD_FAILURE() << "no such attachment";
        return none;
    }
    Running r;
    std::string token;
    // Initialised after r and token by declaration order, so r is ready when Attachments is
    // called.
    std::vector<qbo::AttachmentInfo> list = r.sandbox().Attachments();
};

} // namespace

TEST_F(SandboxFiles, TheFileHostServesExactlyTheFileOfEveryAttachmentWithoutAToken)
{
    long long total = 0;
    std::set<std::string> types;
    for (const auto& a : list) {
        if (!a.hasFile) {
            continue;
        }
        SCOPED_TRACE(a.id + " " + a.fileName);
        const std::string bytes = r.sandbox().AttachmentBytes(a.id);
        // The length is asserted before the structure check, so Malformed sees a file of the
        // recorded size.
        ASSERT_EQ(static_cast<long long>(bytes.size()), a.size);
        EXPECT_EQ(Malformed(a.contentType, bytes), "");
        const Answer got = r.Get(Target(r.sandbox().FileHostUrl(a.id)));
        ASSERT_EQ(got.status, 200);
        // EXPECT_TRUE over == keeps a mismatch from printing both whole files.
        EXPECT_TRUE(got.body == bytes) << "the bytes served differ from AttachmentBytes";
        EXPECT_EQ(got.Header("Content-Length"), std::to_string(a.size));
        EXPECT_EQ(got.Header("Content-Type"), a.contentType);
        total += a.size;
        types.insert(a.contentType);
    }
    // Exactly five distinct content types must appear across the files.
    EXPECT_EQ(types.size(), 5u) << "PDF, JPEG, PNG, CSV and XLSX";
    EXPECT_LT(total, 5'000'000) << "the Small company stays quick to back up";
    // No journal entry may carry an Authorization header, so files are fetched without the token.
    for (const qbo::JournalEntry& e : r.sandbox().Journal()) {
        EXPECT_EQ(e.Header("Authorization"), "") << "the file host got a token at " << e.target;
    }
}

TEST_F(SandboxFiles, RecordsCarryTheirFileFieldsAndNoteOnlyOnesNone)
{
    // One query of up to 1000 records is compared index by index with list, so both must be in the
    // same order and of the same size.
    const json records = json::parse(
        r.Query("select * from Attachable MAXRESULTS 1000", token, true).body)["QueryResponse"]["Attachable"];
    ASSERT_EQ(records.size(), list.size());
    const std::string realm = r.sandbox().RealmId();
    int noteOnly = 0, both = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& rec = records[i];
        const auto& a = list[i];
        SCOPED_TRACE(a.id);
        EXPECT_EQ(rec["Id"], a.id);
        EXPECT_GT(a.id.size(), 9u) << "long numeric Ids";
        EXPECT_TRUE(rec["Category"].is_string());
        EXPECT_TRUE(rec["AttachableRef"].is_array());
        if (!a.hasFile) {
            ++noteOnly;
            EXPECT_TRUE(rec["Note"].is_string());
            // Note-only records carry none of the five file fields.
            for (const char* key : {"FileName", "ContentType", "Size", "FileAccessUri", "TempDownloadUri"}) {
                EXPECT_FALSE(rec.contains(key)) << key;
            }
            continue;
        }
        // This counts records that have both a file and a Note.
        both += rec.contains("Note");
        EXPECT_EQ(rec["FileName"], a.fileName);
        EXPECT_EQ(rec["ContentType"], a.contentType);
        EXPECT_EQ(rec["Size"], a.size);
        EXPECT_EQ(rec["FileAccessUri"], "/v3/company/" + realm + "/download/" + a.id);
        // The address in the answer is fresh and works as it is.
        const std::string temp = rec["TempDownloadUri"];
        EXPECT_EQ(temp.rfind(r.sandbox().BaseUrl() + "/files/", 0), 0u) << temp;
        EXPECT_FALSE(UrlParam(temp, "Expires").empty());
        EXPECT_FALSE(UrlParam(temp, "Signature").empty());
        // Only files under 100,000 bytes are fetched through their TempDownloadUri.
        if (a.size < 100'000) {
            EXPECT_TRUE(r.Get(Target(temp)).body == r.sandbox().AttachmentBytes(a.id));
        }
    }
    EXPECT_GE(noteOnly, 2);
    EXPECT_GE(both, 1);

    XmlNode root;
    ASSERT_TRUE(ParseXml(r.Query("select * from Attachable MAXRESULTS 1000", token, false).body, root));
    ASSERT_EQ(root.children.at(0).children.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // In XML, a FileName child is present exactly when the attachment has a file.
        EXPECT_EQ(root.children[0].children[i].Child("FileName") != nullptr, list[i].hasFile) << list[i].id;
    }
}

TEST_F(SandboxFiles, TheSmallCompanyHasTheAwkwardFileNames)
{
    std::map<std::string, int> names;
    bool emptyButFile = false, longName = false, emoji = false, spaces = false, midSize = false;
    for (const auto& a : list) {
        if (!a.hasFile) {
            continue;
        }
        // The map counts each file name, so a name used by two records reaches 2.
        ++names[a.fileName];
        emptyButFile = emptyButFile || a.fileName.empty();
        // longName requires a name of exactly 300 bytes.
        longName = longName || a.fileName.size() == 300;
        emoji = emoji || a.fileName.find("\xF0\x9F") != std::string::npos;
        spaces = spaces || a.fileName.find(' ') != std::string::npos;
        // The mid-size range is inclusive: 1,000,000 to 3,000,000 bytes.
        midSize = midSize || (a.size >= 1'000'000 && a.size <= 3'000'000);
    }
    EXPECT_TRUE(names.count("Reçu café.pdf"));
    EXPECT_TRUE(names.count("../x.pdf"));
    EXPECT_TRUE(names.count("CON"));
    EXPECT_TRUE(emptyButFile && longName && emoji && spaces);
    EXPECT_TRUE(midSize) << "one file of 1-3 MB for cancel tests";
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const auto& n) { return n.second >= 2; }))
        << "two records with the same file name";
}

TEST_F(SandboxFiles, AnExpiredAddressIsRefusedAndDownloadGivesAFreshOne)
{
    const auto& a = First(true);
    const std::string old = r.sandbox().FileHostUrl(a.id);
    // The address works before the clock moves. Advancing 61s then puts it one second past its
    // 60-second lifetime.
    ASSERT_EQ(r.Get(Target(old)).status, 200);
    r.sandbox().AdvanceClock(61s);
    const Answer expired = r.Get(Target(old));
    EXPECT_EQ(expired.status, 403);
    EXPECT_NE(expired.body.find("<Code>AccessDenied</Code>"), std::string::npos) << expired.body;
    EXPECT_NE(expired.body.find("expired"), std::string::npos) << expired.body;

    // /download answers with a bare text body holding a fresh file-host address for both Accept
    // forms, and that address must serve the same bytes.
    for (bool jsonAccept : {false, true}) {
        const Answer fresh = Download(a.id, jsonAccept);
        ASSERT_EQ(fresh.status, 200);
        EXPECT_EQ(fresh.Header("Content-Type").rfind("text/plain", 0), 0u)
            << "bare text, whatever Accept says";
        EXPECT_EQ(fresh.body.rfind(r.sandbox().BaseUrl() + "/files/", 0), 0u) << fresh.body;
        const Answer got = r.Get(Target(fresh.body));
        EXPECT_EQ(got.status, 200);
        EXPECT_TRUE(got.body == r.sandbox().AttachmentBytes(a.id));
    }
}

TEST_F(SandboxFiles, ForgedUnknownAndNoteOnlyAddressesAreRefused)
{
    const auto& file = First(true);
    const auto& note = First(false);
    const std::string good = Target(r.sandbox().FileHostUrl(file.id));
    std::string forged = good;
    // The forgery changes only the last character of the address, between '0' and '1'.
    forged.back() = forged.back() == '0' ? '1' : '0';
    std::string otherFile = good;
    for (const auto& other : list) {
        if (other.hasFile && other.id != file.id) {
            // This keeps the original signature but swaps in another file's Id, so the signature
            // no longer matches the key.
            otherFile.replace(otherFile.find(file.id), file.id.size(), other.id);
            break;
        }
    }
    const std::string realm = r.sandbox().RealmId();
    struct Case {
        std::string target;
        int status;
        std::string code;
    } cases[] = {
        {forged, 403, "SignatureDoesNotMatch"},
        {otherFile, 403, "SignatureDoesNotMatch"},
        {good.substr(0, good.find('?')), 403, "AccessDenied"},
        {"/files/" + realm + "/9999999999?Expires=99999999999&Signature=00", 404, "NoSuchKey"},
        {"/files/" + realm + "/" + note.id + "?Expires=99999999999&Signature=00", 404, "NoSuchKey"},
        {"/files/1234/" + file.id + "?Expires=99999999999&Signature=00", 404, "NoSuchKey"},
    };
    for (const auto& c : cases) {
        const Answer a = r.Get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_NE(a.body.find("<Code>" + c.code + "</Code>"), std::string::npos) << c.target << "\n"
                                                                                 << a.body;
    }
    // Through the API, a note-only Id, an unknown Id and a non-numeric Id each give 400 with error
    // code 610.
    for (const std::string& id : {note.id, std::string("9999999999"), std::string("abc")}) {
        const Answer a = Download(id, true);
        EXPECT_EQ(a.status, 400) << id;
        EXPECT_EQ(json::parse(a.body)["Fault"]["Error"][0]["code"], "610") << id;
    }
}

TEST_F(SandboxFiles, FileHostFaultsHitTheirFileOnly)
{
    const auto& a = First(true);
    std::string otherId;
    for (const auto& b : list) {
        // otherId ends as the last other file under 100,000 bytes, or stays empty when there is
        // none.
        if (b.hasFile && b.id != a.id && b.size < 100'000) {
            otherId = b.id;
        }
    }
    const std::string bytes = r.sandbox().AttachmentBytes(a.id);
    struct Case {
        qbo::FaultKind kind;
        int status; // 0: the transfer fails
        bool wholeFile;
    } cases[] = {
        {qbo::FaultKind::NotFound, 404, false},    {qbo::FaultKind::Expired, 403, false},
        {qbo::FaultKind::TruncatedBody, 0, false}, {qbo::FaultKind::MalformedBody, 200, false},
        {qbo::FaultKind::Stall, 200, true},        {qbo::FaultKind::SystemFault, 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Each fault targets only file a.id on the file host. The request after the hit expects
        // the fault to be used up by that one request.
        qbo::Fault f(c.kind);
        f.scope = qbo::FaultScope::FileHost;
        f.id = a.id;
        // The 50 ms delay applies to the Stall case, which still delivers status 200 and the whole
        // file.
        f.delay = 50ms;
        r.sandbox().InjectFault(f);
        // The other file is fetched first and must be unaffected by a fault aimed at a.id.
        const Answer other = r.Get(Target(r.sandbox().FileHostUrl(otherId)));
        EXPECT_EQ(other.status, 200) << "another file is not affected";
        const Answer hit = r.Get(Target(r.sandbox().FileHostUrl(a.id)));
        EXPECT_EQ(hit.status, c.status);
        EXPECT_EQ(hit.body == bytes, c.wholeFile);
        if (c.kind == qbo::FaultKind::MalformedBody) {
            // MalformedBody serves the first half of the file; for a 10,001-byte file that is
            // 5,000 bytes.
            EXPECT_EQ(hit.body, bytes.substr(0, bytes.size() / 2));
        }
        const Answer again = r.Get(Target(r.sandbox().FileHostUrl(a.id)));
        EXPECT_TRUE(again.status == 200 && again.body == bytes) << "a fault of count 1 is used up";
    }
    // The script form, and a fault for any file.
    std::vector<qbo::Fault> scripted;
    std::string error;
    // The script gives one fault with no id, scope files and count 2. It hits whichever files come
    // next: two 404s on two different files, then a 200.
    ASSERT_TRUE(qbo::ParseFaultScript("not-found scope=files count=2", scripted, error)) << error;
    r.sandbox().InjectFault(scripted.at(0));
    EXPECT_EQ(r.Get(Target(r.sandbox().FileHostUrl(a.id))).status, 404);
    EXPECT_EQ(r.Get(Target(r.sandbox().FileHostUrl(otherId))).status, 404);
    EXPECT_EQ(r.Get(Target(r.sandbox().FileHostUrl(otherId))).status, 200);
}

TEST_F(SandboxFiles, DownloadAddressesCountAgainstTheRateLimit)
{
    // With a limit of 2, the download and the query use up the limit, so the second download gets
    // 429. The file host does not count toward the limit.
    r.sandbox().SetRateLimit(2);
    const auto& a = First(true);
    EXPECT_EQ(Download(a.id).status, 200);
    EXPECT_EQ(r.Query("select count(*) from Attachable", token, true).status, 200);
    EXPECT_EQ(Download(a.id).status, 429);
    EXPECT_EQ(r.Get(Target(r.sandbox().FileHostUrl(a.id))).status, 200) << "the file host is not the API";
}

TEST(SandboxExtraFiles, ExtraAttachmentsHaveExactlyTheSizesAsked)
{
    qbo::SandboxOptions o;
    o.size = qbo::CompanySize::Tiny;
    // The extra attachments come last in list, in the order their sizes are given.
    o.extraAttachmentSizes = {100, 1000, 5'000'017};
    Running r(o);
    const auto list = r.sandbox().Attachments();
    ASSERT_EQ(static_cast<long>(list.size()), r.sandbox().EntityCount("Attachable"));
    ASSERT_GE(list.size(), 3u);
    const std::vector<qbo::AttachmentInfo> extras(list.end() - 3, list.end());
    // A 100-byte extra becomes a CSV, while the 1000-byte and 5,000,017-byte extras become PDFs.
    EXPECT_EQ(extras[0].contentType, "text/csv") << "too small for a PDF";
    EXPECT_EQ(extras[1].contentType, "application/pdf");
    EXPECT_EQ(extras[2].contentType, "application/pdf");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(extras[i].hasFile);
        EXPECT_EQ(extras[i].size, o.extraAttachmentSizes[i]);
        const std::string bytes = r.sandbox().AttachmentBytes(extras[i].id);
        EXPECT_EQ(static_cast<long long>(bytes.size()), extras[i].size);
        EXPECT_EQ(Malformed(extras[i].contentType, bytes), "");
    }
    // The same prefix-stripping as Target, written out because this test has no fixture.
    const Answer big = r.Get(r.sandbox().FileHostUrl(extras[2].id).substr(r.sandbox().BaseUrl().size()));
    EXPECT_EQ(big.status, 200);
    // Content-Length must be the exact size asked for, not rounded.
    EXPECT_EQ(big.Header("Content-Length"), "5000017");
    EXPECT_TRUE(big.body == r.sandbox().AttachmentBytes(extras[2].id));
}
