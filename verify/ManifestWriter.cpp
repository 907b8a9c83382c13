/*
 * Builds a backup's manifest step by step as the backup runs, and decides its verdict only when
 * asked. The constructor keeps the header members and empties every list the writer fills. AddFile
 * hashes each file from disk, the Set calls record per-type saved and counted numbers through
 * Entry, and the Add calls collect attachments, reasons and messages. Reasons, Complete, Result,
 * Summary and Write all derive the verdict afresh from that state, so a reason added late still
 * counts; Write stamps the end time and writes Result() into the folder.
 */
#include "verify/ManifestWriter.h"

#include "Common/PrivateFiles.h"
#include "verify/Sha256.h"

namespace tk::verify {

namespace {

// The note of a type with nothing to compare; Reasons skips it, so it never makes a backup
// incomplete.
const char* const kNotCounted = "not counted";

} // namespace

// Inserts a space before every group of three digits counted from the right. 52341 has five
// digits, so one space goes in at index 2, giving "52 341"; 1234567 gets spaces at 4 and then at
// 1, giving "1 234 567". The sign is taken off first and put back afterwards.
std::string GroupedNumber(std::int64_t n)
{
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -n : n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), " ");
    return negative ? "-" + digits : digits;
}

ManifestWriter::ManifestWriter(std::string folder, std::string safeCompanyName, Manifest header)
    : m_folder(std::move(folder)), m_safeCompanyName(std::move(safeCompanyName)),
      m_manifest(std::move(header))
{
    // Whatever the header carried, the writer writes the current format and starts with no files,
    // entities, attachments or reasons and no verdict; messages and the other header members are
    // kept.
    m_manifest.formatVersion = Manifest::kFormatVersion;
    m_manifest.files.clear();
    m_manifest.entities.clear();
    m_manifest.attachments.clear();
    m_manifest.reasons.clear();
    m_manifest.complete = false;
}

// Finds or creates the type's entry, keeping a map from name to position in entities, so each name
// appears once and in first-seen order. The returned reference points into the vector, so it holds
// only until the next new type is added.
ManifestEntity& ManifestWriter::Entry(const std::string& entity)
{
    auto it = m_entityIndex.find(entity);
    if (it == m_entityIndex.end()) {
        it = m_entityIndex.emplace(entity, m_manifest.entities.size()).first;
        ManifestEntity e;
        e.name = entity;
        m_manifest.entities.push_back(e);
    }
    return m_manifest.entities[it->second];
}

bool ManifestWriter::AddFile(const std::string& relativePath, const std::string& entity, std::int64_t records)
{
    ManifestFile file;
    file.path = relativePath;
    file.entity = entity;
    file.records = records;
    std::string error;
    // HashFile fills both sha256 and size. A file that cannot be read back is left out of the
    // files list, and its reason is kept for the verdict.
    if (!HashFile(m_folder + "/" + relativePath, file.sha256, file.size, error)) {
        m_reasons.push_back(relativePath + " cannot be read back: " + error);
        return false;
    }
    m_manifest.files.push_back(std::move(file));
    return true;
}

void ManifestWriter::AddHashedFile(const ManifestFile& file)
{
    m_manifest.files.push_back(file);
}

// Call this before SetServiceCount for the same type, since the count is compared with the records
// stored here.
void ManifestWriter::SetSaved(const std::string& entity, int pages, std::int64_t records)
{
    ManifestEntity& e = Entry(entity);
    e.pages = pages;
    e.records = records;
}

void ManifestWriter::SetServiceCount(const std::string& entity, std::optional<std::int64_t> first,
                                     std::optional<std::int64_t> second)
{
    ManifestEntity& e = Entry(entity);
    if (!first) {
        e.serviceCount = -1;
        e.countNote = "QuickBooks did not answer the count";
        return;
    }
    // The second count, when asked, is the one kept. For example, with 100 records saved, counts
    // of 98 then 100 match and clear the note. 98 then 99 give "changed during the backup", and 98
    // alone, or 98 twice, give "count differs".
    e.serviceCount = second ? *second : *first;
    if (e.serviceCount == e.records) {
        e.countNote.clear();
    } else if (second && *second != *first) {
        // Records were added or removed between the pages and the counts: the backup is a
        // snapshot of a moving company, not one that lost records.
        e.countNote = "changed during the backup";
    } else {
        e.countNote = "count differs";
    }
}

void ManifestWriter::SetNotCounted(const std::string& entity)
{
    ManifestEntity& e = Entry(entity);
    e.serviceCount = -1;
    e.countNote = kNotCounted;
}

