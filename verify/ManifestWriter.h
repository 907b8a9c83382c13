#pragma once
// Collects what a backup does while it runs and ends it with its manifest: every file written
// (hashed from the page cache right after it was written, or as it was streamed), the records per
// entity type against QuickBooks' own count, the attachments, the report checks and the messages;
// then the verdict and its reasons, written atomically as the backup's last file.
//
// Used by the backup worker on its own thread; not shared.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "verify/Manifest.h"

namespace tk::verify {

class ManifestWriter {
public:
    /// `folder`: the backup folder (UTF-8); `safeCompanyName`: the company name as it appears in
    /// the backup's file names.
    ManifestWriter(std::string folder, std::string safeCompanyName, Manifest header);

    /// A file of the backup, relative to the folder, just written: hashes it. False (with a reason
    /// kept for the verdict) when it cannot be read back.
    bool AddFile(const std::string& relativePath, const std::string& entity, std::int64_t records);
    /// A file whose size and hash are already known (hashed while it was written).
    void AddHashedFile(const ManifestFile& file);

    /// The pages and records saved of an entity type (the same in every form).
    void SetSaved(const std::string& entity, int pages, std::int64_t records);
    /// QuickBooks' count for the same question, asked right after the type's pages, and when it
    /// differed from the records saved, asked once more (`second`). No count at all: the type
    /// could not be counted, which the verdict names.
    void SetServiceCount(const std::string& entity, std::optional<std::int64_t> first,
                         std::optional<std::int64_t> second = std::nullopt);
    /// A type that has no count to compare with (company information, preferences).
    void SetNotCounted(const std::string& entity);

    void AddAttachment(const ManifestAttachment& attachment, bool saved);
    /// This backup holds the changes since backup `base` (see changes/ChangeCapture.h).
    void SetChanges(const std::string& base)
    {
        m_manifest.kind = Manifest::kChanges;
        m_manifest.base = base;
    }
    /// QuickBooks' time from which the next change backup asks (see Manifest::serviceTime).
    void SetServiceTime(const std::string& time) { m_manifest.serviceTime = time; }
    /// The user left attachment files out of this backup: none are expected, and the summary says
    /// so instead of counting them.
    void SetAttachmentsNotAsked() { m_attachmentsNotAsked = true; }
    /// A check of a report snapshot: when not passed, its text is a reason.
    void AddCheck(bool passed, const std::string& text);
    /// A reason the backup is incomplete that the writer cannot see for itself (files not
    /// written, stopped by the user).
    void AddReason(const std::string& reason);
    void AddMessage(const std::string& message);

    /// The verdict so far: complete when no reason has been found.
    bool Complete() const;
    /// The manifest as it stands, with the verdict and its reasons.
    Manifest Result() const;
    /// Writes the manifest into the folder atomically (0600). `ended`: UTC time text.
    bool Write(const std::string& ended, std::string& error);
    /// The manifest's file name.
    std::string FileName() const;

    /// One line for the user: "Verified: 52 341 records in 37 types match QuickBooks' own counts;
    /// 150 attachments." when complete; otherwise "Not verified: " and the first reason.
    std::string Summary() const;

private:
    ManifestEntity& Entry(const std::string& entity);
    std::vector<std::string> Reasons() const;

    std::string m_folder;
    std::string m_safeCompanyName;
    Manifest m_manifest;
    std::map<std::string, std::size_t> m_entityIndex;
    std::vector<std::string> m_reasons;
    std::size_t m_attachmentsMissing = 0;
    std::size_t m_attachmentsTotal = 0;
    bool m_attachmentsNotAsked = false;
};

/// 52341 -> "52 341" (thin groups of three, as the result texts write counts).
std::string GroupedNumber(std::int64_t n);

} // namespace tk::verify
