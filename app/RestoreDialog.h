#pragma once
// "Restore from Backup": puts records of a backup back into the connected company. The user picks
// a backup (and, if they like, one type), compares it with the company, reads the plan (type, Id,
// name or number, action, why) with a check box per record, and restores the checked ones with a
// progress bar; each line then shows how it ended. The comparing and writing are the restore
// engine's (restore/Restore.h), run on a thread of their own so the window stays live; the
// connection is used by that thread only while it runs, and the dialog is modal, so nothing else
// uses it meanwhile.

#include <atomic>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "restore/Restore.h"
#include "verify/Verify.h"

class QBOnline;

class RestoreDialog : public wxDialog {
public:
    /// `companyFolder`: where the connected company's backups are; `companyName`: as QuickBooks
    /// names it (for the confirmation). The connection must stay connected while the dialog lives.
    RestoreDialog(wxWindow* parent, QBOnline& connection, const wxString& companyFolder,
                  const wxString& companyName);
    /// Stops a comparison or restore still running (between two requests) and waits for it.
    ~RestoreDialog() override;

    /// Compares the chosen backup with the company; returns at once, the plan comes with the
    /// thread's end.
    void Compare();
    /// Restores the checked lines of the plan; asks first unless `confirmed`.
    void Restore(bool confirmed = false);
    /// True while a comparison or a restore runs.
    bool IsWorking() const { return m_worker.joinable() && !m_finished; }
    /// Chooses the backup of that stamp; false when the list has none.
    bool ChooseBackup(const wxString& stamp);
    /// Restricts the comparison to one type (empty: every type the restore covers).
    bool ChooseType(const wxString& entity);
    const tk::restore::Plan& GetPlan() const { return m_plan; }
    const tk::restore::RestoreResult& GetResult() const { return m_result; }
    /// The line under the list: what the last comparison or restore came to.
    wxString GetSummary() const { return m_status->GetLabel(); }

private:
    void ShowPlan();
    void ShowResult();
    void StartWorker(bool restoring);
    void SetWorking(bool working);
    void OnProgress(wxThreadEvent& event);
    void OnFinished(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);
    void StopWorker();
    tk::restore::RestoreRequest Request();

    QBOnline& m_connection;
    std::string m_companyFolder;
    wxString m_companyName;
    std::vector<tk::verify::BackupInfo> m_backups; ///< JSON backups that can be restored from

    wxChoice* m_backup = nullptr;
    wxChoice* m_type = nullptr;
    wxListCtrl* m_list = nullptr;
    wxStaticText* m_status = nullptr;
    wxGauge* m_gauge = nullptr;
    wxButton* m_compare = nullptr;
    wxButton* m_restore = nullptr;

    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_finished = true;
    bool m_restoring = false;
    tk::restore::Plan m_plan;
    tk::restore::RestoreResult m_result;
};
