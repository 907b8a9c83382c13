/*
 * Builds attachment files of an exact requested size as a list of parts, without holding the whole
 * file in memory. Literal parts carry headers and structure, while filler parts compute their
 * bytes on demand from a key and an offset. Each format hides its filler where the format allows
 * it: PDF comment lines, a PNG text chunk, JPEG comment segments, CSV rows, or an XML comment in
 * the XLSX sheet. Lengths and checksums are set to match, and checksums over filler are computed
 * by streaming the parts. FileStream holds either such parts or a shared byte string and hands out
 * the bytes in order through Read.
 */
#include "AttachmentFiles.h"

#include <cryptopp/adler32.h>
#include <cryptopp/crc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qbo::detail {
namespace {

using Part = FileStream::Part;

constexpr int kLine = 64; // filler lines, newline included

// This mixing step is deterministic, so every filler byte can be recomputed from its key and
// position alone.
std::uint64_t Mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// One filler line: letters and digits, a newline at the end; PDF comment lines start with '%'.
void FillerLine(const Part& p, long long line, char* out)
{
    static const char* alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each line's state comes from the key and the line number, so any line can be produced
    // without producing the lines before it. The shift steps then give one character each, and
    // state % 62 picks one of the 62 letters and digits.
    std::uint64_t state = Mix(p.key ^ (static_cast<std::uint64_t>(line) * 0x100000001B3ull));
    for (int i = 0; i < kLine - 1; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out[i] = alnum[state % 62];
    }
    if (p.kind == Part::Kind::PdfComment) {
        out[0] = '%';
    }
    out[kLine - 1] = '\n';
}

constexpr const char* kCsvHeader = "Date,Reference,Description,Amount\r\n";
constexpr int kCsvRow = 43;

// Row r of a CSV: "2024-03-15,R0000123,Soil        ,00123.45\r\n", always kCsvRow bytes.
void CsvRow(const Part& p, long long row, char* out)
{
    static constexpr std::array<const char*, 6> what = {"Soil",     "Pump",       "Trimming",
                                                        "Concrete", "Café crème", "Pest Control"};
    // A row's content depends only on the key and the row number.
    const std::uint64_t h = Mix(p.key ^ static_cast<std::uint64_t>(row));
    const char* desc = what[h % what.size()];
    char buf[128];
    // "Café crème" has two 2-byte characters: pad by bytes so that every row has the same length.
    const int width = 12;
    // Every field has a fixed width: 10 for the date, 1 comma, 8 for the reference, 1 comma, 12
    // for the description, 1 comma, 8 for the amount, and 2 for the line end, which makes 43. For
    // example, row 123 gives month 4, day 12 and reference R0000123.
    std::snprintf(buf, sizeof buf, "2024-%02d-%02d,R%07lld,%-*s,%05d.%02d\r\n",
                  static_cast<int>(row % 12 + 1), static_cast<int>(row % 28 + 1), row % 10000000, width, desc,
                  static_cast<int>((h >> 8) % 100000), static_cast<int>((h >> 32) % 100));
    // Only the 43 row bytes are copied, leaving out the terminating zero that snprintf adds.
    std::memcpy(out, buf, kCsvRow);
}

// Copies n bytes starting at offset within a single part. Both callers keep offset + n within the
// part's size.
void ReadPart(const Part& p, long long offset, char* out, std::size_t n)
{
    if (!p.literal.empty()) {
        std::memcpy(out, p.literal.data() + offset, n);
        return;
    }
    const long long width = p.kind == Part::Kind::CsvRows ? kCsvRow : kLine;
    char line[kLine > kCsvRow ? kLine : kCsvRow];
    while (n > 0) {
        const long long row = offset / width, col = offset % width;
        if (p.kind == Part::Kind::CsvRows) {
            CsvRow(p, row, line);
        } else {
            FillerLine(p, row, line);
        }
        const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(width - col));
        std::memcpy(out, line + col, take);
        out += take;
        offset += take;
        n -= take;
    }
}

// Sums the part sizes over [from, to), with `to` clamped to the end of the list.
long long TotalSize(const std::vector<Part>& parts, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    long long total = 0;
    for (std::size_t i = from; i < std::min(to, parts.size()); ++i) {
        total += parts[i].Size();
    }
    return total;
}

