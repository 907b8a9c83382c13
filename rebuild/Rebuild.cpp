/*
 * Rebuilds one complete backup from a chain of saved backups: the full backup at its root and
 * every change backup on the way to the requested stamp. FindChain walks from the requested backup
 * back through each manifest's base to a full backup, then CheckChain requires every member to
 * hold answers of the needed family and to verify intact. Apply replays the chain oldest first
 * into m_types, where change answers update records by Id and types saved whole replace what came
 * before. Write wraps the final records in new answers paged as a backup would be, saves them in
 * the requested form, copies attachment files and report snapshots, then writes and verifies the
 * new manifest. Any stop is thrown as Stop and turned into the result by Rebuild.
 */
#include "rebuild/Rebuild.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/string.h>

#include "BuildSettings.h"
#include "Common/PrivateFiles.h"
#include "backup/AttachmentFiles.h"
#include "backup/BackupFiles.h"
#include "backup/ResponseSavers.h"
#include "rebuild/AnswerRecords.h"
#include "verify/ManifestWriter.h"
#include "verify/ReportChecks.h"
#include "verify/Sha256.h"

namespace fs = std::filesystem;

namespace tk::rebuild {

namespace {

// Thrown inside the rebuild to end it with an outcome; caught in Rebuild.
struct Stop {
    // ChainRefused when the chain itself cannot be used, Failed for read, write or content errors;
    // the text becomes the result's error.
    RebuildResult::Outcome outcome;
    std::string text;
};

// Used when the chain cannot serve as a source (missing, looping, incomplete or damaged backups);
// never returns.
[[noreturn]] void Refuse(const std::string& text)
{
    throw Stop{RebuildResult::Outcome::ChainRefused, text};
}

// Used for files that cannot be read or written and for answers whose content does not fit; never
// returns.
[[noreturn]] void Fail(const std::string& text)
{
    throw Stop{RebuildResult::Outcome::Failed, text};
}

// Reads the whole file in binary, so the bytes reach the answer reader without newline
// translation; a file that cannot be opened ends the rebuild.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The current time in UTC as YYYY-MM-DDTHH:MM:SSZ, used for the new manifest's start and end.
std::string UtcNow()
{
    return wxDateTime::Now().ToUTC().Format("%Y-%m-%dT%H:%M:%SZ").utf8_string();
}

// A form matches its family plain or with the "-raw" suffix, so a backup listing "json-raw" still
// counts as holding json answers.
bool HasForm(const verify::Manifest& manifest, const std::string& family)
{
    for (const std::string& form : manifest.forms)
        if (form == family || form == family + "-raw")
            return true;
    return false;
}

// Joins with "+", e.g. {"xml", "json-raw"} gives "xml+json-raw"; an empty list gives "none" so the
// refusal text never shows an empty gap.
std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : "+") + item;
    return text.empty() ? "none" : text;
}

// One backup of the chain: its manifest and the files it names.
struct ChainBackup {
    // Points into m_backups, which FindChain fills once and never resizes afterwards, so the
    // pointer stays valid; Manifest() relies on FindChain having refused every chain member
    // without a manifest.
    const verify::BackupInfo* info = nullptr;
    std::string company; ///< the company name as the backup's file names carry it
    // The paths the manifest lists; Has consults only this set, so files lying in the folder but
    // not named in the manifest are never read.
    std::set<std::string> files;
    const verify::Manifest& Manifest() const { return *info->manifest; }
    const std::string& Stamp() const { return info->stamp; }
    bool Has(const std::string& name) const { return files.count(name) > 0; }
};

struct Stored {
    std::string text;
    // Lets CopyAttachments go back to the backup whose manifest lists the attachment file matching
    // this version of the record.
    std::size_t source = 0; ///< index in the chain of the backup that holds this version
};

// The records of one type as the rebuild goes along. Types whose records carry Ids are kept by Id;
// a type whose records have none (exchange rates) only ever comes whole, in its pages' order.
struct TypeState {
    // Stays true unless Replace meets a record without an Id; ApplyChanges can switch an empty
    // unkeyed type back to keyed.
    bool keyed = true;
    std::map<std::uint64_t, Stored> byId;
    std::vector<Stored> ordered;
    std::size_t Size() const { return keyed ? byId.size() : ordered.size(); }
};

