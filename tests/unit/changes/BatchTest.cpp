// Batches of queries: the request body, and the answer split back into the answers of each query
// alone (the XML ones byte for byte).

#include "changes/Batch.h"
#include "rebuild/AnswerRecords.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tk::changes;

// Queries get string bIds counted from "1" in the order given. Quotes inside a query survive the
// JSON encoding, as this parse round trip shows.
TEST(Batch, RequestBodyNumbersItsQueries)
{
    const auto body =
        nlohmann::json::parse(BatchRequestBody({"select * from Term", "select \"x\" from Class"}));
    ASSERT_EQ(body["BatchItemRequest"].size(), 2u);
    EXPECT_EQ(body["BatchItemRequest"][0]["bId"], "1");
    EXPECT_EQ(body["BatchItemRequest"][1]["bId"], "2");
    EXPECT_EQ(body["BatchItemRequest"][1]["Query"], "select \"x\" from Class");
}

// Each item becomes a standalone answer: its object without bId, followed by the batch's top-level
// "time". An item carrying a Fault is flagged and keeps its Fault object.
TEST(Batch, JsonItemsBecomeAnswersOfTheirOwn)
{
    const std::string body =
        R"({"BatchItemResponse":[{"QueryResponse":{"Customer":[{"Id":"7","SyncToken":"2","Balance":12.5}],)"
        R"("startPosition":1,"maxResults":1},"bId":"1"},)"
        R"({"bId":"2","Fault":{"Error":[{"Message":"m","code":"4000"}],"type":"ValidationFault"}}],)"
        R"("time":"2026-12-16T01:02:03.456-08:00"})";
    std::vector<BatchItem> items;
    std::string error;
    ASSERT_TRUE(SplitBatchAnswer(body, true, items, error)) << error;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].bId, "1");
    EXPECT_FALSE(items[0].fault);
    // The exact text shows the key order is kept and "time" comes last, copied from the end of the
    // batch body.
    EXPECT_EQ(items[0].answer,
              R"({"QueryResponse":{"Customer":[{"Id":"7","SyncToken":"2","Balance":12.5}],)"
              R"("startPosition":1,"maxResults":1},"time":"2026-12-16T01:02:03.456-08:00"})");
    EXPECT_TRUE(items[1].fault);
    EXPECT_EQ(nlohmann::json::parse(items[1].answer)["Fault"]["Error"][0]["code"], "4000");

    std::vector<tk::rebuild::AnswerRecord> records;
    // The split answer reads like any single query answer, which is the point of splitting it.
    ASSERT_TRUE(tk::rebuild::ReadAnswerRecords(items[0].answer, true, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 7u);
}

// An XML item keeps its bytes unchanged, escaped entities included. They are wrapped in the batch
// root's own start tag, with its namespace and time attribute, and closed with the root's end tag.
TEST(Batch, XmlItemsKeepTheirBytesInsideTheAnswersRoot)
{
    const std::string root = R"(<IntuitResponse xmlns="http://schema.intuit.com/finance/v3" time="T">)";
    const std::string customer =
        R"(<QueryResponse startPosition="1" maxResults="1"><Customer domain="QBO">)"
        R"(<Id>7</Id><DisplayName>A &amp; B</DisplayName></Customer></QueryResponse>)";
    const std::string body =
        "<?xml version=\"1.0\"?>\n" + root + "<BatchItemResponse bId=\"1\">" + customer +
        "</BatchItemResponse><BatchItemResponse bId=\"2\"><QueryResponse totalCount=\"4\"/>"
        "</BatchItemResponse></IntuitResponse>";
    std::vector<BatchItem> items;
    std::string error;
    ASSERT_TRUE(SplitBatchAnswer(body, false, items, error)) << error;
    ASSERT_EQ(items.size(), 2u);
    // This uses find, not equality, so text before the root, such as an XML declaration, is
    // allowed.
    EXPECT_NE(items[0].answer.find(root + customer + "</IntuitResponse>"), std::string::npos)
        << items[0].answer;
    std::vector<tk::rebuild::AnswerRecord> records;
    ASSERT_TRUE(tk::rebuild::ReadAnswerRecords(items[0].answer, false, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 7u);
    EXPECT_EQ(items[1].bId, "2");
}

// Each refused body must leave items empty and the error non-empty. This covers a fault for the
// whole batch, cut-off text, an item without bId or with an unknown member, a plain query answer,
// two answers in one item and a different XML root.
TEST(Batch, WhatIsNotABatchAnswerIsRefused)
{
    const struct {
        const char* what;
        bool json;
        std::string body;
    } cases[] = {
        {"JSON fault of the batch", true, R"({"Fault":{"Error":[{"code":"3001"}]},"time":"t"})"},
        {"JSON damaged", true, R"({"BatchItemResponse":[{"bId":"1","QueryResponse":{})"},
        {"JSON item without bId", true, R"({"BatchItemResponse":[{"QueryResponse":{}}]})"},
        {"JSON item of another kind", true, R"({"BatchItemResponse":[{"bId":"1","Invoice":{}}]})"},
        {"JSON query answer", true, R"({"QueryResponse":{},"time":"t"})"},
        {"XML fault of the batch", false,
         R"(<IntuitResponse><Fault><Error code="3001"/></Fault></IntuitResponse>)"},
        {"XML damaged", false, R"(<IntuitResponse><BatchItemResponse bId="1"><QueryResponse>)"},
        {"XML item without bId", false,
         R"(<IntuitResponse><BatchItemResponse><QueryResponse/></BatchItemResponse></IntuitResponse>)"},
        {"XML item with two answers", false,
         R"(<IntuitResponse><BatchItemResponse bId="1"><QueryResponse/><QueryResponse/></BatchItemResponse></IntuitResponse>)"},
        {"XML another root", false,
         R"(<Answer><BatchItemResponse bId="1"><QueryResponse/></BatchItemResponse></Answer>)"},
    };
    for (const auto& c : cases) {
        std::vector<BatchItem> items;
        std::string error;
        EXPECT_FALSE(SplitBatchAnswer(c.body, c.json, items, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(items.empty()) << c.what;
    }
}