// Streams parts [from, to) through a checksum.
template <class Hash>
std::array<unsigned char, 4> Checksum(const std::vector<Part>& parts, std::size_t from, std::size_t to)
{
    Hash hash;
    // Reading in 64 KiB blocks lets filler of any size be hashed without building it whole.
    std::vector<char> buf(1 << 16);
    for (std::size_t i = from; i < to; ++i) {
        const long long size = parts[i].Size();
        for (long long at = 0; at < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<long long>(size - at, 1 << 16));
            ReadPart(parts[i], at, buf.data(), n);
            hash.Update(reinterpret_cast<const CryptoPP::byte*>(buf.data()), n);
            at += static_cast<long long>(n);
        }
    }
    std::array<unsigned char, 4> digest{};
    hash.Final(digest.data());
    return digest;
}

// CRC-32 as PNG and zip store it: Crypto++ gives the digest least significant byte first.
std::uint32_t Crc32(const std::vector<Part>& parts, std::size_t from, std::size_t to)
{
    const auto d = Checksum<CryptoPP::CRC32>(parts, from, to);
    return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
           static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
}

// These encoders keep only the low bytes of v. The big-endian ones serve the PNG and JPEG lengths,
// and the little-endian ones serve the zip fields.
std::string Be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string Be16(unsigned v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Le32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
std::string Le16(unsigned v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// A literal part is simply its own bytes.
Part Literal(std::string bytes)
{
    Part p;
    p.literal = std::move(bytes);
    return p;
}
// A filler part is n generated bytes whose content depends on the key and the kind.
Part Filler(long long n, std::uint64_t key, Part::Kind kind = Part::Kind::Text)
{
    Part p;
    p.filler = n;
    p.key = key;
    p.kind = kind;
    return p;
}

// ---- PDF ------------------------------------------------------------------------------------

// Text for a PDF string literal: only printable ASCII, without the characters that need escapes.
std::string PdfText(const std::string& label)
{
    // Each byte outside the allowed set becomes one '?', so a two-byte character gives two
    // question marks.
    std::string out;
    for (char c : label) {
        out += (c >= 0x20 && c < 0x7F && c != '(' && c != ')' && c != '\\') ? c : '?';
    }
    return out;
}

// A one-page PDF whose content stream holds the page's text, then `fillerBytes` of comment lines;
// `pad` spaces in the trailer let the total reach sizes the lengths' digits would skip.
std::vector<Part> Pdf(long long fillerBytes, std::uint64_t key, const std::string& label, int pad = 0)
{
    // The stream's /Length counts both the page text and the filler, because the filler lies
    // inside the stream.
    const std::string text = "BT /F1 18 Tf 72 720 Td (" + PdfText(label) + ") Tj ET\n";
    const std::string objects[] = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>\nendobj\n",
        "4 0 obj\n<< /Length " + std::to_string(static_cast<long long>(text.size()) + fillerBytes) +
            " >>\nstream\n" + text,
        "\nendstream\nendobj\n5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n",
    };
    std::string head = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    long long offsets[6] = {};
    std::string before;
    before = head;
    // Each object's offset is the number of bytes before it. Objects 1 to 4 all come before the
    // filler, so their offsets are known directly.
    for (int i = 0; i < 4; ++i) {
        offsets[i + 1] = static_cast<long long>(before.size());
        before += objects[i];
    }
    // Object 5 comes after the filler and the text that closes the stream, so its offset adds
    // both.
    const long long fontOffset = static_cast<long long>(before.size()) + fillerBytes +
                                 static_cast<long long>(std::strlen("\nendstream\nendobj\n"));
    offsets[5] = fontOffset;
    // The cross-reference table begins after the whole of objects[4], which holds both the end of
    // the stream and object 5.
    const long long xref =
        static_cast<long long>(before.size()) + fillerBytes + static_cast<long long>(objects[4].size());
    std::string after = objects[4] + "xref\n0 6\n0000000000 65535 f \n";
    for (int i = 1; i <= 5; ++i) {
        char entry[32];
        // Each entry is a ten-digit, zero-padded offset followed by fixed text, so every entry has
        // the same length whatever the offset.
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", offsets[i]);
        after += entry;
    }
    // The pad spaces sit inside the trailer dictionary, where they change only the file's size.
    after += "trailer\n<< /Size 6 /Root 1 0 R" + std::string(static_cast<std::size_t>(pad), ' ') +
             " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::vector<Part> parts{Literal(before)};
    // With no filler, the filler part is left out rather than added empty.
    if (fillerBytes > 0) {
        parts.push_back(Filler(fillerBytes, key, Part::Kind::PdfComment));
    }
    parts.push_back(Literal(after));
    return parts;
}

std::vector<Part> PdfOfSize(long long size, std::uint64_t key, const std::string& label)
{
    // The lengths written in the file grow by a digit now and then as the filler grows: start
    // from the filler that would fit without that growth, step back, and pad what is left.
    const long long most = size - TotalSize(Pdf(0, key, label));
    // As the filler grows, /Length and startxref gain digits, so the total at `most` can overshoot
    // or skip the exact size. Stepping the filler down by up to 24 and trying 0 to 3 pad spaces
    // looks for an exact match. If even an empty filler is too big, `most` is negative, the loop
    // does not run, and the call throws.
    for (long long filler = most; filler >= 0 && filler >= most - 24; --filler) {
        for (int pad = 0; pad < 4; ++pad) {
            if (TotalSize(Pdf(filler, key, label, pad)) == size) {
                return Pdf(filler, key, label, pad);
            }
        }
    }
    throw std::invalid_argument("no PDF of this size");
}

// ---- PNG ------------------------------------------------------------------------------------

std::vector<Part> PngChunk(const std::string& type, std::vector<Part> data)
{
    // A chunk is its data length, its type, the data, and a CRC over the type and data only. The
    // CRC is computed by streaming the parts, so filler data is never built whole.
    std::vector<Part> parts{Literal(Be32(static_cast<std::uint32_t>(TotalSize(data))) + type)};
    parts.insert(parts.end(), data.begin(), data.end());
    std::vector<Part> covered{Literal(type)};
    covered.insert(covered.end(), data.begin(), data.end());
    parts.push_back(Literal(Be32(Crc32(covered, 0, covered.size()))));
    return parts;
}

// A grey 16-pixel-wide picture of `rows` rows, stored uncompressed, and a tEXt chunk of `text`
// filler bytes (0: none).
std::vector<Part> Png(int rows, long long text, std::uint64_t key)
{
    const int width = 16;
    std::string raw;
    for (int y = 0; y < rows; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < width; ++x) {
            // Pixel values form a gradient shifted by the key, so pictures made with different
            // keys differ.
            raw += static_cast<char>((x * 16 + y * 8 + static_cast<int>(key % 64)) & 0xFF);
        }
    }
    CryptoPP::Adler32 adler;
    adler.Update(reinterpret_cast<const CryptoPP::byte*>(raw.data()), raw.size());
    std::string adlerDigest(4, '\0');
    adler.Final(reinterpret_cast<CryptoPP::byte*>(adlerDigest.data()));
    const unsigned len = static_cast<unsigned>(raw.size());
    // The pixels are stored uncompressed in a single block: fixed prefix bytes, then the length,
    // its ones' complement, the raw rows, and their Adler-32. Sixteen rows of 17 bytes make 272
    // bytes.
    const std::string zlib =
        std::string("\x78\x01\x01", 3) + Le16(len) + Le16(~len & 0xFFFF) + raw + adlerDigest;

    std::vector<Part> parts{Literal("\x89PNG\r\n\x1A\n")};
    const std::string ihdr =
        Be32(width) + Be32(static_cast<std::uint32_t>(rows)) + std::string("\x08\x00\x00\x00\x00", 5);
    for (auto& p : PngChunk("IHDR", {Literal(ihdr)})) {
        parts.push_back(std::move(p));
    }
    if (text > 0) {
        // The text chunk holds 8 bytes of keyword and separator before the filler. Together with
        // the 12 bytes of chunk framing, that gives kPngTextOverhead.
        for (auto& p : PngChunk("tEXt", {Literal(std::string("Comment\0", 8)), Filler(text, key)})) {
            parts.push_back(std::move(p));
        }
    }
    for (auto& p : PngChunk("IDAT", {Literal(zlib)})) {
        parts.push_back(std::move(p));
    }
    for (auto& p : PngChunk("IEND", {})) {
        parts.push_back(std::move(p));
    }
    return parts;
}

