/*
 * Checks URLEncode against a table: each UTF-8 input becomes a wxString, is encoded with '&' kept
 * or not, and must come back as the expected text. Letters and some punctuation stay as they are,
 * while digits, dots, spaces and other marks become %XX per byte, including each byte of a
 * multibyte character.
 */
#include <gtest/gtest.h>

#include "Common/EasyCurl.h"

namespace {

struct EncodeCase {
    const char* utf8;
    bool keepAmpersand;
    const char* expected;
};

TEST(URLEncode, EncodesByteForByte)
{
    const EncodeCase cases[] = {
        {"select * from Customer", true, "select%20%2A%20from%20Customer"},
        {"com.intuit.quickbooks.accounting", false, "com%2Eintuit%2Equickbooks%2Eaccounting"},
        {"a&b", true, "a&b"},
        {"a&b", false, "a%26b"},
        {"\xC3\xA9", false, "%C3%A9"}, // é, from its UTF-8 bytes
        {"2", false, "%32"},           // digits are encoded too
        {"AZaz[\\]^_`{|}~", false, "AZaz[\\]^_`{|}~"},
        {"@\x7F/:?=+", false, "%40%7F%2F%3A%3F%3D%2B"},
        {"https://127.0.0.1:8080/cb", false, "https%3A%2F%2F%31%32%37%2E%30%2E%30%2E%31%3A%38%30%38%30%2Fcb"},
        {"", true, ""},
    };
    for (const EncodeCase& c : cases) {
        // The message names the failing row, since one test runs every case.
        EXPECT_EQ(URLEncode(wxString::FromUTF8(c.utf8), c.keepAmpersand).ToStdString(), c.expected)
            << "input: " << c.utf8 << " keepAmpersand: " << c.keepAmpersand;
    }
}

} // namespace
