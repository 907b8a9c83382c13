// Batches of queries: each item answered as the query alone would be, in JSON and XML; malformed
// batches refused; the batch budget of a minute.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

using namespace sandboxtest;
using nlohmann::json;

namespace {

class SandboxBatch : public ::testing::Test {
protected:
    // The token is taken from the sandbox inside `r`, so this relies on `r` being declared before
    // `token`, since members are initialised in declaration order.
    SandboxBatch() : r(Options()), token(r.sandbox().IssueTokensFor().accessToken) {}
    // Request and concurrency limits are set to zero, which the budget test relies on when a plain
    // query must still answer 200 after the batch budget is spent.
    static qbo::SandboxOptions Options()
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        o.rateLimitPerMinute = 0;
        o.concurrencyLimit = 0;
        // BatchesHaveTheirOwnBudgetOfAMinute spends exactly these three batches and expects the
        // fourth to be throttled.
        o.batchLimitPerMinute = 3;
        return o;
    }
    // Without `jsonForm` no Accept header is sent, and the XML test expects that to yield an XML
    // answer; the request body is labelled JSON either way.
    Answer Batch(const std::string& body, bool jsonForm)
    {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        if (jsonForm) {
            headers.emplace("Accept", "application/json");
        }
        return r.Post("/v3/company/" + r.sandbox().RealmId() + "/batch", body, "application/json", headers);
    }
    // Items keep the given order and any repeated bId, which the "bId twice" malformed case
    // depends on; for example {{"a","q"}} dumps as {"BatchItemRequest":[{"Query":"q","bId":"a"}]}
    // with keys sorted by nlohmann's default object.
    static std::string Items(const std::vector<std::pair<std::string, std::string>>& queries)
    {
        json items = json::array();
        for (const auto& [bId, query] : queries) {
            items.push_back({{"bId", bId}, {"Query", query}});
        }
        return json{{"BatchItemRequest", items}}.dump();
    }

    Running r;
    std::string token;
};

// Tests index the responses by this order: index 3 is the query on an unknown entity that must
// fault, and the first query asks for Ids 1, 3 and 4 including inactive ones.
const std::vector<std::pair<std::string, std::string>> kQueries = {
    {"names", "select * from Customer where Id in ('1','3','4') and Active in (true,false)"},
    {"count", "select count(*) from Invoice"},
    {"page", "select * from Term STARTPOSITION 1 MAXRESULTS 1000"},
    {"wrong", "select * from Nonsense"},
};

} // namespace

TEST_F(SandboxBatch, EachJsonItemIsTheAnswerOfItsQueryAlone)
{
    // The items are parsed back so a non-query create item can be appended after the queries,
    // landing at response index 4.
    json items = json::parse(Items(kQueries));
    items["BatchItemRequest"].push_back(
        {{"bId", "write"}, {"operation", "create"}, {"Term", {{"Name", "x"}}}});
    const Answer a = Batch(items.dump(), true);
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
    const json answer = json::parse(a.body);
    ASSERT_TRUE(answer.contains("time"));
    const json& responses = answer["BatchItemResponse"];
    ASSERT_EQ(responses.size(), kQueries.size() + 1);
    for (std::size_t i = 0; i < kQueries.size(); ++i) {
        const auto& [bId, query] = kQueries[i];
        EXPECT_EQ(responses[i]["bId"], bId);
        // The answer to the same query sent alone is the reference; its `time` is dropped because
        // the batch carries its time only at the top level, not in each item.
        json alone = json::parse(r.Query(query, token, true).body);
        alone.erase("time");
        json item = responses[i];
        item.erase("bId");
        if (item.contains("QueryResponse") && item["QueryResponse"].contains("Customer")) {
            for (auto& c : item["QueryResponse"]["Customer"]) // addresses differ per answer
                c.erase("TempDownloadUri");
        }
        EXPECT_EQ(item, alone) << bId;
    }
    EXPECT_TRUE(responses[3].contains("Fault")) << "a wrong query faults alone";
    EXPECT_EQ(responses[4]["Fault"]["Error"][0]["code"], "500") << "operations are not batched here";
}

TEST_F(SandboxBatch, XmlItemsHoldTheQueryAnswers)
{
    const Answer a = Batch(Items(kQueries), false);
    ASSERT_EQ(a.status, 200);
    XmlNode root;
    ASSERT_TRUE(ParseXml(a.body, root)) << a.body.substr(0, 300);
    EXPECT_EQ(root.name, "IntuitResponse");
    EXPECT_FALSE(root.attributes["time"].empty());
    // No create item is sent here, so there is exactly one BatchItemResponse per query.
    ASSERT_EQ(root.children.size(), kQueries.size());
    for (std::size_t i = 0; i < kQueries.size(); ++i) {
        const XmlNode& item = root.children[i];
        EXPECT_EQ(item.name, "BatchItemResponse");
        EXPECT_EQ(item.attributes.at("bId"), kQueries[i].first);
        XmlNode alone;
        ASSERT_TRUE(ParseXml(r.Query(kQueries[i].second, token, false).body, alone));
        // The XML comparison stays shallow: the single payload element's name, attributes and
        // child count must match the lone answer, not its full content.
        ASSERT_EQ(item.children.size(), 1u);
        ASSERT_EQ(alone.children.size(), 1u);
        EXPECT_EQ(item.children[0].name, alone.children[0].name) << kQueries[i].first;
        EXPECT_EQ(item.children[0].attributes, alone.children[0].attributes) << kQueries[i].first;
        EXPECT_EQ(item.children[0].children.size(), alone.children[0].children.size()) << kQueries[i].first;
    }
    // Customers 1, 3 and 4 are asked for whether active or not, so exactly three Customer elements
    // are expected.
    const XmlNode* names = root.children[0].Child("QueryResponse");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->children.size(), 3u);
}

TEST_F(SandboxBatch, MalformedBatchesAreRefused)
{
    std::vector<std::pair<std::string, std::string>> tooMany;
    for (int i = 0; i < 31; ++i)
        tooMany.emplace_back(std::to_string(i), "select count(*) from Term");
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"not JSON", "BatchItemRequest"},
        {"no list", R"({"BatchItemRequest":{}})"},
        {"empty", R"({"BatchItemRequest":[]})"},
        {"31 items", Items(tooMany)},
        {"no bId", R"({"BatchItemRequest":[{"Query":"select count(*) from Term"}]})"},
        {"bId twice", Items({{"a", "select count(*) from Term"}, {"a", "select count(*) from Class"}})},
    };
    // Every malformed body must be refused as a whole: 400 with a ValidationFault and no per-item
    // responses at all.
    for (const auto& c : cases) {
        const Answer a = Batch(c.body, true);
        EXPECT_EQ(a.status, 400) << c.what;
        EXPECT_NE(a.body.find("\"ValidationFault\""), std::string::npos) << c.what << ": " << a.body;
        EXPECT_EQ(a.body.find("BatchItemResponse"), std::string::npos) << c.what;
    }
}

TEST_F(SandboxBatch, BatchesHaveTheirOwnBudgetOfAMinute)
{
    // The options allow three a minute.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Batch(Items({{"1", "select count(*) from Term"}}), true).status, 200) << i;
    // The fourth batch in the minute is refused with 429, while a plain query still answers
    // because the batch budget is counted apart from other requests.
    const Answer over = Batch(Items({{"1", "select count(*) from Term"}}), true);
    EXPECT_EQ(over.status, 429);
    EXPECT_NE(over.body.find("ThrottleExceeded"), std::string::npos) << over.body;
    EXPECT_EQ(r.Query("select count(*) from Term", token, true).status, 200) << "other requests go on";
}