// kPngRowBytes is one filter byte plus 16 pixels.
constexpr int kPngRows = 16, kPngRowBytes = 17, kPngTextOverhead = 12 + 8;

long long PngSize(int rows)
{
    // The total is the 8-byte signature, the 25-byte IHDR chunk, 12 bytes of IDAT framing, the 7
    // bytes written before the rows, the rows, the 4-byte checksum, and the 12-byte IEND chunk.
    // For 16 rows that is 8 + 25 + 12 + 283 + 12 = 340.
    return 8 + 25 + 12 + (2 + 5 + static_cast<long long>(rows) * kPngRowBytes + 4) + 12;
}

std::vector<Part> PngOfSize(long long size, std::uint64_t key)
{
    // The text chunk takes up the rest; when the rest is too small for one, the picture loses rows.
    for (int rows = kPngRows; rows >= 1; --rows) {
        const long long rest = size - PngSize(rows);
        if (rest == 0) {
            return Png(rows, 0, key);
        }
        if (rest > kPngTextOverhead) {
            return Png(rows, rest - kPngTextOverhead, key);
        }
    }
    throw std::invalid_argument("no PNG of this size");
}

// ---- JPEG -----------------------------------------------------------------------------------

// An 8x8 grey baseline JPEG: one block whose DC difference and AC run are both the single
// one-bit Huffman code "0".
std::string JpegHead()
{
    std::string j("\xFF\xD8", 2);
    j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    return j;
}
std::string JpegTail()
{
    std::string j("\xFF\xDB\x00\x43\x00", 5);
    j += std::string(64, '\x01');
    j += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
    for (const char tableClass : {'\x00', '\x10'}) {
        j += std::string("\xFF\xC4\x00\x14", 4);
        j += tableClass;
        j += '\x01';
        j += std::string(15, '\0');
        j += '\0';
    }
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    j += '\x3F'; // "00" then padding ones
    j += std::string("\xFF\xD9", 2);
    return j;
}

