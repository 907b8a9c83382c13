/*
 * Tests the report checks against report bodies built by hand. TrialBalanceJson and
 * TrialBalanceXml build a trial balance with two data rows and a grand total whose amounts the
 * caller sets. BalanceSheetJson builds an assets section and a liabilities-and-equity section.
 * Table-driven cases pass these bodies, or deliberately broken ones, to CheckTrialBalance and
 * compare its read and balanced flags and a fragment of its text. Further tests cover
 * CheckBalanceSheet and ParseReportAmount, which turns decimal text into whole cents.
 */
#include "verify/ReportChecks.h"

#include <gtest/gtest.h>

using namespace tk::verify;

namespace {

// Each argument becomes the text of one ColData string value. The rows total debit1 on the debit
// side and credit2 on the credit side, so setting them apart from the grand total exercises the
// check that the rows add up.
std::string TrialBalanceJson(const std::string& debit1, const std::string& credit2,
                             const std::string& totalDebit, const std::string& totalCredit)
{
    return R"({"Header":{"Time":"t","ReportName":"TrialBalance","ReportBasis":"Accrual","StartPeriod":"2026-01-01",
"EndPeriod":"2026-12-15","Currency":"USD","Option":[{"Name":"NoReportData","Value":"false"}]},
"Columns":{"Column":[{"ColTitle":"","ColType":"Account"},{"ColTitle":"Debit","ColType":"Money"},
{"ColTitle":"Credit","ColType":"Money"}]},
"Rows":{"Row":[{"ColData":[{"value":"Checking","id":"35"},{"value":")" +
           debit1 + R"("},{"value":""}],"type":"Data"},
{"ColData":[{"value":"Sales","id":"79"},{"value":""},{"value":")" +
           credit2 + R"("}],"type":"Data"},
{"group":"GrandTotal","type":"Section","Summary":{"ColData":[{"value":"TOTAL"},{"value":")" +
           totalDebit + R"("},{"value":")" + totalCredit + R"("}]}}]}})";
}

// Both rows are fixed at 100.00 and only the grand total varies, so the XML cases exercise the
// comparison of the totals, not the row sum.
std::string TrialBalanceXml(const std::string& totalDebit, const std::string& totalCredit)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><Report xmlns="http://schema.intuit.com/finance/v3">
<Header><ReportName>TrialBalance</ReportName><Option><Name>NoReportData</Name><Value>false</Value></Option></Header>
<Rows><Row type="Data"><ColData value="Checking" id="35"/><ColData value="100.00"/><ColData value=""/></Row>
<Row type="Data"><ColData value="Sales" id="79"/><ColData value=""/><ColData value="100.00"/></Row>
<Row type="Section" group="GrandTotal"><Summary><ColData value="TOTAL"/><ColData value=")" +
           totalDebit + R"("/><ColData value=")" + totalCredit + R"("/></Summary></Row></Rows></Report>)";
}

// The assets amount goes into both the data row and the TOTAL ASSETS summary, so that section
// agrees with itself. `other` sets only the total of the liabilities and equity section, whose row
// list is empty.
std::string BalanceSheetJson(const std::string& assets, const std::string& other)
{
    return R"({"Header":{"ReportName":"BalanceSheet","Option":[{"Name":"NoReportData","Value":"false"}]},
"Rows":{"Row":[{"type":"Section","group":"TotalAssets","Header":{"ColData":[{"value":"ASSETS"},{"value":""}]},
"Rows":{"Row":[{"ColData":[{"value":"Checking","id":"35"},{"value":")" +
           assets + R"("}],"type":"Data"}]},
"Summary":{"ColData":[{"value":"TOTAL ASSETS"},{"value":")" +
           assets + R"("}]}},
{"type":"Section","group":"TotalLiabilitiesAndEquity","Rows":{"Row":[]},
"Summary":{"ColData":[{"value":"TOTAL LIABILITIES AND EQUITY"},{"value":")" +
           other + R"("}]}}]}})";
}

} // namespace

