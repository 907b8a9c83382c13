// Throttling as Intuit does it, and scripted faults.

#include "SandboxTestSupport.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace sandboxtest;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Returns true only for a 429 whose content type is XML and whose body parses to a Fault. Its
// Error must carry code 3001 and a Message containing ThrottleExceeded. The status and
// content-type tests come first, so JSON or other answers are rejected before any parsing.
bool IsThrottleFault(const Answer& a)
{
    XmlNode root;
    if (a.status != 429 || a.Header("Content-Type").find("application/xml") == std::string::npos ||
        !ParseXml(a.body, root) || !root.Child("Fault")) {
        return false;
    }
    const XmlNode* error = root.Child("Fault")->Child("Error");
    return error && error->attributes.at("code") == "3001" &&
           error->Child("Message")->text.find("ThrottleExceeded") != std::string::npos;
}

// Each test gets a freshly running sandbox and one access token. r is declared before token, so it
// is constructed first, which the token's initializer relies on.
class SandboxFaults : public ::testing::Test {
protected:
    SandboxFaults() : token(r.sandbox().IssueTokensFor().accessToken) {}
    // Page n starts at record 1 + 1000 × (n − 1); for example, page 2 starts at 1001 with up to
    // 1000 records. json chooses a JSON or an XML answer.
    Answer Page(const std::string& entity, int page, bool json = true)
    {
        return r.Query("select * from " + entity + " STARTPOSITION " + std::to_string(1 + 1000 * (page - 1)) +
                           " MAXRESULTS 1000",
                       token, json);
    }
    Answer CompanyInfo(bool json)
    {
        // The realm id appears twice: once as the company in the path and once as the CompanyInfo
        // record's id.
        const std::string realm = r.sandbox().RealmId();
        return r.Api(realm + "/companyinfo/" + realm, token, json);
    }
    Running r;
    std::string token;
};

} // namespace

TEST_F(SandboxFaults, RateLimitAnswersThrottleFaultsUntilTheMinuteHasPassed)
{
    // With five requests allowed per minute, the sixth is throttled whichever form it asks for.
    r.sandbox().SetRateLimit(5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(CompanyInfo(true).status, 200) << i;
    }
    EXPECT_TRUE(IsThrottleFault(CompanyInfo(true))) << "XML even though JSON was asked for";
    EXPECT_TRUE(IsThrottleFault(Page("Customer", 1, false)));
    // The sandbox's own clock is moved past the one-minute window, so the test does not wait in
    // real time.
    r.sandbox().AdvanceClock(61s);
    EXPECT_EQ(CompanyInfo(true).status, 200);
}

TEST_F(SandboxFaults, MoreThanTenConcurrentRequestsOfARealmAreThrottled)
{
    // Each request is held long enough for all of a burst to be in flight together, even on a
    // busy machine.
    r.sandbox().SetLatency(1500ms);
    // Starts the given number of requests on separate threads and tallies their statuses; get
    // blocks until each thread is done. Fourteen at once gives 10 answers and 4 throttle faults.
    auto burst = [this](int clients) {
        std::vector<std::future<int>> answers;
        for (int i = 0; i < clients; ++i) {
            answers.push_back(std::async(std::launch::async, [this] { return CompanyInfo(false).status; }));
        }
        std::map<int, int> byStatus;
        for (auto& a : answers) {
            ++byStatus[a.get()];
        }
        return byStatus;
    };
    EXPECT_EQ(burst(14), (std::map<int, int>{{200, 10}, {429, 4}}));
    // A limit of 0 turns the concurrency check off, so all 14 requests are answered.
    r.sandbox().SetConcurrencyLimit(0);
    EXPECT_EQ(burst(14), (std::map<int, int>{{200, 14}}));
}

