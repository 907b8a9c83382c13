/*
 * Checks the exact text that AppendStyledJSON produces from nlohmann ordered_json documents. Each
 * nesting level is indented three spaces, " : " separates a key from its value, and every line
 * ends in CRLF, the last one included. An empty container is opened and closed on two lines.
 * String escapes and number forms are checked too, and the styled text must parse back to the same
 * document.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backup/JSONStyledWriter.h"

using ojson = nlohmann::ordered_json;

namespace {
// ojson::parse throws on bad JSON, which fails the test rather than returning text.
std::string Styled(const std::string& json)
{
    std::string out;
    // AppendStyledJSON appends, so the output starts empty.
    tk::AppendStyledJSON(ojson::parse(json), out);
    return out;
}
} // namespace

TEST(JSONStyledWriter, ObjectWithNumberAndArrayGivesSevenLines)
{
    EXPECT_EQ(Styled(R"({"a":1.25,"b":[true,null]})"), "{\r\n"
                                                       "   \"a\" : 1.25,\r\n"
                                                       "   \"b\" : [\r\n"
                                                       "      true,\r\n"
                                                       "      null\r\n"
                                                       "   ]\r\n"
                                                       "}\r\n");
}

TEST(JSONStyledWriter, NestingEscapesAndNumbers)
{
    struct Case {
        const char* json;
        const char* styled;
    };
    const Case cases[] = {
        {R"({"o":{"k":[{"x":1},[]],"e":{}}})", "{\r\n"
                                               "   \"o\" : {\r\n"
                                               "      \"k\" : [\r\n"
                                               "         {\r\n"
                                               "            \"x\" : 1\r\n"
                                               "         },\r\n"
                                               "         [\r\n"
                                               "         ]\r\n"
                                               "      ],\r\n"
                                               "      \"e\" : {\r\n"
                                               "      }\r\n"
                                               "   }\r\n"
                                               "}\r\n"},
        {R"("q\"b\\s/\b\f\n\r\t\u0001\u001f é")",
         "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001F \xC3\xA9\"\r\n"},
        {"[3.14159265358979, 1e300, -0.5, 7, -7, 18446744073709551615, 100.0]",
         "[\r\n   3.141592654,\r\n   1e+300,\r\n   -0.5,\r\n   7,\r\n   -7,\r\n   18446744073709551615,\r\n  "
         " 100\r\n]\r\n"},
        {R"({"a\nb":false})", "{\r\n   \"a\\nb\" : false\r\n}\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Styled(c.json), c.styled) << c.json;
}

TEST(JSONStyledWriter, ReparsesToTheSameDocument)
{
    const char* json =
        R"({"QueryResponse":{"Invoice":[{"Id":"1","Line":[{"Amount":10.5,"Desc":"a \"b\"\n"}],)"
        R"("MetaData":{"CreateTime":"2020-01-01T00:00:00-08:00"},"Flag":true,"Note":null}],)"
        R"("startPosition":1,"maxResults":1},"time":"2020-10-05T14:30:05.123-07:00"})";
    // The documents are compared rather than the text, because the layout is already pinned by the
    // tests above.
    EXPECT_EQ(ojson::parse(Styled(json)), ojson::parse(json));
}
