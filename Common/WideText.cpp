/*
 * Turns text marked as UTF-16 or UTF-32 into UTF-8. DetectWideEncoding chooses the encoding from
 * the byte-order mark. WideToUtf8 reads fixed-width units through Unit and joins UTF-16 surrogate
 * pairs. AppendCodePoint then writes each code point, replacing anything that cannot be encoded
 * with U+FFFD.
 */
#include "Common/WideText.h"

namespace tk {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// Builds one unit from `width` bytes, most significant byte first. In little-endian order it reads
// from the highest address down, so bytes 41 00 give 0x0041. The caller must ensure pos + width <=
// bytes.size().
std::uint32_t Unit(const std::string& bytes, size_t pos, size_t width, bool bigEndian)
{
    std::uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        const auto b = static_cast<unsigned char>(bytes[pos + (bigEndian ? i : width - 1 - i)]);
        value = (value << 8) | b;
    }
    return value;
}

} // namespace

void AppendCodePoint(std::string& out, std::uint32_t c)
{
    // Surrogates and values above U+10FFFF are not valid code points, so they are replaced before
    // the length branches below.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

WideEncoding DetectWideEncoding(const std::string& bytes)
{
    const auto startsWith = [&bytes](const char* mark, size_t len) {
        return bytes.size() >= len && bytes.compare(0, len, mark, len) == 0;
    };
    // The four-byte marks are tested first because the UTF-32LE mark starts with the UTF-16LE
    // mark. In the other order, a UTF-32LE file would be read as UTF-16LE.
    if (startsWith("\xFF\xFE\0\0", 4))
        return WideEncoding::Utf32LE;
    if (startsWith("\0\0\xFE\xFF", 4))
        return WideEncoding::Utf32BE;
    if (startsWith("\xFF\xFE", 2))
        return WideEncoding::Utf16LE;
    if (startsWith("\xFE\xFF", 2))
        return WideEncoding::Utf16BE;
    return WideEncoding::None;
}

std::string WideToUtf8(const std::string& bytes)
{
    const WideEncoding encoding = DetectWideEncoding(bytes);
    if (encoding == WideEncoding::None)
        return bytes;
    const bool bigEndian = encoding == WideEncoding::Utf16BE || encoding == WideEncoding::Utf32BE;
    const size_t width = (encoding == WideEncoding::Utf32LE || encoding == WideEncoding::Utf32BE) ? 4 : 2;

    std::string out;
    out.reserve(bytes.size());
    // The mark is exactly one unit wide.
    size_t pos = width; // past the byte-order mark
    while (pos + width <= bytes.size()) {
        std::uint32_t c = Unit(bytes, pos, width, bigEndian);
        pos += width;
        // Only UTF-16 pairs surrogates. For example, D83D followed by DE00 gives 0x10000 +
        // (0x3D<<10) + 0x200 = U+1F600. Without a low surrogate after it, the next unit is not
        // consumed, and the lone value becomes U+FFFD in AppendCodePoint.
        if (width == 2 && c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate counts only when a low one follows.
            if (pos + 2 <= bytes.size()) {
                const std::uint32_t low = Unit(bytes, pos, 2, bigEndian);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    pos += 2;
                }
            }
        }
        AppendCodePoint(out, c);
    }
    // One to three leftover bytes are too short for a unit and give a single U+FFFD.
    if (pos < bytes.size())
        AppendCodePoint(out, kReplacement); // a unit cut short at the end of the file
    return out;
}

} // namespace tk