std::vector<Part> JpegOfSize(long long size, std::uint64_t key)
{
    const std::string head = JpegHead(), tail = JpegTail();
    // pad is what the comment segments must fill. A segment needs 4 bytes for its marker and
    // length, so a pad of 1 to 3 cannot be filled.
    long long pad = size - static_cast<long long>(head.size() + tail.size());
    if (pad < 0 || (pad > 0 && pad < 4)) {
        throw std::invalid_argument("no JPEG of this size");
    }
    std::vector<Part> parts{Literal(head)};
    // Comment segments of at most 65 533 data bytes; none may be left with less than its header.
    for (std::uint64_t n = 0; pad > 0; ++n) {
        // A segment takes at most 65537 bytes, or 4 fewer if the full amount would leave 1 to 3
        // bytes behind. For example, pad 65539 first takes 65533 and leaves 6. Each segment's
        // filler uses key + n, so the segments differ.
        long long segment = std::min<long long>(pad, 4 + 65533);
        if (pad - segment > 0 && pad - segment < 4) {
            segment -= 4;
        }
        // The stored length counts itself and the data but not the two marker bytes, hence segment
        // - 2.
        parts.push_back(Literal(std::string("\xFF\xFE", 2) + Be16(static_cast<unsigned>(segment - 2))));
        if (segment > 4) {
            parts.push_back(Filler(segment - 4, key + n));
        }
        pad -= segment;
    }
    parts.push_back(Literal(tail));
    return parts;
}

// ---- CSV ------------------------------------------------------------------------------------

std::vector<Part> CsvOfSize(long long size, std::uint64_t key)
{
    const std::string header = kCsvHeader;
    // A size no larger than the header gets a cut header, or no parts at all for zero or less.
    // Beyond that, the rest is rows, and ReadPart cuts the last row at the exact size.
    if (size <= static_cast<long long>(header.size())) {
        return size > 0 ? std::vector<Part>{Literal(header.substr(0, static_cast<std::size_t>(size)))}
                        : std::vector<Part>{};
    }
    return {Literal(header), Filler(size - static_cast<long long>(header.size()), key, Part::Kind::CsvRows)};
}

// ---- XLSX -----------------------------------------------------------------------------------

constexpr const char* kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
// The tail closes the comment that SheetStart opens, so the filler lies inside an XML comment.
// Text filler holds only letters, digits and newlines, so it cannot close the comment early.
constexpr const char* kSheetTail = "--></worksheet>";

