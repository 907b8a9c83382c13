// The Accounting API's reports: TrialBalance, BalanceSheet and ProfitAndLoss over a period or a
// date macro, on the accrual or the cash basis, summed from the company's postings (Postings.h),
// written in Intuit's report shape (JSON or XML, every cell value a string).

#include "SandboxImpl.h"

#include <algorithm>
#include <cctype>

namespace qbo {

using namespace detail;

namespace {

// The basis a report takes when the request names none: what Preferences.ReportPrefs.ReportBasis
// says (Company.cpp writes "Accrual" there).
constexpr const char* kDefaultBasis = "Accrual";
// Used when neither dates nor date_macro is given; report.macro then stays empty, so the answer
// carries no DateMacro line.
constexpr const char* kDefaultMacro = "This Fiscal Year-to-date";

// id is written only when non-empty; Data puts the account id on an account's name cell.
struct Cell {
    std::string value;
    std::string id; ///< empty: none
};

// One type serves both shapes: a Data row uses only data, while a Section row uses header, rows,
// and data as its summary. The section flag picks how the writers print it.
struct Row {
    bool section = false;
    std::string group;
    std::vector<Cell> header; ///< sections only; empty: none
    std::vector<Row> rows;
    std::vector<Cell> data; ///< Data rows: their cells; sections: the summary (empty: none)
};

// noData becomes the NoReportData option; start and end already hold day text.
struct Report {
    std::string name, macro, basis, start, end;
    bool noData = false;
    std::vector<std::pair<std::string, std::string>> columns; ///< title, type
    std::vector<Row> rows;
};

// The first cell is the account name with its id, and each amount is a cell without one; amounts
// are moved, not copied.
Row Data(const AccountInfo& account, std::vector<std::string> amounts)
{
    Row row;
    row.data.push_back({account.name, std::to_string(account.id)});
    for (std::string& a : amounts) {
        row.data.push_back({std::move(a), {}});
    }
    return row;
}

// The header appears only for a non-empty title, as the title and a blank cell; the summary is
// always the total label and the cents formatted by ReportMoney.
Row Section(const std::string& group, const std::string& title, std::vector<Row> rows,
            const std::string& total, long long cents)
{
    Row row;
    row.section = true;
    row.group = group;
    if (!title.empty()) {
        row.header = {{title, {}}, {"", {}}};
    }
    row.rows = std::move(rows);
    row.data = {{total, {}}, {ReportMoney(cents), {}}};
    return row;
}

// ---- writers --------------------------------------------------------------------------------

void JsonCells(std::string& out, const std::vector<Cell>& cells)
{
    // Writes {"ColData":[...]} with each cell's value and, when set, its id, both JSON-escaped.
    out += "{\"ColData\":[";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out += i ? ",{\"value\":\"" : "{\"value\":\"";
        AppendJsonEscaped(out, cells[i].value);
        out += '"';
        if (!cells[i].id.empty()) {
            out += ",\"id\":\"";
            AppendJsonEscaped(out, cells[i].id);
            out += '"';
        }
        out += '}';
    }
    out += "]}";
}

void JsonRows(std::string& out, const std::vector<Row>& rows)
{
    // An empty list writes {}, with no Row key.
    out += '{';
    if (!rows.empty()) {
        out += "\"Row\":[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            out += i ? "," : "";
            if (!r.section) {
                JsonCells(out, r.data);
                out.pop_back(); // the cells' closing brace: the row goes on
                out += ",\"type\":\"Data\"}";
                continue;
            }
            // Each part that is present ends with a comma because type and group always follow, so
            // no trailing comma reaches the output.
            out += '{';
            if (!r.header.empty()) {
                out += "\"Header\":";
                JsonCells(out, r.header);
                out += ',';
            }
            if (!r.rows.empty()) {
                out += "\"Rows\":";
                JsonRows(out, r.rows);
                out += ',';
            }
            if (!r.data.empty()) {
                out += "\"Summary\":";
                JsonCells(out, r.data);
                out += ',';
            }
            out += "\"type\":\"Section\",\"group\":\"";
            AppendJsonEscaped(out, r.group);
            out += "\"}";
        }
        out += ']';
    }
    out += '}';
}

