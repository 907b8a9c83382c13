/*
 * Tries Tallykeep.zip, .htb and .hhp beside the program, then under ../share/tallykeep, returning
 * the first existing file's absolute path or an empty string.
 */
#include "Common/HelpBook.h"

#include <wx/filename.h>

namespace tk {

wxString FindHelpBook(const wxString& programFolder)
{
    wxFileName beside(programFolder, "Tallykeep");
    wxFileName installed(programFolder, "Tallykeep");
    // Steps up one folder, so a program in /usr/bin looks in /usr/share/tallykeep.
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("tallykeep");
    for (wxFileName candidate : {beside, installed}) {
        for (const char* extension : {"zip", "htb", "hhp"}) {
            candidate.SetExt(extension);
            if (candidate.FileExists()) {
                candidate.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
                return candidate.GetFullPath();
            }
        }
    }
    return {};
}

} // namespace tk
