// The sandbox's reports: their shape in JSON and XML, that they balance and agree with each other
// and with the records the query pages serve, the period and parameter rules, and the options that
// break them on purpose (an unbalanced trial balance, a skewed count).

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// A report read from either form into one shape.
struct Cell {
    // value is the cell's text, and a non-string JSON value is kept as its JSON text. id stays
    // empty when the cell has no id key or attribute, and the tests use that to pick out rows that
    // name no record.
    std::string value, id;
};
// One entry of a report's Rows. A Data row carries cells, and a Section carries header, nested
// rows and summary. JsonRows and XmlRows fill every part the source has and leave the rest empty.
struct Row {
    // True only for type "Section". A row with no type, or any other type, counts as Data in
    // DataRows and in the balance loops.
    bool section = false;
    // Empty when absent. FindGroup matches on it, so the tests reach totals such as TotalAssets or
    // NetIncome by this name, not by position.
    std::string group;
    std::vector<Cell> header, cells, summary; // cells: Data rows
    std::vector<Row> rows;
};
// Books::Get fills this from either format, so each parameterised test makes the same checks on
// JSON and XML.
struct Report {
    // JSON keeps only string-valued Header keys. XML keeps each Header child element by name
    // except the NoReportData option, and a repeated name keeps the last text.
    std::map<std::string, std::string> header;
    // The NoReportData option's text, such as "true" or "false". JSON gives "not a string" when
    // the value has another type, and the field stays empty when the option is missing.
    std::string noData;
    // Ordered (ColTitle, ColType) pairs. XML uses empty strings for missing parts.
    std::vector<std::pair<std::string, std::string>> columns;
    std::vector<Row> rows;
    // Only JsonCells clears this. XML attribute values are always strings, so an XML report keeps
    // it true.
    bool allStrings = true; // every cell value a string
};

// Clears allStrings as soon as one value or id is not a string and never sets it back, so a single
// flag covers the whole report across recursive calls. A numeric value 12.5 is stored as "12.5".
std::vector<Cell> JsonCells(const json& colData, bool& allStrings)
{
    std::vector<Cell> cells;
    for (const json& c : colData) {
        allStrings = allStrings && c["value"].is_string() && (!c.contains("id") || c["id"].is_string());
        // The id first takes its JSON text, which for a string would include the quotes.
        cells.push_back({c["value"].is_string() ? c["value"].get<std::string>() : c["value"].dump(),
                         c.contains("id") ? c["id"].dump() : ""});
        // A string id is then replaced by its raw text, while a numeric id such as 7 stays "7".
        if (c.contains("id") && c["id"].is_string()) {
            cells.back().id = c["id"].get<std::string>();
        }
    }
    return cells;
}

