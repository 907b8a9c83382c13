/*
 * Builds the backup's file and folder names and its query texts by plain string concatenation.
 * Each name that carries the company name passes it through SafeNameComponent, which uses the same
 * IsUnsafeNameChar test as CompanyBackupFolder. PageQuery and CountQuery share QueryCondition, so
 * a page query and its count query select the same records.
 */
#include "backup/BackupFiles.h"

#include <wx/filename.h>

namespace tk {
namespace {

bool IsUnsafeNameChar(wxUniChar c)
{
    // "\\" separates folders on Windows; NUL ends a name at the system's interface.
    return c == '/' || c == '\\' || c.GetValue() == 0;
}

} // namespace

wxString BackupTimeStamp(const wxDateTime& when)
{
    // Format uses local time here, so 5 October 2020 at 14:30:05 gives "2020-10-05-143005".
    return when.Format("%Y-%m-%d") + "-" + when.Format("%H%M%S");
}

wxString SafeNameComponent(const wxString& companyName)
{
    wxString safe;
    safe.reserve(companyName.length());
    for (wxUniChar c : companyName)
        safe += IsUnsafeNameChar(c) ? wxUniChar('_') : c;
    return safe;
}

wxString CompanyInfoFileName(const wxString& companyName, const wxString& stamp)
{
    return SafeNameComponent(companyName) + "-CompanyInfo-" + stamp;
}

wxString PageFileName(const wxString& companyName, const wxString& entity, const wxString& stamp, int page)
{
    // The stamp is passed with its leading hyphen: company "Acme", entity Invoice, stamp
    // "2020-10-05-143005" and page 3 give "Acme-Invoice-2020-10-05-143005-3".
    return wxString::Format("%s-%s%s-%i", SafeNameComponent(companyName), entity, "-" + stamp, page);
}

bool IsNameList(const wxString& entity)
{
    static const char* const nameLists[] = {"Account",    "Budget",   "Class", "Customer",
                                            "Department", "Employee", "Item",  "PaymentMethod",
                                            "TaxCode",    "TaxRate",  "Term",  "Vendor"};
    // The comparison is exact and case-sensitive against each of the twelve names.
    for (const char* name : nameLists)
        if (entity == name)
            return true;
    return false;
}

namespace {

wxString QueryCondition(const wxString& entity, const wxString& asOfDate)
{
    // Without a condition the service leaves out every inactive record of a name list, although
    // old transactions still refer to them.
    if (IsNameList(entity))
        return " where Active in (true,false)";
    if (entity == ExchangeRateEntity)
        return " where AsOfDate = '" + asOfDate + "'";
    return wxString();
}

} // namespace

wxString PageQuery(const wxString& entity, int page, const wxString& asOfDate)
{
    // Positions count from 1, so page 1 starts at 1 and page 3 at 2001.
    const int start = 1 + BackupPageSize * (page - 1);
    return wxString::Format("select * from %s", entity) + QueryCondition(entity, asOfDate) +
           wxString::Format(" STARTPOSITION %d MAXRESULTS %d", start, BackupPageSize);
}

wxString CountQuery(const wxString& entity, const wxString& asOfDate)
{
    return wxString::Format("select count(*) from %s", entity) + QueryCondition(entity, asOfDate);
}

wxString ReportFileName(const wxString& companyName, const ReportSnapshot& snapshot, const wxString& stamp)
{
    return SafeNameComponent(companyName) + "-Report-" + snapshot.report + "-" + snapshot.label + "-" + stamp;
}

wxString CompanyBackupFolder(const wxString& outputFolder, const wxString& companyName)
{
    // Unlike SafeNameComponent, this does not repair a name with an unsafe character: "Acme/West"
    // puts the backups straight into outputFolder.
    bool usable = !companyName.empty() && companyName != "." && companyName != "..";
    for (wxUniChar c : companyName)
        usable = usable && !IsUnsafeNameChar(c);
    if (!usable)
        return outputFolder;
    wxFileName folder = wxFileName::DirName(outputFolder);
    folder.AppendDir(companyName);
    return folder.GetPath();
}

} // namespace tk
