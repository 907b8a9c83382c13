/*
 * Checks ReadAnswerRecords, which turns a JSON or XML answer into records, each holding an entity
 * name, an optional numeric Id, a deleted flag and the record's text. Summary flattens those
 * records into one string that a test can compare. One test covers query pages, company
 * information and change data capture in both forms. Another checks that a record's text keeps its
 * content but loses layout white space. A third checks that refused input reports an error
 * containing a known phrase and leaves the caller's list as it was.
 */
#include <gtest/gtest.h>

#include "rebuild/AnswerRecords.h"

namespace tk::rebuild {
namespace {

// "Customer:3" or "Customer:3:deleted" for each record, in order.
std::string Summary(const std::vector<AnswerRecord>& records)
{
    // Records are joined by single spaces, and a record with no Id shows "-", so an ExchangeRate
    // without one reads "ExchangeRate:-".
    std::string out;
    for (const AnswerRecord& r : records) {
        out += (out.empty() ? "" : " ") + r.entity + ":" + (r.id ? std::to_string(*r.id) : "-");
        if (r.deleted)
            out += ":deleted";
    }
    return out;
}

// Each case's records string lists the records in document order. Paging fields such as
// startPosition and maxResults yield no records, and a status of Deleted sets the deleted flag.
TEST(AnswerRecords, ReadsEveryShapeOfAnswerInBothForms)
{
    const struct {
        const char* name;
        bool json;
        std::string answer;
        std::string records;
    } cases[] = {
        {"json query", true,
         R"({"QueryResponse":{"Customer":[{"Id":"2","SyncToken":"0"},{"Id":"10"}],"startPosition":1,"maxResults":2},"time":"t"})",
         "Customer:2 Customer:10"},
        {"json empty page", true, R"({"QueryResponse":{},"time":"t"})", ""},
        {"json styled page", true,
         "{\r\n   \"QueryResponse\" : {\r\n      \"Invoice\" : [\r\n         {\r\n            \"Id\" : "
         "\"7\"\r\n"
         "         }\r\n      ],\r\n      \"maxResults\" : 1\r\n   },\r\n   \"time\" : \"t\"\r\n}\r\n",
         "Invoice:7"},
        {"json company information", true, R"({"CompanyInfo":{"CompanyName":"A","Id":"1"},"time":"t"})",
         "CompanyInfo:1"},
        {"json change data capture", true,
         R"({"CDCResponse":[{"QueryResponse":[{"Customer":[{"Id":"1","SyncToken":"2"}],"startPosition":1,"maxResults":1},)"
         R"({"Invoice":[{"domain":"QBO","status":"Deleted","Id":"65","MetaData":{"LastUpdatedTime":"x"}}]}]}],"time":"t"})",
         "Customer:1 Invoice:65:deleted"},
        {"json nothing changed", true, R"({"CDCResponse":[{"QueryResponse":[{}]}],"time":"t"})", ""},
        {"json no change answer at all", true, R"({"CDCResponse":[],"time":"t"})", ""},
        {"json records without Ids", true,
         R"({"QueryResponse":{"ExchangeRate":[{"SourceCurrencyCode":"EUR"}],"maxResults":1},"time":"t"})",
         "ExchangeRate:-"},
        {"xml query", false,
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<IntuitResponse "
         "xmlns=\"http://schema.intuit.com/finance/v3\" time=\"t\"><QueryResponse startPosition=\"1\" "
         "maxResults=\"2\"><Customer domain=\"QBO\"><Id>3</Id></Customer><Customer><Id>4</Id></Customer>"
         "</QueryResponse></IntuitResponse>",
         "Customer:3 Customer:4"},
        {"xml empty page", false, "<IntuitResponse time=\"t\"><QueryResponse/></IntuitResponse>", ""},
        {"xml change data capture", false,
         "<IntuitResponse time=\"t\"><CDCResponse><QueryResponse startPosition=\"1\" maxResults=\"1\">"
         "<Invoice domain=\"QBO\" "
         "status=\"Deleted\"><Id>65</Id><MetaData><LastUpdatedTime>x</LastUpdatedTime>"
         "</MetaData></Invoice></QueryResponse><QueryResponse/><QueryResponse><Bill><Id>8</Id></Bill>"
         "</QueryResponse></CDCResponse></IntuitResponse>",
         "Invoice:65:deleted Bill:8"},
        {"xml company information", false,
         "<IntuitResponse time=\"t\"><CompanyInfo domain=\"QBO\"><Id>1</Id></CompanyInfo></IntuitResponse>",
         "CompanyInfo:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AnswerRecord> records;
        std::string error;
        // An ASSERT ends the whole test at the first refused case, printing its error.
        ASSERT_TRUE(ReadAnswerRecords(c.answer, c.json, records, error)) << error;
        EXPECT_EQ(Summary(records), c.records);
    }
}

// JSON text loses the white space outside strings but keeps the white space inside them, and keeps
// the number 1.50 as written. XML text loses layout white space and comments but keeps the entity
// reference, the empty element, the attributes and the CDATA section.
TEST(AnswerRecords, KeepsEachRecordWholeWithoutTheLayoutWhiteSpace)
{
    std::vector<AnswerRecord> records;
    std::string error;
    const std::string json =
        "{\"QueryResponse\" : {\"Item\" : [ {\r\n   \"Id\" : \"5\",\r\n   \"Name\" : \"a  b\\\" c\","
        "\r\n   \"Lines\" : [ 1.50 , {\"x\" : null} ]\r\n} ] }, \"time\":\"t\"}";
    ASSERT_TRUE(ReadAnswerRecords(json, true, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, R"({"Id":"5","Name":"a  b\" c","Lines":[1.50,{"x":null}]})");

    records.clear();
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\">\n"
        "  <QueryResponse>\n    <Item domain=\"QBO\" sparse=\"false\">\n      <Id>5</Id>\n"
        "      <!-- a comment -->\n      <Name>a &amp; b  c</Name>\n      <Note/>\n"
        "      <Desc><![CDATA[ <x> ]]></Desc>\n    </Item>\n  </QueryResponse>\n</IntuitResponse>\n";
    ASSERT_TRUE(ReadAnswerRecords(xml, false, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text,
              "<Item domain=\"QBO\" sparse=\"false\"><Id>5</Id><Name>a &amp; b  c</Name><Note/>"
              "<Desc><![CDATA[ <x> ]]></Desc></Item>");
}

// Each case names a phrase its error must contain. The cases cover cut or ill-formed input,
// faults, the wrong kind of answer or root, records that are not objects, and Ids that are not
// whole numbers: letters, a JSON number instead of a string, or too many digits to hold.
TEST(AnswerRecords, RefusesWhatIsNotAnAnswerAndLeavesTheListAlone)
{
    const struct {
        const char* name;
        bool json;
        std::string answer;
        std::string error;
    } cases[] = {
        {"cut JSON", true, R"({"QueryResponse":{"Customer":[{"Id":"1"})", "not well-formed JSON"},
        {"JSON fault", true, R"({"Fault":{"Error":[{"code":"500"}]},"time":"t"})", "fault"},
        {"JSON array", true, R"([1,2])", "not a JSON object"},
        {"JSON of another kind", true, R"({"Report":{}})", "no query, change or company information"},
        {"JSON record not an object", true, R"({"QueryResponse":{"Customer":[1]}})", "not an object"},
        {"JSON Id not a number", true, R"({"QueryResponse":{"Customer":[{"Id":"x1"}]}})",
         "not a whole number"},
        {"JSON Id a number", true, R"({"QueryResponse":{"Customer":[{"Id":1}]}})", "not a whole number"},
        {"JSON Id too large", true, R"({"QueryResponse":{"Customer":[{"Id":"99999999999999999999"}]}})",
         "not a whole number"},
        {"JSON deleted without Id", true,
         R"({"CDCResponse":[{"QueryResponse":[{"Invoice":[{"status":"Deleted"}]}]}]})", "no Id"},
        {"cut XML", false, "<IntuitResponse><QueryResponse><Customer><Id>1</Id>",
         "not a plain, well-formed XML"},
        {"XML fault", false, "<IntuitResponse><Fault><Error code=\"500\"/></Fault></IntuitResponse>",
         "fault"},
        {"XML of another root", false, "<Report><Rows/></Report>", "not IntuitResponse"},
        {"XML document type", false, "<!DOCTYPE x [<!ENTITY e \"1\">]><IntuitResponse/>", "not a plain"},
        {"XML Id not a number", false,
         "<IntuitResponse><QueryResponse><Customer><Id>1a</Id></Customer></QueryResponse></IntuitResponse>",
         "not a whole number"},
        {"XML CDC holding something else", false,
         "<IntuitResponse><CDCResponse><Customer/></CDCResponse></IntuitResponse>", "not QueryResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with one sentinel record and must still hold exactly that record after a
        // refusal, so ReadAnswerRecords may neither clear nor append when it fails.
        std::vector<AnswerRecord> records(1);
        records[0].entity = "Kept";
        std::string error;
        EXPECT_FALSE(ReadAnswerRecords(c.answer, c.json, records, error));
        // A substring match, so the messages may carry more detail than the phrase.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].entity, "Kept");
    }
}

} // namespace
} // namespace tk::rebuild
