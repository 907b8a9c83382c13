/*
 * Tests wxJSONValue, a read-only view of a parsed JSON node, and wxJSONFile, which parses text,
 * files or streams into such a value. Values are made with Parse, then read with lookups and
 * accessors. These never throw: a lookup that does not match gives an invalid value, and chained
 * lookups on it stay invalid. A failed load returns false and leaves the target value untouched. A
 * parse failure logs two errors, the reader's message and then kNotWellFormed. File and stream
 * failures log a single fixed text.
 */
#include <string>

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include "Common/JSONValue.h"
#include "LogCapture.h"
#include "NoFreeFileDescriptors.h"
#include "support/TestHome.h"

using tk::test::WriteFileBytes;

namespace {

// This is the second of the two errors logged for every parse failure.
const std::string kNotWellFormed = "ERROR: the JSON document is not well-formed";

// The helper uses EXPECT rather than ASSERT, so a failed parse is recorded but the test still gets
// a default value.
wxJSONValue Parse(const std::string& text)
{
    wxJSONValue v;
    EXPECT_TRUE(wxJSONFile::LoadFromText(text, v)) << text;
    return v;
}

// Integers up to the int64 maximum are INT, values up to the uint64 maximum are UINT, and larger
// ones become DOUBLE. Doubles print with ten significant digits: 3.14159265358979 gives
// "3.141592654" and 3.0 gives "3". Arrays and objects print as "".
TEST(wxJSONValue, TypesAndTextForms)
{
    struct Case {
        const char* json;
        wxJSONType type;
        const char* text;
    };
    const Case cases[] = {
        {"null", wxJSONTYPE_NULL, "null"},
        {"true", wxJSONTYPE_BOOL, "true"},
        {"false", wxJSONTYPE_BOOL, "false"},
        {"0", wxJSONTYPE_INT, "0"},
        {"-42", wxJSONTYPE_INT, "-42"},
        {"9223372036854775807", wxJSONTYPE_INT, "9223372036854775807"},
        {"-9223372036854775808", wxJSONTYPE_INT, "-9223372036854775808"},
        {"9223372036854775808", wxJSONTYPE_UINT, "9223372036854775808"},
        {"18446744073709551615", wxJSONTYPE_UINT, "18446744073709551615"},
        {"18446744073709551616", wxJSONTYPE_DOUBLE, "1.844674407e+19"}, // beyond 64 bits
        {"123456789012345678901234567890", wxJSONTYPE_DOUBLE, "1.23456789e+29"},
        {"1.25", wxJSONTYPE_DOUBLE, "1.25"},
        {"3.0", wxJSONTYPE_DOUBLE, "3"},
        {"0.1", wxJSONTYPE_DOUBLE, "0.1"},
        {"3.14159265358979", wxJSONTYPE_DOUBLE, "3.141592654"}, // ten significant digits
        {"1234567890123.5", wxJSONTYPE_DOUBLE, "1.23456789e+12"},
        {"-2.5e-7", wxJSONTYPE_DOUBLE, "-2.5e-07"},
        {"\"Zo\\u00eb \\\"q\\\"\"", wxJSONTYPE_STRING, "Zo\xC3\xAB \"q\""},
        {"\"\"", wxJSONTYPE_STRING, ""},
        {"[1,2]", wxJSONTYPE_ARRAY, ""},
        {"{}", wxJSONTYPE_OBJECT, ""},
    };
    for (const auto& c : cases) {
        const wxJSONValue v = Parse(c.json);
        EXPECT_EQ(v.GetType(), c.type) << c.json;
        EXPECT_EQ(v.AsString().utf8_string(), c.text) << c.json;
    }
}

TEST(wxJSONValue, TextFormOfDoublesMatchesPrintf)
{
    // The reference text comes from snprintf with "%.10g", which covers tiny, huge, negative and
    // repeating values.
    for (double d : {1.25, 1e-5, 123456.0, 1.0 / 3.0, 2.5e15, 1e21, -0.000123456789012, 100.0, 1e100}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.10g", d);
        EXPECT_EQ(wxJSONValue(wxJSONValue::Json(d)).AsString().utf8_string(), expected);
    }
}

// Member names come back in document order, not sorted. A missing member, an index past the end,
// or a lookup of the wrong kind (member of a string, element of an object) gives an invalid value.
// A non-container reports size -1 and has no members.
TEST(wxJSONValue, MembersAndElements)
{
    const wxJSONValue root = Parse(R"({"time":"T","QueryResponse":{"startPosition":1,"maxResults":2,
        "Customer":[{"Id":"1","DisplayName":"Ann"},{"Id":"2","BillAddr":{"City":"Oslo"}}]},"z":null,"a":1})");
    EXPECT_TRUE(root.IsObject());
    EXPECT_EQ(root.Size(), 4);
    std::vector<std::string> names;
    for (const auto& n : root.GetMemberNames())
        names.push_back(n.utf8_string());
    EXPECT_EQ(names, (std::vector<std::string>{"time", "QueryResponse", "z", "a"})); // document order

    const wxJSONValue qr = root["QueryResponse"];
    int max = 0;
    EXPECT_TRUE(qr["maxResults"].AsInt(max));
    EXPECT_EQ(max, 2);
    const wxJSONValue customers = qr["Customer"];
    ASSERT_TRUE(customers.IsArray());
    EXPECT_EQ(customers.Size(), 2);
    EXPECT_EQ(customers.ItemAt(1)["BillAddr"]["City"].AsString(), "Oslo");

    std::vector<std::string> seen;
    for (const auto& [key, member] : qr.GetMembers())
        seen.push_back(key.utf8_string() + "=" +
                       (member.IsArray() ? "array" : member.AsString().utf8_string()));
    EXPECT_EQ(seen, (std::vector<std::string>{"startPosition=1", "maxResults=2", "Customer=array"}));

    EXPECT_TRUE(root.HasMember("z"));
    EXPECT_TRUE(root["z"].IsNull());
    EXPECT_FALSE(root.HasMember("missing"));
    EXPECT_FALSE(root["missing"].IsValid());
    EXPECT_EQ(root["missing"].GetType(), wxJSONTYPE_INVALID);
    EXPECT_FALSE(root["missing"]["deeper"].IsValid());
    EXPECT_FALSE(customers.ItemAt(2).IsValid());
    EXPECT_FALSE(root["time"]["x"].IsValid()); // member of a string
    EXPECT_FALSE(root.ItemAt(0).IsValid());    // element of an object
    EXPECT_EQ(root["time"].Size(), -1);
    EXPECT_TRUE(root["time"].GetMembers().empty());
    EXPECT_EQ(root["missing"].AsString(), "");
    EXPECT_TRUE(root["missing"].Node().is_null());
}

