#pragma once
// The folder chooser of the file helpers. It shows a dialog, so it lives with the windows and not
// in the core library. GUI thread only.

#include <wx/string.h>

class wxWindow;

namespace gsFileCommon {

/// Shows a modal folder chooser with `message` as its prompt. It starts in `folder` when that
/// names an existing folder, otherwise in the application documents folder. When the user
/// confirms, `folder` becomes the chosen path; on cancel it is left unchanged.
/// Returns the dialog's return code (wxID_OK or wxID_CANCEL).
int ChooseDirectory(wxWindow* parent, wxString& folder, const wxString& message);

/// The folder the chooser starts in: `folder` if it names an existing folder, otherwise the
/// application documents folder (wxStandardPaths::GetAppDocumentsDir).
wxString ChooseDirectoryStart(const wxString& folder);

} // namespace gsFileCommon