void XmlCells(std::string& out, const std::vector<Cell>& cells)
{
    for (const Cell& c : cells) {
        out += "<ColData value=\"";
        AppendXmlEscaped(out, c.value);
        out += '"';
        if (!c.id.empty()) {
            out += " id=\"";
            AppendXmlEscaped(out, c.id);
            out += '"';
        }
        out += "/>";
    }
}

void XmlRows(std::string& out, const std::vector<Row>& rows)
{
    // An empty list writes <Rows/>; sections call this only when they have child rows, so the
    // empty form appears only at the top level.
    if (rows.empty()) {
        out += "<Rows/>";
        return;
    }
    out += "<Rows>";
    for (const Row& r : rows) {
        if (!r.section) {
            out += "<Row type=\"Data\">";
            XmlCells(out, r.data);
            out += "</Row>";
            continue;
        }
        out += "<Row type=\"Section\" group=\"";
        AppendXmlEscaped(out, r.group);
        out += "\">";
        if (!r.header.empty()) {
            out += "<Header>";
            XmlCells(out, r.header);
            out += "</Header>";
        }
        if (!r.rows.empty()) {
            XmlRows(out, r.rows);
        }
        if (!r.data.empty()) {
            out += "<Summary>";
            XmlCells(out, r.data);
            out += "</Summary>";
        }
        out += "</Row>";
    }
    out += "</Rows>";
}

// Builds the header pairs in a fixed order: Time, ReportName, DateMacro only when set,
// ReportBasis, StartPeriod, EndPeriod, Currency. It then writes the same Report as JSON or XML.
// Header names and column types come from literals and are written unescaped.
std::string Write(const Report& report, bool json, const std::string& time)
{
    std::vector<std::pair<std::string, std::string>> header = {{"Time", time}, {"ReportName", report.name}};
    if (!report.macro.empty()) {
        header.emplace_back("DateMacro", report.macro);
    }
    header.insert(header.end(), {{"ReportBasis", report.basis},
                                 {"StartPeriod", report.start},
                                 {"EndPeriod", report.end},
                                 {"Currency", "USD"}});
    const char* noData = report.noData ? "true" : "false";
    std::string out;
    if (json) {
        out += "{\"Header\":{";
        for (const auto& [name, value] : header) {
            out += '"' + name + "\":\"";
            AppendJsonEscaped(out, value);
            out += "\",";
        }
        out += "\"Option\":[{\"Name\":\"NoReportData\",\"Value\":\"";
        out += noData;
        out += "\"}]},\"Columns\":{\"Column\":[";
        for (std::size_t i = 0; i < report.columns.size(); ++i) {
            out += i ? "," : "";
            out += "{\"ColTitle\":\"";
            AppendJsonEscaped(out, report.columns[i].first);
            out += "\",\"ColType\":\"" + report.columns[i].second + "\"}";
        }
        out += "]},\"Rows\":";
        JsonRows(out, report.rows);
        out += '}';
        return out;
    }
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Report xmlns=\"http://schema.intuit.com/finance/v3\"><Header>";
    for (const auto& [name, value] : header) {
        out += '<' + name + '>';
        AppendXmlEscaped(out, value);
        out += "</" + name + '>';
    }
    out += "<Option><Name>NoReportData</Name><Value>";
    out += noData;
    out += "</Value></Option></Header><Columns>";
    for (const auto& [title, type] : report.columns) {
        out += "<Column><ColTitle>";
        AppendXmlEscaped(out, title);
        out += "</ColTitle><ColType>" + type + "</ColType></Column>";
    }
    out += "</Columns>";
    XmlRows(out, report.rows);
    out += "</Report>";
    return out;
}

// ---- periods ----------------------------------------------------------------------------------

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The first four characters of DayText(day), with -01-01 appended, are parsed back as January 1 of
// that year.
long YearStart(long day)
{
    long start = 0;
    ParseDay(DayText(day).substr(0, 4) + "-01-01", start);
    return start;
}

// Same approach with the first eight characters and 01: the first of the month.
long MonthStart(long day)
{
    long start = 0;
    ParseDay(DayText(day).substr(0, 8) + "01", start);
    return start;
}

