// Accounting API requests of a connected QBOnline against the sandbox: the request sent, the
// answer left in the response file, throttling and faults in both forms, transfer failures.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/xml/xml.h>

#include "Common/JSONValue.h"
#include "SandboxFixture.h"

namespace tk::test {
namespace {

// Sent as-is in every query test; the request target must carry it encoded as
// select%20%2A%20from%20Customer, with space as %20 and * as %2A.
const char* const kQuery = "select * from Customer";

// SetUp connects a stored company by choosing the first prompt option, then clears the sandbox
// journal and the log file so each test sees only its own requests and log lines.
class ApiRequestTest : public SandboxFixture {
protected:
    void SetUp() override
    {
        SandboxFixture::SetUp();
        StoreCompany();
        m_prompts.Choose(0);
        ASSERT_TRUE(Connect());
        m_sandbox.ClearJournal();
        ClearLogFile();
    }

    // Passes one fault to the sandbox; entity and count are used as given, and count defaults to
    // 1.
    void Inject(qbo::FaultKind kind, const std::string& entity = {}, int count = 1)
    {
        qbo::Fault fault;
        fault.kind = kind;
        fault.entity = entity;
        fault.count = count;
        m_sandbox.InjectFault(fault);
    }

    // An empty journal gives a default JournalEntry instead of calling back() on an empty vector.
    qbo::JournalEntry LastRequest() const
    {
        const auto journal = m_sandbox.Journal();
        return journal.empty() ? qbo::JournalEntry{} : journal.back();
    }

    std::string QueryPath() const { return std::string("/v3/company/") + qbo::kDefaultRealmId + "/query"; }
};

TEST_F(ApiRequestTest, QueryIsEncodedAndItsPageStaysInTheResponseFile)
{
    // Runs the same checks for the XML form and then the JSON form, with a fresh LogRecorder each
    // time.
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        LogRecorder recorder;
        ASSERT_TRUE(m_qbo->GetQueryToFile(kQuery, json));
        EXPECT_FALSE(m_qbo->throttled);
        const qbo::JournalEntry request = LastRequest();
        // The target carries the encoded query, while the journal's decoded query must equal the
        // original text.
        EXPECT_EQ(request.target, QueryPath() + "?query=select%20%2A%20from%20Customer");
        EXPECT_EQ(request.query, kQuery);
        // XML is the service's default form: only JSON is asked for.
        EXPECT_EQ(request.Header("Accept") == "application/json", json);

        // The response file is parsed in the form that was asked for, and the result count is read
        // from it.
        int count = 0;
        if (json) {
            wxJSONValue page;
            ASSERT_TRUE(wxJSONFile::LoadFromFile(wxFileName(m_qbo->GetResponseFile()), page));
            EXPECT_TRUE(QBOnline::ReadQueryNumResults(page, count));
        } else {
            wxXmlDocument page;
            ASSERT_TRUE(page.Load(m_qbo->GetResponseFile()));
            EXPECT_TRUE(QBOnline::ReadQueryNumResults(page, count));
        }
        // Without an Active condition the service answers the active customers only.
        EXPECT_EQ(count, m_sandbox.ActiveCount("Customer"));
        EXPECT_TRUE(recorder.errors().empty());
    }
}

TEST_F(ApiRequestTest, CompanyInfoInBothForms)
{
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "xml");
        wxString name;
        // The second argument is true in the tests where errors are expected to be shown and false
        // in those expected to stay silent.
        ASSERT_TRUE(m_qbo->GetCompanyInfo(name, true, json));
        EXPECT_EQ(name.utf8_string(), qbo::kDefaultCompanyName);
        EXPECT_FALSE(m_qbo->GetCountry().empty());
        // Company info is fetched by path with the realm id appearing twice, once as the company
        // and once as the entity id.
        EXPECT_EQ(LastRequest().path, std::string("/v3/company/") + qbo::kDefaultRealmId + "/companyinfo/" +
                                          qbo::kDefaultRealmId);
    }
}

TEST_F(ApiRequestTest, ThrottledAnswersSetTheFlagSilentlyInBothForms)
{
    struct Case {
        const char* name;
        bool json;
        bool companyInfo;
    };
    for (const Case& c : {Case{"xml query", false, false}, Case{"json query", true, false},
                          Case{"xml company info", false, true}, Case{"json company info", true, true}}) {
        SCOPED_TRACE(c.name);
        // One throttle fault: the first request gets status 429 and sets the flag without logging
        // any error.
        Inject(qbo::FaultKind::Throttle);
        LogRecorder recorder;
        wxString name;
        const bool ok =
            c.companyInfo ? m_qbo->GetCompanyInfo(name, true, c.json) : m_qbo->GetQueryToFile(kQuery, c.json);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(m_qbo->throttled);
        EXPECT_EQ(LastRequest().status, 429);
        EXPECT_TRUE(recorder.errors().empty());

        // The next request goes through and clears the flag.
        EXPECT_TRUE(c.companyInfo ? m_qbo->GetCompanyInfo(name, true, c.json)
                                  : m_qbo->GetQueryToFile(kQuery, c.json));
        EXPECT_FALSE(m_qbo->throttled);
    }
}

