/*
 * Runs one backup on a detached thread and reports its outcome through the progress object. Entry
 * collects this thread's log messages, runs DownloadAll inside catch-alls and then FinishManifest,
 * and passes the final status and the collected messages back. DownloadAll fetches the company
 * information, then either the changes since an earlier backup or every entity page by page, in
 * each chosen form. After that it fetches attachments and reports. Every request goes through
 * RequestWithThrottling and leaves its answer in the connection's response.txt, which the next
 * step reads before another request overwrites it. m_done and m_totalFiles feed both the progress
 * percentage and the final text. Calls that use m_manifest unchecked are reached only when it
 * exists.
 */
#include "backup/WorkerThread.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <wx/filefn.h>
#include <wx/tokenzr.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "BuildSettings.h"
#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "QBCommon/CountAnswer.h"
#include "QBCommon/QBOnline.h"
#include "backup/BackupFiles.h"
#include "backup/BackupProgress.h"
#include "backup/ResponseSavers.h"
#include "changes/Batch.h"
#include "changes/ChangeCapture.h"
#include "verify/ManifestWriter.h"
#include "verify/ReportChecks.h"
#include "verify/Sha256.h"
#include "verify/Verify.h"

namespace {

// Collects what this thread reports at error, warning or message level, each message as the
// formatter renders it followed by a line feed. Nothing is shown: the text becomes part of the
// backup's result.
class ThreadMessages : public wxLog {
public:
    // The text grows for the whole life of the thread; Entry reads it twice: once for the
    // manifest's messages and once to append to the final status.
    const wxString& Text() const { return m_text; }
    // Replacing a thread's log target flushes the old one; the collected text is taken, not shown.
    void Flush() override {}

protected:
    // wx log levels rise from fatal error through error, warning and message, so this keeps those
    // four and drops status, info, debug and trace output.
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        if (level <= wxLOG_Message)
            m_text << msg << '\n';
    }

private:
    wxString m_text;
};

