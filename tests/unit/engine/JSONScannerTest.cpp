// The fast JSON scanner against nlohmann's strict parser: the same events for every text the
// scanner takes, and never a text the parser refuses.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Common/JSONScanner.h"
#include "support/JSONEventRecorder.h"

namespace {

using ojson = nlohmann::ordered_json;

using Recorder = tk::test::JSONEventRecorder;

// nlohmann's events for `text` as the JSON saver parses it (strict, comments ignored); false if it
// refuses the text.
bool ParseWithNlohmann(const std::string& text, std::string& events)
{
    // The recorder turns the parser's callbacks into one string, so comparing two runs is a string
    // comparison.
    Recorder r;
    // In nlohmann's sax_parse the fourth argument (strict) requires the whole input to be
    // consumed, which refuses texts such as "{} {}", and the fifth (ignore_comments) lets comments
    // through; this is why comment cases count as ByParserOnly and not ByNeither.
    const bool ok = ojson::sax_parse(text, &r, nlohmann::detail::input_format_t::json, true, true);
    // Events are copied even when parsing fails, but callers compare them only after the scanner
    // has taken the text.
    events = r.events;
    return ok;
}

// The verdict a case expects: the scanner takes it, only the parser takes it, or both refuse it.
enum class Taken { ByScanner, ByParserOnly, ByNeither };

void ExpectSameEvents(const std::string& what, const std::string& text, Taken expected)
{
    // Every case runs inside one test, so the trace labels each failure with the case's name.
    SCOPED_TRACE(what);
    std::string reference;
    const bool parsed = ParseWithNlohmann(text, reference);
    Recorder r;
    // A false result means the scanner did not take the text, whether because the text is bad or
    // because the text is left to the parser.
    const bool scanned = tk::ScanPlainJSON(text, r);
    // This rule holds whatever the case expects: any text the scanner takes must also parse, with
    // the same events. ASSERT stops the comparison from running against the events of a refused
    // parse.
    if (scanned) {
        ASSERT_TRUE(parsed) << "the scanner took a text the parser refuses";
        EXPECT_EQ(r.events, reference);
    }
    switch (expected) {
    // Nothing is checked about `parsed` here, because the block above already requires it.
    case Taken::ByScanner:
        EXPECT_TRUE(scanned);
        break;
    case Taken::ByParserOnly:
        EXPECT_FALSE(scanned);
        EXPECT_TRUE(parsed);
        break;
    case Taken::ByNeither:
        EXPECT_FALSE(scanned);
        EXPECT_FALSE(parsed);
        break;
    }
}

TEST(JSONScannerTest, TextsGiveTheParsersEvents)
{
    struct Case {
        const char* what;
        std::string text;
        Taken taken;
    };
    // The cases fall into three groups. In the first, every text is taken by the scanner. In the
    // second, some texts are left to the parser, such as integers one past the signed or unsigned
    // 64-bit edges. The last group is refused by both.
    const std::vector<Case> cases = {
        {"a query page",
         "{\"QueryResponse\":{\"Customer\":[{\"Id\":\"1\",\"Balance\":1234.123456789123,\"Active\":true,"
         "\"Parent\":null,\"Tags\":[],\"Addr\":{}}],\"startPosition\":1,\"maxResults\":25},\r\n\"time\":"
         "\"T\"}",
         Taken::ByScanner},
        {"white space everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n", Taken::ByScanner},
        {"scalars at the top", "\"x\"", Taken::ByScanner},
        {"a number at the top", "  -0 ", Taken::ByScanner},
        {"escapes", R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20AC\ud83d\ude00", "\u0000"])", Taken::ByScanner},
        {"UTF-8 text", "[\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\"]", Taken::ByScanner},
        {"integers at the edges", "[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]",
         Taken::ByScanner},
        {"floats", "[0.5,-0.0,1e3,1E+3,2.5e-3,1.7976931348623157e308,123456789012.345678]", Taken::ByScanner},
        {"empty containers", "[[],{},[{}],{\"a\":[]}]", Taken::ByScanner},
        {"duplicate keys", "{\"a\":1,\"a\":2}", Taken::ByScanner},
        {"0x7F in a string", "[\"\x7F\"]", Taken::ByScanner},
        // Left to the parser.
        {"a byte-order mark", "\xEF\xBB\xBF{\"a\":1}", Taken::ByParserOnly},
        {"a comment", "{\"a\":1 /* c */}", Taken::ByParserOnly},
        {"a line comment", "// c\n[1]", Taken::ByParserOnly},
        {"an integer beyond 64 bits", "[18446744073709551616]", Taken::ByParserOnly},
        {"a negative integer beyond 64 bits", "[-9223372036854775809]", Taken::ByParserOnly},
        {"a tiny float", "[1e-400]", Taken::ByParserOnly},
        // Refused by both.
        {"empty", "", Taken::ByNeither},
        {"trailing comma", "[1,]", Taken::ByNeither},
        {"two values", "{} {}", Taken::ByNeither},
        {"leading zero", "[01]", Taken::ByNeither},
        {"bare dot", "[1.]", Taken::ByNeither},
        {"plus sign", "[+1]", Taken::ByNeither},
        {"a control character", "[\"a\x01\"]", Taken::ByNeither},
        {"a lone high surrogate", R"(["\ud83d"])", Taken::ByNeither},
        {"a lone low surrogate", R"(["\ude00"])", Taken::ByNeither},
        {"a bad escape", R"(["\x"])", Taken::ByNeither},
        {"broken UTF-8", "[\"\xC3(\"]", Taken::ByNeither},
        {"an overlong form", "[\"\xC0\xAF\"]", Taken::ByNeither},
        {"an encoded surrogate", "[\"\xED\xA0\x80\"]", Taken::ByNeither},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", Taken::ByNeither},
        {"a float out of range", "[1e400]", Taken::ByNeither},
        {"a single quote", "['a']", Taken::ByNeither},
        {"unclosed", "{\"a\":[1,2}", Taken::ByNeither},
        {"a key without a value", "{\"a\"}", Taken::ByNeither},
        {"True", "[True]", Taken::ByNeither},
    };
    for (const Case& c : cases)
        ExpectSameEvents(c.what, c.text, c.taken);
}

TEST(JSONScannerTest, AHandlerThatStopsEndsTheScan)
{
    // Returning false from start_array stops the scan. Because the override replaces the
    // recorder's own start_array, no event is recorded for the array.
    struct StopAtArrays : Recorder {
        bool start_array(std::size_t) { return false; }
    } handler;
    EXPECT_FALSE(tk::ScanPlainJSON(std::string("{\"a\":1,\"b\":[2]}"), handler));
    // The recorded events stop just before the array: the brace, key a, its unsigned value, and
    // then key b.
    EXPECT_EQ(handler.events, "{\nkey 1:a\nunsigned 1\nkey 1:b\n");
}

// Random damage to a text: the scanner takes a damaged text only when the parser does, with the
// same events.
TEST(JSONScannerTest, DamagedTextsAreNeverTakenWhenTheParserRefusesThem)
{
    // The seed mixes escapes, non-ASCII bytes, an exponent, all three literals and nested
    // containers, so edits can hit every part of the grammar.
    const std::string seed =
        "{\"QueryResponse\":{\"Item\":[{\"Name\":\"A \\\"q\\\" \\u00e9 \xC3\xA9\",\"Qty\":-12.5e1,"
        "\"On\":true,\"N\":null,\"L\":[1,2,{}]}],\"maxResults\":1},\"time\":\"T\"}";
    // These are the structural, escape, digit and literal characters, plus a few bytes outside
    // ASCII, so that a damaged text often stays close to valid JSON.
    const std::string alphabet = "{}[]:,\"\\u0123456789eE+-.tfnl \n\xC3\xA9\x80";
    // The fixed seed makes each run try the same 10000 texts, so a failure can be repeated.
    std::mt19937 random(11);
    int taken = 0, refused = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // `at` is always below the size, and the text never empties: the seed is long and each
            // round erases at most three bytes.
            const size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                text.erase(at, 1);
                break;
            }
        }
        std::string reference;
        const bool parsed = ParseWithNlohmann(text, reference);
        Recorder r;
        // The first counterexample ends the test, and its text is printed.
        if (tk::ScanPlainJSON(text, r)) {
            ASSERT_TRUE(parsed) << text;
            ASSERT_EQ(r.events, reference) << text;
        }
        (parsed ? taken : refused) += 1;
    }
    // Both bounds show that the random damage really produces texts on both sides of the parser's
    // verdict.
    EXPECT_GT(taken, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
