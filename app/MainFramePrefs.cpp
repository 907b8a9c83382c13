// The preferences (output folder, structured or raw XML and JSON, attachment files) and the Options
// menu commands.

#include <wx/fileconf.h>
#include <wx/msgdlg.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "backup/BackupFiles.h"
#include "app/BackupsDialog.h"
#include "app/RestoreDialog.h"
#include "app/ScheduleDialog.h"
#include "schedule/Schedule.h"
#include "app/ChooseDirectory.h"
#include "app/MainApp.h"
#include "app/MainFrame.h"

namespace {
// The same style opens the file and finds its name in SavePreferences, so both refer to one file.
const long kPreferencesStyle = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_SUBDIR;

std::unique_ptr<wxFileConfig> OpenPreferences()
{
    const MainApp& app = wxGetApp();
    return std::make_unique<wxFileConfig>(app.m_productName, app.m_vendorName, wxEmptyString, wxEmptyString,
                                          kPreferencesStyle);
}
} // namespace

bool MainFrame::LoadPreferences()
{
    std::unique_ptr<wxFileConfig> config = OpenPreferences();
    if (!config)
        return false;

    // Read returns true only when the key exists. Without the key, m_outputFolder keeps its
    // current value.
    const bool havePath = config->Read("INIT/DocPath", &m_outputFolder);
    // An empty or missing folder falls back to the documents folder. Only a named folder that does
    // not exist is logged.
    if (!wxDirExists(m_outputFolder)) {
        if (!m_outputFolder.empty())
            ComLog().LogError(wxString::Format(
                "Preferences Output Folder does not exist: %s/Using default document folder instead.",
                m_outputFolder));
        m_outputFolder = wxStandardPaths::Get().GetAppDocumentsDir();
    }
    // Each flag keeps its current value when its key is absent, so the member defaults act as
    // first-run values.
    config->Read("Options/StructuredJSON", &m_structuredJson, m_structuredJson);
    config->Read("Options/StructuredXML", &m_structuredXml, m_structuredXml);
    config->Read("Options/Attachments", &m_saveAttachments, m_saveAttachments);
    config->Read("Options/ChangesOnly", &m_changesOnly, m_changesOnly);
    return havePath;
}

void MainFrame::SavePreferences()
{
    auto fail = [this](const wxString& text) {
        DoNotify(text, wxICON_WARNING);
        ComLog().LogMessage(text);
    };

    std::unique_ptr<wxFileConfig> config = OpenPreferences();
    if (!config) {
        fail("Unable to save preferences. (E4)");
        return;
    }
    // The file name is worked out apart from the config object, so that its folder can be created
    // and checked before writing.
    const wxFileName file = wxFileConfig::GetLocalFileName(wxGetApp().m_productName, kPreferencesStyle);
    ComLog().LogMessage("Save preferences: " + file.GetFullPath());
    if (!file.IsOk()) {
        fail("Unable to save preferences. (E3)");
        return;
    }
    // wxFileConfig does not create the folder. It is the per-user data folder, which also holds
    // the log and the access file, so it is created private.
    tk::EnsurePrivateDir(file.GetPath());
    // The check after creation catches any failure of EnsurePrivateDir.
    if (!wxDirExists(file.GetPath())) {
        fail("Unable to save preferences. (E2)");
        return;
    }
    // Only the folder write is checked. The flag writes that follow are not.
    if (!config->Write("INIT/DocPath", m_outputFolder)) {
        fail("Unable to save preferences. (E1)");
        return;
    }
    config->Write("Options/StructuredJSON", m_structuredJson);
    config->Write("Options/StructuredXML", m_structuredXml);
    config->Write("Options/Attachments", m_saveAttachments);
    config->Write("Options/ChangesOnly", m_changesOnly);
    // Flush writes the file now instead of waiting for the config object to be destroyed at
    // return.
    config->Flush();
}

