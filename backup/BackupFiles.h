#pragma once
// The entity types a backup downloads and the names of its files and folders.
//
// Every file of one backup lies in the backup folder and carries the backup's time stamp:
//   <company>-CompanyInfo-<stamp>             for the company information
//   <company>-<entity>-<stamp>-<page>         for page <page> (from 1) of the other entity types
//   <company>-Attachments-<stamp>/<Id>-<name> for the file of an attachment (see AttachmentFiles.h)
// The savers add the extension (xml, json, csv). The company name comes from outside (the
// QuickBooks company), so it passes through SafeNameComponent first: a name can never make a
// path leave the backup folder.

#include <array>

#include <wx/datetime.h>
#include <wx/string.h>

namespace tk {

/// The 38 entity types of a backup, in download order. Entry 0 is read with the company
/// information request, the others with queries. ExchangeRate (the last) is asked for only in a
/// company that uses multiple currencies (see IsNameList and PageQuery for how the queries differ).
inline constexpr std::array<const char*, 38> BackupEntities = {"CompanyInfo",
                                                               "Customer",
                                                               "Vendor",
                                                               "Employee",
                                                               "Invoice",
                                                               "Purchase",
                                                               "Bill",
                                                               "BillPayment",
                                                               "CreditMemo",
                                                               "Deposit",
                                                               "Estimate",
                                                               "JournalEntry",
                                                               "Payment",
                                                               "PurchaseOrder",
                                                               "RefundReceipt",
                                                               "SalesReceipt",
                                                               "TimeActivity",
                                                               "Transfer",
                                                               "VendorCredit",
                                                               "Account",
                                                               "Budget",
                                                               "Class",
                                                               "CompanyCurrency",
                                                               "Department",
                                                               "Item",
                                                               "PaymentMethod",
                                                               "TaxAgency",
                                                               "TaxCode",
                                                               "TaxRate",
                                                               "Term",
                                                               "Preferences",
                                                               "Attachable",
                                                               "CreditCardPayment",
                                                               "RecurringTransaction",
                                                               "CustomerType",
                                                               "TaxPayment",
                                                               "ReimburseCharge",
                                                               "ExchangeRate"};

/// The entity type whose pages are asked for only in a multicurrency company.
inline constexpr const char* ExchangeRateEntity = "ExchangeRate";

/// Records per query page.
inline constexpr int BackupPageSize = 1000;

/// The backup's time stamp: local date "%Y-%m-%d", a hyphen, time "%H%M%S" (2020-10-05-143005).
wxString BackupTimeStamp(const wxDateTime& when);

/// A company name made fit to be one component of a file name: path separators ("/" and "\")
/// and NUL become "_". Everything else is kept as it is.
wxString SafeNameComponent(const wxString& companyName);

/// Base name (no extension) of the company information file.
wxString CompanyInfoFileName(const wxString& companyName, const wxString& stamp);
/// Base name (no extension) of page `page` of an entity type: the format "%s-%s%s-%i" with the
/// (safe) company name, the entity, "-" and the stamp, and the page.
wxString PageFileName(const wxString& companyName, const wxString& entity, const wxString& stamp, int page);

/// True for the name lists (Account, Budget, Class, Customer, Department, Employee, Item,
/// PaymentMethod, TaxCode, TaxRate, Term, Vendor): the types whose records can be made inactive,
/// and whose plain query answers the active ones only.
bool IsNameList(const wxString& entity);

/// The query of page `page` (from 1): every record of `entity` from position
/// 1 + 1000 × (page − 1), at most 1000 of them. A name list's query asks for active and inactive
/// records alike ("where Active in (true,false)"). ExchangeRate asks for the rates of `asOfDate`
/// ("YYYY-MM-DD", the backup's local date), which that type requires.
wxString PageQuery(const wxString& entity, int page, const wxString& asOfDate = wxString());

/// The count of the same records PageQuery pages through: "select count(*) from <entity>" with
/// the same condition.
wxString CountQuery(const wxString& entity, const wxString& asOfDate = wxString());

/// One report snapshot a backup keeps: the report and the period it covers.
struct ReportSnapshot {
    const char* report;    ///< "TrialBalance", "BalanceSheet", "ProfitAndLoss"
    const char* dateMacro; ///< as the Reports API names the period
    const char* label;     ///< the period in the file name
};

/// The snapshots a backup keeps, on the company's own accounting basis: each of the three reports
/// for this fiscal year to date and for the last fiscal year.
inline constexpr std::array<ReportSnapshot, 6> ReportSnapshots = {{
    {"TrialBalance", "This Fiscal Year-to-date", "ThisFiscalYearToDate"},
    {"BalanceSheet", "This Fiscal Year-to-date", "ThisFiscalYearToDate"},
    {"ProfitAndLoss", "This Fiscal Year-to-date", "ThisFiscalYearToDate"},
    {"TrialBalance", "Last Fiscal Year", "LastFiscalYear"},
    {"BalanceSheet", "Last Fiscal Year", "LastFiscalYear"},
    {"ProfitAndLoss", "Last Fiscal Year", "LastFiscalYear"},
}};

/// Base name (no extension) of a report snapshot: "<company>-Report-<report>-<label>-<stamp>",
/// the company name made safe.
wxString ReportFileName(const wxString& companyName, const ReportSnapshot& snapshot, const wxString& stamp);

/// The folder that receives a company's backups: `outputFolder` with the company name as a
/// sub-folder when the name is a usable single folder name (not empty, not "." or "..", without
/// path separators or NUL); otherwise `outputFolder` itself.
wxString CompanyBackupFolder(const wxString& outputFolder, const wxString& companyName);

} // namespace tk
