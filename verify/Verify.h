#pragma once
// Finding the backups in a company folder and checking one against its manifest.
//
// A backup is the set of files of one time stamp in a company folder: its pages and company
// information (`<company>-<entity>-<stamp>[-<page>].<ext>`), its attachments folder
// (`<company>-Attachments-<stamp>/`) and its manifest (`<company>-Manifest-<stamp>.json`). Verify
// only reads: it never changes, moves or deletes anything.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "verify/Manifest.h"

namespace tk::verify {

struct BackupInfo {
    std::string stamp;
    std::string manifestName;         ///< file name of the manifest; empty when there is none
    std::optional<Manifest> manifest; ///< when it was read and trusted
    std::string manifestError;        ///< why it was not, when there is one
    std::vector<std::string> files;   ///< the files of this stamp found in the folder, relative
    std::uint64_t bytes = 0;          ///< their size, attachments included

    /// "complete", "incomplete", "unverified" (no manifest) or "damaged manifest".
    std::string Verdict() const;
    /// "full", "changes of <base stamp>", or "-" without a trusted manifest.
    std::string Kind() const;
    std::int64_t Records() const; ///< records per the manifest (-1 without one)
    int Types() const;            ///< entity types per the manifest (-1 without one)
    int Attachments() const;      ///< attachments saved per the manifest (-1 without one)
};

/// The backups in `companyFolder`, newest first. The folder's other files are ignored, and so
/// is a backup whose manifest has been renamed to its pruning marker (it is being deleted).
std::vector<BackupInfo> FindBackups(const std::string& companyFolder);

/// The backups of one company folder.
struct CompanyBackups {
    std::string label; ///< the folder's name (the company's, made safe for a file name)
    std::string path;
    std::vector<BackupInfo> backups; ///< newest first
};

/// Every folder in `outputFolder` that holds backups, by name, and `outputFolder` itself first
/// when it holds some (companies whose names cannot be a folder name are saved there).
std::vector<CompanyBackups> FindCompanyBackups(const std::string& outputFolder);

/// One finding about one file.
struct FileFinding {
    std::string path;   ///< relative to the company folder
    std::string status; ///< "ok", "missing", "size differs", "damaged", "does not parse",
                        ///< "records differ", "not a file", "extra", "unreadable"
    std::string detail; ///< details for the user; empty for "ok"
    std::int64_t records = -1;
};

struct VerifyResult {
    bool manifestTrusted = false;
    std::vector<FileFinding> files; ///< every file named in the manifest (or found, without one)
    std::vector<FileFinding> extra; ///< files of the backup that the manifest does not name
    std::uint64_t bytesRead = 0;
    std::int64_t records = 0;  ///< records recounted in the files
    std::int64_t problems = 0; ///< findings that are neither "ok" nor "extra"
    bool cancelled = false;

    /// True when every named file is there, whole, parses and holds its records.
    bool Intact() const { return manifestTrusted && problems == 0 && !cancelled; }
};

/// Progress of a verification: bytes done of bytes in all, and the file being read.
using VerifyProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& file)>;

/// Checks the backup: with a trusted manifest every file it names (size, SHA-256, parses in its
/// form, record count) and every saved attachment (size, SHA-256); without one, every file found
/// parses, with its records counted. `cancel`, when set, stops between pieces of a file.
VerifyResult VerifyBackup(const std::string& companyFolder, const BackupInfo& backup,
                          const VerifyProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

/// The backups a change backup builds on, nearest first, down to the full backup: each stamp with
/// its backup, or null when it is not in `backups` (the chain ends there). Empty for a full backup
/// or one without a trusted manifest.
std::vector<std::pair<std::string, const BackupInfo*>> BasesOf(const std::vector<BackupInfo>& backups,
                                                               const BackupInfo& backup);

/// What a verification found, in one sentence for the user, and how it ends.
struct Judgement {
    enum class Kind {
        Verified,  ///< every file matches a manifest that calls the backup complete
        NotProven, ///< the files are whole, but the backup is incomplete or has no manifest
        Damaged,   ///< a file is damaged or missing, or the manifest cannot be trusted
    };
    Kind kind = Kind::Damaged;
    std::string text;
};
Judgement Judge(const BackupInfo& backup, const VerifyResult& result);

/// A base of a change backup and how it verified. `backup` is null when the base is not in the
/// folder: the chain ends there and the backups above it cannot be rebuilt or restored.
struct BaseCheck {
    std::string stamp;
    const BackupInfo* backup = nullptr;
    Judgement judgement;
};

/// Verifies the backups `backup` builds on (BasesOf), nearest first, stopping at a missing one
/// or when `cancel` is set. Empty for a full backup. `progress` is told of each base's files.
std::vector<BaseCheck> VerifyBases(const std::string& companyFolder, const std::vector<BackupInfo>& backups,
                                   const BackupInfo& backup, const VerifyProgress& progress = {},
                                   const std::atomic<bool>* cancel = nullptr);

/// "412.3 MB": a size for people (decimal units).
std::string HumanSize(std::uint64_t bytes);

/// The forms of a backup, "json+csv": from its manifest, or from its files' extensions without one.
std::string FormsOf(const BackupInfo& backup);

} // namespace tk::verify
