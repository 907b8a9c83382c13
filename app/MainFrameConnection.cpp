// Connection, de-authorisation and backup commands of the main window.

#include "app/MainFrame.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "Common/Secret.h"
#include "Common/gwxFileCommon.h"
#include "QBCommon/PasswordExchange.h"
#include "app/MainApp.h"
#include "app/Resources.h"
#include "backup/BackupFiles.h"
#include "backup/WorkerThread.h"

bool MainFrame::PasswordCheck()
{
    // The check uses the window's prompts, so any password dialogs it opens are desktop dialogs.
    return tk::PasswordCheck(m_accessFile, m_clientId, m_appName, m_prompts);
}

void MainFrame::OnConnect(wxCommandEvent&)
{
    wxLogStatus("");
    m_backupFolder.clear();
    // The busy cursor is always ended at the end of this method, whatever PasswordCheck and
    // Connect return.
    wxBeginBusyCursor(&wxGetApp().m_busyCursor);
    if (PasswordCheck() && m_accessFile.IsLoaded()) {
        m_qbo.SetPrompts(&m_prompts);
        m_qbo.SetProductName(m_appName);
        m_connected = m_qbo.Connect(&m_accessFile, m_clientId, m_clientSecret);
        // Whatever the outcome: a failed attempt has emptied both, which clears the fields.
        tk::WipeString(m_quickBooksId);
        m_quickBooksId = m_qbo.GetRealmId();
        m_companyName = m_qbo.GetCompanyName();
        // This pushes the new name, ID and connected flag into the controls.
        TransferDataToWindow();
    }
    wxEndBusyCursor();
}

void MainFrame::OnDisconnect(wxCommandEvent&)
{
    wxLogStatus("");
    // The fields and controls are cleared before the connection itself is closed.
    m_connected = false;
    tk::WipeString(m_quickBooksId);
    m_companyName.clear();
    m_backupFolder.clear();
    TransferDataToWindow();
    m_qbo.Disconnect();
    ComLog().LogMessage("Disconnected from QBO company");
}

void MainFrame::OnDeauthorise(wxCommandEvent&)
{
    wxLogStatus("");
    // The fields are read back from the controls first, so the check below tests what the window
    // shows.
    TransferDataFromWindow();
    // De-authorising needs a connection and both a company name and an ID. Otherwise only the
    // window is redrawn.
    if (m_connected && !m_quickBooksId.empty() && !m_companyName.empty()) {
        const wxString text = wxString::Format("De-Authorising Access To %s", m_companyName);
        wxLogStatus("%s", text);
        ComLog().LogMessage(text);
        wxBeginBusyCursor(&wxGetApp().m_busyCursor);
        if (m_qbo.DeAuthorise()) {
            m_connected = false;
            tk::WipeString(m_quickBooksId);
            m_companyName.clear();
            TransferDataToWindow();
            // On failure the connection and the fields are kept as they are.
            wxLogStatus("Done.");
        } else {
            ComLog().LogError("De-Authorise Failed.");
        }
        wxEndBusyCursor();
    }
    Refresh();
}

void MainFrame::OnBackup(wxCommandEvent&)
{
    ComLog().LogMessage("Do Backup");
    wxLogStatus("");
    TransferDataFromWindow();
    // If no format is chosen, nothing starts and no busy cursor is begun. A cursor begun here ends
    // either in OnWorkerEvent or on thread-creation failure in StartBackupThread.
    if (m_connected && (m_saveXml || m_saveJson || m_saveCsv)) {
        wxLogStatus("Saving Backup Files...");
        wxBeginBusyCursor(&wxGetApp().m_busyCursor);
        StartBackupThread();
    }
    Refresh();
}

