/*
 * Reads a QuickBooks report answer, in JSON or XML, into one small tree of rows and checks that
 * its totals balance. Read picks ReadJson or ReadXml. Both fill a Report whose rows keep only the
 * type, the group, a data row's cell strings and a section's summary cells, with nesting capped at
 * depth 64. The check functions find a summary row by group or label with FindSummary, turn its
 * cells into cents with ParseReportAmount, and for the trial balance also add up the data rows
 * with SumDataRows. Money turns cents back into text for the sentence stored in ReportCheck.
 */
#include "verify/ReportChecks.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

namespace tk::verify {

namespace {

// A report row reduced to what the checks need, whichever form it came in.
struct Row {
    std::string type;                 // "Data" or "Section"
    std::string group;                // e.g. "GrandTotal", "TotalAssets"
    std::vector<std::string> cells;   // ColData values of a data row
    std::vector<std::string> summary; // Summary ColData values of a section
    std::vector<Row> rows;            // a section's rows
};

// `read` is set only when the body loaded as a report of either form. `name` stays empty when the
// header has no ReportName, and the checks accept an empty name.
struct Report {
    bool read = false;
    std::string name; // Header.ReportName
    // Set from the last NoReportData option in the header, and true only when its value is exactly
    // the string "true".
    bool noData = false;
    std::vector<Row> rows;
};

// Each byte goes through unsigned char so bytes above 127 never reach toupper as negative values.
// Used to compare a summary's first cell with an upper-case label.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::vector<std::string> JsonCells(const nlohmann::json& colData)
{
    std::vector<std::string> cells;
    if (!colData.is_array())
        return cells;
    for (const auto& c : colData) {
        // Every element gives one cell, even when it has no string value, so positions stay
        // aligned. Column 1 is still the debit and column 2 the credit when an earlier cell is
        // blank, and a blank cell later reads as zero cents.
        const auto v = c.is_object() ? c.find("value") : c.end();
        cells.push_back(v != c.end() && v->is_string() ? v->get<std::string>() : std::string());
    }
    return cells;
}

std::vector<Row> JsonRows(const nlohmann::json& rows, int depth)
{
    std::vector<Row> out;
    // The cap bounds recursion on deeply nested input. Rows below level 64 are dropped silently,
    // not reported.
    if (depth > 64 || !rows.is_object())
        return out;
    const auto list = rows.find("Row");
    if (list == rows.end() || !list->is_array())
        return out;
    for (const auto& r : *list) {
        if (!r.is_object())
            continue;
        Row row;
        // value() gives the default only when the key is missing. A member of another type throws,
        // which ReadJson catches.
        row.type = r.value("type", std::string());
        row.group = r.value("group", std::string());
        if (const auto c = r.find("ColData"); c != r.end())
            row.cells = JsonCells(*c);
        // contains is tested first because operator[] on a const json object requires the key to
        // exist.
        if (const auto s = r.find("Summary"); s != r.end() && s->is_object() && s->contains("ColData"))
            row.summary = JsonCells((*s)["ColData"]);
        if (const auto sub = r.find("Rows"); sub != r.end())
            row.rows = JsonRows(*sub, depth + 1);
        out.push_back(std::move(row));
    }
    return out;
}

Report ReadJson(const std::string& body)
{
    Report report;
    nlohmann::json root;
    try {
        // A body that is not JSON returns a Report with read false, which the checks report as
        // unreadable.
        root = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return report;
    }
    // Without an object Header the body is not taken as a report, so read stays false.
    if (!root.is_object() || !root.contains("Header") || !root["Header"].is_object())
        return report;
    try {
        const auto& header = root["Header"];
        report.name = header.value("ReportName", std::string());
        if (const auto o = header.find("Option"); o != header.end() && o->is_array()) {
            for (const auto& opt : *o) {
                // Every option is looked at, so when several are named NoReportData the last one
                // decides.
                if (opt.is_object() && opt.value("Name", std::string()) == "NoReportData")
                    report.noData = opt.value("Value", std::string()) == "true";
            }
        }
        if (const auto rows = root.find("Rows"); rows != root.end())
            report.rows = JsonRows(*rows, 0);
    } catch (const nlohmann::json::exception&) {
        return report; // a member of the wrong type
    }
    report.read = true;
    return report;
}

std::vector<std::string> XmlCells(const wxXmlNode* parent)
{
    std::vector<std::string> cells;
    // Only direct ColData children are taken, in document order. A ColData without a value
    // attribute gives an empty string, which keeps positions aligned as in JsonCells.
    for (const wxXmlNode* c = parent->GetChildren(); c; c = c->GetNext()) {
        if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == "ColData")
            cells.push_back(c->GetAttribute("value").utf8_string());
    }
    return cells;
}

std::vector<Row> XmlRows(const wxXmlNode* rows, int depth)
{
    std::vector<Row> out;
    if (!rows || depth > 64)
        return out;
    for (const wxXmlNode* r = rows->GetChildren(); r; r = r->GetNext()) {
        if (r->GetType() != wxXML_ELEMENT_NODE || r->GetName() != "Row")
            continue;
        Row row;
        row.type = r->GetAttribute("type").utf8_string();
        row.group = r->GetAttribute("group").utf8_string();
        row.cells = XmlCells(r);
        // Summary and nested Rows are direct child elements of the row. If either appears more
        // than once, the last one wins.
        for (const wxXmlNode* c = r->GetChildren(); c; c = c->GetNext()) {
            if (c->GetType() != wxXML_ELEMENT_NODE)
                continue;
            if (c->GetName() == "Summary")
                row.summary = XmlCells(c);
            else if (c->GetName() == "Rows")
                row.rows = XmlRows(c, depth + 1);
        }
        out.push_back(std::move(row));
    }
    return out;
}

Report ReadXml(const std::string& body)
{
    Report report;
    wxStringInputStream in(wxString::FromUTF8(body.data(), body.size()));
    wxXmlDocument doc;
    {
        // wxLogNull silences wx's log messages while a malformed body fails to load, only for this
        // block.
        wxLogNull quiet;
        // An empty body is refused before Load. The root element must be named Report, or read
        // stays false.
        if (body.empty() || !doc.Load(in) || !doc.GetRoot() || doc.GetRoot()->GetName() != "Report")
            return report;
    }
    for (const wxXmlNode* c = doc.GetRoot()->GetChildren(); c; c = c->GetNext()) {
        if (c->GetType() != wxXML_ELEMENT_NODE)
            continue;
        if (c->GetName() == "Header") {
            for (const wxXmlNode* h = c->GetChildren(); h; h = h->GetNext()) {
                if (h->GetType() != wxXML_ELEMENT_NODE)
                    continue;
                if (h->GetName() == "ReportName")
                    report.name = h->GetNodeContent().utf8_string();
                if (h->GetName() == "Option") {
                    wxString name, value;
                    for (const wxXmlNode* o = h->GetChildren(); o; o = o->GetNext()) {
                        if (o->GetName() == "Name")
                            name = o->GetNodeContent();
                        else if (o->GetName() == "Value")
                            value = o->GetNodeContent();
                    }
                    if (name == "NoReportData")
                        report.noData = value == "true";
                }
            }
        } else if (c->GetName() == "Rows") {
            report.rows = XmlRows(c, 0);
        }
    }
    // XML has no member types to mismatch, so any loaded Report root counts as read, even one
    // without a header.
    report.read = true;
    return report;
}

Report Read(const std::string& body, bool json)
{
    return json ? ReadJson(body) : ReadXml(body);
}

std::string Money(std::int64_t cents)
{
    const bool negative = cents < 0;
    // The magnitude is taken in unsigned arithmetic, so even INT64_MIN has one. Example: -1205
    // gives abs 1205, whole 12 and remainder 5, padded to "05", so "-12.05".
    const std::uint64_t abs =
        negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string text =
        std::to_string(abs / 100) + "." + (abs % 100 < 10 ? "0" : "") + std::to_string(abs % 100);
    return negative ? "-" + text : text;
}

// Sums the Data rows' columns 1 and 2 (debit, credit) below `rows`, leaving out the grand total.
bool SumDataRows(const std::vector<Row>& rows, std::int64_t& debit, std::int64_t& credit)
{
    for (const Row& r : rows) {
        // Nested rows are summed first, whatever the row's own type; the readers already capped
        // the depth. Any amount that does not parse fails the whole sum.
        if (!r.rows.empty() && !SumDataRows(r.rows, debit, credit))
            return false;
        // Data rows with fewer than three cells (name, debit, credit) are skipped rather than
        // failing the sum.
        if (r.type != "Data" || r.cells.size() < 3)
            continue;
        std::int64_t d = 0, c = 0;
        if (!ParseReportAmount(r.cells[1], d) || !ParseReportAmount(r.cells[2], c))
            return false;
        debit += d;
        credit += c;
    }
    return true;
}

const Row* FindSummary(const std::vector<Row>& rows, const char* group, const char* label, int depth = 0)
{
    // The search is depth-first in document order, so a row's own summary is tested before its
    // children and the first match wins. A row matches by its group or by its first summary cell
    // upper-cased, so "Total" matches "TOTAL". The returned pointer points into `rows` and stays
    // valid only while the Report lives.
    for (const Row& r : rows) {
        if (!r.summary.empty() && (r.group == group || Upper(r.summary.front()) == label))
            return &r;
        if (depth < 64) {
            if (const Row* found = FindSummary(r.rows, group, label, depth + 1))
                return found;
        }
    }
    return nullptr;
}

} // namespace

