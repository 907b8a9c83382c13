#pragma once
// The desktop keyring: keeping the access-file password in the Secret Service of the user's
// session (GNOME Keyring, KeePassXC, KWallet's Secret Service), through libsecret, so scheduled
// backups need no password file.
//
// This folder owns that store. The password is kept under the schema
// "com.corvanesoftware.Tallykeep.AccessFile" with the access file's absolute path as attribute
// "file" (so two data folders keep two passwords), in the default collection, labelled
// "Tallykeep access-file password". It never passes through a file, an argument or the
// environment here: it goes from memory to the service over the session's D-Bus and back, and the
// copies this code makes are wiped.

#include <string>

#include "Common/SecretString.h"

namespace tk::keyring {

enum class Status {
    Ok,
    NotFound,    ///< lookup and forget: the keyring holds no password for this access file
    Unavailable, ///< no Secret Service answers (no D-Bus session, no keyring daemon)
    Failed,      ///< the service refused (a locked keyring whose unlock was dismissed, ...)
};

struct Result {
    Status status = Status::Failed;
    std::string message; ///< for the user when not Ok (never holds the password)
};

/// Stores (or replaces) the password of the access file `accessFile` (an absolute path).
Result StorePassword(const std::string& accessFile, const SecretString& password);
/// Reads it into `password` (emptied when not Ok).
Result LookupPassword(const std::string& accessFile, SecretString& password);
/// Removes it; NotFound when there was none.
Result ForgetPassword(const std::string& accessFile);

} // namespace tk::keyring
