// Classification of answers in the response file: CheckFormat with its 200-byte head, the XML and
// JSON fault readers, and the company-information and query-count readers.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "Common/JSONValue.h"
#include "LogRecorder.h"
#include "QBCommon/QBOnline.h"
#include "support/TestHome.h"

using tk::test::LogRecorder;

namespace {

// Declaration placed before every XML answer built here.
const char* const kXmlDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// Opening of the IntuitResponse root; its length counts toward the 200-byte head that CheckFormat
// reads.
const std::string kIntuitOpen =
    std::string(kXmlDecl) +
    "\n<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"2026-12-15T02:27:09.527-08:00\">";

// Wraps inner elements in the IntuitResponse root and closes it.
std::string Xml(const std::string& inner)
{
    return kIntuitOpen + inner + "</IntuitResponse>";
}

const std::string kXmlCompanyInfo =
    Xml("<CompanyInfo domain=\"QBO\" sparse=\"false\"><Id>1</Id><SyncToken>3</SyncToken>"
        "<CompanyName>Larkspur Joinery</CompanyName><Country>GB</Country></CompanyInfo>");
const std::string kXmlQueryPage = Xml(
    "<QueryResponse startPosition=\"1\" maxResults=\"25\"><Customer><Id>1</Id></Customer></QueryResponse>");
const std::string kXmlThrottleFault =
    Xml("<Fault type=\"SERVICE\"><Error code=\"3001\"><Message>message=ThrottleExceeded; errorCode=003001; "
        "statusCode=429</Message><Detail>The request limit was reached.  Try again "
        "later</Detail></Error></Fault>");
// Its code is 003001, not 3001, so only the ThrottleExceeded message can mark it as throttling.
const std::string kXmlThrottleMessageOnly =
    Xml("<Fault type=\"SERVICE\"><Error code=\"003001\"><Message>message=ThrottleExceeded</Message>"
        "<Detail>slow down</Detail></Error></Fault>");
const std::string kXmlValidationFault =
    Xml("<Fault type=\"ValidationFault\"><Error code=\"4000\"><Message>Error parsing query</Message>"
        "<Detail>QueryParserError: Encountered \"select\"</Detail></Error></Fault>");
// Used to check that an XML fault is still read when JSON was asked for.
const std::string kXmlAuthFault =
    Xml("<Fault type=\"AUTHENTICATION\"><Error code=\"3200\"><Message>message=AuthenticationFailed; "
        "errorCode=003200; statusCode=401</Message><Detail>Token expired</Detail></Error></Fault>");

const std::string kJsonCompanyInfo =
    R"({"CompanyInfo":{"CompanyName":"Larkspur Joinery","Country":"GB","Id":"1"},"time":"2026-12-15"})";
const std::string kJsonQueryPage =
    R"({"QueryResponse":{"Customer":[{"Id":"1"}],"startPosition":1,"maxResults":25},"time":"x"})";
const std::string kJsonThreeErrors =
    R"({"Fault":{"Error":[{"Message":"First message","Detail":"First detail","code":"6000"},)"
    R"({"Message":"Second message","Detail":"Second detail","code":"6140"},)"
    R"({"Message":"Third message","Detail":"Third detail","code":"2020"}],"type":"ValidationFault"},"time":"x"})";

// The single error expected for kJsonThreeErrors: the fault type first, then code, message and
// detail for each error in order, with no trailing newline.
const std::string kJsonThreeErrorsText =
    "QB Fault type: ValidationFault\nError Code: 6000\nMessage: First message\nDetail: First detail\n"
    "Error Code: 6140\nMessage: Second message\nDetail: Second detail\nError Code: 2020\nMessage: Third "
    "message\nDetail: Third detail";

// kind is the answer type CheckFormat is told to expect, report whether errors may be shown, json
// whether JSON was asked for; ok and throttled are the expected return and flag.
struct CheckCase {
    const char* name;
    std::string body;
    int kind;
    bool report;
    bool json;
    bool ok;
    bool throttled;
    // Compared exactly, so an extra or reordered message fails the case.
    std::vector<std::string> errors; // exactly what the user is shown, in order
};

// A QBOnline with default endpoints is used only for its response file; no request is made.
class ResponseCheckTest : public ::testing::Test {
protected:
    void Write(const std::string& body)
    {
        // Overwrites the whole response file, so each case sees only its own body.
        tk::test::WriteFileBytes(m_qbo.GetResponseFile().utf8_string(), body);
    }

