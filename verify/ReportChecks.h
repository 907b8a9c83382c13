#pragma once
// Checks of the report snapshots a backup keeps: a trial balance whose debits equal its credits,
// a balance sheet whose assets equal its liabilities and equity. Reports are QuickBooks answers
// (JSON with the report as the document, or XML with <Report> as the root); every cell value is a
// string, amounts like "36587.47" or "-12.00".

#include <cstdint>
#include <string>

namespace tk::verify {

struct ReportCheck {
    bool read = false;      ///< the answer is a report of the expected kind
    bool noData = false;    ///< the report says NoReportData: nothing to balance
    bool balanced = false;  ///< read and balanced (or no data)
    std::int64_t left = 0;  ///< cents: total debits, or total assets
    std::int64_t right = 0; ///< cents: total credits, or total liabilities and equity
    std::string text;       ///< one sentence for the user
};

/// The grand total's debits against its credits; the rows must add up to the grand total too.
ReportCheck CheckTrialBalance(const std::string& body, bool json);
/// TOTAL ASSETS against TOTAL LIABILITIES AND EQUITY.
ReportCheck CheckBalanceSheet(const std::string& body, bool json);

/// An amount as QuickBooks writes it in a report ("1234.5", "-12.00", "" for none) in cents.
/// False for anything else (more than two decimals, exponents, text, out of range).
bool ParseReportAmount(const std::string& text, std::int64_t& cents);

} // namespace tk::verify
