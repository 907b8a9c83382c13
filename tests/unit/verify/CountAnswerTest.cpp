/*
 * Checks that ReadCountAnswer takes the totalCount from a JSON or XML count reply only when the
 * body is well formed and the count is a whole, non-negative number that fits a signed 64-bit
 * total. Faults, missing or text counts, negative, fractional or oversized values, an array body,
 * cut-short bodies and an empty body are refused.
 */
#include "QBCommon/CountAnswer.h"

#include <gtest/gtest.h>

TEST(CountAnswerTest, ReadsTheTotalOrRefuses)
{
    struct Case {
        const char* body;
        bool json;
        bool ok;
        std::int64_t total;
    };
    const Case cases[] = {
        {R"({"QueryResponse":{"totalCount":31},"time":"2015-12-23T12:56:06.196-08:00"})", true, true, 31},
        {R"({"QueryResponse":{"totalCount":0},"time":"t"})", true, true, 0},
        {R"({"QueryResponse":{},"time":"t"})", true, false, 0},
        {R"({"QueryResponse":{"totalCount":"31"}})", true, false, 0},
        {R"({"QueryResponse":{"totalCount":-1}})", true, false, 0},
        {R"({"QueryResponse":{"totalCount":3.5}})", true, false, 0},
        {R"({"QueryResponse":{"totalCount":18446744073709551615}})", true, false, 0},
        {R"({"Fault":{"Error":[{"code":"4000"}],"type":"ValidationFault"}})", true, false, 0},
        {R"([{"QueryResponse":{"totalCount":1}}])", true, false, 0},
        {R"({"QueryResponse":{"totalCount":31})", true, false, 0},
        {R"(<IntuitResponse xmlns="http://schema.intuit.com/finance/v3" time="t"><QueryResponse totalCount="29"/></IntuitResponse>)",
         false, true, 29},
        {R"(<IntuitResponse><QueryResponse totalCount=""/></IntuitResponse>)", false, false, 0},
        {R"(<IntuitResponse><QueryResponse totalCount="-2"/></IntuitResponse>)", false, false, 0},
        {R"(<IntuitResponse><QueryResponse totalCount="99999999999999999999"/></IntuitResponse>)", false,
         false, 0},
        {R"(<IntuitResponse><QueryResponse/></IntuitResponse>)", false, false, 0},
        {R"(<IntuitResponse><Fault type="ValidationFault"/></IntuitResponse>)", false, false, 0},
        {R"(<IntuitResponse><QueryResponse totalCount="29">)", false, false, 0},
        {"", false, false, 0},
    };
    for (const Case& c : cases) {
        // Preset to -7 so that each refusal is seen to leave the total unchanged, and each
        // success, zero included, to overwrite it.
        std::int64_t total = -7;
        EXPECT_EQ(tk::ReadCountAnswer(c.body, c.json, total), c.ok) << c.body;
        EXPECT_EQ(total, c.ok ? c.total : -7) << c.body;
    }
}
