/*
 * Checks that a byte-order mark picks one of the four UTF-16 and UTF-32 encodings and that the
 * text behind it turns into UTF-8, with each bad or cut-short unit becoming one U+FFFD. Text
 * without such a mark must come back unchanged and be reported as None. Units builds the input
 * bytes from code values so each case shows the units it holds.
 */
#include <string>

#include <gtest/gtest.h>

#include "Common/WideText.h"

using namespace std::string_literals;

namespace {

// Code units written out in the given width and byte order.
std::string Units(std::initializer_list<unsigned long> units, size_t width, bool bigEndian)
{
    std::string bytes;
    for (unsigned long u : units)
        for (size_t i = 0; i < width; ++i) {
            // Big-endian writes the highest byte first: for width 2, i = 0 gives a shift of 8, so
            // 0xFEFF becomes FE FF; little-endian gives FF FE.
            const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes += static_cast<char>((u >> shift) & 0xFF);
        }
    return bytes;
}

// U+FFFD, the replacement character, in UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(WideTextTest, DecodesEveryWideEncodingByItsMark)
{
    struct Case {
        const char* name;
        std::string bytes;
        tk::WideEncoding encoding;
        std::string utf8;
    };
    // The last case shows the order of the checks: the bytes FF FE 00 00 78 00 match the UTF-32LE
    // mark first, and the two bytes left over are shorter than one four-byte unit, so all that
    // comes out is one replacement character.
    const Case cases[] = {
        {"UTF-16LE", Units({0xFEFF, 'a', 0xE9, 0x20AC, '\r', '\n'}, 2, false), tk::WideEncoding::Utf16LE,
         "a\xC3\xA9\xE2\x82\xAC\r\n"},
        {"UTF-16BE", Units({0xFEFF, 'a', 0xE9}, 2, true), tk::WideEncoding::Utf16BE, "a\xC3\xA9"},
        {"UTF-32LE", Units({0xFEFF, 'a', 0x1F600}, 4, false), tk::WideEncoding::Utf32LE, "a\xF0\x9F\x98\x80"},
        {"UTF-32BE", Units({0xFEFF, 'a', 0x1F600}, 4, true), tk::WideEncoding::Utf32BE, "a\xF0\x9F\x98\x80"},
        {"a surrogate pair is one character", Units({0xFEFF, 0xD83D, 0xDE00, 'z'}, 2, false),
         tk::WideEncoding::Utf16LE, "\xF0\x9F\x98\x80z"},
        {"a lone high surrogate", Units({0xFEFF, 0xD83D, 'z'}, 2, false), tk::WideEncoding::Utf16LE,
         kFFFD + "z"},
        {"a lone low surrogate", Units({0xFEFF, 0xDE00, 'z'}, 2, true), tk::WideEncoding::Utf16BE,
         kFFFD + "z"},
        {"a high surrogate at the very end", Units({0xFEFF, 'a', 0xD83D}, 2, false),
         tk::WideEncoding::Utf16LE, "a" + kFFFD},
        {"a value beyond U+10FFFF", Units({0xFEFF, 0x110000, 0xFFFFFFFF, 'k'}, 4, true),
         tk::WideEncoding::Utf32BE, kFFFD + kFFFD + "k"},
        {"a surrogate in UTF-32", Units({0xFEFF, 0xD800}, 4, false), tk::WideEncoding::Utf32LE, kFFFD},
        {"a unit cut short at the end", Units({0xFEFF, 'a'}, 4, false) + "b\0"s, tk::WideEncoding::Utf32LE,
         "a" + kFFFD},
        {"a NUL character is kept", Units({0xFEFF, 0, 'x'}, 2, true), tk::WideEncoding::Utf16BE, "\0x"s},
        // FF FE 00 00 reads as UTF-32LE, so UTF-16LE text cannot start with NUL.
        {"UTF-16LE text starting with NUL", Units({0xFEFF, 0, 'x'}, 2, false), tk::WideEncoding::Utf32LE,
         kFFFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tk::DetectWideEncoding(c.bytes), c.encoding);
        EXPECT_EQ(tk::WideToUtf8(c.bytes), c.utf8);
    }
}

TEST(WideTextTest, OtherTextIsLeftAsItIs)
{
    // None of these starts with a full mark: one lone FF or FE byte is too short, 00 00 FE lacks
    // the final FF of a UTF-32BE mark, and the UTF-8 mark is not a wide one.
    for (const std::string& bytes :
         {""s, "plain"s, "\xEF\xBB\xBFutf-8 with a mark"s, "\xFF"s, "\xFE"s, "\0\0\xFE"s, "\xFF\xFF\xFE"s}) {
        EXPECT_EQ(tk::DetectWideEncoding(bytes), tk::WideEncoding::None);
        EXPECT_EQ(tk::WideToUtf8(bytes), bytes);
    }
}

} // namespace