void MainFrame::OnFolder(wxCommandEvent&)
{
    wxLogStatus("");
    const wxString prompt = wxString::Format("Select %s Output Folder", m_appName);
    // On anything but OK, the folder is left unchanged and nothing is saved.
    if (gsFileCommon::ChooseDirectory(this, m_outputFolder, prompt) != wxID_OK)
        return;
    wxLogStatus("Set Output Folder: %s", m_outputFolder);
    ComLog().LogMessage("Set Output Folder: " + m_outputFolder);
    SavePreferences();
}

void MainFrame::OnStructuredXML(wxCommandEvent&)
{
    wxLogStatus("");
    // The style commands only change the member. It is written at the next save, at the latest
    // when the window closes.
    m_structuredXml = true;
}

void MainFrame::OnRawXML(wxCommandEvent&)
{
    wxLogStatus("");
    m_structuredXml = false;
}

void MainFrame::OnStructuredJSON(wxCommandEvent&)
{
    wxLogStatus("");
    m_structuredJson = true;
}

void MainFrame::OnRawJSON(wxCommandEvent&)
{
    wxLogStatus("");
    m_structuredJson = false;
}

void MainFrame::OnSaveAttachments(wxCommandEvent& event)
{
    wxLogStatus("");
    m_saveAttachments = event.IsChecked();
    SavePreferences();
}

void MainFrame::OnChangesOnly(wxCommandEvent& event)
{
    wxLogStatus("");
    m_changesOnly = event.IsChecked();
    SavePreferences();
}

void MainFrame::OnClearLog(wxCommandEvent&)
{
    // A new log object restarts the file, and the restart itself is recorded as the first entry.
    ComLog log;
    log.RestartLog();
    log.LogMessage("User wiped log file.");
}

void MainFrame::OnBackups(wxCommandEvent&)
{
    wxLogStatus("");
    // Without a company name, an empty path is passed instead of a company folder.
    const wxString company =
        m_companyName.empty() ? wxString() : tk::CompanyBackupFolder(m_outputFolder, m_companyName);
    BackupsDialog dialog(this, m_outputFolder, company);
    dialog.ShowModal();
}

void MainFrame::OnRestore(wxCommandEvent&)
{
    wxLogStatus("");
    // A restore writes into a company, so it needs the one it writes into connected.
    if (!m_connected || !m_qbo.IsConnected()) {
        wxMessageBox(_("Connect to QuickBooks first: a restore writes into the connected company."),
                     _("Restore from Backup"), wxOK | wxICON_INFORMATION, this);
        return;
    }
    RestoreDialog dialog(this, m_qbo, tk::CompanyBackupFolder(m_outputFolder, m_companyName), m_companyName);
    dialog.ShowModal();
}

void MainFrame::OnSchedule(wxCommandEvent&)
{
    wxLogStatus("");
    // The names are kept in clear: no password is needed to list them.
    AccessFile file;
    // A separate access file is loaded with only the client ID, so the window's own
    // password-protected file is left untouched.
    file.Load(m_clientId);
    // FindCli is given the folder of the running executable.
    const wxString cli = wxString::FromUTF8(tk::schedule::FindCli(
        wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().utf8_string()));
    ScheduleDialog dialog(this, file.GetCompanyNames(), m_companyName, m_outputFolder, m_clientId, cli);
    dialog.ShowModal();
}

void MainFrame::ShowLastScheduledRun()
{
    // Calls made before the status bar exists, or when no run is recorded, change nothing.
    if (!m_statusBar)
        return;
    const auto run = tk::schedule::NewestRun();
    if (!run)
        return;
    if (m_statusBar->GetFieldsCount() < 2) {
        // Negative widths are proportional: the status field gets one fifth of the bar and the
        // scheduled run gets four fifths.
        const int widths[] = {-1, -4};
        m_statusBar->SetFieldsCount(2, widths);
    }
    const wxString text = wxString::FromUTF8(tk::schedule::Describe(*run));
    // A text cut off for want of room shows whole as the field's tool tip (wxSTB_SHOW_TIPS).
    if (m_statusBar->GetStatusText(1) != text)
        m_statusBar->SetStatusText(text, 1);
}