// The name a type's records carry in an answer, where it is not the type's own.
std::string AnswerName(const std::string& entity)
{
    // CreditCardPayment records appear in answers as CreditCardPaymentTxn; EntityOfAnswerName
    // below maps back, and every other name passes through unchanged both ways.
    return entity == "CreditCardPayment" ? "CreditCardPaymentTxn" : entity;
}

std::string EntityOfAnswerName(const std::string& name)
{
    return name == "CreditCardPaymentTxn" ? "CreditCardPayment" : name;
}

// A linear search of BackupEntities, used to refuse change records of types a backup does not
// keep.
bool IsBackupEntity(const std::string& entity)
{
    return std::find_if(BackupEntities.begin(), BackupEntities.end(),
                        [&](const char* e) { return entity == e; }) != BackupEntities.end();
}

// Holds references to the caller's request and result for a single Run; the result is filled as
// the chain and counts become known.
class Rebuilder {
public:
    Rebuilder(const RebuildRequest& request, RebuildResult& result) : m_request(request), m_result(result) {}

    // The order matters: nothing is read until the chain is found and verified, and Apply goes in
    // chain index order so a later backup's version of a record overrides an earlier one. A csv
    // rebuild sets m_json, since its answers come from JSON ones.
    void Run()
    {
        if (m_request.form != "xml" && m_request.form != "json" && m_request.form != "csv")
            Fail("the form must be xml, json or csv, not '" + m_request.form + "'");
        m_json = m_request.form != "xml";
        m_family = m_json ? "json" : "xml";
        FindChain();
        CheckChain();
        for (std::size_t i = 0; i < m_chain.size(); ++i)
            Apply(i);
        Write();
    }

private:
    void Progress(const std::string& text)
    {
        if (m_request.progress)
            m_request.progress(text);
    }

    void FindChain()
    {
        // m_backups owns the BackupInfo objects; every pointer kept in the chain refers into it.
        m_backups = verify::FindBackups(m_request.companyFolder);
        auto find = [&](const std::string& stamp) -> const verify::BackupInfo* {
            for (const verify::BackupInfo& b : m_backups)
                if (b.stamp == stamp)
                    return &b;
            return nullptr;
        };
        const verify::BackupInfo* current = find(m_request.stamp);
        if (!current)
            Fail("there is no backup " + m_request.stamp + " in " + m_request.companyFolder);
        // Detects a loop of bases: if A builds on B and B on A, the walk meets A a second time and
        // refuses.
        std::set<std::string> seen;
        std::vector<const verify::BackupInfo*> chain;
        for (;;) {
            if (!seen.insert(current->stamp).second)
                Refuse("the chain of the backup " + m_request.stamp + " comes back to the backup " +
                       current->stamp);
            // An empty manifestName means no manifest file at all; otherwise one exists but failed
            // to load, and its error is quoted.
            if (!current->manifest) {
                if (current->manifestName.empty())
                    Refuse("the backup " + current->stamp +
                           " has no manifest, so what it holds is not known");
                Refuse("the manifest of the backup " + current->stamp +
                       " cannot be trusted: " + current->manifestError);
            }
            const verify::Manifest& m = *current->manifest;
            // Only the first recorded reason is shown, in parentheses.
            if (!m.complete)
                Refuse("the backup " + current->stamp + " is not complete" +
                       (m.reasons.empty() ? std::string() : " (" + m.reasons.front() + ")"));
            chain.push_back(current);
            // Only a full backup ends the walk; every change backup must name a base present in
            // the same folder.
            if (m.kind == verify::Manifest::kFull)
                break;
            const verify::BackupInfo* base = find(m.base);
            if (!base)
                Refuse("the backup " + current->stamp + " builds on the backup " + m.base +
                       ", which is not in " + m_request.companyFolder);
            current = base;
        }
        // Reversed so index 0 is the full backup and the last entry is the requested one; Apply
        // and Stored::source both rely on this order.
        std::reverse(chain.begin(), chain.end());
        for (const verify::BackupInfo* b : chain) {
            ChainBackup c;
            c.info = b;
            // Kept in the same shape the backup's file names use, so the page, change and report
            // names built from it match the manifest paths.
            c.company = SafeNameComponent(wxString::FromUTF8(b->manifest->companyName)).utf8_string();
            for (const verify::ManifestFile& f : b->manifest->files)
                c.files.insert(f.path);
            m_chain.push_back(std::move(c));
            m_result.chain.push_back(b->stamp);
        }
    }

