/*
 * Tests the CSV and trimming helpers in gsFileCommon, and the three file-error messages. Most
 * tests are tables of cases run through one loop, and results are compared as UTF-8 strings.
 * NextCSVField reads the first field of its argument and also shortens that argument in place, so
 * each case checks both the field it returned and the text left behind. One test quotes a field
 * with QuoteCSVField and reads it back with NextCSVField, which checks that the two functions undo
 * each other. The messages test reads the error log through LogCapture, which records errors in
 * the order they were logged.
 */
#include <gtest/gtest.h>

#include "Common/gwxFileCommon.h"
#include "LogCapture.h"

using gsFileCommon::NextCSVField;
using gsFileCommon::QuoteCSVField;
using gsFileCommon::SplitCSVLines;

// NextCSVField removes the field and one separator, so "a,b,c" gives "a" and leaves "b,c". An
// unterminated quote takes all the remaining text, separators included, and leaves nothing.
TEST(NextCSVField, TakesOneFieldOffTheFront)
{
    struct Case {
        const char* text;
        char separator;
        const char* field;
        const char* rest;
    };
    const Case cases[] = {
        {"abc", ',', "abc", ""},
        {",x", ',', "", "x"},
        {"a,b,c", ',', "a", "b,c"},
        {"\"a,b\",c", ',', "a,b", "c"},                   // separator inside quotes
        {"\"say \"\"hi\"\"\",x", ',', "say \"hi\"", "x"}, // doubled quote inside quotes
        {"\"\",x", ',', "", "x"},                         // two quotes: empty field
        {"\"\"\"\"", ',', "\"", ""},                      // four quotes: one quote
        {"ab\"c,d\"e,f", ',', "abc,de", "f"},             // a quote mid-field switches quoting on
        {"", ',', "", ""},
        {"a\tb", '\t', "a", "b"},
        {"x,", ',', "x", ""},
        {"\"unterminated,rest", ',', "unterminated,rest", ""},
    };
    for (const auto& c : cases) {
        // The text must be a mutable copy because NextCSVField changes it.
        wxString text = wxString::FromUTF8(c.text);
        const wxString field = NextCSVField(text, c.separator);
        EXPECT_EQ(field.utf8_string(), c.field) << "text: " << c.text;
        EXPECT_EQ(text.utf8_string(), c.rest) << "text: " << c.text;
    }
}

// With escape on, CRLF and a lone LF both become the two characters backslash and n. With escape
// off, CRLF becomes LF. Inner quotes are doubled, and every case, the empty one included, expects
// the result to be wrapped in quotes.
TEST(QuoteCSVField, QuotesAndEscapes)
{
    struct Case {
        const char* text;
        bool escape;
        const char* quoted;
    };
    const Case cases[] = {
        {"", true, "\"\""},
        {"", false, "\"\""},
        {"plain", true, "\"plain\""},
        {"a\r\nb", true, "\"a\\nb\""},
        {"a\r\nb", false, "\"a\nb\""},
        {"a\nb", true, "\"a\\nb\""},
        {"a\rb", true, "\"a\rb\""}, // a lone CR is not translated
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
        {"x,y", false, "\"x,y\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteCSVField(c.text, c.escape).utf8_string(), c.quoted) << "text: " << c.text;
}

// The ",next" suffix makes the reader stop at the closing quote and consume exactly one separator,
// so only "next" may remain. A CRLF read back shows the translation QuoteCSVField applied.
TEST(QuoteCSVField, NextCSVFieldReadsBackWhatWasQuoted)
{
    struct Case {
        const char* text;
        bool escape;
        const char* readBack;
    };
    const Case cases[] = {
        {"", false, ""},
        {"a,b", false, "a,b"},
        {"\"quoted\", \"\"twice\"\"", false, "\"quoted\", \"\"twice\"\""},
        {"line\r\nbreak", false, "line\nbreak"},
        {"line\r\nbreak", true, "line\\nbreak"},
        {"Zo\xC3\xAB \xE2\x82\xAC", true, "Zo\xC3\xAB \xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        wxString line = QuoteCSVField(wxString::FromUTF8(c.text), c.escape) + ",next";
        EXPECT_EQ(NextCSVField(line, ',').utf8_string(), c.readBack) << "text: " << c.text;
        EXPECT_EQ(line, "next");
    }
}

// A trailing newline adds no empty last line, so "a\nb\n" gives two lines. A lone "\n" still gives
// one empty line, and empty text gives none. A newline inside quotes stays in its line, and
// doubled quotes are undone.
TEST(SplitCSVLines, SplitsAtLineBreaksOutsideQuotes)
{
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
        {"\n", {""}},
        {"\"two\nlines\"\nnext", {"two\nlines", "next"}},
        {"\"q\"\"uote\"", {"q\"uote"}},
    };
    for (const auto& c : cases) {
        const wxArrayString lines = SplitCSVLines(c.text);
        std::vector<std::string> got;
        for (const auto& l : lines)
            got.push_back(l.utf8_string());
        EXPECT_EQ(got, c.lines) << "text: " << c.text;
    }
}

// Each case trims the same text twice, once at each end. An empty set changes nothing, and text
// made only of set characters becomes empty.
TEST(TrimChars, RemovesCharactersOfTheSetAtOneEnd)
{
    struct Case {
        const char* text;
        const char* set;
        const char* leading;
        const char* trailing;
    };
    const Case cases[] = {
        {" \tcode\n ", " \t\n", "code\n ", " \tcode"},
        {"1.9, \r\n", " ,\t\r\n", "1.9, \r\n", "1.9"},
        {"abc", "", "abc", "abc"},
        {"", " ", "", ""},
        {"   ", " ", "", ""},
        {"xAx", "x", "Ax", "xA"},
        {"Xax", "x", "Xax", "Xa"}, // case-sensitive
    };
    for (const auto& c : cases) {
        wxString leading = c.text;
        wxString trailing = c.text;
        gsFileCommon::TrimLeadingChars(leading, c.set);
        gsFileCommon::TrimTrailingChars(trailing, c.set);
        EXPECT_EQ(leading.utf8_string(), c.leading) << "text: [" << c.text << "]";
        EXPECT_EQ(trailing.utf8_string(), c.trailing) << "text: [" << c.text << "]";
    }
}

TEST(FileMessages, ShowTheirTextsThroughTheErrorLog)
{
    tk::test::LogCapture log;
    gsFileCommon::OpenFailedMessage("/x/a.txt");
    gsFileCommon::FileNotFoundMessage("/x/b.txt");
    gsFileCommon::FileWriteErrorMessage("/x/c.txt");
    // The expected texts are exact; the write error has a different wording from the other two.
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"Error - Failed to open file:\n/x/a.txt",
                                                      "Error - File not found:\n/x/b.txt",
                                                      "Error Writing to File:\n/x/c.txt"}));
}