TEST_F(SandboxFaults, ScriptedThrottlingLastsForItsCount)
{
    // A count of 2 makes the fault answer exactly two requests and then lapse.
    r.sandbox().InjectFault(qbo::Fault(qbo::FaultKind::Throttle, 2));
    EXPECT_TRUE(IsThrottleFault(Page("Customer", 1)));
    EXPECT_TRUE(IsThrottleFault(Page("Customer", 1)));
    EXPECT_EQ(Page("Customer", 1).status, 200);
}

TEST_F(SandboxFaults, IntuitFaultsComeInTheAskedForm)
{
    struct Case {
        qbo::FaultKind kind;
        int status;
        const char* type;
        const char* code;
    } cases[] = {
        {qbo::FaultKind::SystemFault, 500, "SystemFault", "10000"},
        {qbo::FaultKind::ValidationFault, 400, "ValidationFault", "2500"},
    };
    for (const auto& c : cases) {
        // The count of 2 covers one JSON request and one XML request. Both must carry the same
        // status, type and code.
        r.sandbox().InjectFault(qbo::Fault(c.kind, 2));
        const Answer js = Page("Invoice", 1, true);
        EXPECT_EQ(js.status, c.status) << c.type;
        const json f = json::parse(js.body)["Fault"];
        EXPECT_EQ(f["type"], c.type);
        EXPECT_EQ(f["Error"][0]["code"], c.code);

        const Answer xml = Page("Invoice", 1, false);
        EXPECT_EQ(xml.status, c.status) << c.type;
        XmlNode root;
        ASSERT_TRUE(ParseXml(xml.body, root));
        EXPECT_EQ(root.Child("Fault")->attributes.at("type"), c.type);
        EXPECT_EQ(root.Child("Fault")->Child("Error")->attributes.at("code"), c.code);
    }
    // Although JSON is asked for, the authentication fault's body is expected to contain the XML
    // Fault element.
    r.sandbox().InjectFault(qbo::Fault(qbo::FaultKind::AuthenticationFault, 1));
    const Answer auth = Page("Invoice", 1, true);
    EXPECT_EQ(auth.status, 401);
    EXPECT_NE(auth.body.find("<Fault type=\"AuthenticationFault\">"), std::string::npos);
}