    void CheckChain()
    {
        for (const ChainBackup& b : m_chain) {
            const verify::Manifest& m = b.Manifest();
            // The form check runs over the whole chain before any verification, so a missing
            // family is refused without hashing any file.
            if (!HasForm(m, m_family)) {
                Refuse("the backup " + b.Stamp() + " holds no " + m_family +
                       " answers (its forms: " + Joined(m.forms) + "); " +
                       (m_json ? "a json or csv rebuild needs JSON" : "an xml rebuild needs XML") +
                       " in every backup of the chain");
            }
        }
        for (const ChainBackup& b : m_chain) {
            Progress("Verifying the backup " + b.Stamp() + "...");
            // Only the first finding that is not "ok" is named in the refusal, with its detail
            // when there is one.
            const verify::VerifyResult r = verify::VerifyBackup(m_request.companyFolder, *b.info);
            if (r.Intact())
                continue;
            std::string first;
            for (const verify::FileFinding& f : r.files) {
                if (f.status != "ok") {
                    first = f.path + ": " + f.status + (f.detail.empty() ? "" : " (" + f.detail + ")");
                    break;
                }
            }
            Refuse("the backup " + b.Stamp() + " is damaged" + (first.empty() ? "" : ": " + first));
        }
    }

    std::string Ext() const { return m_json ? "json" : "xml"; }

    std::string PagePath(const ChainBackup& b, const std::string& entity, int page) const
    {
        // The page file name plus the family's extension, matching how the manifest lists answers.
        return PageFileName(wxString::FromUTF8(b.company), entity, wxString::FromUTF8(b.Stamp()), page)
                   .utf8_string() +
               "." + Ext();
    }

    std::vector<AnswerRecord> ReadAnswer(const std::string& name) const
    {
        std::vector<AnswerRecord> records;
        std::string error;
        // The file is read whole from the source folder; a malformed or fault answer stops the
        // rebuild naming the file.
        if (!ReadAnswerRecords(ReadFile(m_request.companyFolder + "/" + name), m_json, records, error))
            Fail(name + " cannot be read: " + error);
        return records;
    }

    // Every page of `entity` in backup `b`, or nothing when it has none.
    std::optional<std::vector<AnswerRecord>> ReadPages(const ChainBackup& b, const std::string& entity) const
    {
        // The first entry of BackupEntities is kept in one company information file with no page
        // number; every other type is read page by page.
        const bool info = entity == BackupEntities[0];
        const std::string first =
            info ? CompanyInfoFileName(wxString::FromUTF8(b.company), wxString::FromUTF8(b.Stamp()))
                           .utf8_string() +
                       "." + Ext()
                 : PagePath(b, entity, 1);
        // No first page means the backup did not save this type, so nullopt leaves the earlier
        // state alone; a present but empty page gives an empty vector, which does replace it.
        if (!b.Has(first))
            return std::nullopt;
        std::vector<AnswerRecord> records;
        // Pages are read from 1 until a number is not in the manifest, so a gap in the numbering
        // ends the type there.
        for (int page = 1;; ++page) {
            const std::string name = info ? first : PagePath(b, entity, page);
            if (!b.Has(name))
                break;
            std::vector<AnswerRecord> more = ReadAnswer(name);
            for (const AnswerRecord& r : more)
                if (r.entity != AnswerName(entity))
                    Fail(name + " holds a " + r.entity + " record among the " + entity + " records");
            records.insert(records.end(), std::make_move_iterator(more.begin()),
                           std::make_move_iterator(more.end()));
            // The company information file is read once; without this the loop would read the same
            // file again.
            if (info)
                break;
        }
        return records;
    }

