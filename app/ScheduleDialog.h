#pragma once
// "Schedule Nightly Backup": sets up, changes or removes the nightly backup of a stored company.
// The user picks the company, the form, the time of day, changes-only or full backups and how many
// old backups to keep; Schedule keeps the access-file password in the desktop keyring and writes
// and enables the company's systemd user timer, or, where no user systemd runs, shows the crontab
// line to add with a Copy button. The schedule itself is tk::schedule's (schedule/Schedule.h); the
// dialog only gathers the settings and shows what came of them.

#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include "schedule/Schedule.h"

class ScheduleDialog : public wxDialog {
public:
    /// `companies`: the access file's company names; `preferred`: the one to show first (the
    /// connected company), if any; `outputFolder`: where the nightly backups go; `clientId`: the
    /// app's, to open the access file for checking the password; `cli`: tallykeep-cli's path.
    ScheduleDialog(wxWindow* parent, const wxArrayString& companies, const wxString& preferred,
                   const wxString& outputFolder, const wxString& clientId, const wxString& cli);

    /// Schedules the chosen company as the controls say (what the Schedule button does). True when
    /// the timer is enabled or the crontab line is shown; the outcome is in GetMessage().
    bool Schedule();
    /// Removes the chosen company's schedule (the Remove Schedule button).
    bool RemoveSchedule();
    /// Shows the company's schedule, or the defaults when it has none; false if it is not listed.
    bool ChooseCompany(const wxString& company);

    /// The settings as the controls say.
    tk::schedule::Nightly Settings() const;
    /// Sets the controls (the company is not changed).
    void ShowSettings(const tk::schedule::Nightly& n);
    void SetPassword(const wxString& password) { m_password->SetValue(password); }
    /// What the last action came to, as shown under the settings.
    wxString GetMessage() const { return m_message->GetLabel(); }
    /// The crontab line shown, if any.
    wxString GetCrontabLine() const { return m_crontab->IsShown() ? m_crontab->GetValue() : wxString(); }

private:
    void OnCompany(wxCommandEvent& event);
    void OnForm(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void SayScheduled();
    void ShowMessage(const wxString& text, bool problem);
    /// Makes sure the keyring holds a password that opens the access file; false with a message.
    bool KeepPassword();

    wxArrayString m_companies;
    wxString m_outputFolder;
    wxString m_clientId;
    wxString m_cli;

    wxChoice* m_company = nullptr;
    wxStaticText* m_state = nullptr;
    wxChoice* m_form = nullptr;
    wxTimePickerCtrl* m_time = nullptr;
    wxRadioButton* m_changes = nullptr;
    wxRadioButton* m_full = nullptr;
    wxCheckBox* m_attachments = nullptr;
    wxSpinCtrl* m_keepDaily = nullptr;
    wxSpinCtrl* m_keepWeekly = nullptr;
    wxSpinCtrl* m_keepMonthly = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxStaticText* m_message = nullptr;
    wxTextCtrl* m_crontab = nullptr;
    wxButton* m_copy = nullptr;
    wxButton* m_remove = nullptr;
};