TEST(wxJSONValue, MemberNamesWithANulAreLookedUpWhole)
{
    // "a\u0000b" and "a" are different members; the name must not be cut at the NUL.
    const wxJSONValue root = Parse(R"({"a\u0000b":1,"a":2})");
    const auto members = root.GetMembers();
    ASSERT_EQ(members.size(), 2u);
    for (const auto& [name, member] : members) {
        EXPECT_TRUE(root.HasMember(name));
        // Equal node addresses show that operator[] reaches the very node listed by GetMembers,
        // with the name kept whole.
        EXPECT_EQ(&root[name].Node(), &member.Node()) << name.utf8_string();
    }
    const wxJSONValue only = Parse(R"({"x\u0000y":1})");
    EXPECT_TRUE(only.HasMember(only.GetMemberNames()[0]));
    EXPECT_FALSE(only.HasMember("x"));
}

// AsInt(out) returns false and leaves out at 99 when the value does not fit an int (3000000000),
// is a double, or is a string. AsUInt64 of a negative number and AsInt64 of a value above the
// int64 range both give 0.
TEST(wxJSONValue, ScalarAccessors)
{
    const wxJSONValue v =
        Parse(R"({"i":-7,"big":3000000000,"u":18446744073709551615,"d":2.5,"b":true,"s":"12"})");
    EXPECT_EQ(v["i"].AsInt(), -7);
    EXPECT_EQ(v["i"].AsInt64(), -7);
    EXPECT_EQ(v["i"].AsUInt64(), 0u);
    int out = 99;
    EXPECT_FALSE(v["big"].AsInt(out));
    EXPECT_EQ(out, 99);
    EXPECT_EQ(v["big"].AsInt64(), 3000000000);
    EXPECT_EQ(v["u"].AsUInt64(), 18446744073709551615u);
    EXPECT_EQ(v["u"].AsInt64(), 0);
    EXPECT_DOUBLE_EQ(v["d"].AsDouble(), 2.5);
    EXPECT_DOUBLE_EQ(v["i"].AsDouble(), -7.0);
    EXPECT_FALSE(v["d"].AsInt(out));
    EXPECT_TRUE(v["b"].AsBool());
    EXPECT_FALSE(v["s"].AsBool());
    EXPECT_FALSE(v["s"].AsInt(out)); // a string is not a number

    // A binary value can be read back as its bytes, but its text form is only a fixed placeholder.
    const wxJSONValue bin(wxJSONValue::Json::binary({1, 2, 255}));
    EXPECT_TRUE(bin.IsMemoryBuff());
    EXPECT_EQ(bin.AsMemoryBuff(), (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(bin.AsString(), "<binary>");
    EXPECT_TRUE(wxJSONValue().IsNull());
}

// b was taken before root was reset and still reads 20, so a member keeps the parsed document
// alive on its own.
TEST(wxJSONValue, AMemberKeepsItsDocumentAlive)
{
    wxJSONValue root = Parse(R"({"a":{"b":[10,20]}})");
    const wxJSONValue b = root["a"]["b"];
    root = wxJSONValue();
    EXPECT_EQ(b.ItemAt(1).AsInt(), 20);
}

TEST(wxJSONFile, LoadsFilesAndStreams)
{
    tk::test::TempDir tmp;
    const std::string path = tmp.file("response.txt");
    WriteFileBytes(path, "\xEF\xBB\xBF{ // comment\n \"a\" : [true, null] /* more */ }\r\n");
    tk::test::LogCapture capture;
    wxJSONValue root;
    ASSERT_TRUE(wxJSONFile::LoadFromFile(wxFileName(path), root));
    EXPECT_EQ(root["a"].ItemAt(0).AsString(), "true");

    // The same file is read again through an already open stream.
    wxFileInputStream in(path);
    wxJSONValue fromStream;
    ASSERT_TRUE(wxJSONFile::LoadFromFile(in, fromStream));
    EXPECT_TRUE(fromStream["a"].ItemAt(1).IsNull());
    EXPECT_TRUE(capture.Errors().empty());
}

// Every case starts from a root holding "kept":1 to show that a failed load does not overwrite it.
// Exactly two errors must be logged. The first contains the case's reason and not the reader's
// exception name; the second is kNotWellFormed.
TEST(wxJSONFile, BadDocumentsAreReportedAndLeaveTheRootAlone)
{
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // part of the reader's message
    };
    const Case cases[] = {
        {"syntax error", "{\"a\": 1 \"b\": 2}", "line 1, column 11"},
        {"truncated", "{\"QueryResponse\": {\"Customer\": [{\"Id\": \"1\"", "unexpected end of input"},
        {"empty file", "", "unexpected end of input"},
        {"only blanks", " \r\n ", "unexpected end of input"},
        {"invalid UTF-8", "{\"a\": \"bad \xC3\x28 byte\"}", "UTF-8"},
        {"lone surrogate", "\"\\ud800\"", "surrogate"},
        {"number too large for a double", "[1e400]", "number overflow"},
        {"trailing garbage", "{} x", "end of input"},
        {"deep nesting", std::string(10000, '[') + std::string(10000, ']'), "deeper than 512 levels"},
        {"deep objects",
         [] {
             std::string s;
             for (int i = 0; i < 10000; ++i)
                 s += "{\"a\":";
             return s;
         }(),
         "deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        tk::test::LogCapture capture;
        wxJSONValue root = Parse("{\"kept\":1}");
        EXPECT_FALSE(wxJSONFile::LoadFromText(c.text, root)) << c.name;
        EXPECT_EQ(root["kept"].AsInt(), 1) << c.name;
        const auto errors = capture.Errors();
        ASSERT_EQ(errors.size(), 2u) << c.name;
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << c.name << ": " << errors[0];
        EXPECT_EQ(errors[0].find("json.exception"), std::string::npos) << errors[0];
        EXPECT_EQ(errors[1], kNotWellFormed) << c.name;
    }
}

TEST(wxJSONFile, NestingUpToTheLimitIsAccepted)
{
    // Exactly MaxDepth levels must parse. The loop descends through the first element of each
    // level, and the innermost "[]" is still an array, so the count equals the depth.
    const int depth = wxJSONFile::MaxDepth;
    wxJSONValue root;
    ASSERT_TRUE(wxJSONFile::LoadFromText(std::string(depth, '[') + std::string(depth, ']'), root));
    int levels = 0;
    for (wxJSONValue v = root; v.IsArray(); v = v.ItemAt(0))
        ++levels;
    EXPECT_EQ(levels, depth);
}

TEST(wxJSONFile, ErrorTextsDoNotRepeatTheDocument)
{
    // Each document carries a marker inside a string or token. The check is that no logged text
    // contains that marker, whether the string is unterminated, the token is bare, or the string
    // holds a control character.
    const char* secret = "eyJSECRETtoken";
    for (const std::string& text :
         {std::string("{\"access_token\": \"") + secret, std::string("{\"access_token\": ") + secret + "}",
          std::string("{\"refresh_token\": \"") + secret + "\x01\"}"}) {
        tk::test::LogCapture capture;
        wxJSONValue root;
        EXPECT_FALSE(wxJSONFile::LoadFromText(text, root));
        const auto errors = capture.Errors();
        ASSERT_FALSE(errors.empty());
        for (const auto& e : errors)
            EXPECT_EQ(e.find("SECRET"), std::string::npos) << "an error text repeats the document";
    }
}

TEST(wxJSONFile, FileAndStreamFailures)
{
    tk::test::TempDir tmp;
    const std::string missing = tmp.file("response.txt");

    {
        // For a missing file only "File not found" is logged, and the root keeps its parsed
        // contents.
        SCOPED_TRACE("missing file");
        tk::test::LogCapture capture;
        wxJSONValue root = Parse("[7]");
        EXPECT_FALSE(wxJSONFile::LoadFromFile(wxFileName(missing), root));
        EXPECT_EQ(capture.Errors(), std::vector<std::string>{"Error - File not found:\n" + missing});
        EXPECT_EQ(root.ItemAt(0).AsInt(), 7);
    }
    {
        SCOPED_TRACE("a file that cannot be opened");
        const std::string path = tmp.file("setup.json");
        WriteFileBytes(path, "{}");
        tk::test::LogCapture capture;
        wxJSONValue root;
        {
            // The inner block limits noneLeft's lifetime to the one load call, whose open fails
            // and logs the open-failure text.
            tk::test::NoFreeFileDescriptors noneLeft;
            EXPECT_FALSE(wxJSONFile::LoadFromFile(wxFileName(path), root));
        }
        EXPECT_EQ(capture.Errors(), std::vector<std::string>{"Error - Failed to open file:\n" + path});
    }
    {
        SCOPED_TRACE("a file that cannot be read");
        tk::test::LogCapture capture;
        wxJSONValue root;
        // This file exists and opens, but reading it fails, so the loader reports a stream error
        // rather than a parse error.
        EXPECT_FALSE(wxJSONFile::LoadFromFile(wxFileName("/proc/self/mem"), root));
        EXPECT_EQ(capture.Errors(), std::vector<std::string>{"JSON file input stream error!"});
    }
    {
        SCOPED_TRACE("a stream that is not ready");
        tk::test::LogCapture capture;
        wxFileInputStream in(missing); // logs its own error first
        // Clearing the capture drops the error the stream constructor logged, so only the loader's
        // text is compared.
        capture.Clear();
        wxJSONValue root;
        EXPECT_FALSE(wxJSONFile::LoadFromFile(in, root));
        EXPECT_EQ(capture.Errors(), std::vector<std::string>{"JSON file input stream error!"});
    }
    {
        SCOPED_TRACE("a syntax error in a file");
        WriteFileBytes(missing, "{\"a\":}");
        tk::test::LogCapture capture;
        wxJSONValue root;
        EXPECT_FALSE(wxJSONFile::LoadFromFile(wxFileName(missing), root));
        const auto errors = capture.Errors();
        ASSERT_EQ(errors.size(), 2u);
        // The whole reader message, with line and column, is checked exactly, and it names only
        // the unexpected character.
        EXPECT_EQ(errors[0],
                  "parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; "
                  "expected '[', '{', or a literal");
        EXPECT_EQ(errors[1], kNotWellFormed);
    }
}

} // namespace