    void Replace(const std::string& entity, std::vector<AnswerRecord> records, std::size_t source)
    {
        TypeState state;
        // Keyed only if every record has an Id; one without puts the whole type in page order. No
        // records also counts as keyed, giving an empty map.
        state.keyed = std::all_of(records.begin(), records.end(), [](const AnswerRecord& r) { return r.id; });
        for (AnswerRecord& r : records) {
            if (state.keyed)
                state.byId[*r.id] = Stored{std::move(r.text), source};
            else
                state.ordered.push_back(Stored{std::move(r.text), source});
        }
        m_types[entity] = std::move(state);
    }

    void Apply(std::size_t index)
    {
        const ChainBackup& b = m_chain[index];
        Progress(std::string(index == 0 ? "Reading the full backup " : "Applying the change backup ") +
                 b.Stamp() + "...");
        // Change answers go first and the whole-type pages after, so a type the change backup also
        // saved whole ends exactly as its pages say.
        if (index > 0) {
            // The changes first: the types fetched whole replace whatever they said of them.
            for (int n = 1;; ++n) {
                // Change answers are numbered from 1, e.g. Acme-Changes-<stamp>-1.json, and read
                // until a number is missing from the manifest.
                const std::string name =
                    b.company + "-Changes-" + b.Stamp() + "-" + std::to_string(n) + "." + Ext();
                if (!b.Has(name))
                    break;
                ApplyChanges(name, ReadAnswer(name), index);
            }
        }
        for (const char* entity : BackupEntities) {
            // Only types this backup saved are replaced; the others keep what earlier backups gave
            // them.
            std::optional<std::vector<AnswerRecord>> records = ReadPages(b, entity);
            if (records)
                Replace(entity, std::move(*records), index);
        }
    }

    void ApplyChanges(const std::string& name, std::vector<AnswerRecord> records, std::size_t source)
    {
        for (AnswerRecord& r : records) {
            // Mapped back first so the type checks and m_types use the type's own name.
            r.entity = EntityOfAnswerName(r.entity);
            // Company information and types outside BackupEntities cannot be changed record by
            // record, so such a change answer is refused.
            if (!IsBackupEntity(r.entity) || r.entity == BackupEntities[0])
                Fail(name + " holds records of " + r.entity + ", which a backup does not keep");
            if (!r.id)
                Fail(name + " holds a " + r.entity + " record without an Id");
            // Creates a keyed empty state for a type that no earlier backup of the chain held.
            TypeState& state = m_types[r.entity];
            // A type already filled in page order has no Ids to match against; an empty unkeyed
            // one is simply switched to keyed.
            if (!state.keyed && !state.ordered.empty())
                Fail(name + " changes " + r.entity + " records, which have no Ids to apply changes by");
            state.keyed = true;
            // A deleted stub removes the Id, doing nothing if it is absent; any other record
            // inserts or overwrites with the newer text and its backup's index.
            if (r.deleted)
                state.byId.erase(*r.id);
            else
                state.byId[*r.id] = Stored{std::move(r.text), source};
        }
    }

    // ---- writing ---------------------------------------------------------------------------

