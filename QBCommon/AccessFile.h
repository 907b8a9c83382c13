#pragma once
// The access file "setup.dat": for every connected QuickBooks Online company, its realm id and
// OAuth tokens, encrypted under the user's access-file password.
//
// Format (UTF-8 text, lines end with CR LF; a byte-order mark and LF-only lines are accepted when
// reading, blank lines are ignored):
//   line 1      the password check value: Base64 of SHA-256 over the password's UTF-8 bytes (44
//               characters);
//   each other  one company: its name as a CSV field (in double quotes, inner quotes doubled), a
//               comma, and the Base64 (one line) of a Crypto++ DefaultEncryptorWithMAC record of
//               the text "realmId,accessToken,refreshToken,YYYY-MM-DD" (the refresh-token expiry
//               date, local time). The passphrase is the password's UTF-8 bytes followed by the
//               OAuth client id's.
// A company name holding a line break is written across lines inside its quotes; the reader joins
// such lines again.
//
// Every save rewrites the whole file through a temporary file in the same folder and a rename, so a
// failed or interrupted save leaves the previous file as it was. The folder is created 0700 and the
// file 0600.
//
// Errors the user must see go to ComLog::LogError; lookup and decryption problems only to the log.
// Nothing here throws. Secrets (password, passphrase, decrypted records) are overwritten before
// their memory is released. The object belongs to the GUI thread and is never copied.

#include <functional>
#include <string>

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

namespace tk {
class UserPrompts;
}

class AccessFile {
public:
    /// Name of the file inside its folder.
    static constexpr const char* FileName = "setup.dat";
    /// The last entry of the company choice, which asks for a new authorisation.
    static constexpr const char* NewCompanyChoice = "--NEW--";

    /// Source of the current local time, with millisecond resolution.
    using Clock = std::function<wxDateTime()>;

    /// The file lives in the per-user local data folder (wxStandardPaths::GetUserLocalDataDir),
    /// which is created (0700) if it is missing.
    AccessFile();
    /// The file lives in `folder`, which is created (0700, one level) if it is missing.
    explicit AccessFile(const wxString& folder);
    /// Wipes the password, the check value and the client id.
    ~AccessFile();
    AccessFile(const AccessFile&) = delete;
    AccessFile& operator=(const AccessFile&) = delete;

    /// Forgets everything loaded: no check value, client id, password or companies; not loaded.
    void Reset();

    /// Reads the file. Returns false when there is no file (then nothing changes) or it cannot be
    /// read as a regular file (then the object is reset). On success the object holds the check
    /// value and the company lines, remembers `clientId`, and has no verified password yet.
    bool Load(const wxString& clientId);

    bool IsLoaded() const { return m_loaded; }

    /// True only when the file is loaded, `password` is not empty and its check value equals the
    /// stored one; the password is then kept for GetCompany and SaveCompany. A failed check keeps
    /// the previously verified password.
    bool CheckPassword(const wxString& password);

    /// The check value of `password`: Base64 of the SHA-256 of its UTF-8 bytes.
    static wxString HashPassword(const wxString& password);

    /// Replaces the file with one holding only the check value of `password` (every stored company
    /// is dropped). The object is reset and stays unloaded; the caller loads it again. On failure
    /// "Error Writing to File: <path>" is shown and logged, the previous file is left as it was, and
    /// false is returned.
    bool CreateNew(const wxString& password);

    /// Encrypts and stores one company. `name` is trimmed of white space at both ends in place. A
    /// company of the same name is replaced; the saved company becomes the last one. Needs a loaded
    /// file with a verified password and non-empty name, realm id and tokens, and a valid expiry
    /// (else "File not loaded or no data to save."). Returns the result of writing the file; after a
    /// failed write the company list in memory already holds the new record. The company lines
    /// are read from the file again first (when it has the same check value), under a lock shared
    /// by every AccessFile of the process, so that objects saving different companies at the same
    /// time (backup --all) never write back each other's records as they were loaded.
    bool SaveCompany(wxString& name, const wxString& realmId, const std::string& accessToken,
                     const std::string& refreshToken, const wxDateTime& expiry);

    /// Decrypts the company called `name` (trimmed; exact, case-sensitive match) and fills the
    /// outputs; `expiry` (if not null) receives local midnight at the start of the stored date.
    /// Returns true when the record is usable: it decrypts, its date parses, realm id and tokens
    /// are non-empty, and at least one whole day (24 hours) remains until that midnight. When only
    /// the time is up the outputs stay filled. Problems are logged, never shown.
    bool GetCompany(const wxString& name, wxString& realmId, std::string& accessToken,
                    std::string& refreshToken, wxDateTime* expiry);

    /// Writes the check value and every company line to the file (atomically). On failure shows and
    /// logs "Error - Failed to open file: <path>" or "Error Writing to File: <path>".
    bool WriteFile();

    /// Lets the user choose a stored company or a new authorisation: -1 when the file is not loaded
    /// or the user cancelled (name unchanged); 0 when no company is stored (nothing asked, name
    /// unchanged) or "--NEW--" was chosen (name emptied); 1 with the chosen name.
    int SelectCompany(wxString& name, tk::UserPrompts& prompts);

    /// Full path of the file.
    wxString GetFilePath() const;
    /// The stored company names in file order (most recently saved last).
    const wxArrayString& GetCompanyNames() const { return m_companyNames; }

    /// Replaces the clock GetCompany uses for the expiry rule (tests).
    void SetClock(Clock now) { m_now = std::move(now); }

private:
    wxString m_passwordHash;
    wxString m_clientId;
    bool m_loaded = false;
    wxString m_folder;
    wxArrayString m_records;
    wxArrayString m_companyNames;
    wxString m_password;
    Clock m_now;
};