void MainFrame::StartBackupThread()
{
    // Failures to create the folders are the worker's to report: its first save fails. The output
    // folder is the user's; the company's folder holds nothing but backups and is private.
    if (!wxDirExists(m_outputFolder))
        wxFileName::Mkdir(m_outputFolder, wxS_DIR_DEFAULT);
    const wxString folder = tk::CompanyBackupFolder(m_outputFolder, m_companyName);
    if (!wxDirExists(folder))
        tk::EnsurePrivateDir(folder);
    // The path is taken without a trailing separator and keeps the volume, and it is also the
    // value handed to the worker.
    m_backupFolder = wxFileName::DirName(folder).GetPath(wxPATH_GET_VOLUME);

    auto* worker = new WorkerThread(this);
    if (worker->Create() != wxTHREAD_NO_ERROR) {
        ComLog().LogError("Can't create thread!");
        delete worker;
        wxEndBusyCursor();
        return;
    }
    m_progressDialog = new wxGenericProgressDialog(
        "Backup Progress", "Downloading files...\n\nPlease wait or press [Cancel]\n", 100, this,
        wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME);
    m_progressDialog->SetIcon(LoadIconResource("programicon"));
    ComLog().LogMessage("Start downloading files");
    // The cancel flag is reset before the worker runs, so a Cancel from an earlier backup cannot
    // stop this one.
    ResetCancel();
    // Every setting must be copied before Run. After Run the worker reads these members at the
    // same time as this thread.
    worker->m_connection = &m_qbo;
    worker->m_backupFolder = m_backupFolder;
    worker->m_saveXml = m_saveXml;
    worker->m_saveJson = m_saveJson;
    worker->m_saveCsv = m_saveCsv;
    worker->m_structuredXml = m_structuredXml;
    worker->m_structuredJson = m_structuredJson;
    worker->m_saveAttachments = m_saveAttachments;
    worker->m_changesOnly = m_changesOnly;
    worker->Run();
    // The timer is one-shot. Each tick re-arms it only while the dialog exists, so polling stops
    // once the dialog is gone.
    m_progressTimer.StartOnce(100);
}

void MainFrame::OnProgressTimer(wxTimerEvent& event)
{
    if (!m_progressDialog) {
        event.Skip();
        return;
    }
    m_progressTimer.StartOnce(100);
    Poll([this](const wxString& text, int percent) {
        // 100 comes only with the result text, just before the end event. This dialog, given its
        // maximum without auto-hide, would turn into a modal "finished" dialog and block here
        // until the user closed it; the end event closes it instead.
        if (percent >= 100)
            return true;
        wxString message = "Downloading files...\n";
        if (!text.empty())
            message += text;
        message += "\nPlease wait or press [Cancel]\n";
        // Update returns false once Cancel has been pressed, and that value is what Poll receives
        // from the lambda.
        return m_progressDialog->Update(percent, message);
    });
    event.Skip();
}

void MainFrame::BackupEnded()
{
    // The worker thread cannot touch the window, so the end is queued as an event. wxQueueEvent
    // takes ownership of the heap event.
    auto* ended = new wxThreadEvent(wxEVT_THREAD, ID_WORKER);
    ended->SetInt(-1);
    wxQueueEvent(this, ended);
}

void MainFrame::OnWorkerEvent(wxThreadEvent&)
{
    // The timer stops before the dialog goes. Destroy is deferred to idle time, and wxWakeUpIdle
    // makes that idle time come promptly.
    m_progressTimer.Stop();
    if (m_progressDialog) {
        m_progressDialog->Destroy();
        m_progressDialog = nullptr;
        wxWakeUpIdle();
    }
    ComLog().LogMessage("Downloading ends");
    wxLogStatus("");
    DoNotify("Download complete.", wxICON_INFORMATION);
    // The busy-cursor count is ended only when one is active, so an unbalanced end is avoided.
    if (wxIsBusy())
        wxEndBusyCursor();
    wxLog::FlushActive();
}

void MainFrame::OnMessage(wxCommandEvent&)
{
    wxLogStatus("");
    // The text is handled only after the dialog has closed. A text with "\n\n" is an error: the
    // part before goes to the log file, and the rest is split into lines, each shown as an error.
    // For "Backup failed\n\nline1\nline2", p is 13 and Mid(15) begins at "line1".
    if (m_progressDialog || m_progressText.empty())
        return;
    const int p = m_progressText.Find("\n\n");
    if (p == wxNOT_FOUND) {
        wxLogMessage("%s", m_progressText);
        ComLog().LogMessage(m_progressText);
    } else {
        for (const wxString& line : gsFileCommon::SplitCSVLines(m_progressText.Mid(p + 2)))
            wxLogError("%s", line);
        ComLog().LogError(m_progressText.Left(p));
    }
    // Clearing the text keeps the same message from being reported twice.
    m_progressText.clear();
}