    std::string Envelope(const std::string& entity, const std::vector<const Stored*>& records,
                         std::size_t startPosition) const
    {
        // Company information and Preferences come as single-record answers, so they carry no
        // startPosition. For example two Invoice records starting at 1001 give
        // {"QueryResponse":{"Invoice":[a,b],"startPosition":1001,"maxResults":2},"time":"..."}.
        const bool info = entity == BackupEntities[0];
        const bool single = info || entity == "Preferences";
        std::string out;
        // Reserves the record texts, one separator each, and 256 bytes for the envelope, so the
        // string grows once for a large page.
        std::size_t size = 256;
        for (const Stored* s : records)
            size += s->text.size() + 1;
        out.reserve(size);
        if (m_json) {
            if (info) {
                out += "{\"CompanyInfo\":";
                // Only the first record is used; Write requires exactly one before calling.
                out += records.empty() ? "{}" : records.front()->text;
            } else {
                out += "{\"QueryResponse\":{";
                // An empty page becomes {"QueryResponse":{}} with no counts.
                if (!records.empty()) {
                    out += "\"" + AnswerName(entity) + "\":[";
                    for (std::size_t i = 0; i < records.size(); ++i) {
                        if (i > 0)
                            out += ',';
                        out += records[i]->text;
                    }
                    out += "],";
                    if (!single)
                        out += "\"startPosition\":" + std::to_string(startPosition) + ",";
                    out += "\"maxResults\":" + std::to_string(records.size());
                }
                out += "}";
            }
            out += ",\"time\":\"" + m_time + "\"}";
            return out;
        }
        // The XML form puts record elements straight inside the root element, which is why the
        // records' text has no namespace declarations.
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"" +
               m_time + "\">";
        if (info) {
            // Company information sits directly under the root, not inside a QueryResponse.
            for (const Stored* s : records)
                out += s->text;
        } else if (records.empty()) {
            out += "<QueryResponse/>";
        } else {
            out += "<QueryResponse";
            if (!single)
                out += " startPosition=\"" + std::to_string(startPosition) + "\"";
            out += " maxResults=\"" + std::to_string(records.size()) + "\">";
            for (const Stored* s : records)
                out += s->text;
            out += "</QueryResponse>";
        }
        out += "</IntuitResponse>";
        return out;
    }

    // Saves one answer as the backup worker would, and names it in the manifest.
    void Save(const std::string& answer, const wxString& baseName, const std::string& entity,
              std::int64_t records)
    {
        {
            // Every answer goes through the same temporary file, truncated each time; the inner
            // scope closes the stream so the saver reads complete bytes.
            std::ofstream out(m_responsePath, std::ios::binary | std::ios::trunc);
            out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
            if (!out)
                Fail("cannot write " + m_responsePath);
        }
        const wxFileName response(wxString::FromUTF8(m_responsePath));
        wxFileName output;
        output.AssignDir(wxString::FromUTF8(m_request.outputFolder));
        output.SetName(baseName);
        int count = 0;
        bool ok = false;
        // The same savers as a backup uses turn the temporary answer into baseName plus the form's
        // extension in the output folder.
        if (m_request.form == "xml")
            ok = SaveXMLResponse(response, output, count, true);
        else if (m_request.form == "json")
            ok = SaveJSONResponse(response, output, count, true);
        else
            ok = SaveCSVResponse(response, output, count);
        const std::string name = baseName.utf8_string() + "." + m_request.form;
        if (!ok)
            Fail("cannot write " + name + " in " + m_request.outputFolder);
        // Listed in the manifest with the records on that page, so the new manifest counts what
        // was written.
        m_manifest->AddFile(name, entity, records);
    }

    void PrepareOutput()
    {
        const std::string& folder = m_request.outputFolder;
        std::error_code ec;
        // An existing path must be an empty folder, so files of an earlier backup are never mixed
        // in.
        if (fs::exists(folder, ec)) {
            if (!fs::is_directory(folder, ec))
                Fail(folder + " is not a folder");
            if (!fs::is_empty(folder, ec))
                Fail("the folder " + folder + " is not empty: a rebuild goes into a new or empty folder");
        } else {
            // Parents are created plainly; only the output folder itself goes through
            // EnsurePrivateDir.
            const fs::path parent = fs::path(folder).parent_path();
            if (!parent.empty())
                fs::create_directories(parent, ec);
            if (!EnsurePrivateDir(wxString::FromUTF8(folder)))
                Fail("cannot create the folder " + folder);
        }
        // Lives inside the output folder and is removed once every answer is saved.
        m_responsePath = folder + "/.rebuild-answer.tmp";
    }

