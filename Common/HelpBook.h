#pragma once
// Where the desktop application's help book is, for the application itself and for
// `tallykeep-cli --help-book-path`.

#include <wx/string.h>

namespace tk {

/// The help book of a program in `programFolder`: "<programFolder>/Tallykeep" (the build tree,
/// where the book is packed next to the program), else "<programFolder>/../share/tallykeep/Tallykeep"
/// (an installed program: /usr/bin and /usr/share/tallykeep), each tried as .zip, .htb and .hhp in
/// that order, as the HTML help controller tries them. Returns the full path of the first file that
/// exists, or an empty string when there is none.
wxString FindHelpBook(const wxString& programFolder);

} // namespace tk