TEST_F(ApiRequestTest, XmlFaultAnsweringAJsonQueryIsReadAsXml)
{
    // A JSON query answered with an XML fault must still produce one error that starts with
    // "Intuit Fault:" and carries Error Code:100.
    Inject(qbo::FaultKind::AuthenticationFault);
    LogRecorder recorder;
    EXPECT_FALSE(m_qbo->GetQueryToFile(kQuery, true));
    EXPECT_FALSE(m_qbo->throttled);
    ASSERT_EQ(recorder.errors().size(), 1u);
    EXPECT_EQ(recorder.errors()[0].rfind("Intuit Fault:", 0), 0u) << recorder.errors()[0];
    EXPECT_NE(recorder.errors()[0].find("Error Code:100\n"), std::string::npos) << recorder.errors()[0];
    const auto log = LogFileMessages();
    ASSERT_FALSE(log.empty());
    // The first log line records the HTTP status of the fault, 401 here.
    EXPECT_EQ(log.front(), "HTTP Response Code: 401");
}

TEST_F(ApiRequestTest, FaultOfCompanyInfoIsReportedThenInvalidFormat)
{
    Inject(qbo::FaultKind::ValidationFault, "CompanyInfo");
    LogRecorder recorder;
    wxString name;
    EXPECT_FALSE(m_qbo->GetCompanyInfo(name, true, false));
    // The fault is reported first, then the failed company-info reading adds a second error.
    ASSERT_EQ(recorder.errors().size(), 2u);
    EXPECT_EQ(recorder.errors()[0].rfind("Intuit Fault:ValidationFault, Error Code:2500\n", 0), 0u)
        << recorder.errors()[0];
    EXPECT_EQ(recorder.errors()[1], "CompanyInfo: Invalid format.");
}

TEST_F(ApiRequestTest, UnreportedCompanyInfoFaultShowsNothing)
{
    Inject(qbo::FaultKind::ValidationFault, "CompanyInfo");
    LogRecorder recorder;
    wxString name = "before";
    // With the report flag false, a fault fails the call but logs nothing.
    EXPECT_FALSE(m_qbo->GetCompanyInfo(name, false, false));
    EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(ApiRequestTest, TransferFailureIsANetworkError)
{
    // Every attempt: libcurl retries once on a reused connection that dies.
    Inject(qbo::FaultKind::ConnectionReset, {}, 0);
    LogRecorder recorder;
    EXPECT_FALSE(m_qbo->GetQueryToFile(kQuery, false));
    EXPECT_FALSE(m_qbo->throttled);
    ASSERT_FALSE(m_prompts.statuses().empty());
    EXPECT_EQ(m_prompts.statuses().back(), "Network Error!");
    ASSERT_EQ(recorder.errors().size(), 1u);
    const std::string& error = recorder.errors()[0];
    EXPECT_EQ(error.rfind("Get File: Network Error: ", 0), 0u) << error;
    // The error ends with the API base URL, the realm id and the encoded query, each on its own
    // line.
    const std::string tail = "\n" + m_sandbox.ApiBaseUrl() + "\n" + qbo::kDefaultRealmId +
                             "/query?query=select%20%2A%20from%20Customer";
    ASSERT_GE(error.size(), tail.size());
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
    // Not the empty cause of an HTTP error: libcurl's own text follows the prefix.
    EXPECT_GT(error.size(), std::string("Get File: Network Error: ").size() + tail.size());

    // The first fault is cleared so that only the company-info fault applies to the next request.
    m_sandbox.ClearFaults();
    Inject(qbo::FaultKind::ConnectionReset, "CompanyInfo", 0);
    wxString name;
    EXPECT_FALSE(m_qbo->GetCompanyInfo(name, false, true));
    // On a transfer failure the name output is set to "Network Error".
    EXPECT_EQ(name, "Network Error");
}

TEST_F(ApiRequestTest, EmptyCompanyNameFailsInJsonButIsAcceptedInXml)
{
    // An empty company name is accepted in the XML form but refused in the JSON form with exactly
    // one error.
    m_sandbox.RenameCompany("");
    LogRecorder recorder;
    wxString name = "before";
    EXPECT_TRUE(m_qbo->GetCompanyInfo(name, true, false));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(m_qbo->GetCompanyInfo(name, true, true));
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"CompanyInfo: CompanyName value invalid."});
}

TEST_F(ApiRequestTest, HtmlErrorPageIsNotAnAnswer)
{
    Inject(qbo::FaultKind::HtmlErrorPage);
    LogRecorder recorder;
    EXPECT_FALSE(m_qbo->GetQueryToFile(kQuery, true));
    EXPECT_FALSE(m_qbo->throttled);
    EXPECT_FALSE(recorder.errors().empty());
    // The HTML page arrives with status 503 and must not count as an answer.
    EXPECT_EQ(LogFileMessages().front(), "HTTP Response Code: 503");
}

TEST(ApiWithoutConnectionTest, RequestsNeedAConnection)
{
    // Built with default endpoints and never connected.
    QBOnline qbo{QBOnline::Endpoints{}};
    LogRecorder recorder;
    wxString name;
    EXPECT_FALSE(qbo.GetCompanyInfo(name, false, false));
    EXPECT_TRUE(recorder.errors().empty());
    // Only calls that report errors log "Not connected", so two errors are expected: one from
    // company info with reporting on and one from the query.
    EXPECT_FALSE(qbo.GetCompanyInfo(name, true, false));
    EXPECT_FALSE(qbo.GetQueryToFile(kQuery, false));
    EXPECT_EQ(recorder.errors(), (std::vector<std::string>{"Not connected to QuickBooks Online!",
                                                           "Not connected to QuickBooks Online!"}));
    EXPECT_FALSE(qbo.GetRequestToFile("x", false));
}

} // namespace
} // namespace tk::test
