/*
 * Checks how CSVStore flattens a JSON document into one CSV table: each leaf becomes a column
 * named by its slash path, with "[]" standing for array elements, and each array also gets a
 * column holding the 1-based number of each element. Rows come from array elements, and the file
 * starts with a UTF-8 byte-order mark and ends each row with CRLF. Strings are quoted while
 * numbers, booleans and null are written bare. CsvOf runs one document through loading and saving
 * and returns the file's bytes.
 */
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Common/CSVStore.h"
#include "Common/JSONValue.h"
#include "Common/gwxFileCommon.h"
#include "EngineTestSupport.h"
#include "support/TestHome.h"

using ojson = nlohmann::ordered_json;
using tk::test::ReadFileBytes;
using tk::test::TempDir;

namespace {

// The UTF-8 byte-order mark.
const std::string kBom = "\xEF\xBB\xBF";

// Flattens a JSON text and returns the CSV file's bytes.
std::string CsvOf(const std::string& json)
{
    CSVStore store;
    EXPECT_TRUE(store.LoadJSONDocument(ojson::parse(json)));
    TempDir tmp;
    const std::string path = tmp.file("out.csv");
    // SaveCSVFile writes to a stream that is already open; it is closed before the bytes are read
    // back.
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_TRUE(store.SaveCSVFile(f));
    std::fclose(f);
    return ReadFileBytes(path);
}

} // namespace

TEST(CSVStore, WorkedExampleOfAQueryAnswer)
{
    const std::string json = R"({"time":"T","QueryResponse":{"startPosition":1,"maxResults":2,"Customer":[)"
                             R"({"Id":"1","DisplayName":"Ann"},)"
                             R"({"Id":"2","DisplayName":"Bob","BillAddr":{"City":"Oslo"}}]}})";
    // Scalars come before the array, so time, startPosition and maxResults repeat on both rows;
    // the Customer column holds the element numbers 1 and 2, and Ann's row has no city, so it ends
    // in an empty cell.
    EXPECT_EQ(CsvOf(json),
              kBom + "\"time\",\"QueryResponse/startPosition\",\"QueryResponse/maxResults\","
                     "\"QueryResponse/Customer\",\"QueryResponse/Customer[]/Id\","
                     "\"QueryResponse/Customer[]/DisplayName\",\"QueryResponse/Customer[]/BillAddr/City\"\r\n"
                     "\"T\",1,2,1,\"1\",\"Ann\",\r\n"
                     "\"T\",1,2,2,\"2\",\"Bob\",\"Oslo\"\r\n");

    CSVStore store;
    ASSERT_TRUE(store.LoadJSONDocument(ojson::parse(json)));
    // Seven columns, one row per customer.
    EXPECT_EQ(store.GetWidth(), 7u);
    EXPECT_EQ(store.GetRowCount(), 2u);
    wxString maxResults;
    EXPECT_TRUE(store.GetFirstRowValue("QueryResponse/maxResults", maxResults));
    EXPECT_EQ(maxResults, "2");
    EXPECT_TRUE(store.HasColumn("QueryResponse/Customer[]/BillAddr/City"));
    // The BillAddr object gets no column of its own, only its City leaf does.
    EXPECT_FALSE(store.HasColumn("QueryResponse/Customer[]/BillAddr"));
    wxString city;
    // Only the first row is looked at, and Ann's row has no City, so the call fails and leaves the
    // text empty.
    EXPECT_FALSE(store.GetFirstRowValue("QueryResponse/Customer[]/BillAddr/City", city))
        << "row 1 has no cell there";
    EXPECT_EQ(city, "");
}