// The fiscal year starts in January (CompanyInfo.FiscalYearStartMonth), so fiscal and calendar
// years agree. False for a macro this service does not know.
bool MacroPeriod(const std::string& macro, long today, long& start, long& end)
{
    // Macros match without regard to case; the fiscal and calendar names give the same periods.
    const std::string m = Lower(macro);
    // weekStart example: today 0, a Thursday, gives (0 + 3) % 7 = 3, so the week starts at day -3,
    // the Monday before.
    const long year = YearStart(today), lastYear = YearStart(year - 1), month = MonthStart(today),
               weekStart = today - (today + 3) % 7; // weeks from Monday; 1970-01-01 was a Thursday
    if (m == "today") {
        start = end = today;
    } else if (m == "yesterday") {
        start = end = today - 1;
    } else if (m == "this week") {
        start = weekStart, end = weekStart + 6;
    } else if (m == "this week-to-date") {
        start = weekStart, end = today;
    } else if (m == "last week") {
        start = weekStart - 7, end = weekStart - 1;
    } else if (m == "this month") {
        // month + 31 always lands in the next month, so that month's first day less one is this
        // month's last. From February 1 2024, 31 days on is March 3, giving February 29.
        start = month, end = MonthStart(month + 31) - 1;
    } else if (m == "this month-to-date") {
        start = month, end = today;
    } else if (m == "last month") {
        // month - 1 is the last day of the previous month, and MonthStart of it is that month's
        // first.
        start = MonthStart(month - 1), end = month - 1;
    } else if (m == "this fiscal year" || m == "this calendar year" || m == "this year") {
        // A year has at most 366 days, so year + 366 falls in the next year, and its January 1
        // less one is December 31.
        start = year, end = YearStart(year + 366) - 1;
    } else if (m == "this fiscal year-to-date" || m == "this calendar year-to-date" ||
               m == "this year-to-date") {
        start = year, end = today;
    } else if (m == "last fiscal year" || m == "last calendar year" || m == "last year") {
        start = lastYear, end = year - 1;
    } else {
        return false;
    }
    return true;
}

bool IsProfitAndLoss(const AccountInfo& a)
{
    return a.classification == "Revenue" || a.classification == "Expense";
}

} // namespace

std::shared_ptr<const Ledger> Sandbox::Impl::Books(Realm& co, bool cash,
                                                   const std::shared_ptr<const Company>& of)
{
    // Built once per company, both bases from one reading of the records: a large company's
    // postings take a moment to derive. A day of activity makes a new company, and new books.
    std::lock_guard lock(co.booksMutex);
    // Books are rebuilt when none exist or the cached ones came from a different Company snapshot.
    // A single DerivePostings call fills both bases, so accrual and cash books always come from
    // the same records.
    if (!co.accrualBooks || co.booksOf != of) {
        std::vector<Posting> accrual, cashBasis;
        DerivePostings(*of, accrual, cashBasis);
        co.accrualBooks = std::make_shared<const Ledger>(accrual);
        co.cashBooks = std::make_shared<const Ledger>(cashBasis);
        co.booksOf = of;
    }
    // The returned shared_ptr keeps these books alive for the caller even if a later request
    // replaces the cached ones.
    return cash ? co.cashBooks : co.accrualBooks;
}

