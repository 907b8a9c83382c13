#pragma once
// "Backups and Verification": the backups kept in the output folder, company by company, with
// their kind and verdicts; the user verifies one with a progress bar and reads what is wrong (a
// change backup together with the backups it builds on). The checking
// itself is the core's (verify/Verify.h), run on a thread of its own so the window stays live;
// nothing in the backup folder is ever changed from here.

#include <atomic>
#include <thread>
#include <vector>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "verify/Verify.h"

class BackupsDialog : public wxDialog {
public:
    /// Lists the company folders of `outputFolder`; `preferredCompanyFolder` (the connected
    /// company's) is shown first when it holds backups.
    BackupsDialog(wxWindow* parent, const wxString& outputFolder, const wxString& preferredCompanyFolder);
    /// Stops a verification still running and waits for its thread.
    ~BackupsDialog() override;

    /// Verifies the selected backup; returns at once, the result comes with the thread's end.
    void VerifySelected();
    /// True while a verification runs.
    bool IsVerifying() const { return m_worker.joinable() && !m_finished; }
    /// The text shown under the list (findings and verdict of the last verification).
    wxString GetFindings() const { return m_findings->GetValue(); }
    /// Selects row `row` of the list (newest backup is row 0).
    void SelectBackup(long row);

private:
    void ShowCompany(int index);
    void OnCompany(wxCommandEvent& event);
    void OnVerify(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnProgress(wxThreadEvent& event);
    void OnFinished(wxThreadEvent& event);
    void StopWorker();

    std::vector<tk::verify::CompanyBackups> m_companies;
    wxChoice* m_company = nullptr;
    wxListCtrl* m_list = nullptr;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_status = nullptr;
    wxTextCtrl* m_findings = nullptr;
    wxButton* m_verify = nullptr;

    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_finished = true;
    tk::verify::VerifyResult m_result; ///< written by the worker, read after its end event
    /// The bases of a change backup, verified after it by the same worker.
    std::vector<tk::verify::BaseCheck> m_bases;
};