    void Write()
    {
        // The last chain member is the requested backup; its manifest supplies the company, realm
        // and answer time.
        const ChainBackup& target = m_chain.back();
        const verify::Manifest& tm = target.Manifest();
        PrepareOutput();
        // The answers' time is the backup's start; it goes into JSON and XML text unescaped, so
        // only the characters of a time stamp are taken.
        m_time = tm.started.find_first_not_of("0123456789-+:.TZ") == std::string::npos ? tm.started : "";
        const wxString company = wxString::FromUTF8(tm.companyName);
        const wxString stamp = wxString::FromUTF8(m_request.stamp);

        // The rebuilt backup is declared full under the requested stamp, so it stands alone with
        // no base; its start is the time of the rebuild.
        verify::Manifest header;
        header.program = std::string("Tallykeep ") + TK_VERSION_STRING;
        header.companyName = tm.companyName;
        header.realmId = tm.realmId;
        header.stamp = m_request.stamp;
        header.kind = verify::Manifest::kFull;
        header.started = UtcNow();
        header.forms = {m_request.form};
        m_manifest = std::make_unique<verify::ManifestWriter>(
            m_request.outputFolder, SafeNameComponent(company).utf8_string(), std::move(header));
        // For a chain of three this reads "Rebuilt from the full backup X and 2 change backups up
        // to Y".
        std::string from = "Rebuilt from the full backup " + m_chain.front().Stamp();
        if (m_chain.size() > 1)
            from += " and " + std::to_string(m_chain.size() - 1) + " change backup" +
                    (m_chain.size() > 2 ? "s" : "") + " up to " + m_request.stamp;
        m_manifest->AddMessage(from + "; the counts are those of the chain's own manifests.");

        // Types are written in BackupEntities order; types in no backup of the chain get no files.
        for (const char* entityName : BackupEntities) {
            const std::string entity = entityName;
            const auto it = m_types.find(entity);
            if (it == m_types.end())
                continue; // not in any backup of the chain (exchange rates of a one-currency company)
            Progress("Writing " + entity + "...");
            const TypeState& state = it->second;
            std::vector<const Stored*> all;
            all.reserve(state.Size());
            // Keyed types come out in ascending Id order from the map; unkeyed ones in the order
            // their pages held them.
            if (state.keyed)
                for (const auto& [id, s] : state.byId)
                    all.push_back(&s);
            else
                for (const Stored& s : state.ordered)
                    all.push_back(&s);
            ++m_result.types;
            m_result.records += static_cast<std::int64_t>(all.size());
            // Exactly one company information record must remain; it is saved as one file recorded
            // as one page of one record.
            if (entity == BackupEntities[0]) {
                if (all.size() != 1)
                    Fail("the chain holds " + std::to_string(all.size()) + " company information records");
                Save(Envelope(entity, all, 1), CompanyInfoFileName(company, stamp), entity, 1);
                m_manifest->SetSaved(entity, 1, 1);
                m_manifest->SetNotCounted(entity);
                continue;
            }
            // As the worker pages: a page of fewer than 1000 records is the last, so a full last
            // page is followed by an empty one.
            int pages = 0;
            // With a page size of 1000, 2500 records give pages of 1000, 1000 and 500 starting at
            // 1, 1001 and 2001; 2000 records give a third, empty page; no records give one empty
            // page.
            for (std::size_t start = 0;; start += BackupPageSize) {
                const std::size_t end = std::min(all.size(), start + BackupPageSize);
                const std::vector<const Stored*> page(all.begin() + static_cast<std::ptrdiff_t>(start),
                                                      all.begin() + static_cast<std::ptrdiff_t>(end));
                ++pages;
                const std::string answer = Envelope(entity, page, start + 1);
                Save(answer, PageFileName(company, entity, stamp, pages), entity,
                     static_cast<std::int64_t>(page.size()));
                // Each written Attachable page is read back to gather the attachment references,
                // collected over every page.
                if (entity == "Attachable" && !ReadAttachablePage(answer, m_json, m_attachmentRefs))
                    Fail("the Attachable records cannot be read back");
                if (page.size() < static_cast<std::size_t>(BackupPageSize))
                    break;
            }
            m_manifest->SetSaved(entity, pages, static_cast<std::int64_t>(all.size()));
            m_manifest->SetNotCounted(entity);
            // Runs after the last Attachable page, once every reference has been gathered.
            if (entity == "Attachable")
                CopyAttachments(state, company, stamp);
        }
        CopyReports(target, company, stamp);
        std::error_code ec;
        // The temporary answer is removed before the manifest is written; a failure to remove it
        // is ignored.
        fs::remove(m_responsePath, ec);

        std::string error;
        // The manifest is written only after every answer, attachment and report has been added to
        // it.
        if (!m_manifest->Write(UtcNow(), error))
            Fail("the manifest cannot be written: " + error);
        m_result.manifestName = m_manifest->FileName();

        Progress("Verifying the rebuilt backup...");
        // The output folder is scanned afresh and the rebuilt backup found by its stamp, so
        // verification sees what was actually written; Rebuilt is set only after this succeeds.
        const std::vector<verify::BackupInfo> written = verify::FindBackups(m_request.outputFolder);
        const auto self = std::find_if(written.begin(), written.end(), [&](const verify::BackupInfo& b) {
            return b.stamp == m_request.stamp;
        });
        if (self == written.end())
            Fail("the rebuilt backup cannot be found in " + m_request.outputFolder);
        m_result.verify = verify::VerifyBackup(m_request.outputFolder, *self);
        m_result.judgement = verify::Judge(*self, m_result.verify);
        m_result.outcome = RebuildResult::Outcome::Rebuilt;
    }