bool ParseReportAmount(const std::string& text, std::int64_t& cents)
{
    // An empty string is a blank cell and means zero, the same as cells the readers fill with an
    // empty string.
    if (text.empty()) {
        cents = 0;
        return true;
    }
    std::size_t i = 0;
    // Only a leading minus is allowed. A plus sign, spaces, thousands separators or an exponent
    // leave i short of the end, and the input fails.
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // The bound keeps `whole` small enough that whole * 100 plus a two-digit fraction stays
        // within int64.
        if (whole > (INT64_MAX / 100 - 9) / 10)
            return false;
        whole = whole * 10 + (text[i] - '0');
    }
    std::int64_t fraction = 0;
    std::size_t decimals = 0;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++decimals) {
            // A third decimal fails rather than being rounded.
            if (decimals >= 2)
                return false;
            fraction = fraction * 10 + (text[i] - '0');
        }
    }
    // This rejects trailing characters and input with no digits, such as "-" or ".". "5." has a
    // digit and no decimals, so it is accepted as 500 cents.
    if (i != text.size() || (digits == 0 && decimals == 0))
        return false;
    // One decimal means tenths. Example: "1234.5" gives whole 1234 and fraction 5, scaled to 50,
    // so 123450 cents.
    if (decimals == 1)
        fraction *= 10;
    const std::int64_t value = whole * 100 + fraction;
    cents = negative ? -value : value;
    return true;
}