    QBOnline m_qbo{QBOnline::Endpoints{}};
};

TEST_F(ResponseCheckTest, ClassifiesAnswersFromTheirHead)
{
    // The 80-byte padding attribute pushes the CompanyInfo start more than 200 bytes into the
    // file, beyond the head CheckFormat examines.
    const std::string longAttributes = std::string(kXmlDecl) +
                                       "\n<IntuitResponse xmlns=\"http://schema.intuit.com/"
                                       "finance/v3\" time=\"2026-12-15T02:27:09.527-08:00\" padding=\"" +
                                       std::string(80, 'p') +
                                       "\"><CompanyInfo><CompanyName>Far</CompanyName>"
                                       "</CompanyInfo></IntuitResponse>";
    // Among the expectations: leading blanks are tolerated; a query page is rejected where company
    // information is expected; JSON faults are read whatever the kind; XML faults are recognised
    // even when JSON was asked for; garbage yields two errors, the first showing the contents.
    const std::vector<CheckCase> cases = {
        {"xml company info", kXmlCompanyInfo, QBOnline::KindCompanyInfo, true, false, true, false, {}},
        {"xml query page", kXmlQueryPage, QBOnline::KindQuery, true, false, true, false, {}},
        {"xml leading blanks", " \t " + kXmlQueryPage, QBOnline::KindQuery, true, false, true, false, {}},
        {"xml query answer where company info expected",
         kXmlQueryPage,
         QBOnline::KindCompanyInfo,
         true,
         false,
         false,
         false,
         {"Unable to decipher Intuit response."}},
        {"xml throttle fault code 3001",
         kXmlThrottleFault,
         QBOnline::KindQuery,
         true,
         false,
         false,
         true,
         {}},
        {"xml throttle fault by message",
         kXmlThrottleMessageOnly,
         QBOnline::KindQuery,
         true,
         false,
         false,
         true,
         {}},
        {"xml other fault",
         kXmlValidationFault,
         QBOnline::KindQuery,
         true,
         false,
         false,
         false,
         {"Intuit Fault:ValidationFault, Error Code:4000\nError parsing query\nQueryParserError: Encountered "
          "\"select\"\n"}},
        {"xml fault not reported",
         kXmlValidationFault,
         QBOnline::KindCompanyInfo,
         false,
         false,
         false,
         false,
         {}},
        {"xml marker beyond the head",
         longAttributes,
         QBOnline::KindCompanyInfo,
         true,
         false,
         false,
         false,
         {"Unable to decipher Intuit response."}},
        {"xml root not IntuitResponse",
         std::string(kXmlDecl) + "<Other><Fault/></Other>",
         QBOnline::KindQuery,
         true,
         false,
         false,
         false,
         {"XML file is not valid IntuitResponse."}},
        {"xml broken",
         "<IntuitResponse><Fault>",
         QBOnline::KindQuery,
         true,
         false,
         false,
         false,
         {"Invalid XML format."}},
        {"xml garbage",
         "Service Unavailable",
         QBOnline::KindQuery,
         true,
         false,
         false,
         false,
         {"Invalid response contents:\nService Unavailable", "Invalid Response File Format"}},
        {"xml garbage not reported",
         "Service Unavailable",
         QBOnline::KindQuery,
         false,
         false,
         false,
         false,
         {}},
        {"json company info", kJsonCompanyInfo, QBOnline::KindCompanyInfo, true, true, true, false, {}},
        {"json invoice counts as company info",
         R"({"Invoice":{"Id":"130"}})",
         QBOnline::KindCompanyInfo,
         true,
         true,
         true,
         false,
         {}},
        {"json query page", kJsonQueryPage, QBOnline::KindQuery, true, true, true, false, {}},
        {"json fault with three errors",
         kJsonThreeErrors,
         QBOnline::KindCompanyInfo,
         true,
         true,
         false,
         false,
         {kJsonThreeErrorsText}},
        {"json fault to a query is read as well",
         kJsonThreeErrors,
         QBOnline::KindQuery,
         true,
         true,
         false,
         false,
         {kJsonThreeErrorsText}},
        {"json fault to a query not reported",
         kJsonThreeErrors,
         QBOnline::KindQuery,
         false,
         true,
         false,
         false,
         {}},
        {"json throttle fault",
         R"({"Fault":{"Error":[{"Message":"message=ThrottleExceeded; errorCode=003001","code":"3001"}],)"
         R"("type":"SERVICE"},"time":"x"})",
         QBOnline::KindQuery,
         true,
         true,
         false,
         true,
         {}},
        {"json unknown object",
         R"({"Other":1})",
         QBOnline::KindCompanyInfo,
         true,
         true,
         false,
         false,
         {"Unknown JSON Response Type."}},
        {"xml throttle fault answering json",
         kXmlThrottleFault,
         QBOnline::KindQuery,
         true,
         true,
         false,
         true,
         {}},
        {"xml fault answering json",
         kXmlAuthFault,
         QBOnline::KindCompanyInfo,
         true,
         true,
         false,
         false,
         {"Intuit Fault:AUTHENTICATION, Error Code:3200\nmessage=AuthenticationFailed; errorCode=003200; "
          "statusCode=401\nToken expired\n"}},
        {"xml fault answering json not reported",
         kXmlAuthFault,
         QBOnline::KindQuery,
         false,
         true,
         false,
         false,
         {}},
        {"json garbage",
         "oops",
         QBOnline::KindQuery,
         true,
         true,
         false,
         false,
         {"Invalid response contents:\noops", "Invalid Response File Format"}},
        {"empty file", "", QBOnline::KindQuery, true, true, false, false, {"Empty response file."}},
        {"empty file not reported", "", QBOnline::KindCompanyInfo, false, false, false, false, {}},
    };
    // The file is rewritten and a fresh recorder installed for each case, so errors never carry
    // over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.body);
        LogRecorder recorder;
        // Reset before each case, so a throttled case cannot leak its flag into the next one.
        m_qbo.throttled = false;
        EXPECT_EQ(m_qbo.CheckFormat(c.kind, c.report, c.json), c.ok);
        EXPECT_EQ(m_qbo.throttled, c.throttled);
        EXPECT_EQ(recorder.errors(), c.errors);
    }
}