// The attachment is listed either way; saved only decides whether it counts among the missing ones
// named in the verdict.
void ManifestWriter::AddAttachment(const ManifestAttachment& attachment, bool saved)
{
    ++m_attachmentsTotal;
    if (!saved)
        ++m_attachmentsMissing;
    m_manifest.attachments.push_back(attachment);
}

void ManifestWriter::AddCheck(bool passed, const std::string& text)
{
    if (!passed)
        m_reasons.push_back(text);
}

void ManifestWriter::AddReason(const std::string& reason)
{
    m_reasons.push_back(reason);
}

void ManifestWriter::AddMessage(const std::string& message)
{
    m_manifest.messages.push_back(message);
}

// Builds the reasons afresh on each call: those added directly, then one for each type whose note
// is neither empty nor kNotCounted, then one for missing attachments. The notes are matched by
// text, so they must stay the same as SetServiceCount writes them.
std::vector<std::string> ManifestWriter::Reasons() const
{
    std::vector<std::string> reasons = m_reasons;
    for (const ManifestEntity& e : m_manifest.entities) {
        if (e.countNote.empty() || e.countNote == kNotCounted)
            continue;
        if (e.serviceCount < 0) {
            reasons.push_back(e.name +
                              ": QuickBooks did not answer the count, so the records cannot be checked");
        } else if (e.countNote == "changed during the backup") {
            reasons.push_back(e.name + ": changed during the backup (QuickBooks now counts " +
                              GroupedNumber(e.serviceCount) + " records, the backup holds " +
                              GroupedNumber(e.records) + ")");
        } else {
            reasons.push_back(e.name + ": QuickBooks counts " + GroupedNumber(e.serviceCount) +
                              " records, the backup holds " + GroupedNumber(e.records));
        }
    }
    if (m_attachmentsMissing > 0) {
        reasons.push_back(std::to_string(m_attachmentsMissing) + " of " + std::to_string(m_attachmentsTotal) +
                          " attachment files were not saved");
    }
    return reasons;
}

bool ManifestWriter::Complete() const
{
    return Reasons().empty();
}

Manifest ManifestWriter::Result() const
{
    // Works on a copy, so asking for the result leaves the writer unchanged and can be repeated.
    Manifest m = m_manifest;
    m.reasons = Reasons();
    m.complete = m.reasons.empty();
    return m;
}

std::string ManifestWriter::FileName() const
{
    return ManifestFileName(m_safeCompanyName, m_manifest.stamp);
}

bool ManifestWriter::Write(const std::string& ended, std::string& error)
{
    // ended is stored in the writer's own manifest before the copy is made, so later calls to
    // Result also carry it.
    m_manifest.ended = ended;
    const std::string path = m_folder + "/" + FileName();
    return ReplaceFileAtomically(wxString::FromUTF8(path), ManifestToText(Result()), &error);
}

std::string ManifestWriter::Summary() const
{
    const std::vector<std::string> reasons = Reasons();
    if (!reasons.empty()) {
        std::string text = "Not verified: " + reasons.front();
        if (reasons.size() > 1)
            text += " (and " + std::to_string(reasons.size() - 1) + " more; see the manifest)";
        return text + ".";
    }
    // In a change backup, a type whose count matched has an empty note and is treated as fetched
    // whole. The changes summed are the records of every other type except company information and
    // preferences, and types counts only those holding at least one record.
    if (m_manifest.kind == Manifest::kChanges) {
        std::int64_t changes = 0;
        int types = 0;
        for (const ManifestEntity& e : m_manifest.entities) {
            if (e.countNote.empty() || e.name == "CompanyInfo" || e.name == "Preferences")
                continue; // fetched whole
            changes += e.records;
            types += e.records > 0;
        }
        return "Verified: " + GroupedNumber(changes) + " changes in " + std::to_string(types) +
               " types since " + m_manifest.base +
               "; the types fetched whole match QuickBooks' own counts; " +
               GroupedNumber(static_cast<std::int64_t>(m_attachmentsTotal)) + " attachments.";
    }
    // Every type saved, as list and verify count them; the company information and preferences,
    // one record each, have no count to compare with.
    std::int64_t records = 0;
    for (const ManifestEntity& e : m_manifest.entities)
        records += e.records;
    const std::string head = "Verified: " + GroupedNumber(records) + " records in " +
                             std::to_string(m_manifest.entities.size()) +
                             " types match QuickBooks' own counts; ";
    // Says attachments were left out only when none were recorded; if some were added anyway, they
    // are counted as usual.
    if (m_attachmentsNotAsked && m_attachmentsTotal == 0)
        return head + "attachment files left out as asked.";
    return head + GroupedNumber(static_cast<std::int64_t>(m_attachmentsTotal)) + " attachments.";
}

} // namespace tk::verify
