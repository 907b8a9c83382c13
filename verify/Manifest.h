#pragma once
// The manifest of one backup: what the backup wrote, what QuickBooks said it should hold, and the
// verdict. It is the last file a backup writes (atomically), so its presence means the backup
// finished; verify and list read it back years later.
//
// The file is JSON, `<company>-Manifest-<stamp>.json` beside the backup's files. Every path in it
// is relative to the backup folder and may not leave it. A manifest is outside input when it is
// read: ReadManifest checks every member and never trusts a damaged, truncated or newer one.

#include <cstdint>
#include <string>
#include <vector>

namespace tk::verify {

/// One file the backup wrote, relative to the backup folder ("/" separated).
struct ManifestFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256; ///< 64 lower-case hex digits
    /// The entity type of a page or company information file; empty for other files.
    std::string entity;
    /// Records in the file as the backup counted them; -1 for files that hold no records.
    std::int64_t records = -1;
};

/// One entity type: what was saved, and what the service counted for the same question.
struct ManifestEntity {
    std::string name;
    int pages = 0;
    std::int64_t records = 0;
    /// The service's `count(*)` for the same condition; -1 when it was not asked or not answered.
    std::int64_t serviceCount = -1;
    /// Empty when the counts agree; otherwise why they do not (for example "changed during the
    /// backup").
    std::string countNote;
};

/// One attachment file of the backup.
struct ManifestAttachment {
    std::string id;          ///< the Attachable's Id
    std::string file;        ///< relative path of the saved file; empty when it was not saved
    std::uint64_t size = 0;  ///< bytes saved (the record's Size when it was not saved)
    std::string sha256;      ///< empty when it was not saved
    std::string contentType; ///< as the record gives it
};

struct Manifest {
    /// The manifest format this program writes and the newest it reads.
    static constexpr int kFormatVersion = 1;
    /// The kinds of backup.
    static constexpr const char* kFull = "full";
    static constexpr const char* kChanges = "changes";

    int formatVersion = kFormatVersion;
    std::string program;     ///< "Tallykeep 1.9"
    std::string companyName; ///< as QuickBooks names it
    std::string realmId;
    std::string stamp; ///< the backup's time stamp, as in its file names
    /// kFull: the backup holds the whole company. kChanges: it holds what changed since the
    /// backup `base`, and is of use only together with that backup (and whatever it builds on).
    std::string kind = kFull;
    std::string base; ///< the stamp of the backup a change backup builds on; empty for a full one
    /// QuickBooks' own time (as its answers give it, "2026-12-15T16:05:19.454-08:00") from which
    /// the next change backup asks for changes: a full backup's first answer, a change backup's
    /// earliest change answer. Empty when unknown (the next backup is then a full one).
    std::string serviceTime;
    std::string started; ///< UTC, "2026-12-15T20:04:52Z"
    std::string ended;   ///< UTC
    /// The forms saved: "xml", "xml-raw", "json", "json-raw", "csv".
    std::vector<std::string> forms;
    std::vector<ManifestEntity> entities;
    std::vector<ManifestFile> files;
    std::vector<ManifestAttachment> attachments;
    std::vector<std::string> messages; ///< the messages reported during the backup
    bool complete = false;
    std::vector<std::string> reasons; ///< why the backup is incomplete; empty when complete
};

/// File name (without folder) of the manifest of the backup `stamp` of a company whose name has
/// already been made safe for a file name.
std::string ManifestFileName(const std::string& safeCompanyName, const std::string& stamp);

/// The manifest as JSON text (UTF-8, LF line ends, members in a fixed order).
std::string ManifestToText(const Manifest& manifest);

/// Reads a manifest. On failure returns false, leaves `out` alone and sets `error` to a sentence
/// for the user (what is wrong, where). Refused: text that is not JSON, a missing or mistyped
/// member, a format version newer than this program's, a path that is absolute, holds "..", a
/// backslash, an empty component or a control character, a hash that is not 64 hex digits, a kind
/// other than "full" or "changes", a change backup whose base is not the time stamp of an earlier
/// backup, a full backup with a base. `kind` and `base` may be missing: such a manifest (written
/// before change backups existed) is a full backup's.
bool ReadManifest(const std::string& text, Manifest& out, std::string& error);

/// Whether `path` is a relative path that stays inside the folder it is relative to: "/"
/// separated components, none empty, "." or "..", no backslash, no control character.
bool IsSafeRelativePath(const std::string& path);

} // namespace tk::verify