ReportCheck CheckTrialBalance(const std::string& body, bool json)
{
    ReportCheck check;
    const Report report = Read(body, json);
    // Only a different report name rejects the answer; an empty name passes.
    if (!report.read || (report.name != "TrialBalance" && !report.name.empty())) {
        check.text = "The trial balance cannot be read.";
        return check;
    }
    check.read = true;
    // NoReportData counts as balanced only when there are no rows. With rows present, the totals
    // are still checked.
    if (report.noData && report.rows.empty()) {
        check.noData = check.balanced = true;
        check.text = "The trial balance has no data for the period.";
        return check;
    }
    // Columns 1 and 2 of the grand total's summary are the debit and the credit; column 0 holds
    // the label.
    const Row* total = FindSummary(report.rows, "GrandTotal", "TOTAL");
    std::int64_t rowsDebit = 0, rowsCredit = 0;
    if (!total || total->summary.size() < 3 || !ParseReportAmount(total->summary[1], check.left) ||
        !ParseReportAmount(total->summary[2], check.right) ||
        !SumDataRows(report.rows, rowsDebit, rowsCredit)) {
        // read goes back to false so that a report without a usable total is treated as
        // unreadable, not as unbalanced.
        check.read = false;
        check.text = "The trial balance has no readable grand total.";
        return check;
    }
    // The grand total's own balance is checked first. The summed data rows are compared with it
    // only when it balances.
    if (check.left != check.right) {
        check.text = "The trial balance does not balance: debits " + Money(check.left) + ", credits " +
                     Money(check.right) + ".";
    } else if (rowsDebit != check.left || rowsCredit != check.right) {
        check.text = "The trial balance's rows (" + Money(rowsDebit) + " / " + Money(rowsCredit) +
                     ") do not add up to its total (" + Money(check.left) + ").";
    } else {
        check.balanced = true;
        check.text = "The trial balance balances: debits and credits " + Money(check.left) + ".";
    }
    return check;
}

ReportCheck CheckBalanceSheet(const std::string& body, bool json)
{
    ReportCheck check;
    const Report report = Read(body, json);
    if (!report.read || (report.name != "BalanceSheet" && !report.name.empty())) {
        check.text = "The balance sheet cannot be read.";
        return check;
    }
    check.read = true;
    if (report.noData && report.rows.empty()) {
        check.noData = check.balanced = true;
        check.text = "The balance sheet has no data.";
        return check;
    }
    // Each total's last summary cell is taken as its amount, whatever the number of columns.
    const Row* assets = FindSummary(report.rows, "TotalAssets", "TOTAL ASSETS");
    const Row* other = FindSummary(report.rows, "TotalLiabilitiesAndEquity", "TOTAL LIABILITIES AND EQUITY");
    if (!assets || !other || assets->summary.size() < 2 || other->summary.size() < 2 ||
        !ParseReportAmount(assets->summary.back(), check.left) ||
        !ParseReportAmount(other->summary.back(), check.right)) {
        check.read = false;
        check.text = "The balance sheet has no readable totals.";
        return check;
    }
    check.balanced = check.left == check.right;
    check.text = check.balanced ? "The balance sheet balances: " + Money(check.left) + "."
                                : "The balance sheet does not balance: assets " + Money(check.left) +
                                      ", liabilities and equity " + Money(check.right) + ".";
    return check;
}

} // namespace tk::verify