TEST(CSVStore, EdgeCasesGiveTheExpectedBytes)
{
    struct Case {
        const char* what;
        const char* json;
        std::string csv; // without the byte-order mark
    };
    // Empty objects and arrays make no columns, and sibling arrays take rows one after the other
    // rather than side by side. Scalars come before objects, and objects before arrays, whatever
    // their order in the text. A lone "\n" in a string is written as CRLF while a lone "\r" stays.
    // 3.14159265358979 is written with ten significant digits as 3.141592654, 100.0 as 100, and
    // the largest unsigned 64-bit value in full. An empty string gives "" but a missing member an
    // empty cell, and a top-level value gets the column "/".
    const Case cases[] = {
        {"empty query answer", R"({"QueryResponse":{},"time":"X"})", "\"time\"\r\n\"X\"\r\n"},
        {"company information without arrays",
         R"({"CompanyInfo":{"CompanyName":"Acme","Id":"1"},"time":"t"})",
         "\"time\",\"CompanyInfo/CompanyName\",\"CompanyInfo/Id\"\r\n\"t\",\"Acme\",\"1\"\r\n"},
        {"array of strings", R"({"Tags":["a","b"]})", "\"Tags\",\"Tags[]\"\r\n1,\"a\"\r\n2,\"b\"\r\n"},
        {"sibling arrays", R"({"A":[1,2],"B":["x","y","z"]})",
         "\"A\",\"A[]\",\"B\",\"B[]\"\r\n1,1,,\r\n2,2,,\r\n,,1,\"x\"\r\n,,2,\"y\"\r\n,,3,\"z\"\r\n"},
        {"scalars before objects before arrays", R"({"L":[1],"O":{"v":2},"s":3})",
         "\"s\",\"O/v\",\"L\",\"L[]\"\r\n3,2,1,1\r\n"},
        {"quote and line breaks", R"({"s":"a\"b\r\nc\nd\re"})", "\"s\"\r\n\"a\"\"b\r\nc\r\nd\re\"\r\n"},
        {"text outside ASCII", R"({"n":"Café"})", "\"n\"\r\n\"Caf\xC3\xA9\"\r\n"},
        {"numbers",
         R"({"f":3.14159265358979,"g":0.5,"h":100.0,"i":-12345678901234,"u":18446744073709551615})",
         "\"f\",\"g\",\"h\",\"i\",\"u\"\r\n3.141592654,0.5,100,-12345678901234,18446744073709551615\r\n"},
        {"null and booleans", R"({"n":null,"t":true,"f":false})", "\"n\",\"t\",\"f\"\r\nnull,true,false\r\n"},
        {"empty string and missing member", R"({"R":[{"a":"","b":1},{"b":2}]})",
         "\"R\",\"R[]/a\",\"R[]/b\"\r\n1,\"\",1\r\n2,,2\r\n"},
        {"empty array", R"({"x":1,"E":[]})", "\"x\"\r\n1\r\n"},
        {"values before an array repeat on its rows", R"({"A":[1],"O":{"B":[2]},"z":"w"})",
         "\"z\",\"O/B\",\"O/B[]\",\"A\",\"A[]\"\r\n\"w\",1,2,,\r\n\"w\",,,1,1\r\n"},
        {"a value stored after an array keeps the top row", R"({"O":{"A":[1]},"P":{"x":2}})",
         "\"O/A\",\"O/A[]\",\"P/x\"\r\n1,1,\r\n,,2\r\n"},
        {"top-level array", R"([{"Id":"1"},{"Id":"2"}])", "\"/\",\"/[]/Id\"\r\n1,\"1\"\r\n2,\"2\"\r\n"},
        {"top-level scalar", "5", "\"/\"\r\n5\r\n"},
        {"element holding an array is replaced by its rows",
         R"({"I":[{"Id":"1","L":[{"n":1},{"n":2}]},{"Id":"2","L":[]}]})",
         "\"I\",\"I[]/Id\",\"I[]/L\",\"I[]/L[]/n\"\r\n1,\"1\",1,1\r\n1,\"1\",2,2\r\n2,\"2\",,\r\n"},
        {"column name with a quote", R"({"a\"b":1})", "\"a\"\"b\"\r\n1\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvOf(c.json), kBom + c.csv) << c.what;
}

