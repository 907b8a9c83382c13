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
    return wxString::Format("%s-%s%s-%i", SafeNameComponent(companyName), entity, "-" + stamp, page);
}

wxString PageQuery(const wxString& entity, int page)
{
    const int start = 1 + BackupPageSize * (page - 1);
    return wxString::Format("select * from %s", entity) +
           wxString::Format(" STARTPOSITION %d MAXRESULTS %d", start, BackupPageSize);
}

wxString CompanyBackupFolder(const wxString& outputFolder, const wxString& companyName)
{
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
