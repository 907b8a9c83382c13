#pragma once
// Folders and files that may hold secrets or company data (the per-user data folder, the log,
// the access file, the HTTP response and trace files, and the folders and files a backup creates)
// are private to the user: folders are created 0700 with EnsurePrivateDir and files 0600 with
// OpenPrivateFile. What exists already keeps its permissions. Everything here is safe to call from
// any thread.

#include <cstdio>
#include <memory>
#include <string>

#include <wx/string.h>

namespace tk {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept
    {
        if (f)
            std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

/// The per-user application data folder (wxStandardPaths::GetUserDataDir). Does not create it.
wxString UserDataDir();

/// The per-user local data folder (wxStandardPaths::GetUserLocalDataDir). Does not create it.
wxString UserLocalDataDir();

/// Creates the folder (one level) with permissions 0700 if it does not exist.
/// Returns true when the folder exists afterwards. An existing folder is left as it is.
bool EnsurePrivateDir(const wxString& dir);

/// Like fopen, but a file that this call creates gets permissions 0600 (the umask cannot widen
/// them). Modes: "rb", "r", "wb", "w", "ab", "a" (with an optional "+"). Returns nullptr on failure
/// with errno set.
std::FILE* OpenPrivateFile(const wxString& path, const char* mode);

/// Replaces `path` with `bytes` atomically: writes a temporary file in the same folder (0600),
/// flushes it to disk, then renames it over `path`. On any failure `path` is left as it was and
/// the temporary file is removed. `error` (if given) receives a short reason.
bool ReplaceFileAtomically(const wxString& path, const std::string& bytes, std::string* error = nullptr);

} // namespace tk