// A file that cannot be opened yields an empty string and nothing is reported; the parsers the
// callers hand it to then refuse the empty answer.
std::string ReadWhole(const wxFileName& file)
{
    std::ifstream in(file.GetFullPath().utf8_string(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Uses the same UTC layout as the manifest header's start time, so both times in a manifest read
// alike.
std::string UtcNow()
{
    return wxDateTime::Now().ToUTC().Format("%Y-%m-%dT%H:%M:%SZ").utf8_string();
}

} // namespace

// A detached wx thread is deleted by the toolkit when Entry returns, so nothing may touch this
// object after BackupEnded.
WorkerThread::WorkerThread(BackupProgress* progress)
    : wxThread(wxTHREAD_DETACHED), m_progress(progress), m_cdcCap(tk::changes::kCdcCap)
{
}

WorkerThread::~WorkerThread() = default;

// Both values are in milliseconds and go straight to wxMilliSleep: the pause before each request,
// and the wait after each throttled answer.
void WorkerThread::SetPauses(int pauseMs, int throttleWaitMs)
{
    m_pauseMs = pauseMs;
    m_throttleWaitMs = throttleWaitMs;
}

wxThread::ExitCode WorkerThread::Entry()
{
    ThreadMessages messages;
    // The returned target is restored before BackupEnded, so the collector never outlives its use
    // as this thread's log.
    wxLog* const previous = wxLog::SetThreadActiveTarget(&messages);

    // A backup needs a live connection and at least one output form; anything else ends at once
    // with a short status.
    if (m_connection && m_connection->IsConnected() && (m_saveXml || m_saveJson || m_saveCsv)) {
        try {
            DownloadAll();
        } catch (const std::exception& e) {
            ComLog().LogError(wxString("The backup stopped on an unexpected error: ") + e.what());
            // Built from m_done and m_totalFiles as far as they got, so the status still says how
            // many files were written before the error.
            m_status = DownloadedText();
        } catch (...) {
            ComLog().LogError("The backup stopped on an unexpected error.");
            m_status = DownloadedText();
        }
        // Runs even after a failed or stopped download: FinishManifest records why the backup is
        // incomplete.
        try {
            const wxString summary = FinishManifest(messages.Text());
            if (!summary.empty())
                m_status += "\n" + summary;
        } catch (const std::exception& e) {
            ComLog().LogError(wxString("The backup's manifest could not be written: ") + e.what());
        }
    } else {
        m_status = "Invalid request?";
    }
    ComLog().LogMessage("WorkerThread Ends: " + m_status);
    // Appended only after the log line, so the log file gets the bare status and the user also
    // sees every collected message.
    if (!messages.Text().empty())
        m_status += "\n\n" + messages.Text();
    // Only this call reports 100; ReportProgress never goes above 99 while work remains.
    m_progress->SetProgress(m_status, 100);

    wxLog::SetThreadActiveTarget(previous);
    // Must stay the last use of members, since the detached thread object goes away once Entry
    // returns.
    m_progress->BackupEnded();
    return nullptr;
}

bool WorkerThread::StopRequested()
{
    // True both for a user cancel and for a request to end the wx thread itself.
    return m_progress->IsCancelRequested() || TestDestroy();
}

void WorkerThread::ReportProgress(unsigned done)
{
    // Example: 5 of 40 files gives 12.5, floored to 12; 40 of 40 gives 100, held at 99; 0 gives 1,
    // so the bar shows the backup has started.
    int p = static_cast<int>(std::floor(done / static_cast<double>(m_totalFiles) * 100.0));
    if (p >= 100)
        p = 99;
    else if (p <= 0)
        p = 1;
    m_progress->SetProgress(m_status, p);
}

void WorkerThread::WaitThrottled(int done)
{
    // Overwrites the status; every caller sets m_status again after the request returns.
    m_status = "Throttled by QuickBooks, waiting...";
    ReportProgress(static_cast<unsigned>(done));
    wxMilliSleep(m_throttleWaitMs);
    ComLog().LogMessage(m_status);
}

// The wait comes before the stop checks, so a stop asked for during a throttle wait is seen at
// most one wait later. A successful answer returns at once, even if it also set the throttled
// flag.
template <typename Request> bool WorkerThread::RequestWithThrottling(Request&& request, int done)
{
    // A throttled request is repeated until the service takes it, refuses it for another reason
    // or the user stops the backup: throttling only ever delays a backup.
    for (;;) {
        const bool result = request();
        if (m_connection->throttled)
            WaitThrottled(done);
        if (result || !m_connection->throttled)
            return result;
        if (m_progress->IsCancelRequested())
            return false;
        if (TestDestroy())
            return false;
    }
}

// The three wrappers add the form's structured or raw choice from the thread's settings; CSV has
// no such choice.
bool WorkerThread::SaveXMLResponse(wxFileName response, wxFileName output, int& count)
{
    return tk::SaveXMLResponse(response, output, count, m_structuredXml);
}

bool WorkerThread::SaveJSONResponse(wxFileName response, wxFileName output, int& count)
{
    return tk::SaveJSONResponse(response, output, count, m_structuredJson);
}

bool WorkerThread::SaveCSVResponse(wxFileName response, wxFileName output, int& count)
{
    return tk::SaveCSVResponse(response, output, count);
}

// Only two entities carry facts the backup needs later. The page is read from JSON when JSON or
// CSV is saved, and from XML otherwise. Attachable pages add to m_attachments, page after page.
void WorkerThread::ReadFetchedPage(const wxString& entity, const wxFileName& response, bool json)
{
    if (entity != "Attachable" && entity != "Preferences")
        return;
    std::ifstream in(response.GetFullPath().utf8_string(), std::ios::binary);
    const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (entity == "Preferences") {
        // Asking for exchange rates in a company without multiple currencies is refused with a
        // fault, which would end the backup; so they are asked for only when the company's own
        // preferences say it uses them, and an answer that cannot be read counts as "no".
        const std::optional<bool> enabled = tk::ReadMultiCurrencyEnabled(answer, json);
        // ReadMultiCurrencyEnabled gives no value when it cannot read the answer; that case
        // becomes false here.
        m_multicurrency = enabled.value_or(false);
        ComLog().LogMessage(wxString("Multicurrency: ") + (m_multicurrency ? "yes" : "no"));
    } else if (m_saveAttachments && !tk::ReadAttachablePage(answer, json, m_attachments)) {
        ComLog().LogError("The attachments of a page of Attachable records cannot be read.");
    }
}

// Downloads every attachment collected from Attachable pages into a folder named after the company
// and stamp, and records each one in the manifest as saved or not.
void WorkerThread::DownloadAttachments(const wxString& stamp, int done)
{
    if (!m_saveAttachments || m_attachments.empty())
        return;
    // Set before anything can fail, so DownloadedText reports a shortfall even when the download
    // stops early.
    m_attachmentsRan = true;
    wxFileName folder;
    folder.AssignDir(m_backupFolder);
    folder.AppendDir(tk::AttachmentsFolderName(m_companyName, stamp));

    tk::AttachmentDownloader::Hooks hooks;
    // Each renewal pauses like any other request, then asks the connection for a fresh download
    // address for the given Id.
    hooks.renewAddress = [&](const std::string& id, std::string& address) {
        wxMilliSleep(m_pauseMs);
        return RequestWithThrottling(
            [&] { return m_connection->GetDownloadAddress(wxString::FromUTF8(id), address); }, done);
    };
    hooks.stopRequested = [this] { return StopRequested(); };
    hooks.progress = [&](size_t index, size_t total) {
        // min(index + 1, total) keeps the shown number within the total; index 9 of 10 shows "10
        // of 10".
        m_status = wxString::Format("Attachments: %zu of %zu...", std::min(index + 1, total), total);
        ReportProgress(static_cast<unsigned>(done));
    };
    // Matched by address, so an entry is found only when the hook is handed a reference to an
    // element of m_attachments itself, which therefore must not change during the download.
    std::set<const tk::AttachmentRef*> saved;
    const std::string relativeFolder = tk::AttachmentsFolderName(m_companyName, stamp).utf8_string();
    hooks.saved = [&](const tk::AttachmentRef& ref, const std::string& path) {
        saved.insert(&ref);
        if (!m_manifest)
            return;
        tk::verify::ManifestAttachment a;
        a.id = ref.id;
        a.file = relativeFolder + "/" + tk::AttachmentFileName(ref.id, ref.fileName);
        a.contentType = ref.contentType;
        std::string error;
        // The file is hashed from disk after it was written; if it cannot be read back, it is
        // recorded as not saved, without file name or hash, and a negative size from the reference
        // becomes 0.
        if (!tk::verify::HashFile(path, a.sha256, a.size, error)) {
            m_manifest->AddReason(a.file + " cannot be read back: " + error);
            a.file.clear();
            a.sha256.clear();
            a.size = ref.size > 0 ? static_cast<std::uint64_t>(ref.size) : 0;
            m_manifest->AddAttachment(a, false);
            return;
        }
        m_manifest->AddAttachment(a, true);
    };
    tk::AttachmentDownloader downloader(folder.GetPath(), "Tallykeep", std::move(hooks));
    const tk::AttachmentDownloader::Result result = downloader.DownloadAll(m_attachments);
    // Every reference the saved hook did not report gets a not-saved entry, so the manifest lists
    // each attachment exactly once.
    if (m_manifest) {
        for (const tk::AttachmentRef& ref : m_attachments) {
            if (saved.count(&ref))
                continue;
            tk::verify::ManifestAttachment a;
            a.id = ref.id;
            a.contentType = ref.contentType;
            a.size = ref.size > 0 ? static_cast<std::uint64_t>(ref.size) : 0;
            m_manifest->AddAttachment(a, false);
        }
    }
    // DownloadedText compares this number with the size of m_attachments.
    m_attachmentsSaved = result.saved;
    ComLog().LogMessage(wxString::Format("Attachment files saved: %zu of %zu", result.saved, result.total));
}

void WorkerThread::DownloadAll()
{
    // One response file serves every request; each save or read below must finish with it before
    // the next request.
    const wxFileName response(m_connection->GetDataFolder(), "response.txt");
    const int forms = int(m_saveXml) + int(m_saveJson) + int(m_saveCsv);
    // Exchange rates count once the company is known to use multiple currencies.
    m_totalFiles = static_cast<int>(tk::BackupEntities.size() - 1) * forms;
    const wxString companyInfo = tk::BackupEntities[0];
    m_status = companyInfo + "...";

    const wxDateTime started = wxDateTime::Now();
    const wxString stamp = tk::BackupTimeStamp(started);
    const wxString asOfDate = started.Format("%Y-%m-%d");
    // The same choice decides which answer ReadFetchedPage and ChooseChangeBackup read, so facts
    // come from JSON whenever JSON is fetched at all.
    const bool readJson = m_saveJson || m_saveCsv; // the form whose answers are read for facts
    wxFileName output;
    output.AssignDir(m_backupFolder);
    // A failure here is not checked; the first saver that writes into the folder reports it.
    if (!wxDirExists(m_backupFolder))
        tk::EnsurePrivateDir(m_backupFolder); // a failure shows in the first save

    m_companyName = m_connection->GetCompanyName();
    output.SetName(tk::CompanyInfoFileName(m_companyName, stamp));

    // The forms list tells structured from raw answers; ChooseChangeBackup later matches it
    // against earlier backups, so an earlier backup can serve as a base only for the same forms.
    if (m_writeManifest) {
        tk::verify::Manifest header;
        header.program = std::string("Tallykeep ") + TK_VERSION_STRING;
        header.companyName = m_companyName.utf8_string();
        header.realmId = m_connection->GetRealmId().utf8_string();
        header.stamp = stamp.utf8_string();
        header.started = started.ToUTC().Format("%Y-%m-%dT%H:%M:%SZ").utf8_string();
        if (m_saveXml)
            header.forms.push_back(m_structuredXml ? "xml" : "xml-raw");
        if (m_saveJson)
            header.forms.push_back(m_structuredJson ? "json" : "json-raw");
        if (m_saveCsv)
            header.forms.push_back("csv");
        m_manifest = std::make_unique<tk::verify::ManifestWriter>(
            m_backupFolder.utf8_string(), tk::SafeNameComponent(m_companyName).utf8_string(),
            std::move(header));
        if (!m_saveAttachments)
            m_manifest->SetAttachmentsNotAsked();
    }

    ReportProgress(0);
    bool ok = true;
    // A reference to the member, not a local, so the count survives an exception thrown out of
    // DownloadAll.
    int& done = m_done; // the catch-all in Entry reports how far the backup came
    done = 0;
    int count = 0;
    wxString receivedName;
    // The name in the received answer must equal the name the connection reported; a mismatch
    // fails the backup before anything is saved.
    auto nameMatches = [&] {
        if (receivedName == m_companyName)
            return true;
        ComLog().LogError("Company Name mismatch in received CompanyInfo file!");
        return false;
    };

    // When XML is not chosen, ok stays true and the JSON request below still runs.
    if (m_saveXml && !StopRequested()) {
        ok = RequestWithThrottling([&] { return m_connection->GetCompanyInfo(receivedName, true, false); },
                                   done);
        m_status = companyInfo + "...";
        ReportProgress(done);
        if (ok) {
            ok = nameMatches() && SaveXMLResponse(response, output, count);
            if (ok) {
                // Set rather than incremented because the company information is always the first
                // file of a backup.
                done = 1;
                AddToManifest(wxFileName(output.GetPath(), output.GetName(), "xml"), companyInfo, 1);
            }
        }
    }
    ReportProgress(done);
    // The pause is kept even when no XML request was made.
    wxMilliSleep(m_pauseMs);

    // One JSON request serves both the JSON and the CSV saver, which read the same response file
    // one after the other; the CSV saver runs only after a successful JSON save.
    if ((m_saveJson || m_saveCsv) && ok && !StopRequested()) {
        ok = RequestWithThrottling([&] { return m_connection->GetCompanyInfo(receivedName, true, true); },
                                   done);
        m_status = companyInfo + "...";
        ReportProgress(done);
        if (ok) {
            if (!nameMatches()) {
                ok = false;
            } else {
                if (m_saveJson) {
                    ok = SaveJSONResponse(response, output, count);
                    if (ok) {
                        ++done;
                        AddToManifest(wxFileName(output.GetPath(), output.GetName(), "json"), companyInfo, 1);
                    }
                }
                if (m_saveCsv && ok) {
                    ok = SaveCSVResponse(response, output, count);
                    if (ok) {
                        ++done;
                        AddToManifest(wxFileName(output.GetPath(), output.GetName(), "csv"), companyInfo, 1);
                    }
                }
            }
        }
    }
    // The company information counts as one page with one record and has no count from the
    // service.
    if (ok && m_manifest) {
        m_manifest->SetSaved(companyInfo.utf8_string(), 1, 1);
        m_manifest->SetNotCounted(companyInfo.utf8_string());
        // The last answer, QuickBooks' company information, tells its time now.
        ChooseChangeBackup(response.GetFullPath(), readJson);
    }
    // Runs only when ChooseChangeBackup found a usable earlier backup; the types it covers are
    // then skipped in the loop below.
    if (ok && m_changeBackup && !StopRequested())
        ok = DownloadChanges(stamp, done);

    // Entry 0 was the company information. A type covered by change data capture is fetched page
    // by page here only when its changes did not fit one answer and it was added to m_wholeTypes.
    for (size_t entityIndex = 1; entityIndex < tk::BackupEntities.size() && ok; ++entityIndex) {
        if (StopRequested())
            break;
        const wxString entity = tk::BackupEntities[entityIndex];
        if (m_changeBackup && tk::changes::IsCoveredByCdc(entity.utf8_string()) &&
            std::find(m_wholeTypes.begin(), m_wholeTypes.end(), entity.utf8_string()) == m_wholeTypes.end())
            continue; // its changes came with CDC
        if (entity == tk::ExchangeRateEntity) {
            // m_multicurrency is set while Preferences pages are read, so exchange rates can be
            // chosen only if Preferences comes earlier in BackupEntities.
            if (!m_multicurrency)
                continue;
            m_totalFiles += forms;
        }
        const wxString working = entity + "...";
        int pages = 0;
        std::int64_t records = 0;
        // Pages run from 1 until one comes back short. count is reset for each page because the
        // JSON saver leaves it unchanged when the answer gives no number.
        for (int page = 1;; ++page) {
            count = 0;
            const wxString query = tk::PageQuery(entity, page, asOfDate);
            output.SetName(tk::PageFileName(m_companyName, entity, stamp, page));
            m_status = working;
            ReportProgress(done);
            wxMilliSleep(m_pauseMs);

            // XML is fetched and saved first; a failure here ends the page loop in whichever
            // branch below follows.
            if (m_saveXml && !StopRequested()) {
                ok = RequestWithThrottling([&] { return m_connection->GetQueryToFile(query, false); }, done);
                m_status = working;
                ReportProgress(done);
                if (ok && !StopRequested()) {
                    ok = SaveXMLResponse(response, output, count);
                    if (ok) {
                        ++done;
                        AddToManifest(wxFileName(output.GetPath(), output.GetName(), "xml"), entity, count);
                    }
                    // The XML answer is read for facts only when no JSON answer will be fetched
                    // for this page.
                    if (ok && !readJson)
                        ReadFetchedPage(entity, response, false);
                }
            }
            ReportProgress(done);

            if (m_saveJson || m_saveCsv) {
                if (!ok)
                    break;
                if (!StopRequested()) {
                    ok = RequestWithThrottling([&] { return m_connection->GetQueryToFile(query, true); },
                                               done);
                    m_status = working;
                    ReportProgress(done);
                    if (!ok)
                        break;
                    if (!StopRequested()) {
                        ReadFetchedPage(entity, response, true);
                        if (m_saveJson) {
                            ok = SaveJSONResponse(response, output, count);
                            if (ok) {
                                ++done;
                                AddToManifest(wxFileName(output.GetPath(), output.GetName(), "json"), entity,
                                              count);
                            }
                        }
                        // A failed CSV save leaves the loop at once; on success the CSV saver's
                        // count is the one kept for the page.
                        if (m_saveCsv) {
                            ok = SaveCSVResponse(response, output, count);
                            if (!ok)
                                break;
                            ++done;
                            AddToManifest(wxFileName(output.GetPath(), output.GetName(), "csv"), entity,
                                          count);
                        }
                    }
                }
            } else if (!ok) {
                break;
            }

            // A page counts toward the entity's pages and records only when it saved and no stop
            // came, using the count of the last saver that ran.
            if (ok && !StopRequested()) {
                ++pages;
                records += count;
            }
            // A full page may have a successor: it is asked for, and counted, in every form.
            if (count >= tk::BackupPageSize)
                m_totalFiles += forms;
            // Example: a page reporting exactly BackupPageSize records adds `forms` files to the
            // plan and asks for the next page; a page with fewer records ends the entity.
            if (!ok || count < tk::BackupPageSize || StopRequested())
                break;
        }
        if (!ok || StopRequested())
            break;
        // An entity reaches the manifest only after all of its pages were saved; a stop or failure
        // breaks out before this point.
        if (m_manifest) {
            m_manifest->SetSaved(entity.utf8_string(), pages, records);
            if (entity == "Preferences")
                m_manifest->SetNotCounted(entity.utf8_string()); // one record, always there
            else
                CountEntity(entity, asOfDate, records, done);
        }
        // Attachments are fetched right after the Attachable pages, from the references
        // ReadFetchedPage gathered from them.
        if (entity == "Attachable")
            DownloadAttachments(stamp, done);
    }

    // Reports are saved only for a finished full backup; a changes-only backup has none.
    m_finished = ok && !StopRequested();
    if (m_finished && m_manifest && !m_changeBackup)
        SaveReports(stamp, done);
    m_status = DownloadedText();
}

// A record count of -1 marks files that carry no count, such as reports and change files.
void WorkerThread::AddToManifest(const wxFileName& output, const wxString& entity, std::int64_t records)
{
    if (m_manifest)
        m_manifest->AddFile(output.GetFullName().utf8_string(), entity.utf8_string(), records);
}

// Asks the service how many records of the entity exist as of the backup's date, in the same form
// the pages were read in; gives no value if the request fails or the answer cannot be read.
std::optional<std::int64_t> WorkerThread::AskCount(const wxString& entity, const wxString& asOfDate,
                                                   bool json, int done)
{
    wxMilliSleep(m_pauseMs);
    const wxString query = tk::CountQuery(entity, asOfDate);
    if (!RequestWithThrottling([&] { return m_connection->GetQueryToFile(query, json); }, done))
        return std::nullopt;
    const wxFileName response(m_connection->GetDataFolder(), "response.txt");
    std::int64_t total = 0;
    if (!tk::ReadCountAnswer(ReadWhole(response), json, total)) {
        ComLog().LogError("The count of " + entity + " cannot be read.");
        return std::nullopt;
    }
    return total;
}

// Asks a second time only when the first count differs from the records saved. Example: 120 saved,
// the first count says 121 and the second says 121 again; the log then shows 121.
void WorkerThread::CountEntity(const wxString& entity, const wxString& asOfDate, std::int64_t records,
                               int done)
{
    m_status = entity + ": counting...";
    ReportProgress(done);
    const bool json = m_saveJson || m_saveCsv;
    const std::optional<std::int64_t> first = AskCount(entity, asOfDate, json, done);
    std::optional<std::int64_t> second;
    // A difference may be records added or removed while the pages were fetched: asked once more,
    // a count that moved tells a busy company from a backup that lost records.
    if (first && *first != records && !StopRequested()) {
        m_status = entity + ": counting again...";
        ReportProgress(done);
        second = AskCount(entity, asOfDate, json, done);
    }
    m_manifest->SetServiceCount(entity.utf8_string(), first, second);
    ComLog().LogMessage(wxString::Format(
        "%s: %lld records saved, QuickBooks counts %s", entity, static_cast<long long>(records),
        first ? std::to_string(second.value_or(*first)) : std::string("nothing")));
}

void WorkerThread::SaveReports(const wxString& stamp, int done)
{
    // Forms are tried in order, XML before JSON, so the balance check below reads the XML answer
    // whenever XML is saved.
    std::vector<bool> forms;
    if (m_saveXml)
        forms.push_back(false);
    if (m_saveJson || m_saveCsv)
        forms.push_back(true); // a CSV backup keeps its reports as JSON
    const wxFileName response(m_connection->GetDataFolder(), "response.txt");
    for (const tk::ReportSnapshot& snapshot : tk::ReportSnapshots) {
        const wxString what = wxString(snapshot.report) + " (" + snapshot.dateMacro + ")";
        bool checked = false;
        for (const bool json : forms) {
            if (StopRequested())
                return;
            m_status = "Reports: " + what + "...";
            ReportProgress(done);
            wxMilliSleep(m_pauseMs);
            const bool got = RequestWithThrottling(
                [&] { return m_connection->GetReportToFile(snapshot.report, snapshot.dateMacro, json); },
                done);
            // A report that cannot be fetched or saved only adds a reason to the manifest; the
            // backup goes on with the next form or report.
            if (!got) {
                m_manifest->AddReason("the report " + what.utf8_string() + " could not be saved");
                continue;
            }
            const std::string body = ReadWhole(response);
            const wxFileName file(m_backupFolder, tk::ReportFileName(m_companyName, snapshot, stamp),
                                  json ? "json" : "xml");
            std::string error;
            // Written by atomic replacement, so a report file is never left cut short.
            if (!tk::ReplaceFileAtomically(file.GetFullPath(), body, &error)) {
                ComLog().LogError("The report " + what + " could not be saved: " + wxString::FromUTF8(error));
                m_manifest->AddReason("the report " + what.utf8_string() + " could not be saved");
                continue;
            }
            AddToManifest(file, wxString(), -1);
            // Each report is checked once, from the first form that was saved; only trial balance
            // and balance sheet reports have a check.
            if (checked)
                continue;
            checked = true;
            const std::string report = snapshot.report;
            if (report != "TrialBalance" && report != "BalanceSheet")
                continue;
            const tk::verify::ReportCheck check = report == "TrialBalance"
                                                      ? tk::verify::CheckTrialBalance(body, json)
                                                      : tk::verify::CheckBalanceSheet(body, json);
            const std::string text = std::string(snapshot.dateMacro) + ": " + check.text;
            m_manifest->AddCheck(check.balanced, text);
            m_manifest->AddMessage(text);
            ComLog().LogMessage(wxString::FromUTF8(text));
        }
    }
}

// The service time is taken from the company information answer and recorded even for a full
// backup; only a changes-only run goes on to look for a base among earlier backups.
void WorkerThread::ChooseChangeBackup(const wxString& response, bool json)
{
    const std::string now = tk::changes::AnswerTime(ReadWhole(wxFileName(response)), json);
    m_manifest->SetServiceTime(now);
    if (!m_changesOnly)
        return;
    std::int64_t nowSeconds = 0;
    if (!tk::changes::ParseServiceTime(now, nowSeconds)) {
        ComLog().LogMessage("A full backup is made: QuickBooks' answer does not say its time.");
        return;
    }
    const tk::changes::IncrementalBase base = tk::changes::FindIncrementalBase(
        tk::verify::FindBackups(m_backupFolder.utf8_string()), m_manifest->Result().forms, nowSeconds);
    if (!base.usable) {
        // Said in the result, so that a nightly run's log tells why it took long.
        wxLogMessage("%s", wxString::FromUTF8("A full backup was made: " + base.reason + "."));
        return;
    }
    m_changeBackup = true;
    m_changesSince = base.since;
    m_manifest->SetChanges(base.stamp);
    // The types CDC covers come as change files instead of pages.
    const int forms = int(m_saveXml) + int(m_saveJson) + int(m_saveCsv);
    // Example: with 10 types covered by change data capture and two forms, 20 files leave the
    // plan; SaveChangeFile adds one for each change file written.
    m_totalFiles -= static_cast<int>(tk::changes::CdcEntities().size()) * forms;
    ComLog().LogMessage(wxString::FromUTF8("Changes since backup " + base.stamp + " (" + base.since + ")"));
}

// Change files are numbered 1, 2, 3 and so on in the order they are saved. The extension follows
// the form the change requests used: JSON only when JSON is saved, otherwise XML, which is also
// what a CSV-only backup gets.
bool WorkerThread::SaveChangeFile(const std::string& body, const wxString& stamp, int& done)
{
    ++m_totalFiles;
    const wxFileName file(
        m_backupFolder,
        wxString::Format("%s-Changes-%s-%d", tk::SafeNameComponent(m_companyName), stamp, ++m_changeFiles),
        m_saveJson ? "json" : "xml");
    std::string error;
    if (!tk::ReplaceFileAtomically(file.GetFullPath(), body, &error)) {
        ComLog().LogError("Error saving the changes to " + file.GetFullPath() + ": " +
                          wxString::FromUTF8(error));
        return false;
    }
    ++done;
    AddToManifest(file, wxString(), -1);
    return true;
}

// Example: 250 Ids of one type become three queries of 100, 100 and 50 Ids; the queries then go
// out kBatchItems at a time, each batch as one request.
bool WorkerThread::QueryByIds(const std::vector<std::pair<std::string, std::vector<std::string>>>& asks,
                              const wxString& stamp, int& done,
                              const std::function<void(const std::string&, const std::string&)>& answered)
{
    // A query travels in the address, which servers cut off at a few thousand characters (HTTP
    // 414): a hundred Ids a query keep it well under that.
    constexpr std::size_t kIdsPerQuery = 100;
    std::vector<std::pair<std::string, std::string>> queries; // type, statement
    for (const auto& [entity, ids] : asks) {
        for (std::size_t at = 0; at < ids.size(); at += kIdsPerQuery) {
            // Ids are QuickBooks' own (digits); a quote in one would end the list, so none is sent.
            std::string list;
            for (std::size_t i = at; i < std::min(ids.size(), at + kIdsPerQuery); ++i) {
                if (ids[i].find('\'') != std::string::npos || ids[i].find('\\') != std::string::npos)
                    continue;
                list += (list.empty() ? "'" : ",'") + ids[i] + "'";
            }
            if (list.empty())
                continue;
            std::string query = "select * from " + entity + " where Id in (" + list + ")";
            // Name lists are asked for active and inactive records alike, so a record that was
            // only made inactive still comes back.
            if (tk::IsNameList(wxString::FromUTF8(entity)))
                query += " and Active in (true,false)";
            query += " STARTPOSITION 1 MAXRESULTS " + std::to_string(tk::BackupPageSize);
            queries.emplace_back(entity, std::move(query));
        }
    }
    const bool json = m_saveJson;
    const wxFileName response(m_connection->GetDataFolder(), "response.txt");
    for (std::size_t first = 0; first < queries.size(); first += tk::changes::kBatchItems) {
        const std::size_t count = std::min(tk::changes::kBatchItems, queries.size() - first);
        std::vector<std::string> statements;
        for (std::size_t i = first; i < first + count; ++i)
            statements.push_back(queries[i].second);
        const std::string body = tk::changes::BatchRequestBody(statements);
        wxMilliSleep(m_pauseMs);
        // Any failed batch ends the change download; the queries it held are not retried.
        if (!RequestWithThrottling([&] { return m_connection->PostBatchToFile(body, json); }, done))
            return false;
        std::vector<tk::changes::BatchItem> items;
        std::string error;
        if (!tk::changes::SplitBatchAnswer(ReadWhole(response), json, items, error)) {
            ComLog().LogError("The answer of a batch of queries cannot be read: " +
                              wxString::FromUTF8(error));
            return false;
        }
        // Item i was sent with bId i+1; the answer need not keep the order.
        std::vector<const tk::changes::BatchItem*> byQuery(count, nullptr);
        for (const tk::changes::BatchItem& item : items) {
            // Only an exact decimal bId from 1 to count is accepted: "01" fails because its round
            // trip gives "1", and any other text parses to 0 and is ignored.
            const std::size_t n = std::strtoul(item.bId.c_str(), nullptr, 10);
            if (n >= 1 && n <= count && std::to_string(n) == item.bId)
                byQuery[n - 1] = &item;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const tk::changes::BatchItem* item = byQuery[i];
            if (!item) {
                ComLog().LogError("A batch answer left out the query: " + wxString::FromUTF8(statements[i]));
                return false;
            }
            if (item->fault) {
                // Read and reported as the fault of that query alone would be.
                std::string writeError;
                // Writing the fault into the response file lets the connection's format check read
                // and report it as the fault of a single query.
                if (tk::ReplaceFileAtomically(response.GetFullPath(), item->answer, &writeError))
                    m_connection->CheckFormat(QBOnline::KindQuery, true, json);
                ComLog().LogError("A query by Id was refused: " + wxString::FromUTF8(statements[i]));
                return false;
            }
            if (!SaveChangeFile(item->answer, stamp, done))
                return false;
            // The callback gets the entity type and the answer body of each saved query.
            if (answered)
                answered(queries[first + i].first, item->answer);
        }
    }
    return true;
}

// Asks change data capture for all covered types at once. If that answer reached the cap, it asks
// again one type at a time. Types whose single answer still reached the cap are listed in
// m_wholeTypes and are fetched as pages later by DownloadAll. Objects reported deleted from name
// lists, and every changed Attachable, are then queried by Id.
bool WorkerThread::DownloadChanges(const wxString& stamp, int& done)
{
    const bool json = m_saveJson;
    const wxFileName response(m_connection->GetDataFolder(), "response.txt");
    std::int64_t earliest = 0;
    std::map<std::string, std::int64_t> changed; // objects per type, deleted ones included
    std::map<std::string, std::vector<std::string>> deletedNames, attachables;

    // Asks CDC for `entities`; the answer is kept when it holds fewer objects than the cap.
    auto ask = [&](const std::vector<std::string>& entities, bool& cut) {
        wxString list;
        for (const std::string& e : entities)
            list += (list.empty() ? "" : ",") + wxString::FromUTF8(e);
        m_status = "Changes...";
        ReportProgress(static_cast<unsigned>(done));
        wxMilliSleep(m_pauseMs);
        if (!RequestWithThrottling(
                [&] {
                    return m_connection->GetChangesToFile(list, wxString::FromUTF8(m_changesSince), json);
                },
                done))
            return false;
        const std::string body = ReadWhole(response);
        tk::changes::CdcAnswer answer;
        std::string error;
        if (!tk::changes::ReadCdcAnswer(body, json, answer, error)) {
            ComLog().LogError("The answer of change data capture cannot be read: " +
                              wxString::FromUTF8(error));
            return false;
        }
        // Past the cap the service cuts its answer without saying so: what is missing cannot be
        // told, so the answer is not used.
        cut = answer.objects.size() >= m_cdcCap;
        if (cut)
            return true;
        std::int64_t time = 0;
        if (!tk::changes::ParseServiceTime(answer.time, time)) {
            ComLog().LogError("The answer of change data capture does not say its time.");
            return false;
        }
        // The earliest answer time is kept as the end of this change backup, so a later backup
        // starts no later than any of the answers covered.
        if (m_changesUntil.empty() || time < earliest) {
            earliest = time;
            m_changesUntil = answer.time;
        }
        for (const tk::changes::ChangedObject& o : answer.objects) {
            ++changed[o.entity];
            if (o.deleted && tk::IsNameList(wxString::FromUTF8(o.entity)))
                deletedNames[o.entity].push_back(o.id);
            else if (!o.deleted && o.entity == "Attachable")
                attachables[o.entity].push_back(o.id);
        }
        // The cap check returns before this point, so an answer that reached the cap is never
        // saved.
        return SaveChangeFile(body, stamp, done);
    };

    const std::vector<std::string> all = tk::changes::CdcEntities();
    bool cut = false;
    if (!ask(all, cut))
        return false;
    if (cut) {
        // One type at a time; a type with more changes than one answer holds is fetched whole.
        for (const std::string& entity : all) {
            if (StopRequested())
                return false;
            bool typeCut = false;
            if (!ask({entity}, typeCut))
                return false;
            if (typeCut) {
                m_wholeTypes.push_back(entity);
                const int forms = int(m_saveXml) + int(m_saveJson) + int(m_saveCsv);
                m_totalFiles += forms;
                ComLog().LogMessage(
                    wxString::FromUTF8(entity + ": more changes than one answer holds; fetched whole"));
            }
        }
    }
    // Types that came as changes are recorded with no pages, the number of changed objects as
    // their records, and no service count.
    for (const auto& [entity, count] : changed) {
        if (std::find(m_wholeTypes.begin(), m_wholeTypes.end(), entity) != m_wholeTypes.end())
            continue;
        m_manifest->SetSaved(entity, 0, count);
        m_manifest->SetNotCounted(entity);
    }

    // A name-list record CDC calls deleted may only have been made inactive: asked for by Id, what
    // is still there is kept. New and changed attachments are asked for by Id too, which brings
    // fresh download addresses of their files.
    std::vector<std::pair<std::string, std::vector<std::string>>> asks(deletedNames.begin(),
                                                                       deletedNames.end());
    asks.insert(asks.end(), attachables.begin(), attachables.end());
    const bool asked = QueryByIds(asks, stamp, done, [&](const std::string& entity, const std::string& body) {
        if (entity == "Attachable" && m_saveAttachments && !tk::ReadAttachablePage(body, json, m_attachments))
            ComLog().LogError("The attachments of a page of Attachable records cannot be read.");
    });
    if (!asked)
        return false;
    // Attachments are downloaded only when the Attachable answers produced any references.
    if (!m_attachments.empty())
        DownloadAttachments(stamp, done);
    if (!m_changesUntil.empty())
        m_manifest->SetServiceTime(m_changesUntil);
    return true;
}

// Adds why the backup is incomplete, if it is, and every collected message to the manifest, then
// writes it. It returns the manifest's summary, a note that the write failed, or nothing when no
// manifest was asked for.
wxString WorkerThread::FinishManifest(const wxString& messages)
{
    if (!m_manifest)
        return wxString();
    if (!m_finished) {
        // A stop tells the user; any other early end gives the files written against the plan,
        // e.g. "12 of 58".
        if (m_progress->IsCancelRequested() || TestDestroy())
            m_manifest->AddReason("the backup was stopped before it ended");
        else
            m_manifest->AddReason(
                wxString::Format("the backup ended early: %i of %i backup files were written", m_done,
                                 m_totalFiles)
                    .utf8_string());
    }
    // wxTOKEN_STRTOK skips empty tokens, so blank lines among the messages are not added.
    wxStringTokenizer lines(messages, "\n", wxTOKEN_STRTOK);
    while (lines.HasMoreTokens())
        m_manifest->AddMessage(lines.GetNextToken().utf8_string());
    std::string error;
    if (!m_manifest->Write(UtcNow(), error)) {
        ComLog().LogError("The backup's manifest could not be written: " + wxString::FromUTF8(error));
        return "Not verified: the manifest could not be written.";
    }
    ComLog().LogMessage("Manifest: " + wxString::FromUTF8(m_manifest->FileName()));
    return wxString::FromUTF8(m_manifest->Summary());
}

// Gives the files written against the plan, and a second line when the attachment download ran and
// saved fewer files than there were references.
wxString WorkerThread::DownloadedText() const
{
    wxString text = wxString::Format("Downloaded %i of %i backup files.", m_done, m_totalFiles);
    if (m_attachmentsRan && m_attachmentsSaved < m_attachments.size())
        text += wxString::Format("\nThe backup is incomplete: %zu of %zu attachment files were not saved.",
                                 m_attachments.size() - m_attachmentsSaved, m_attachments.size());
    return text;
}
