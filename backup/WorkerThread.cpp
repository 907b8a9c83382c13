#include "backup/WorkerThread.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "QBCommon/QBOnline.h"
#include "backup/BackupFiles.h"
#include "backup/BackupProgress.h"
#include "backup/ResponseSavers.h"

namespace {

// Collects what this thread reports at error, warning or message level, each message as the
// formatter renders it followed by a line feed. Nothing is shown: the text becomes part of the
// backup's result.
class ThreadMessages : public wxLog {
public:
    const wxString& Text() const { return m_text; }
    // Replacing a thread's log target flushes the old one; the collected text is taken, not shown.
    void Flush() override {}

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        if (level <= wxLOG_Message)
            m_text << msg << '\n';
    }

private:
    wxString m_text;
};

} // namespace

WorkerThread::WorkerThread(BackupProgress* progress) : wxThread(wxTHREAD_DETACHED), m_progress(progress) {}

void WorkerThread::SetPauses(int pauseMs, int throttleWaitMs)
{
    m_pauseMs = pauseMs;
    m_throttleWaitMs = throttleWaitMs;
}

wxThread::ExitCode WorkerThread::Entry()
{
    ThreadMessages messages;
    wxLog* const previous = wxLog::SetThreadActiveTarget(&messages);

    if (m_connection && m_connection->IsConnected() && (m_saveXml || m_saveJson || m_saveCsv)) {
        try {
            DownloadAll();
        } catch (const std::exception& e) {
            ComLog().LogError(wxString("The backup stopped on an unexpected error: ") + e.what());
            m_status = DownloadedText();
        } catch (...) {
            ComLog().LogError("The backup stopped on an unexpected error.");
            m_status = DownloadedText();
        }
    } else {
        m_status = "Invalid request?";
    }
    ComLog().LogMessage("WorkerThread Ends: " + m_status);
    if (!messages.Text().empty())
        m_status += "\n\n" + messages.Text();
    m_progress->SetProgress(m_status, 100);

    wxLog::SetThreadActiveTarget(previous);
    m_progress->BackupEnded();
    return nullptr;
}

bool WorkerThread::StopRequested()
{
    return m_progress->IsCancelRequested() || TestDestroy();
}

void WorkerThread::ReportProgress(unsigned done)
{
    int p = static_cast<int>(std::floor(done / static_cast<double>(m_totalFiles) * 100.0));
    if (p >= 100)
        p = 99;
    else if (p <= 0)
        p = 1;
    m_progress->SetProgress(m_status, p);
}

void WorkerThread::WaitThrottled(int done)
{
    m_status = "Throttled by QuickBooks, waiting...";
    ReportProgress(static_cast<unsigned>(done));
    wxMilliSleep(m_throttleWaitMs);
    ComLog().LogMessage(m_status);
}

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
        m_multicurrency = enabled.value_or(false);
        ComLog().LogMessage(wxString("Multicurrency: ") + (m_multicurrency ? "yes" : "no"));
    } else if (m_saveAttachments && !tk::ReadAttachablePage(answer, json, m_attachments)) {
        ComLog().LogError("The attachments of a page of Attachable records cannot be read.");
    }
}

void WorkerThread::DownloadAttachments(const wxString& stamp, int done)
{
    if (!m_saveAttachments || m_attachments.empty())
        return;
    m_attachmentsRan = true;
    wxFileName folder;
    folder.AssignDir(m_backupFolder);
    folder.AppendDir(tk::AttachmentsFolderName(m_companyName, stamp));

    tk::AttachmentDownloader::Hooks hooks;
    hooks.renewAddress = [&](const std::string& id, std::string& address) {
        wxMilliSleep(m_pauseMs);
        return RequestWithThrottling(
            [&] { return m_connection->GetDownloadAddress(wxString::FromUTF8(id), address); }, done);
    };
    hooks.stopRequested = [this] { return StopRequested(); };
    hooks.progress = [&](size_t index, size_t total) {
        m_status = wxString::Format("Attachments: %zu of %zu...", std::min(index + 1, total), total);
        ReportProgress(static_cast<unsigned>(done));
    };
    tk::AttachmentDownloader downloader(folder.GetPath(), "Tallykeep", std::move(hooks));
    const tk::AttachmentDownloader::Result result = downloader.DownloadAll(m_attachments);
    m_attachmentsSaved = result.saved;
    ComLog().LogMessage(wxString::Format("Attachment files saved: %zu of %zu", result.saved, result.total));
}

