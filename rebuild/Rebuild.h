#pragma once
// Rebuilding a full backup from a full backup and the change backups that build on it.
//
// This folder owns the rebuild: reading the records of a backup's saved answers (AnswerRecords.h),
// following a change backup's chain down to its full backup, applying the changes in order and
// writing the result as a full backup of the change backup's time stamp, in exactly the layout a
// full backup made by the backup worker has (the same file names, 1000 records a page by numeric
// Id, written by the same savers), with its attachments folder and its own manifest, which is then
// verified. It only reads the company folder; everything it writes goes into the output folder.
//
// A change backup (manifest kind "changes", base: the stamp of the backup it builds on) holds:
//   <company>-Changes-<stamp>-<n>.<json|xml>   answers as QuickBooks sent them, applied in order of n:
//                                              change data capture answers (changed records whole,
//                                              deleted ones as "Deleted" stubs) and query answers
//                                              (records that still exist: they are kept or updated)
//   <company>-<entity>-<stamp>-<page>.<ext>    types fetched whole: they replace that type's records
//   <company>-CompanyInfo-<stamp>.<ext>        the company information, replaced likewise
//   <company>-Attachments-<stamp>/             the files of new or changed attachments
//
// The rebuilt backup's manifest has kind "full", counts every type as "not counted" (no one asked
// QuickBooks: the records come from the chain, whose own manifests carry the counts) and names
// the chain in its messages. Report snapshots are copied from the backup `stamp` when it has them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "verify/Verify.h"

namespace tk::rebuild {

struct RebuildRequest {
    std::string companyFolder; ///< the folder holding the chain's backups
    std::string stamp;         ///< the change backup (or full backup) to rebuild as of
    /// The form written: "xml" from an XML chain, "json" or "csv" from a JSON chain.
    std::string form;
    /// Receives the rebuilt backup; created when missing, and refused when it holds anything.
    std::string outputFolder;
    /// Told what is being done, one short line at a time (may be empty).
    std::function<void(const std::string&)> progress;
};

struct RebuildResult {
    enum class Outcome {
        Rebuilt,      ///< written and verified (see judgement for the verdict)
        ChainRefused, ///< the chain is broken, damaged, incomplete or of another form: nothing written
        Failed,       ///< anything else (no such backup, bad request, unreadable answer, write failure)
    };
    Outcome outcome = Outcome::Failed;
    std::string error;              ///< why, when not Rebuilt: a sentence for the user
    std::vector<std::string> chain; ///< the stamps applied, the full backup first
    std::int64_t records = 0;       ///< records written (company information included)
    int types = 0;
    std::size_t attachments = 0;        ///< attachment files copied
    std::size_t attachmentsMissing = 0; ///< files of attachments still present that no backup holds
    std::string manifestName;           ///< of the rebuilt backup
    verify::VerifyResult verify;        ///< the rebuilt backup checked against its manifest
    verify::Judgement judgement;
};

/// Rebuilds the full backup as of `request.stamp`. The chain's every backup must have a trusted
/// manifest that calls it complete, pass VerifyBackup, and hold the form asked for (xml or
/// xml-raw for "xml"; json or json-raw for "json" and "csv").
RebuildResult Rebuild(const RebuildRequest& request);

} // namespace tk::rebuild