// Recurses into each row's Rows, threading the same allStrings flag, so nested sections come back
// as a tree that mirrors the JSON.
std::vector<Row> JsonRows(const json& rows, bool& allStrings)
{
    std::vector<Row> out;
    // A Rows object without a Row array, as an empty report may have, yields no rows instead of
    // iterating a missing key.
    if (!rows.contains("Row")) {
        return out;
    }
    for (const json& r : rows["Row"]) {
        Row row;
        row.section = r.value("type", "") == "Section";
        row.group = r.value("group", "");
        if (r.contains("ColData")) {
            row.cells = JsonCells(r["ColData"], allStrings);
        }
        if (r.contains("Header")) {
            row.header = JsonCells(r["Header"]["ColData"], allStrings);
        }
        if (r.contains("Summary")) {
            row.summary = JsonCells(r["Summary"]["ColData"], allStrings);
        }
        if (r.contains("Rows")) {
            row.rows = JsonRows(r["Rows"], allStrings);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// A null parent, such as a row without Header or Summary, gives no cells. Only ColData children
// count, and each must carry a value attribute because at() throws otherwise.
std::vector<Cell> XmlCells(const XmlNode* parent)
{
    std::vector<Cell> cells;
    // The temporary empty vector lives for the whole loop because the range-for binds it.
    for (const XmlNode& c : parent ? parent->children : std::vector<XmlNode>{}) {
        if (c.name == "ColData") {
            const auto id = c.attributes.find("id");
            cells.push_back({c.attributes.at("value"), id == c.attributes.end() ? "" : id->second});
        }
    }
    return cells;
}

std::vector<Row> XmlRows(const XmlNode* rows)
{
    std::vector<Row> out;
    // Every child element of Rows is taken as a row, whatever its name.
    for (const XmlNode& r : rows ? rows->children : std::vector<XmlNode>{}) {
        Row row;
        row.section = r.attributes.count("type") && r.attributes.at("type") == "Section";
        row.group = r.attributes.count("group") ? r.attributes.at("group") : "";
        // A row's own ColData children are its cells. A section's values sit under Header and
        // Summary, so its cells come back empty.
        row.cells = XmlCells(&r);
        row.header = XmlCells(r.Child("Header"));
        row.summary = XmlCells(r.Child("Summary"));
        row.rows = XmlRows(r.Child("Rows"));
        out.push_back(std::move(row));
    }
    return out;
}

// Converts a money string to whole cents, rounding half away from zero. For example, "19.99" gives
// 1998.999... + 0.5, which truncates to 1999, and "-0.125" gives -12.5 - 0.5, which truncates to
// -13. An empty cell, as on the blank side of a trial balance row, counts as 0.
long long Cents(const std::string& money)
{
    if (money.empty()) {
        return 0;
    }
    const double value = std::strtod(money.c_str(), nullptr);
    return static_cast<long long>(value * 100 + (value < 0 ? -0.5 : 0.5));
}

// Every Data row, depth first.
void DataRows(const std::vector<Row>& rows, std::vector<const Row*>& out)
{
    // Data rows are collected before their children, depth first. The pointers point into the
    // Report, so it must outlive the vector.
    for (const Row& r : rows) {
        if (!r.section) {
            out.push_back(&r);
        }
        DataRows(r.rows, out);
    }
}

// Pre-order search that returns the first Section with that group, or nullptr. Data rows never
// match, but their nested rows are still searched.
const Row* FindGroup(const std::vector<Row>& rows, const std::string& group)
{
    for (const Row& r : rows) {
        if (r.section && r.group == group) {
            return &r;
        }
        if (const Row* inner = FindGroup(r.rows, group)) {
            return inner;
        }
    }
    return nullptr;
}

// A started small sandbox together with an access token for its default realm. The token is issued
// once, in the constructor, and every request made through Raw and Get uses it.
class Books {
public:
    // r is declared before token, so the sandbox is constructed and started before the token
    // initialiser calls into it. Reordering the members would break that.
    explicit Books(qbo::SandboxOptions options = Small())
        : r(options), token(r.sandbox().IssueTokensFor().accessToken)
    {
    }
    static qbo::SandboxOptions Small()
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        return o;
    }

    // Builds "{realm}/reports/{name}" and adds "?params" only when params is non-empty.
    Answer Raw(const std::string& name, const std::string& params, bool json)
    {
        return r.Api(r.sandbox().RealmId() + "/reports/" + name + (params.empty() ? "" : "?" + params), token,
                     json);
    }

    // A non-200 answer is reported but parsing still goes ahead. A body that is not JSON then
    // throws from json::parse and ends the test.
    Report Get(const std::string& name, const std::string& params, bool asJson)
    {
        const Answer a = Raw(name, params, asJson);
        EXPECT_EQ(a.status, 200) << name << "?" << params << "\n" << a.body.substr(0, 400);
        Report rep;
        if (asJson) {
            const json doc = json::parse(a.body);
            // The report object is the top-level body, not wrapped together with a time field.
            EXPECT_FALSE(doc.contains("time")) << "the report is the body itself";
            // Only string members are kept, so the Option array and any nested objects are skipped
            // here.
            for (const auto& [key, value] : doc["Header"].items()) {
                if (value.is_string()) {
                    rep.header[key] = value.get<std::string>();
                }
            }
            for (const json& option : doc["Header"]["Option"]) {
                if (option["Name"] == "NoReportData") {
                    rep.noData =
                        option["Value"].is_string() ? option["Value"].get<std::string>() : "not a string";
                }
            }
            for (const json& column : doc["Columns"]["Column"]) {
                rep.columns.emplace_back(column["ColTitle"].get<std::string>(),
                                         column["ColType"].get<std::string>());
            }
            rep.rows = JsonRows(doc["Rows"], rep.allStrings);
            return rep;
        }
        XmlNode root;
        EXPECT_TRUE(ParseXml(a.body, root));
        EXPECT_EQ(root.name, "Report");
        // Each header child other than the NoReportData option is stored by element name, so other
        // Option elements overwrite one another under "Option".
        if (const XmlNode* header = root.Child("Header")) {
            for (const XmlNode& h : header->children) {
                if (h.name == "Option" && h.Child("Name") && h.Child("Name")->text == "NoReportData") {
                    rep.noData = h.Child("Value") ? h.Child("Value")->text : "";
                } else {
                    rep.header[h.name] = h.text;
                }
            }
        }
        if (const XmlNode* columns = root.Child("Columns")) {
            for (const XmlNode& c : columns->children) {
                rep.columns.emplace_back(c.Child("ColTitle") ? c.Child("ColTitle")->text : "",
                                         c.Child("ColType") ? c.Child("ColType")->text : "");
            }
        }
        rep.rows = XmlRows(root.Child("Rows"));
        return rep;
    }

    Running r;
    std::string token;
};

// The three reports each parameterised test walks through. TrialBalance has three columns and the
// others have two.
const char* const kReports[] = {"TrialBalance", "BalanceSheet", "ProfitAndLoss"};
const std::string kYear2024 = "start_date=2024-01-01&end_date=2024-12-31";

// One test parameter: the response format and the accounting_method value sent with each request.
struct Form {
    bool json;
    const char* basis;
};
// Lets gtest print a parameter as, for example, "XML Cash" in failure messages.
void PrintTo(const Form& form, std::ostream* out)
{
    *out << (form.json ? "JSON " : "XML ") << form.basis;
}

// One Books, and so one sandbox, is shared by every test and parameter of this suite. It is
// created once in SetUpTestSuite and deleted in TearDownTestSuite.
class SandboxReports : public ::testing::TestWithParam<Form> {
protected:
    static void SetUpTestSuite() { books = new Books(); }
    static void TearDownTestSuite()
    {
        delete books;
        books = nullptr;
    }
    // Adds "&accounting_method=" to the given params, so callers pass a non-empty period. Each
    // call here does.
    Report Get(const std::string& name, const std::string& params)
    {
        return books->Get(name, params + "&accounting_method=" + GetParam().basis, GetParam().json);
    }
    static Books* books;
};
Books* SandboxReports::books = nullptr;

} // namespace

// Checks the header keys, the exact period and basis, NoReportData "false", string-only values,
// and that each data row's amount cells are blank or plain signed decimals.
TEST_P(SandboxReports, EachReportHasTheDocumentedShapeWithStringValues)
{
    for (const char* name : kReports) {
        SCOPED_TRACE(name);
        Report rep = Get(name, kYear2024);
        for (const char* key :
             {"Time", "ReportName", "ReportBasis", "StartPeriod", "EndPeriod", "Currency"}) {
            EXPECT_FALSE(rep.header[key].empty()) << key;
        }
        EXPECT_EQ(rep.header["ReportName"], name);
        EXPECT_EQ(rep.header["ReportBasis"], GetParam().basis);
        EXPECT_EQ(rep.header["StartPeriod"], "2024-01-01");
        EXPECT_EQ(rep.header["EndPeriod"], "2024-12-31");
        EXPECT_EQ(rep.noData, "false");
        EXPECT_TRUE(rep.allStrings);
        // TrialBalance has account, debit and credit columns. The other reports have account and
        // amount.
        const std::size_t width = std::string(name) == "TrialBalance" ? 3 : 2;
        ASSERT_EQ(rep.columns.size(), width);
        EXPECT_EQ(rep.columns[0].second, "Account");
        std::vector<const Row*> data;
        DataRows(rep.rows, data);
        ASSERT_FALSE(data.empty());
        for (const Row* row : data) {
            ASSERT_EQ(row->cells.size(), width);
            for (std::size_t i = 1; i < width; ++i) {
                const std::string& v = row->cells[i].value;
                // Accepts "1234.56", "-5" or "", but rejects "1,234.56" or "$5".
                EXPECT_TRUE(v.empty() || v.find_first_not_of("-0123456789.") == std::string::npos) << v;
            }
        }
    }
}

TEST_P(SandboxReports, TrialBalanceDebitsEqualCreditsInTheRowsAndTheGrandTotal)
{
    // Runs over the 2024 year and a second, multi-year period, so the balance is checked for more
    // than one range.
    for (const std::string& period : {kYear2024, std::string("start_date=2019-01-01&end_date=2021-06-30")}) {
        Report rep = Get("TrialBalance", period);
        ASSERT_FALSE(rep.rows.empty());
        long long debits = 0, credits = 0;
        // Only top-level data rows are summed. The GrandTotal section is skipped and is checked on
        // its own below.
        for (const Row& row : rep.rows) {
            if (!row.section) {
                debits += Cents(row.cells[1].value);
                credits += Cents(row.cells[2].value);
            }
        }
        // The grand total must be the last top-level row.
        const Row& total = rep.rows.back();
        EXPECT_EQ(total.group, "GrandTotal");
        ASSERT_EQ(total.summary.size(), 3u);
        EXPECT_EQ(total.summary[0].value, "TOTAL");
        // Requiring debits above zero stops an empty report from passing as 0 == 0.
        EXPECT_GT(debits, 0);
        EXPECT_EQ(debits, credits) << period;
        EXPECT_EQ(Cents(total.summary[1].value), debits);
        EXPECT_EQ(Cents(total.summary[2].value), credits);
    }
}

TEST_P(SandboxReports, BalanceSheetBalancesAndEverySectionTotalsItsRows)
{
    Report rep = Get("BalanceSheet", kYear2024);
    // Both totals are looked up by group anywhere in the tree.
    const Row* assets = FindGroup(rep.rows, "TotalAssets");
    const Row* both = FindGroup(rep.rows, "TotalLiabilitiesAndEquity");
    ASSERT_TRUE(assets && both);
    EXPECT_EQ(assets->summary.at(0).value, "TOTAL ASSETS");
    EXPECT_NE(Cents(assets->summary.at(1).value), 0);
    // The two totals are compared as exact text, not as cents.
    EXPECT_EQ(assets->summary.at(1).value, both->summary.at(1).value);
    // Each section's total is the sum of its rows (data rows and inner sections' totals).
    std::vector<const Row*> todo = {assets, both};
    // A worklist walks every section under the two totals. For each, it sums the data rows'
    // amounts and the inner sections' summary amounts. For example, rows of 100.00 and an inner
    // total of 50.25 must give a section total of 150.25.
    while (!todo.empty()) {
        const Row* s = todo.back();
        todo.pop_back();
        long long sum = 0;
        for (const Row& r : s->rows) {
            sum += Cents(r.section ? r.summary.at(1).value : r.cells.at(1).value);
            if (r.section) {
                todo.push_back(&r);
            }
        }
        EXPECT_EQ(sum, Cents(s->summary.at(1).value)) << s->group;
    }
}

TEST_P(SandboxReports, ProfitAndLossNetIncomeIsTheBalanceSheetsEarningsOfTheYear)
{
    // One full past year and one part year.
    for (const char* end : {"2022-12-31", "2024-07-15"}) {
        // For example, "2024-07-15" gives "start_date=2024-01-01&end_date=2024-07-15", that is,
        // from the start of the end date's year.
        const std::string period =
            std::string("start_date=") + std::string(end).substr(0, 4) + "-01-01&end_date=" + end;
        Report pl = Get("ProfitAndLoss", period);
        const Row* net = FindGroup(pl.rows, "NetIncome");
        ASSERT_TRUE(net) << end;
        const Row* income = FindGroup(pl.rows, "Income");
        const Row* cogs = FindGroup(pl.rows, "COGS");
        const Row* expenses = FindGroup(pl.rows, "Expenses");
        ASSERT_TRUE(income && cogs && expenses);
        // Net income in cents must equal Income minus COGS minus Expenses, with each summary taken
        // from column 1.
        EXPECT_EQ(Cents(net->summary.at(1).value), Cents(income->summary.at(1).value) -
                                                       Cents(cogs->summary.at(1).value) -
                                                       Cents(expenses->summary.at(1).value));
        Report bs = Get("BalanceSheet", period);
        const Row* equity = FindGroup(bs.rows, "Equity");
        ASSERT_TRUE(equity);
        std::string shown;
        // Only direct data rows of Equity are searched, and the last "Net Income" row wins.
        // Without one, shown stays empty, Cents gives 0, and the check below fails.
        for (const Row& r : equity->rows) {
            if (!r.section && r.cells.at(0).value == "Net Income") {
                shown = r.cells.at(1).value;
            }
        }
        EXPECT_EQ(Cents(shown), Cents(net->summary.at(1).value)) << end;
        EXPECT_NE(Cents(shown), 0) << end;
    }
}

// The 2015–2018 period is expected to hold no transactions. Each report must say so, have no data
// rows, and still list its usual columns.
TEST_P(SandboxReports, APeriodBeforeTheFirstTransactionHasNoReportData)
{
    for (const char* name : kReports) {
        Report rep = Get(name, "start_date=2015-01-01&end_date=2018-12-31");
        EXPECT_EQ(rep.noData, "true") << name;
        std::vector<const Row*> data;
        DataRows(rep.rows, data);
        EXPECT_TRUE(data.empty()) << name;
        EXPECT_EQ(rep.columns.size(), std::string(name) == "TrialBalance" ? 3u : 2u) << name;
    }
}

TEST_P(SandboxReports, EveryAccountInAReportIsInTheAccountListWithItsName)
{
    // Fetches active and inactive accounts in one query, at most 1000 of them, and maps Id to
    // Name.
    const json list = json::parse(
        books->r
            .Query("select * from Account where Active in (true, false) maxresults 1000", books->token, true)
            .body)["QueryResponse"]["Account"];
    std::map<std::string, std::string> names;
    for (const json& a : list) {
        names[a["Id"].get<std::string>()] = a["Name"].get<std::string>();
    }
    for (const char* name : kReports) {
        std::vector<const Row*> data;
        Report rep = Get(name, kYear2024);
        DataRows(rep.rows, data);
        for (const Row* row : data) {
            // A row without an id may only be the Net Income line. Every other row must name an
            // account by the same id and name that the query returns.
            if (row->cells.at(0).id.empty()) {
                EXPECT_EQ(row->cells.at(0).value, "Net Income") << name;
                continue;
            }
            ASSERT_TRUE(names.count(row->cells.at(0).id)) << name << " " << row->cells.at(0).id;
            EXPECT_EQ(names[row->cells.at(0).id], row->cells.at(0).value);
        }
    }
}

// Runs every SandboxReports test four times, once for each format and basis. The names come out as
// JsonAccrual, XmlAccrual, JsonCash and XmlCash.
INSTANTIATE_TEST_SUITE_P(FormsAndBases, SandboxReports,
                         ::testing::Values(Form{true, "Accrual"}, Form{false, "Accrual"}, Form{true, "Cash"},
                                           Form{false, "Cash"}),
                         [](const auto& info) {
                             return std::string(info.param.json ? "Json" : "Xml") + info.param.basis;
                         });

TEST(SandboxReportsRecords, ReceivablesEqualTheInvoicesLessCreditsAndPaymentsTheQueryPagesServe)
{
    // Without journal entries, nothing else posts to Accounts Receivable.
    qbo::SandboxOptions options = Books::Small();
    // Journal entries are turned off, so receivables come only from invoices, credit memos and
    // payments.
    options.entityCounts["JournalEntry"] = 0;
    Books b(options);
    auto total = [&](const std::string& entity) {
        long long sum = 0;
        long seen = 0;
        // Pages of 1000 records from startposition 1, stopping at the first page that has no
        // entity key. Each TotalAmt is summed in rounded cents.
        for (long start = 1;; start += 1000) {
            const json page = json::parse(b.r.Query("select * from " + entity + " startposition " +
                                                        std::to_string(start) + " maxresults 1000",
                                                    b.token, true)
                                              .body)["QueryResponse"];
            if (!page.contains(entity)) {
                break;
            }
            for (const json& record : page[entity]) {
                sum += std::llround(record["TotalAmt"].get<double>() * 100);
                ++seen;
            }
        }
        // The pages must have served exactly as many records as the sandbox holds, so a gap or
        // overlap between pages fails here.
        EXPECT_EQ(seen, b.r.sandbox().EntityCount(entity)) << entity;
        return sum;
    };
    // Invoices raise receivables, while credit memos and payments lower them.
    const long long expected = total("Invoice") - total("CreditMemo") - total("Payment");
    Report tb = b.Get("TrialBalance", "start_date=2025-01-01&end_date=2025-12-31", true);
    long long receivable = 0;
    bool found = false;
    for (const Row& row : tb.rows) {
        if (!row.section && row.cells.at(0).value == "Accounts Receivable (A/R)") {
            // The account's net balance is its debit minus its credit. A blank side counts as 0.
            receivable = Cents(row.cells[1].value) - Cents(row.cells[2].value);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(receivable, expected);
}

// With this option the data rows still balance, but the grand total's debit must exceed its credit
// by exactly 1 cent.
TEST(SandboxReportsOptions, UnbalancedTrialBalanceIsOneCentOutInItsGrandTotalOnly)
{
    qbo::SandboxOptions options = Books::Small();
    options.unbalancedTrialBalance = true;
    Books b(options);
    Report tb = b.Get("TrialBalance", kYear2024, true);
    long long debits = 0, credits = 0;
    for (const Row& row : tb.rows) {
        if (!row.section) {
            debits += Cents(row.cells[1].value);
            credits += Cents(row.cells[2].value);
        }
    }
    EXPECT_EQ(debits, credits);
    const Row& total = tb.rows.back();
    EXPECT_EQ(Cents(total.summary.at(1).value) - Cents(total.summary.at(2).value), 1);
}

TEST(SandboxReportsOptions, CountSkewChangesOnlyCountOfThatType)
{
    qbo::SandboxOptions options = Books::Small();
    // Skews the Invoice count by 1. Customer counts must still match the active customers, and
    // paging through invoices must still return the true number.
    options.countSkew["Invoice"] = 1;
    Books b(options);
    auto count = [&](const std::string& entity) {
        return json::parse(b.r.Query("select count(*) from " + entity, b.token, true)
                               .body)["QueryResponse"]["totalCount"]
            .get<long>();
    };
    EXPECT_EQ(count("Invoice"), b.r.sandbox().EntityCount("Invoice") + 1);
    EXPECT_EQ(count("Customer"), b.r.sandbox().ActiveCount("Customer"));
    long paged = 0;
    for (long start = 1;; start += 1000) {
        const json page = json::parse(
            b.r.Query("select * from Invoice startposition " + std::to_string(start) + " maxresults 1000",
                      b.token, true)
                .body)["QueryResponse"];
        if (!page.contains("Invoice")) {
            break;
        }
        paged += static_cast<long>(page["Invoice"].size());
    }
    // Paged records ignore the skew, so only the count(*) answer changes.
    EXPECT_EQ(paged, b.r.sandbox().EntityCount("Invoice"));
}

TEST(SandboxReportsRequests, BadParametersAreValidationFaults)
{
    Books b;
    // Each case must fail in both formats with 400 and a ValidationFault. The cases are an unknown
    // macro, month 13, February 30, a start after the end, a non-date, an unknown basis and a
    // report name the sandbox does not offer.
    const std::pair<const char*, const char*> cases[] = {
        {"TrialBalance", "date_macro=Next%20Decade"},
        {"BalanceSheet", "start_date=2024-13-01&end_date=2024-12-31"},
        {"ProfitAndLoss", "start_date=2024-01-01&end_date=2024-02-30"},
        {"ProfitAndLoss", "start_date=2024-06-01&end_date=2024-01-01"},
        {"TrialBalance", "start_date=yesterday"},
        {"TrialBalance", "accounting_method=Both"},
        {"GeneralLedgerDetail", ""},
    };
    for (const auto& [name, params] : cases) {
        for (bool asJson : {true, false}) {
            const Answer a = b.Raw(name, params, asJson);
            EXPECT_EQ(a.status, 400) << name << "?" << params;
            EXPECT_NE(a.body.find("ValidationFault"), std::string::npos) << name << "?" << params << a.body;
        }
    }
}

TEST(SandboxReportsRequests, DateMacrosAndTheDefaultBasisFollowTheCompany)
{
    Books b;
    const json prefs = json::parse(b.r.Api(b.r.sandbox().RealmId() + "/preferences", b.token, true).body);
    // Without parameters, the basis comes from the company's ReportPrefs and no DateMacro header
    // is given. The default period starts where This Fiscal Year starts.
    Report byDefault = b.Get("TrialBalance", "", true);
    EXPECT_EQ(byDefault.header["ReportBasis"],
              prefs["Preferences"]["ReportPrefs"]["ReportBasis"].get<std::string>());
    EXPECT_EQ(byDefault.header.count("DateMacro"), 0u);
    Report today = b.Get("BalanceSheet", "date_macro=Today", false);
    EXPECT_EQ(today.header["DateMacro"], "Today");
    // Today is a one-day period.
    EXPECT_EQ(today.header["StartPeriod"], today.header["EndPeriod"]);
    Report last = b.Get("ProfitAndLoss", "date_macro=Last%20Fiscal%20Year", true);
    Report year = b.Get("ProfitAndLoss", "date_macro=This%20Fiscal%20Year", true);
    // Last Fiscal Year must run from January 1 to December 31. This Fiscal Year must start one
    // calendar year later.
    EXPECT_EQ(last.header["StartPeriod"].substr(5), "01-01");
    EXPECT_EQ(last.header["EndPeriod"].substr(5), "12-31");
    EXPECT_EQ(std::stoi(year.header["StartPeriod"].substr(0, 4)),
              std::stoi(last.header["StartPeriod"].substr(0, 4)) + 1);
    EXPECT_EQ(byDefault.header["StartPeriod"], year.header["StartPeriod"]);
}

TEST(SandboxReportsRequests, ReportsNeedATokenAndTakeScriptedFaultsByReportName)
{
    Books b;
    // A request without an Authorization header must get 401.
    const Answer anonymous = b.r.Get("/v3/company/" + b.r.sandbox().RealmId() + "/reports/TrialBalance");
    EXPECT_EQ(anonymous.status, 401);
    // A fault scoped to Invoice must not touch reports. A fault scoped to BalanceSheet fails only
    // that report's next request, with 500, and the one after it succeeds again.
    qbo::Fault elsewhere(qbo::FaultKind::SystemFault);
    elsewhere.entity = "Invoice";
    b.r.sandbox().InjectFault(elsewhere);
    qbo::Fault fault(qbo::FaultKind::SystemFault);
    fault.entity = "BalanceSheet";
    b.r.sandbox().InjectFault(fault);
    EXPECT_EQ(b.Raw("TrialBalance", kYear2024, true).status, 200);
    EXPECT_EQ(b.Raw("BalanceSheet", kYear2024, true).status, 500);
    EXPECT_EQ(b.Raw("BalanceSheet", kYear2024, true).status, 200);
}