TEST_F(ResponseCheckTest, UnreadableJsonFaultIsReportedAfterTheLoadersMessages)
{
    // A truncated fault object the JSON loader cannot parse.
    Write(R"({"Fault": )");
    LogRecorder recorder;
    EXPECT_FALSE(m_qbo.CheckFormat(QBOnline::KindCompanyInfo, true, true));
    // The loader's own message comes second to last and CheckFormat's last; any earlier messages
    // are allowed.
    ASSERT_GE(recorder.errors().size(), 2u);
    EXPECT_EQ(recorder.errors()[recorder.errors().size() - 2], "ERROR: the JSON document is not well-formed");
    EXPECT_EQ(recorder.errors().back(), "Invalid JSON format.");
}

TEST_F(ResponseCheckTest, HeadShownForInvalidContentsIsAtMost200Bytes)
{
    // 300 bytes of content, of which only the first 200 may be shown.
    Write(std::string(300, 'x'));
    LogRecorder recorder;
    EXPECT_FALSE(m_qbo.CheckFormat(QBOnline::KindQuery, true, false));
    ASSERT_FALSE(recorder.errors().empty());
    EXPECT_EQ(recorder.errors().front(), "Invalid response contents:\n" + std::string(200, 'x'));
}

TEST_F(ResponseCheckTest, MissingResponseFileIsReported)
{
    wxRemoveFile(m_qbo.GetResponseFile());
    LogRecorder recorder;
    EXPECT_FALSE(m_qbo.CheckFormat(QBOnline::KindQuery, true, false));
    // The message carries the full path of the response file.
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"Error - Failed to open file: " +
                                                          m_qbo.GetResponseFile().utf8_string()});
}

TEST_F(ResponseCheckTest, UnreportedFailuresStillLogTheHttpStatusOnlyWhenReporting)
{
    // Cleared first so the log holds only this test's lines.
    tk::test::ClearLogFile();
    Write(kXmlQueryPage);
    // When not reporting, a success writes nothing to the log.
    EXPECT_TRUE(m_qbo.CheckFormat(QBOnline::KindQuery, false, false));
    EXPECT_TRUE(tk::test::LogFileMessages().empty());
    EXPECT_TRUE(m_qbo.CheckFormat(QBOnline::KindQuery, true, false));
    // No request was made, so the status is 0: recorded in the log, not shown.
    EXPECT_EQ(tk::test::LogFileMessages(), std::vector<std::string>{"HTTP Response Code: 0"});
}

// ---- readers of whole answers -------------------------------------------------------------------

bool ParseXml(const std::string& text, wxXmlDocument& doc)
{
    // Parses from memory after converting the UTF-8 text to a wxString.
    wxStringInputStream in(wxString::FromUTF8(text));
    // Silences wx's own parse messages while loading, so the recorders see only the readers'
    // errors.
    wxLogNull quiet;
    return doc.Load(in);
}

wxJSONValue ParseJson(const std::string& text)
{
    wxJSONValue value;
    // A body that does not parse fails the case, but the value is still returned.
    EXPECT_TRUE(wxJSONFile::LoadFromText(text, value));
    return value;
}

// companyName and country are the outputs expected after the call, errors the exact messages
// shown.
struct InfoCase {
    const char* name;
    std::string body;
    bool json;
    bool ok;
    std::string companyName;
    std::string country;
    std::vector<std::string> errors;
};