TEST_F(SandboxFaults, BrokenAnswers)
{
    qbo::Fault html(qbo::FaultKind::HtmlErrorPage, 1);
    // The HTML page's status can be set per fault. The title below follows the chosen status.
    html.httpStatus = 502;
    r.sandbox().InjectFault(html);
    const Answer page = Page("Customer", 1);
    EXPECT_EQ(page.status, 502);
    EXPECT_NE(page.Header("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("<title>502 Bad Gateway</title>"), std::string::npos);

    // A count of 2 breaks both the JSON and the XML attempt. Each still answers 200 with a body
    // over 1000 bytes that does not parse.
    r.sandbox().InjectFault(qbo::Fault(qbo::FaultKind::MalformedBody, 2));
    const Answer js = Page("Customer", 1, true);
    EXPECT_EQ(js.status, 200);
    EXPECT_GT(js.body.size(), 1000u);
    EXPECT_FALSE(json::accept(js.body));
    const Answer xml = Page("Customer", 1, false);
    EXPECT_EQ(xml.status, 200);
    XmlNode root;
    EXPECT_FALSE(ParseXml(xml.body, root));

    r.sandbox().InjectFault(qbo::Fault(qbo::FaultKind::TruncatedBody, 1));
    // A status of 0 stands for no HTTP answer received.
    EXPECT_EQ(Page("Customer", 1).status, 0) << "the transfer must fail";
    r.sandbox().InjectFault(qbo::Fault(qbo::FaultKind::ConnectionReset, 1));
    EXPECT_EQ(Page("Customer", 1).status, 0) << "the transfer must fail";

    // The service is whole again afterwards.
    const Answer after = Page("Customer", 1);
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(json::accept(after.body));
    const auto journal = r.sandbox().Journal();
    ASSERT_GE(journal.size(), 2u);
    // The reset request is journalled when its handler returns, which may be after the next request
    // (the client goes on as soon as the connection is reset): the last two come in either order.
    std::vector<int> lastTwo = {journal[journal.size() - 2].status, journal.back().status};
    // Sorting makes the check independent of the order in which the last two journal entries were
    // written.
    std::sort(lastTwo.begin(), lastTwo.end());
    EXPECT_EQ(lastTwo, (std::vector<int>{0, 200})) << "a reset connection answered nothing";
}

TEST_F(SandboxFaults, StallAndLatencyDelayTheAnswer)
{
    // Each kind is given a 300 ms delay. Only the lower bound on elapsed time is checked, along
    // with a complete JSON answer.
    for (qbo::FaultKind kind : {qbo::FaultKind::Stall, qbo::FaultKind::Latency}) {
        qbo::Fault f(kind, 1);
        f.delay = 300ms;
        r.sandbox().InjectFault(f);
        const auto start = std::chrono::steady_clock::now();
        const Answer a = Page("Customer", 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(json::accept(a.body));
    }
}

TEST(SandboxStall, ALongStallFailsAClientWithATimeoutAndDoesNotHoldUpStop)
{
    auto sandbox = std::make_unique<qbo::Sandbox>();
    ASSERT_NE(sandbox->Start(), 0);
    const std::string token = sandbox->IssueTokensFor().accessToken;
    // A count of 0 keeps the fault in force for every request. The 10 minute delay far exceeds the
    // client's 1 s read timeout.
    qbo::Fault f(qbo::FaultKind::Stall, 0);
    f.delay = 10min;
    sandbox->InjectFault(f);
    httplib::Client client("127.0.0.1", sandbox->Port());
    client.set_read_timeout(1);
    const auto result =
        client.Get("/v3/company/" + sandbox->RealmId() + "/query?query=select%20*%20from%20Customer",
                   {{"Authorization", "Bearer " + token}});
    // The check passes when there is no answer at all or the answer is not a full 200 JSON page.
    EXPECT_FALSE(result && result->status == 200 && json::accept(result->body));
    // A second client is left waiting in the stall while the sandbox stops.
    auto waiting = std::async(std::launch::async, [&] {
        httplib::Client other("127.0.0.1", sandbox->Port());
        return static_cast<bool>(
            other.Get("/v3/company/" + sandbox->RealmId() + "/query?query=select%20*%20from%20Customer",
                      {{"Authorization", "Bearer " + token}}));
    });
    // The pause gives the second request time to reach the stall before Stop is called. Stop must
    // let that request end within 10 s.
    std::this_thread::sleep_for(200ms);
    sandbox->Stop();
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

TEST_F(SandboxFaults, FaultsTargetAnEntityAndAPage)
{
    // The fault matches only page 2 of Customer. Page 1 of Customer and page 2 of Invoice are
    // served normally and do not use up its count.
    qbo::Fault f(qbo::FaultKind::SystemFault, 1);
    f.entity = "Customer";
    f.page = 2;
    r.sandbox().InjectFault(f);
    EXPECT_EQ(Page("Customer", 1).status, 200);
    EXPECT_EQ(Page("Invoice", 2).status, 200);
    EXPECT_EQ(Page("Customer", 2).status, 500);
    EXPECT_EQ(Page("Customer", 2).status, 200) << "a count of 1 fires once";

    // A count of 0 keeps failing CompanyInfo until ClearFaults. Queries for other entities pass
    // meanwhile.
    qbo::Fault always(qbo::FaultKind::ValidationFault, 0);
    always.entity = "CompanyInfo";
    r.sandbox().InjectFault(always);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CompanyInfo(false).status, 400) << i;
    }
    EXPECT_EQ(Page("Customer", 1).status, 200);
    r.sandbox().ClearFaults();
    EXPECT_EQ(CompanyInfo(false).status, 200);
}

TEST_F(SandboxFaults, FaultsCanTargetTheOAuthEndpoints)
{
    qbo::Fault f(qbo::FaultKind::HtmlErrorPage, 1);
    f.scope = qbo::FaultScope::Token;
    r.sandbox().InjectFault(f);
    // Tokens issued directly through the sandbox object do not use up the token-scoped fault. The
    // HTTP refresh below still meets it.
    const qbo::TokenSet t = r.sandbox().IssueTokensFor();
    EXPECT_EQ(CompanyInfo(true).status, 200) << "the API is not in the fault's scope";
    const std::string body = "grant_type=refresh_token&refresh_token=" + t.refreshToken;
    const Answer failed = r.PostForm("/oauth2/v1/tokens/bearer", body, {{"Authorization", Running::Basic()}});
    // No status was set on this fault, and the refresh is answered with 503.
    EXPECT_EQ(failed.status, 503);
    EXPECT_NE(failed.body.find("<html>"), std::string::npos);
    EXPECT_EQ(r.PostForm("/oauth2/v1/tokens/bearer", body, {{"Authorization", Running::Basic()}}).status,
              200);

    qbo::Fault reset(qbo::FaultKind::ConnectionReset, 1);
    reset.scope = qbo::FaultScope::Discovery;
    r.sandbox().InjectFault(reset);
    // A discovery-scoped reset affects only the discovery document and lapses after one request.
    EXPECT_EQ(r.Get("/.well-known/openid_configuration/").status, 0);
    EXPECT_EQ(r.Get("/.well-known/openid_configuration/").status, 200);
}

TEST(SandboxFaultScript, ParsesLinesIntoFaults)
{
    std::vector<qbo::Fault> faults;
    std::string error;
    // One fault is given per line: the kind first, then key=value settings. Comments after # and
    // blank lines are skipped. count defaults to 1, delay is in milliseconds, and the scope words
    // token and files select Token and FileHost.
    ASSERT_TRUE(qbo::ParseFaultScript("# comment\n"
                                      "throttle count=3\n"
                                      "\n"
                                      "system-fault entity=Invoice page=2   # the second page\n"
                                      "stall entity=Customer delay=5000 count=0\n"
                                      "html-error-page scope=token status=502\n"
                                      "not-found scope=files id=5000000003\n"
                                      "expired scope=files\n",
                                      faults, error))
        << error;
    ASSERT_EQ(faults.size(), 6u);
    EXPECT_EQ(faults[0].kind, qbo::FaultKind::Throttle);
    EXPECT_EQ(faults[0].count, 3);
    EXPECT_EQ(faults[1].kind, qbo::FaultKind::SystemFault);
    EXPECT_EQ(faults[1].entity, "Invoice");
    EXPECT_EQ(faults[1].page, 2);
    EXPECT_EQ(faults[1].count, 1);
    EXPECT_EQ(faults[2].delay, 5000ms);
    EXPECT_EQ(faults[2].count, 0);
    EXPECT_EQ(faults[3].scope, qbo::FaultScope::Token);
    EXPECT_EQ(faults[3].httpStatus, 502);
    EXPECT_EQ(faults[4].kind, qbo::FaultKind::NotFound);
    EXPECT_EQ(faults[4].scope, qbo::FaultScope::FileHost);
    EXPECT_EQ(faults[4].id, "5000000003");
    EXPECT_EQ(faults[5].kind, qbo::FaultKind::Expired);
    EXPECT_TRUE(faults[5].id.empty());

    for (const char* bad :
         {"explode", "throttle count", "throttle count=x", "stall scope=moon", "latency speed=2"}) {
        std::vector<qbo::Fault> none;
        EXPECT_FALSE(qbo::ParseFaultScript(std::string("throttle\n") + bad, none, error)) << bad;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
        EXPECT_TRUE(none.empty()) << bad;
    }
}
