/*
 * Opens a modal folder chooser at a usable start folder and writes the user's pick back only on
 * OK.
 */
#include "app/ChooseDirectory.h"

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/stdpaths.h>

namespace gsFileCommon {

wxString ChooseDirectoryStart(const wxString& folder)
{
    // An empty or missing folder falls back to the application documents folder.
    return wxDirExists(folder) ? folder : wxStandardPaths::Get().GetAppDocumentsDir();
}

int ChooseDirectory(wxWindow* parent, wxString& folder, const wxString& message)
{
    wxDirDialog dialog(parent, message, ChooseDirectoryStart(folder), wxDD_DEFAULT_STYLE);
    const int rc = dialog.ShowModal();
    if (rc == wxID_OK)
        folder = dialog.GetPath();
    return rc;
}

} // namespace gsFileCommon