// Only &, < and > are escaped, which is enough for element text.
std::string XmlText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return out;
}

// These are the four fixed package parts, each stored exactly as written here.
std::vector<std::pair<std::string, std::string>> XlsxFixedParts()
{
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    return {
        {"[Content_Types].xml",
         xml + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" "
               "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/xl/workbook.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
               "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></"
               "Types>"},
        {"_rels/.rels", xml + "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" +
                            rels + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         xml +
             "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"" +
             rels + "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", xml + "<Relationships xmlns=\"" + pkg +
                                           "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                                           "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
    };
}

// The sheet puts the label in A1 and a number taken from the key in B1, then opens an XML comment
// that the filler fills.
std::string SheetStart(const std::string& label, std::uint64_t key)
{
    return kSheetHead + std::string("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>") + XmlText(label) +
           "</t></is></c><c r=\"B1\"><v>" + std::to_string(key % 100000) +
           ".25</v></c></row></sheetData><!--";
}

constexpr const char* kSheetName = "xl/worksheets/sheet1.xml";
constexpr unsigned kDosTime = 0x6000, kDosDate = 0x5A21; // 2025-01-01 12:00

// Entries are stored without compression, so the compressed and uncompressed sizes are written as
// the same value.
std::string LocalHeader(const std::string& name, std::uint32_t crc, std::uint32_t size)
{
    return Le32(0x04034b50) + Le16(10) + Le16(0) + Le16(0) + Le16(kDosTime) + Le16(kDosDate) + Le32(crc) +
           Le32(size) + Le32(size) + Le16(static_cast<unsigned>(name.size())) + Le16(0) + name;
}
std::string CentralEntry(const std::string& name, std::uint32_t crc, std::uint32_t size, std::uint32_t offset)
{
    return Le32(0x02014b50) + Le16(20) + Le16(10) + Le16(0) + Le16(0) + Le16(kDosTime) + Le16(kDosDate) +
           Le32(crc) + Le32(size) + Le32(size) + Le16(static_cast<unsigned>(name.size())) + Le16(0) +
           Le16(0) + Le16(0) + Le16(0) + Le32(0) + Le32(offset) + name;
}

// Counts every byte except the filler. That is 22 for the end record, plus for each entry a
// 30-byte local header and a 46-byte central entry, each holding the name once, plus the entry's
// data. The sheet adds its start and tail.
long long XlsxOverhead(const std::string& label, std::uint64_t key)
{
    long long total = 22;
    for (const auto& [name, data] : XlsxFixedParts()) {
        total += 30 + 46 + 2 * static_cast<long long>(name.size()) + static_cast<long long>(data.size());
    }
    total += 30 + 46 + 2 * static_cast<long long>(std::strlen(kSheetName));
    return total + static_cast<long long>(SheetStart(label, key).size() + std::strlen(kSheetTail));
}

std::vector<Part> XlsxOfSize(long long size, std::uint64_t key, const std::string& label)
{
    const long long filler = size - XlsxOverhead(label, key);
    // Sizes and offsets are written as 32-bit fields, so any file that does not fit is refused. A
    // size below the overhead is refused too.
    if (filler < 0 || size > 0xFFFFFFFFll) {
        throw std::invalid_argument("no XLSX of this size");
    }
    std::vector<Part> parts;
    std::string central;
    long long offset = 0;
    for (const auto& [name, data] : XlsxFixedParts()) {
        const std::vector<Part> body{Literal(data)};
        // Each fixed part is a small literal, so it is hashed as a one-part list.
        const std::uint32_t crc = Crc32(body, 0, 1);
        const auto n = static_cast<std::uint32_t>(data.size());
        central += CentralEntry(name, crc, n, static_cast<std::uint32_t>(offset));
        parts.push_back(Literal(LocalHeader(name, crc, n) + data));
        // offset tracks where the next local header begins, which the central entries need.
        offset += parts.back().Size();
    }
    std::vector<Part> sheet{Literal(SheetStart(label, key))};
    if (filler > 0) {
        sheet.push_back(Filler(filler, key));
    }
    sheet.push_back(Literal(kSheetTail));
    const std::uint32_t crc = Crc32(sheet, 0, sheet.size());
    const auto n = static_cast<std::uint32_t>(TotalSize(sheet));
    central += CentralEntry(kSheetName, crc, n, static_cast<std::uint32_t>(offset));
    parts.push_back(Literal(LocalHeader(kSheetName, crc, n)));
    // The sheet's header and its parts are pushed separately, so offset adds both the header and
    // n. It then marks where the central directory begins.
    offset += parts.back().Size() + n;
    parts.insert(parts.end(), sheet.begin(), sheet.end());
    const unsigned entries = static_cast<unsigned>(XlsxFixedParts().size() + 1);
    // The end record gives the entry count twice, followed by the central directory's size and its
    // offset.
    parts.push_back(Literal(central + Le32(0x06054b50) + Le16(0) + Le16(0) + Le16(entries) + Le16(entries) +
                            Le32(static_cast<std::uint32_t>(central.size())) +
                            Le32(static_cast<std::uint32_t>(offset)) + Le16(0)));
    return parts;
}

} // namespace