TEST(CSVStore, ADocumentWithoutColumnsHasNoDataAndWritesNothing)
{
    // Documents that give no column load fine but hold no data, and saving then fails without
    // writing even the byte-order mark.
    for (const char* json : {"{}", "[]", R"({"a":{},"b":[]})"}) {
        CSVStore store;
        EXPECT_TRUE(store.LoadJSONDocument(ojson::parse(json))) << json;
        EXPECT_FALSE(store.HasData()) << json;
        TempDir tmp;
        std::FILE* f = std::fopen(tmp.file("x.csv").c_str(), "w");
        EXPECT_FALSE(store.SaveCSVFile(f));
        std::fclose(f);
        EXPECT_EQ(ReadFileBytes(tmp.file("x.csv")), "") << json;
    }
}

TEST(CSVStore, AnInvalidValueIsReportedAndRefused)
{
    tk::test::CapturedLog log;
    CSVStore store;
    // A discarded value, nlohmann's mark for a failed parse, is refused with exactly one logged
    // message.
    EXPECT_FALSE(store.LoadJSONDocument(ojson(ojson::value_t::discarded)));
    EXPECT_FALSE(store.HasData());
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "Invalid JSON Type\n");
}

TEST(CSVStore, LoadingAgainReplacesThePreviousTable)
{
    CSVStore store;
    // The second load must drop all columns and rows of the first.
    ASSERT_TRUE(store.LoadJSONDocument(ojson::parse(R"({"a":[1,2,3]})")));
    ASSERT_TRUE(store.LoadJSONDocument(ojson::parse(R"({"b":"x"})")));
    EXPECT_EQ(store.GetColumns(), std::vector<std::string>{"b"});
    EXPECT_EQ(store.GetRowCount(), 1u);
    // Cells are kept as they will be written, quotes included.
    EXPECT_EQ(store.GetCell(0, 0), "\"x\"");
}

TEST(CSVStore, CellsAreQuotedLikeEveryOtherCsvField)
{
    const std::string texts[] = {"",     "plain", "a\"b",     "\"\"",    "x\r\ny",
                                 "x\ny", "x\ry",  "\r\n\r\n", "é, ü; \t"};
    for (const std::string& text : texts) {
        CSVStore store;
        ASSERT_TRUE(store.LoadJSONDocument(ojson{{"s", text}}));
        // Each stored cell must equal what gsFileCommon::QuoteCSVField gives for the same text.
        const wxString quoted = gsFileCommon::QuoteCSVField(wxString::FromUTF8(text), false);
        EXPECT_EQ(store.GetCell(0, 0), quoted.utf8_string()) << text;
    }
}

TEST(CSVStore, JsonFilesAreReadWithCommentsAndWithinTheNestingLimit)
{
    TempDir tmp;
    // A byte-order mark, a line comment and a block comment must all be accepted.
    tk::test::WriteFileBytes(tmp.file("a.json"), "\xEF\xBB\xBF// answer\n{\"a\": [1, /* two */ 2]}");
    CSVStore store;
    ASSERT_TRUE(store.LoadJSONFile(tmp.file("a.json")));
    EXPECT_EQ(store.GetColumns(), (std::vector<std::string>{"a", "a[]"}));
    EXPECT_EQ(store.GetRowCount(), 2u);

    // One level deeper than wxJSONFile::MaxDepth allows.
    const std::string deep =
        std::string(wxJSONFile::MaxDepth + 1, '[') + std::string(wxJSONFile::MaxDepth + 1, ']');
    tk::test::WriteFileBytes(tmp.file("deep.json"), deep);
    tk::test::CapturedLog log;
    EXPECT_FALSE(store.LoadJSONFile(tmp.file("deep.json")));
    // The table loaded from a.json is gone after the failed load.
    EXPECT_FALSE(store.HasData());
    // The last two messages are checked: the parser's error, then the file that could not be read.
    ASSERT_GE(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[log.messages.size() - 2], "ERROR: the JSON document is not well-formed");
    EXPECT_EQ(log.messages.back(), "Error Reading JSON File:\n" + tmp.file("deep.json"));
}