    // The file of every attachment still present comes from the backup that holds the record's
    // current version: an older backup's file may be an older version of it.
    void CopyAttachments(const TypeState& state, const wxString& company, const wxString& stamp)
    {
        // No references means no attachment folder is created.
        if (m_attachmentRefs.empty())
            return;
        Progress("Copying the attachment files...");
        const std::string folderName = AttachmentsFolderName(company, stamp).utf8_string();
        const std::string folder = m_request.outputFolder + "/" + folderName;
        if (!EnsurePrivateDir(wxString::FromUTF8(folder)))
            Fail("cannot create the folder " + folder);
        for (const AttachmentRef& ref : m_attachmentRefs) {
            verify::ManifestAttachment a;
            a.id = ref.id;
            a.contentType = ref.contentType;
            // A size of zero or below is recorded as 0; a copied file gets its real size from
            // hashing.
            a.size = ref.size > 0 ? static_cast<std::uint64_t>(ref.size) : 0;
            // Only a nonempty all-digit Id parses, e.g. "123" gives 123; "12a" or "" gives
            // nothing, and the file is counted missing.
            const std::optional<std::uint64_t> id = [&]() -> std::optional<std::uint64_t> {
                std::uint64_t n = 0;
                for (const char c : ref.id) {
                    if (c < '0' || c > '9')
                        return std::nullopt;
                    n = n * 10 + static_cast<std::uint64_t>(c - '0');
                }
                return ref.id.empty() ? std::nullopt : std::optional<std::uint64_t>(n);
            }();
            // A holder exists only when the Id parses, the type is keyed and the record is still
            // present.
            const ChainBackup* holder = nullptr;
            if (id && state.keyed) {
                const auto it = state.byId.find(*id);
                if (it != state.byId.end())
                    holder = &m_chain[it->second.source];
            }
            // The holder's manifest entry must list a file; with several matches the last one
            // wins.
            const verify::ManifestAttachment* saved = nullptr;
            if (holder) {
                for (const verify::ManifestAttachment& m : holder->Manifest().attachments)
                    if (m.id == ref.id && !m.file.empty())
                        saved = &m;
            }
            if (!saved) {
                // A reference with no saved file is still recorded in the manifest, only without a
                // file.
                ++m_result.attachmentsMissing;
                m_manifest->AddAttachment(a, false);
                continue;
            }
            a.file = folderName + "/" + AttachmentFileName(ref.id, ref.fileName);
            const std::string to = m_request.outputFolder + "/" + a.file;
            std::error_code ec;
            // The copy is hashed and must match the holder manifest's sha256; any difference stops
            // the whole rebuild.
            fs::copy_file(m_request.companyFolder + "/" + saved->file, to,
                          fs::copy_options::overwrite_existing, ec);
            std::string error;
            if (ec || !verify::HashFile(to, a.sha256, a.size, error) || a.sha256 != saved->sha256) {
                Fail("cannot copy the attachment file " + saved->file + " of the backup " + holder->Stamp() +
                     (ec              ? ": " + ec.message()
                      : error.empty() ? ""
                                      : ": " + error));
            }
            // The copy is limited to owner read and write.
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
            ++m_result.attachments;
            m_manifest->AddAttachment(a, true);
        }
    }