void Sandbox::Impl::ReportService(const httplib::Request& req, httplib::Response& res, Realm& co,
                                  const std::string& name, bool json)
{
    // Matched without regard to case, but reportName takes the list's own spelling, so
    // trialbalance reports as TrialBalance.
    static const std::vector<std::string> kReports = {"TrialBalance", "BalanceSheet", "ProfitAndLoss"};
    std::string reportName;
    for (const std::string& r : kReports) {
        if (EqualsNoCase(r, name)) {
            reportName = r;
        }
    }
    // A scripted fault applies when its entity is empty or names this report.
    Fault fault;
    // The fault is taken with the name as requested, before the name is checked, so a connection
    // reset applies to unknown reports too. Other kinds are applied only after a report is
    // written.
    const bool faulty = TakeNamedFault(name, fault);
    if (faulty && fault.kind == FaultKind::ConnectionReset) {
        ApplyFault(fault, req, res, json);
        return;
    }
    if (reportName.empty()) {
        ApiFault(res, json, 400, "ValidationFault", "500", "Unsupported Operation",
                 "Operation " + req.path + " is not supported.");
        return;
    }
    // Fault codes of bad parameters are not documented; these name the parameter, and a client
    // should rely on the HTTP 400 and the ValidationFault type.
    auto invalid = [&](const std::string& code, const std::string& message, const std::string& detail) {
        ApiFault(res, json, 400, "ValidationFault", code, message, detail);
    };
    Report report;
    report.name = reportName;
    const std::string method = req.get_param_value("accounting_method");
    // No accounting_method means Accrual. Cash or Accrual in any case is normalized to that
    // spelling; anything else is refused.
    if (method.empty()) {
        report.basis = kDefaultBasis;
    } else if (EqualsNoCase(method, "Cash") || EqualsNoCase(method, "Accrual")) {
        report.basis = EqualsNoCase(method, "Cash") ? "Cash" : "Accrual";
    } else {
        return invalid("2170", "Invalid Enumeration",
                       "accounting_method '" + method + "' is not valid; expected Cash or Accrual");
    }
    const std::string time = Time();
    long today = 0;
    ParseDay(time.substr(0, 10), today); // the sandbox clock's date in the company's time zone
    long start = 0, end = 0;
    const std::string startText = req.get_param_value("start_date"),
                      endText = req.get_param_value("end_date");
    // Either date parameter switches to explicit dates, and date_macro is then ignored.
    if (req.has_param("start_date") || req.has_param("end_date")) {
        if (req.has_param("start_date") && !ParseDay(startText, start)) {
            return invalid("2040", "Invalid Date", "start_date '" + startText + "' is not a date YYYY-MM-DD");
        }
        if (req.has_param("end_date") && !ParseDay(endText, end)) {
            return invalid("2040", "Invalid Date", "end_date '" + endText + "' is not a date YYYY-MM-DD");
        }
        if (!req.has_param("end_date")) {
            // A missing end_date means today, but never before start, so a start_date after today
            // makes a one-day period.
            end = std::max(today, start);
        }
        if (!req.has_param("start_date")) {
            // A missing start_date means January 1 of the end date's year.
            start = YearStart(end);
        }
        if (start > end) {
            return invalid("2040", "Invalid Date",
                           "start_date " + startText + " is after end_date " + endText);
        }
    } else {
        const std::string macro =
            req.has_param("date_macro") ? req.get_param_value("date_macro") : kDefaultMacro;
        // With no date parameters, the default macro gives January 1 through today.
        if (!MacroPeriod(macro, today, start, end)) {
            return invalid("2170", "Invalid Enumeration",
                           "date_macro '" + macro + "' is not a known date macro");
        }
        if (req.has_param("date_macro")) {
            report.macro = macro;
        }
    }
    report.start = DayText(start);
    report.end = DayText(end);

    const std::shared_ptr<const Company> snapshot = co.Snapshot();
    const Company& company = *snapshot;
    const std::shared_ptr<const Ledger> booksOfCompany = Books(co, report.basis == "Cash", snapshot);
    const Ledger& books = *booksOfCompany;
    // January 1 of the end date's year, which splits earlier years' earnings from this year's.
    const long yearStart = YearStart(end);
    std::vector<AccountInfo> accounts;
    for (long id : books.Accounts()) {
        accounts.push_back(company.AccountAt(id - 1));
    }
    // Earnings of the years before the end date's fiscal year, kept as retained earnings.
    long long priorEarnings = 0, anyLines = 0, profitLines = 0;
    for (const AccountInfo& a : accounts) {
        // anyLines counts every posting up to the end date, whatever the start, and decides
        // NoReportData for TrialBalance and BalanceSheet. profitLines counts profit and loss
        // postings within the period and decides it for ProfitAndLoss.
        anyLines += books.Lines(a.id, Ledger::kBeforeAll, end);
        if (IsProfitAndLoss(a)) {
            // Net of the profit and loss accounts through December 31 of the year before the end
            // date's year.
            priorEarnings += books.Net(a.id, Ledger::kBeforeAll, yearStart - 1);
            profitLines += books.Lines(a.id, start, end);
        }
    }
    // Earlier years' earnings show on Retained Earnings, whether or not anything posted to it.
    if (priorEarnings != 0 && std::none_of(accounts.begin(), accounts.end(), [](const AccountInfo& a) {
            return a.id == chart::kRetainedEarnings;
        })) {
        accounts.push_back(company.AccountAt(chart::kRetainedEarnings - 1));
        std::sort(accounts.begin(), accounts.end(),
                  [](const AccountInfo& a, const AccountInfo& b) { return a.id < b.id; });
    }
    // A balance as the report shows it: balance sheet accounts as of the end date, profit and
    // loss accounts over the end date's fiscal year to date.
    auto balance = [&](const AccountInfo& a) {
        // Positive nets are debits and negative nets credits, as the Trial Balance's Debit and
        // Credit columns show.
        long long net = books.Net(a.id, IsProfitAndLoss(a) ? yearStart : Ledger::kBeforeAll, end);
        if (a.id == chart::kRetainedEarnings) {
            net += priorEarnings;
        }
        return net;
    };

    if (reportName == "TrialBalance") {
        report.columns = {{"", "Account"}, {"Debit", "Money"}, {"Credit", "Money"}};
        report.noData = anyLines == 0;
        long long debits = 0, credits = 0;
        for (const AccountInfo& a : accounts) {
            const long long net = balance(a);
            // Zero balances get no row.
            if (net == 0) {
                continue;
            }
            (net > 0 ? debits : credits) += net > 0 ? net : -net;
            report.rows.push_back(
                Data(a, {net > 0 ? ReportMoney(net) : "", net < 0 ? ReportMoney(-net) : ""}));
        }
        if (options.unbalancedTrialBalance) {
            debits += 1; // the deliberately broken report: one cent out
        }
        // The TOTAL row is left out when nothing posted, so an empty report has no rows at all.
        if (!report.noData) {
            Row total;
            total.section = true;
            total.group = "GrandTotal";
            total.data = {{"TOTAL", {}}, {ReportMoney(debits), {}}, {ReportMoney(credits), {}}};
            report.rows.push_back(std::move(total));
        }
    } else if (reportName == "BalanceSheet") {
        report.columns = {{"", "Account"}, {"Total", "Money"}};
        report.noData = anyLines == 0;
        // Sections by account type; liabilities and equity show credit balances as positive.
        struct Group {
            const char* type;
            const char* group;
            const char* title;
            std::vector<Row> rows;
            long long total = 0;
        };
        // Order matters. The first four are asset types, shown as the balance; the rest are
        // negated by the g < 4 test so credit balances show positive. An account whose type is in
        // no group gets no row.
        std::vector<Group> groups = {
            {"Bank", "BankAccounts", "Bank Accounts", {}},
            {"Accounts Receivable", "AR", "Accounts Receivable", {}},
            {"Other Current Asset", "OtherCurrentAssets", "Other Current Assets", {}},
            {"Fixed Asset", "FixedAssets", "Fixed Assets", {}},
            {"Accounts Payable", "AP", "Accounts Payable", {}},
            {"Credit Card", "CreditCards", "Credit Cards", {}},
            {"Other Current Liability", "OtherCurrentLiabilities", "Other Current Liabilities", {}},
            {"Equity", "Equity", "Equity", {}}};
        long long earnings = 0; // this fiscal year's, to the end date
        for (const AccountInfo& a : accounts) {
            if (IsProfitAndLoss(a)) {
                // Earnings run from the end date's January 1, not from the report's start. Revenue
                // credits are negative nets, so subtracting them adds income.
                earnings -= books.Net(a.id, yearStart, end);
                continue;
            }
            for (std::size_t g = 0; g < groups.size(); ++g) {
                if (a.accountType != groups[g].type) {
                    continue;
                }
                const long long shown = g < 4 ? balance(a) : -balance(a);
                if (shown != 0) {
                    groups[g].rows.push_back(Data(a, {ReportMoney(shown)}));
                    groups[g].total += shown;
                }
            }
        }
        Group& equity = groups.back();
        // Net Income is a Data row without an account id, added to Equity only when non-zero.
        if (earnings != 0) {
            Row net;
            net.data = {{"Net Income", {}}, {ReportMoney(earnings), {}}};
            equity.rows.push_back(std::move(net));
            equity.total += earnings;
        }
        // Wraps groups from through to - 1 into one section, skipping empty groups, and returns it
        // with its sum. The group rows are moved out, so each range is used once.
        auto part = [&](std::size_t from, std::size_t to, const char* group, const char* title,
                        const char* total) {
            std::vector<Row> rows;
            long long sum = 0;
            for (std::size_t g = from; g < to; ++g) {
                if (!groups[g].rows.empty()) {
                    rows.push_back(Section(groups[g].group, groups[g].title, std::move(groups[g].rows),
                                           std::string("Total ") + groups[g].title, groups[g].total));
                    sum += groups[g].total;
                }
            }
            return std::pair{Section(group, title, std::move(rows), total, sum), sum};
        };
        if (!report.noData) {
            auto [current, currentSum] =
                part(0, 3, "CurrentAssets", "Current Assets", "Total Current Assets");
            // Fixed assets are not wrapped: only their inner sections go under ASSETS, and the
            // empty-titled wrapper is dropped, though its sum counts in TOTAL ASSETS.
            auto [fixed, fixedSum] = part(3, 4, "FixedAssetsTotal", "", "");
            std::vector<Row> assetRows;
            // Current Assets appears only when one of its groups has rows.
            if (!current.rows.empty()) {
                assetRows.push_back(std::move(current));
            }
            for (Row& r : fixed.rows) {
                assetRows.push_back(std::move(r));
            }
            report.rows.push_back(Section("TotalAssets", "ASSETS", std::move(assetRows), "TOTAL ASSETS",
                                          currentSum + fixedSum));
            auto [currentLiabilities, liabilitiesSum] =
                part(4, 7, "CurrentLiabilities", "Current Liabilities", "Total Current Liabilities");
            std::vector<Row> liabilityRows;
            if (!currentLiabilities.rows.empty()) {
                liabilityRows.push_back(std::move(currentLiabilities));
            }
            std::vector<Row> bothRows;
            // The Liabilities and Equity sections are always written, even when empty; an empty
            // one writes only its header and summary.
            bothRows.push_back(Section("Liabilities", "Liabilities", std::move(liabilityRows),
                                       "Total Liabilities", liabilitiesSum));
            bothRows.push_back(
                Section("Equity", "Equity", std::move(equity.rows), "Total Equity", equity.total));
            report.rows.push_back(Section("TotalLiabilitiesAndEquity", "LIABILITIES AND EQUITY",
                                          std::move(bothRows), "TOTAL LIABILITIES AND EQUITY",
                                          liabilitiesSum + equity.total));
        }
    } else {
        report.columns = {{"", "Account"}, {"Total", "Money"}};
        report.noData = profitLines == 0;
        std::vector<Row> income, cogs, expenses;
        long long incomeSum = 0, cogsSum = 0, expenseSum = 0;
        for (const AccountInfo& a : accounts) {
            if (!IsProfitAndLoss(a)) {
                continue;
            }
            // Profit and loss uses the report's own start to end, unlike the balance sheet
            // earnings above.
            const long long net = books.Net(a.id, start, end);
            if (net == 0) {
                continue;
            }
            if (a.classification == "Revenue") {
                // Revenue is a credit, so its net is negated to show positive income.
                income.push_back(Data(a, {ReportMoney(-net)}));
                incomeSum -= net;
            } else if (a.accountType == "Cost of Goods Sold") {
                cogs.push_back(Data(a, {ReportMoney(net)}));
                cogsSum += net;
            } else {
                expenses.push_back(Data(a, {ReportMoney(net)}));
                expenseSum += net;
            }
        }
        if (!report.noData) {
            auto summary = [](const char* group, const char* title, long long cents) {
                Row r;
                r.section = true;
                r.group = group;
                r.data = {{title, {}}, {ReportMoney(cents), {}}};
                return r;
            };
            // Income, COGS and Expenses are written whenever the period has profit and loss
            // postings, even when a section is empty; an empty one shows its header and a total of
            // 0 cents.
            report.rows.push_back(Section("Income", "Income", std::move(income), "Total Income", incomeSum));
            report.rows.push_back(
                Section("COGS", "Cost of Goods Sold", std::move(cogs), "Total Cost of Goods Sold", cogsSum));
            report.rows.push_back(summary("GrossProfit", "Gross Profit", incomeSum - cogsSum));
            report.rows.push_back(
                Section("Expenses", "Expenses", std::move(expenses), "Total Expenses", expenseSum));
            report.rows.push_back(
                summary("NetOperatingIncome", "Net Operating Income", incomeSum - cogsSum - expenseSum));
            report.rows.push_back(summary("NetIncome", "Net Income", incomeSum - cogsSum - expenseSum));
        }
    }
    // ApplyFault runs after the report is written, over the finished answer.
    res.status = 200;
    res.set_content(Write(report, json, time),
                    json ? "application/json;charset=UTF-8" : "application/xml;charset=UTF-8");
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

} // namespace qbo