TEST(ReadCompanyInfoTest, ReadsNameAndCountryOrSaysWhyNot)
{
    const std::vector<InfoCase> cases = {
        {"xml", kXmlCompanyInfo, false, true, "Larkspur Joinery", "GB", {}},
        {"xml empty name is accepted",
         Xml("<CompanyInfo><CompanyName></CompanyName><Country>US</Country></CompanyInfo>"),
         false,
         true,
         "",
         "US",
         {}},
        {"xml without CompanyName",
         Xml("<CompanyInfo><Country>US</Country></CompanyInfo>"),
         false,
         false,
         "",
         "US",
         {"CompanyInfo: CompanyName field not found in CompanyInfo XML file."}},
        {"xml not IntuitResponse",
         "<Other><CompanyInfo/></Other>",
         false,
         false,
         "",
         "",
         {"CompanyInfo: XML file is not valid IntuitResponse."}},
        {"xml first child not CompanyInfo",
         kXmlQueryPage,
         false,
         false,
         "",
         "",
         {"CompanyInfo: XML IntuitResponse is not CompanyInfo."}},
        {"json", kJsonCompanyInfo, true, true, "Larkspur Joinery", "GB", {}},
        {"json without country", R"({"CompanyInfo":{"CompanyName":"Solo"}})", true, true, "Solo", "", {}},
        {"json null name",
         R"({"CompanyInfo":{"CompanyName":null,"Country":"GB"}})",
         true,
         false,
         "null",
         "",
         {"CompanyInfo: CompanyName value invalid."}},
        {"json empty name",
         R"({"CompanyInfo":{"CompanyName":""}})",
         true,
         false,
         "",
         "",
         {"CompanyInfo: CompanyName value invalid."}},
        {"json without CompanyName",
         R"({"CompanyInfo":{"Country":"GB"}})",
         true,
         false,
         "",
         "",
         {"CompanyInfo: CompanyName field not found in CompanyInfo JSON file."}},
        {"json not CompanyInfo",
         kJsonQueryPage,
         true,
         false,
         "",
         "",
         {"CompanyInfo: JSON Response is not CompanyInfo."}},
        {"json not an object", "[1,2]", true, false, "", "", {"CompanyInfo: Invalid JSON format."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder recorder;
        // Seeded with "previous" so the cases show the readers overwrite both outputs even when
        // they fail; for example, the JSON null name comes back as the text "null" with the
        // country cleared.
        wxString name = "previous", country = "previous";
        bool ok = false;
        if (c.json) {
            ok = QBOnline::ReadCompanyInfo(ParseJson(c.body), name, country);
        } else {
            wxXmlDocument doc;
            // Every XML body here must be well-formed; a parse failure stops the whole test.
            ASSERT_TRUE(ParseXml(c.body, doc));
            ok = QBOnline::ReadCompanyInfo(doc, name, country);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(name.utf8_string(), c.companyName);
        EXPECT_EQ(country.utf8_string(), c.country);
        EXPECT_EQ(recorder.errors(), c.errors);
    }
}

TEST(ReadCompanyInfoTest, XmlDocumentWithoutRootIsInvalid)
{
    LogRecorder recorder;
    wxXmlDocument empty;
    wxString name, country;
    // A document that never loaded has no root and must be reported as invalid XML.
    EXPECT_FALSE(QBOnline::ReadCompanyInfo(empty, name, country));
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"CompanyInfo: Invalid XML format."});
}

struct CountCase {
    const char* name;
    std::string body;
    bool json;
    bool ok;
    int count;
};

// Only maxResults of a QueryResponse counts: a missing or non-numeric attribute fails, while JSON
// text "7" is accepted as 7.
TEST(ReadQueryNumResultsTest, GivesMaxResultsOfAQueryPage)
{
    const std::vector<CountCase> cases = {
        {"xml page", kXmlQueryPage, false, true, 25},
        {"xml empty page", Xml("<QueryResponse/>"), false, false, 0},
        {"xml not a whole number", Xml("<QueryResponse maxResults=\"25x\"/>"), false, false, 0},
        {"xml company info", kXmlCompanyInfo, false, false, 0},
        {"xml other root", "<Other><QueryResponse maxResults=\"3\"/></Other>", false, false, 0},
        {"json page", kJsonQueryPage, true, true, 25},
        {"json number as text", R"({"QueryResponse":{"maxResults":"7"}})", true, true, 7},
        {"json empty page", R"({"QueryResponse":{},"time":"x"})", true, false, 0},
        {"json company info", kJsonCompanyInfo, true, false, 0},
        {"json not an object", "3", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder recorder;
        // Seeded with -5 so the cases show that a failed read still sets the count to 0.
        int count = -5;
        bool ok = false;
        if (c.json) {
            ok = QBOnline::ReadQueryNumResults(ParseJson(c.body), count);
        } else {
            wxXmlDocument doc;
            ASSERT_TRUE(ParseXml(c.body, doc));
            ok = QBOnline::ReadQueryNumResults(doc, count);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(count, c.count);
        // The count readers report nothing, whether they succeed or fail.
        EXPECT_TRUE(recorder.errors().empty());
    }
}

} // namespace