    // The report snapshots belong to the time of the backup `stamp`: kept when it has them.
    void CopyReports(const ChainBackup& target, const wxString& company, const wxString& stamp)
    {
        const std::string ext = m_json ? "json" : "xml";
        std::set<std::string> checked;
        int copied = 0;
        // Only snapshots listed in the requested backup's own manifest are copied; older chain
        // members' reports are never used.
        for (const ReportSnapshot& snapshot : ReportSnapshots) {
            const std::string name =
                ReportFileName(wxString::FromUTF8(target.company), snapshot, stamp).utf8_string() + "." + ext;
            if (!target.Has(name))
                continue;
            const std::string body = ReadFile(m_request.companyFolder + "/" + name);
            const std::string outName = ReportFileName(company, snapshot, stamp).utf8_string() + "." + ext;
            std::string error;
            if (!ReplaceFileAtomically(wxString::FromUTF8(m_request.outputFolder + "/" + outName), body,
                                       &error))
                Fail("cannot write " + outName + ": " + error);
            // Reports carry no entity and a record count of -1, since they are not type answers.
            m_manifest->AddFile(outName, std::string(), -1);
            ++copied;
            const std::string report = snapshot.report;
            // Trial balance and balance sheet snapshots are also checked for balance; the result
            // goes into the manifest both as a check and as a message.
            if (report != "TrialBalance" && report != "BalanceSheet")
                continue;
            const verify::ReportCheck check = report == "TrialBalance"
                                                  ? verify::CheckTrialBalance(body, m_json)
                                                  : verify::CheckBalanceSheet(body, m_json);
            const std::string text = std::string(snapshot.dateMacro) + ": " + check.text;
            m_manifest->AddCheck(check.balanced, text);
            m_manifest->AddMessage(text);
        }
        if (copied == 0)
            m_manifest->AddMessage("No report snapshots: the backup " + target.Stamp() + " holds none in " +
                                   ext + ".");
    }

    // A reference: the request must outlive the Rebuilder.
    const RebuildRequest& m_request;
    RebuildResult& m_result;
    bool m_json = true;
    std::string m_family;
    std::vector<verify::BackupInfo> m_backups;
    std::vector<ChainBackup> m_chain;
    // Keyed by the type's own name, filled by Replace and ApplyChanges and read only by Write.
    std::map<std::string, TypeState> m_types;
    std::unique_ptr<verify::ManifestWriter> m_manifest;
    // Filled by the Attachable pages written in Write and consumed by CopyAttachments.
    std::vector<AttachmentRef> m_attachmentRefs;
    std::string m_responsePath;
    std::string m_time;
};

} // namespace

// Returns a result in every case: a Stop gives its outcome and text, any other standard exception
// becomes Failed; success is marked inside Write.
RebuildResult Rebuild(const RebuildRequest& request)
{
    RebuildResult result;
    try {
        Rebuilder(request, result).Run();
    } catch (const Stop& stop) {
        result.outcome = stop.outcome;
        result.error = stop.text;
    } catch (const std::exception& e) {
        result.outcome = RebuildResult::Outcome::Failed;
        result.error = std::string("the rebuild stopped on an unexpected error: ") + e.what();
    }
    return result;
}

} // namespace tk::rebuild