const char* ContentTypeOf(FileType type)
{
    switch (type) {
    case FileType::Pdf:
        return "application/pdf";
    case FileType::Jpeg:
        return "image/jpeg";
    case FileType::Png:
        return "image/png";
    case FileType::Csv:
        return "text/csv";
    case FileType::Xlsx:
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    }
    // This is reached only for a value outside the listed enumerators.
    return "application/octet-stream";
}

long long MinimumFileSize(FileType type)
{
    switch (type) {
    case FileType::Pdf:
        // The PDF and XLSX overheads depend on the label and the key, so they are measured with
        // this label and key, and a longer label needs more bytes.
        return TotalSize(Pdf(0, 0, "Tallykeep sandbox attachment 99999999999"));
    case FileType::Jpeg:
        // The JPEG minimum is the head and tail plus one empty 4-byte comment segment.
        return static_cast<long long>(JpegHead().size() + JpegTail().size()) + 4;
    case FileType::Png:
        // The PNG minimum is the picture with all 16 rows and no text chunk.
        return PngSize(kPngRows);
    case FileType::Csv:
        return 0;
    case FileType::Xlsx:
        return XlsxOverhead("Tallykeep sandbox attachment 99999999999", 99999);
    }
    return 0;
}

// The builders throw std::invalid_argument for sizes they cannot make, and the exception leaves
// this constructor.
FileStream::FileStream(FileType type, long long size, std::uint64_t key, const std::string& label)
{
    switch (type) {
    case FileType::Pdf:
        m_parts = PdfOfSize(size, key, label);
        break;
    case FileType::Jpeg:
        m_parts = JpegOfSize(size, key);
        break;
    case FileType::Png:
        m_parts = PngOfSize(size, key);
        break;
    case FileType::Csv:
        m_parts = CsvOfSize(size, key);
        break;
    case FileType::Xlsx:
        m_parts = XlsxOfSize(size, key, label);
        break;
    }
    // m_size is taken from the parts built, which for a non-negative size that a builder accepts
    // equals the requested size.
    m_size = TotalSize(m_parts);
}

// A null pointer gives an empty stream of size 0, and Read then returns 0 through the parts path.
FileStream::FileStream(std::shared_ptr<const std::string> bytes)
    : m_bytes(std::move(bytes)), m_size(m_bytes ? static_cast<long long>(m_bytes->size()) : 0)
{
}

std::size_t FileStream::Read(char* out, std::size_t n)
{
    // In bytes mode, Read copies from the current position, returns less than n near the end, and
    // returns 0 once it is reached.
    if (m_bytes) {
        const std::size_t at = static_cast<std::size_t>(m_position);
        const std::size_t take = std::min(n, m_bytes->size() - at);
        std::copy_n(m_bytes->data() + at, take, out);
        m_position += static_cast<long long>(take);
        return take;
    }
    std::size_t done = 0;
    // In parts mode, m_part and m_within hold the current place, so each call continues where the
    // last one stopped. Parts that are used up or empty are stepped over.
    while (done < n && m_part < m_parts.size()) {
        const Part& p = m_parts[m_part];
        const long long left = p.Size() - m_within;
        if (left <= 0) {
            ++m_part;
            m_within = 0;
            continue;
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(n - done)));
        ReadPart(p, m_within, out + done, take);
        done += take;
        m_within += static_cast<long long>(take);
    }
    // m_position counts the bytes handed out so far in either mode.
    m_position += static_cast<long long>(done);
    return done;
}

} // namespace qbo::detail