void WorkerThread::DownloadAll()
{
    const wxFileName response(m_connection->GetDataFolder(), "response.txt");
    const int forms = int(m_saveXml) + int(m_saveJson) + int(m_saveCsv);
    // Exchange rates count once the company is known to use multiple currencies.
    m_totalFiles = static_cast<int>(tk::BackupEntities.size() - 1) * forms;
    const wxString companyInfo = tk::BackupEntities[0];
    m_status = companyInfo + "...";

    const wxDateTime started = wxDateTime::Now();
    const wxString stamp = tk::BackupTimeStamp(started);
    const wxString asOfDate = started.Format("%Y-%m-%d");
    const bool readJson = m_saveJson || m_saveCsv; // the form whose answers are read for facts
    wxFileName output;
    output.AssignDir(m_backupFolder);
    if (!wxDirExists(m_backupFolder))
        tk::EnsurePrivateDir(m_backupFolder); // a failure shows in the first save

    m_companyName = m_connection->GetCompanyName();
    output.SetName(tk::CompanyInfoFileName(m_companyName, stamp));

    ReportProgress(0);
    bool ok = true;
    int& done = m_done; // the catch-all in Entry reports how far the backup came
    done = 0;
    int count = 0;
    wxString receivedName;
    auto nameMatches = [&] {
        if (receivedName == m_companyName)
            return true;
        ComLog().LogError("Company Name mismatch in received CompanyInfo file!");
        return false;
    };

    if (m_saveXml && !StopRequested()) {
        ok = RequestWithThrottling([&] { return m_connection->GetCompanyInfo(receivedName, true, false); },
                                   done);
        m_status = companyInfo + "...";
        ReportProgress(done);
        if (ok) {
            ok = nameMatches() && SaveXMLResponse(response, output, count);
            if (ok)
                done = 1;
        }
    }
    ReportProgress(done);
    wxMilliSleep(m_pauseMs);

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
                    if (ok)
                        ++done;
                }
                if (m_saveCsv) {
                    ok = SaveCSVResponse(response, output, count);
                    if (ok)
                        ++done;
                }
            }
        }
    }

    for (size_t entityIndex = 1; entityIndex < tk::BackupEntities.size() && ok; ++entityIndex) {
        if (StopRequested())
            break;
        const wxString entity = tk::BackupEntities[entityIndex];
        if (entity == tk::ExchangeRateEntity) {
            if (!m_multicurrency)
                continue;
            m_totalFiles += forms;
        }
        const wxString working = entity + "...";
        for (int page = 1;; ++page) {
            count = 0;
            const wxString query = tk::PageQuery(entity, page, asOfDate);
            output.SetName(tk::PageFileName(m_companyName, entity, stamp, page));
            m_status = working;
            ReportProgress(done);
            wxMilliSleep(m_pauseMs);

            if (m_saveXml && !StopRequested()) {
                ok = RequestWithThrottling([&] { return m_connection->GetQueryToFile(query, false); }, done);
                m_status = working;
                ReportProgress(done);
                if (ok && !StopRequested()) {
                    ok = SaveXMLResponse(response, output, count);
                    if (ok)
                        ++done;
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
                            if (ok)
                                ++done;
                        }
                        if (m_saveCsv) {
                            ok = SaveCSVResponse(response, output, count);
                            if (!ok)
                                break;
                            ++done;
                        }
                    }
                }
            } else if (!ok) {
                break;
            }

            // A full page may have a successor: it is asked for, and counted, in every form.
            if (count >= tk::BackupPageSize)
                m_totalFiles += forms;
            if (!ok || count < tk::BackupPageSize || StopRequested())
                break;
        }
        if (entity == "Attachable" && ok && !StopRequested())
            DownloadAttachments(stamp, done);
    }

    m_status = DownloadedText();
}

wxString WorkerThread::DownloadedText() const
{
    wxString text = wxString::Format("Downloaded %i of %i backup files.", m_done, m_totalFiles);
    if (m_attachmentsRan && m_attachmentsSaved < m_attachments.size())
        text += wxString::Format("\nThe backup is incomplete: %zu of %zu attachment files were not saved.",
                                 m_attachments.size() - m_attachmentsSaved, m_attachments.size());
    return text;
}
