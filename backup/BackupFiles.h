#pragma once
// The entity types a backup downloads and the names of its files and folders.
//
// Every file of one backup lies in the backup folder and carries the backup's time stamp:
//   <company>-CompanyInfo-<stamp>             for the company information
//   <company>-<entity>-<stamp>-<page>         for page <page> (from 1) of the other entity types
// The savers add the extension (xml, json, csv). The company name comes from outside (the
// QuickBooks company), so it passes through SafeNameComponent first: a name can never make a
// path leave the backup folder.

#include <array>

#include <wx/datetime.h>
#include <wx/string.h>

namespace tk {

/// The 32 entity types of a backup, in download order. Entry 0 is read with the company
/// information request, the others with queries.
inline constexpr std::array<const char*, 32> BackupEntities = {
    "CompanyInfo",  "Customer",      "Vendor",        "Employee",     "Invoice",         "Purchase",
    "Bill",         "BillPayment",   "CreditMemo",    "Deposit",      "Estimate",        "JournalEntry",
    "Payment",      "PurchaseOrder", "RefundReceipt", "SalesReceipt", "TimeActivity",    "Transfer",
    "VendorCredit", "Account",       "Budget",        "Class",        "CompanyCurrency", "Department",
    "Item",         "PaymentMethod", "TaxAgency",     "TaxCode",      "TaxRate",         "Term",
    "Preferences",  "Attachable"};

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

/// The query of page `page` (from 1): every record of `entity` from position
/// 1 + 1000 × (page − 1), at most 1000 of them.
wxString PageQuery(const wxString& entity, int page);

/// The folder that receives a company's backups: `outputFolder` with the company name as a
/// sub-folder when the name is a usable single folder name (not empty, not "." or "..", without
/// path separators or NUL); otherwise `outputFolder` itself.
wxString CompanyBackupFolder(const wxString& outputFolder, const wxString& companyName);

} // namespace tk
