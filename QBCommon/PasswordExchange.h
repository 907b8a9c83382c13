#pragma once
// The access-file password exchange that runs before every connection: the user enters the
// password of the existing access file, or sets a new one, which starts a new, empty access file.

#include <wx/string.h>

class AccessFile;

namespace tk {

class UserPrompts;

/// Help topic shown while the access-file password is asked for.
constexpr int kHelpTopicPassword = 3;
/// Help topic shown while a new password is asked for.
constexpr int kHelpTopicNewPassword = 4;

/// Loads `file` with `clientId` and asks for its password until it is right, the user cancels,
/// or the user asks for a new password; without a file (or on request) asks for a new password,
/// then creates, loads and checks the new file. Shows "<productName> Password..." while it runs and
/// clears the status at the end; sets the help topic while a question is open and back to 0.
/// Returns true when `file` is loaded and holds a verified password. Every password copy is wiped.
bool PasswordCheck(AccessFile& file, const wxString& clientId, const wxString& productName,
                   UserPrompts& prompts);

} // namespace tk
