#include "app/ChooseDirectory.h"

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/stdpaths.h>

namespace gsFileCommon {

int ChooseDirectory(wxWindow* parent, wxString& folder, const wxString& message)
{
    const wxString start = wxDirExists(folder) ? folder : wxStandardPaths::Get().GetAppDocumentsDir();
    wxDirDialog dialog(parent, message, start, wxDD_DEFAULT_STYLE);
    const int rc = dialog.ShowModal();
    if (rc == wxID_OK)
        folder = dialog.GetPath();
    return rc;
}

} // namespace gsFileCommon