TEST(ReportChecksTest, TrialBalance)
{
    // One table row holds the body, whether it is JSON, the expected read and balanced flags, and
    // a fragment that the result text must contain.
    struct Case {
        const char* name;
        std::string body;
        bool json;
        bool read, balanced;
        const char* text;
    };
    // Every case that cannot be read also expects balanced to be false, while a report flagged
    // NoReportData is read and counts as balanced. The damaged cases cut a valid body to its first
    // 100 bytes, so the document never closes.
    const std::vector<Case> cases = {
        {"balanced", TrialBalanceJson("4151.74", "4151.74", "4151.74", "4151.74"), true, true, true,
         "balances: debits and credits 4151.74"},
        {"unbalanced total", TrialBalanceJson("4151.74", "4151.74", "4151.74", "4151.75"), true, true, false,
         "does not balance: debits 4151.74, credits 4151.75"},
        {"rows disagree with the total", TrialBalanceJson("4151.74", "4151.70", "4151.74", "4151.74"), true,
         true, false, "do not add up"},
        {"xml balanced", TrialBalanceXml("100.00", "100.00"), false, true, true, "balances"},
        {"xml unbalanced", TrialBalanceXml("100.00", "100.01"), false, true, false, "does not balance"},
        {"no data",
         R"({"Header":{"ReportName":"TrialBalance","Option":[{"Name":"NoReportData","Value":"true"}]},
"Columns":{"Column":[]},"Rows":{}})",
         true, true, true, "no data"},
        {"no grand total", R"({"Header":{"ReportName":"TrialBalance"},"Rows":{"Row":[]}})", true, false,
         false, "no readable grand total"},
        {"bad amount", TrialBalanceJson("4151.74", "4151.74", "4,151.74", "4151.74"), true, false, false,
         "no readable grand total"},
        {"another report", BalanceSheetJson("1.00", "1.00"), true, false, false, "cannot be read"},
        {"a fault", R"({"Fault":{"type":"ValidationFault"}})", true, false, false, "cannot be read"},
        {"damaged", TrialBalanceJson("1", "1", "1", "1").substr(0, 100), true, false, false,
         "cannot be read"},
        {"damaged xml", TrialBalanceXml("1", "1").substr(0, 100), false, false, false, "cannot be read"},
    };
    for (const Case& c : cases) {
        const ReportCheck check = CheckTrialBalance(c.body, c.json);
        EXPECT_EQ(check.read, c.read) << c.name << ": " << check.text;
        EXPECT_EQ(check.balanced, c.balanced) << c.name << ": " << check.text;
        // Only a substring is required, so the wording around each key phrase can change without
        // failing the test.
        EXPECT_NE(check.text.find(c.text), std::string::npos) << c.name << ": " << check.text;
    }
}

TEST(ReportChecksTest, BalanceSheet)
{
    const ReportCheck good = CheckBalanceSheet(BalanceSheetJson("2500.10", "2500.10"), true);
    EXPECT_TRUE(good.balanced) << good.text;
    // Amounts are held in cents: 2500.10 gives 2500 * 100 + 10 = 250010.
    EXPECT_EQ(good.left, 250010);
    const ReportCheck bad = CheckBalanceSheet(BalanceSheetJson("2500.10", "2400.10"), true);
    EXPECT_TRUE(bad.read);
    EXPECT_FALSE(bad.balanced);
    EXPECT_NE(bad.text.find("assets 2500.10, liabilities and equity 2400.10"), std::string::npos) << bad.text;
}

TEST(ReportChecksTest, Amounts)
{
    // Each case holds the text, whether it parses, and the cents expected. Empty text parses as
    // zero, and a missing integer part counts as zero, so .5 gives 50. The parser refuses more
    // than two decimals, exponents, grouping commas, a leading space, a lone sign, and a value too
    // large for 64-bit cents.
    const std::vector<std::tuple<std::string, bool, std::int64_t>> cases = {
        {"", true, 0},
        {"0", true, 0},
        {"12", true, 1200},
        {"12.5", true, 1250},
        {"-12.05", true, -1205},
        {".5", true, 50},
        {"36587.47", true, 3658747},
        {"1.234", false, 0},
        {"1e3", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
        {"1,000.00", false, 0},
        {" 1", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& [text, ok, cents] : cases) {
        // The value starts at -1 and is compared only for cases that should parse, so the test
        // sets no rule for what a refused parse leaves in it.
        std::int64_t value = -1;
        EXPECT_EQ(ParseReportAmount(text, value), ok) << text;
        if (ok) {
            EXPECT_EQ(value, cents) << text;
        }
    }
}
