#pragma once
// Reading the access-file password from a file, for runs without a terminal (cron, timers).
//
// The file must be a regular file or a pipe (so `--password-file <(some-secret-tool)` works) and
// must give no permission at all to group or others: a password file that someone else can read
// is refused, never used. The check is made on the opened descriptor, so the file cannot be
// swapped between the check and the read. The password is the first line, without its line end.

#include <string>

#include <wx/string.h>

namespace tk::cli {

enum class PasswordFileResult {
    Ok,
    Missing,      ///< no such file
    Unreadable,   ///< cannot be opened or read (permissions, a folder, a device)
    OpenToOthers, ///< group or others have some permission on it
    Empty,        ///< the first line is empty
};

/// Reads the password from `path` into `password` (a secret: the caller wipes it). On any result
/// but Ok, `password` is empty and `message` says what is wrong, naming the file but never its
/// contents.
PasswordFileResult ReadPasswordFile(const std::string& path, wxString& password, std::string& message);

} // namespace tk::cli
