/*
 * Sets up, shows and removes a nightly backup schedule for one stored company. Choosing a company
 * reads its installed schedule, if any, into the controls through ShowSettings. Settings reads the
 * controls back into a `tk::schedule::Nightly`. Schedule checks those settings, then stores the
 * access-file password in the desktop keyring and installs the schedule. When installing needs a
 * manual crontab line, Schedule shows that line with a copy button. OnForm keeps the "changes
 * only" choice off for CSV, and ShowSettings calls it after every load so the rule holds for
 * stored settings as well.
 */
#include "app/ScheduleDialog.h"

#include <wx/clipbrd.h>
#include <wx/datetime.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "Common/Secret.h"
#include "QBCommon/AccessFile.h"
#include "app/DialogHelp.h"
#include "keyring/Keyring.h"

namespace {

// The form choice, in its order.
struct Form {
    // The label shown in the choice, translated when appended.
    const char* label;
    // Combined with `raw`, this is what the schedule stores. Two rows can share a format.
    const char* format;
    bool raw;
};
// The order must match the form choice: a selection index is an index into this array, both ways.
constexpr Form kForms[] = {{"Structured JSON (can be restored from)", "json", false},
                           {"Raw JSON", "json", true},
                           {"Structured XML", "xml", false},
                           {"Raw XML", "xml", true},
                           {"CSV (always a full backup)", "csv", false}};

wxString Text(const std::string& text)
{
    return wxString::FromUTF8(text);
}

} // namespace

ScheduleDialog::ScheduleDialog(wxWindow* parent, const wxArrayString& companies, const wxString& preferred,
                               const wxString& outputFolder, const wxString& clientId, const wxString& cli)
    : wxDialog(parent, wxID_ANY, _("Schedule Nightly Backup"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "schedule"),
      m_companies(companies), m_outputFolder(outputFolder), m_clientId(clientId), m_cli(cli)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(
        this, wxID_ANY,
        _("Tallykeep backs up the company every night, also while this window is closed, as long as "
          "you are logged in or the computer wakes for it. A night missed while the computer was off "
          "is made up at its next start."));
    intro->Wrap(FromDIP(560));
    top->Add(intro, 0, wxEXPAND | wxALL, 10);

    // Labels go in the first column and controls in the second, which takes the extra width.
    auto* grid = new wxFlexGridSizer(2, 8, 10);
    grid->AddGrowableCol(1);
    auto label = [&](const wxString& text) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
    };

    label(_("&Company:"));
    auto* companyRow = new wxBoxSizer(wxVERTICAL);
    m_company = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, companies, 0,
                             wxDefaultValidator, "company");
    m_company->Bind(wxEVT_CHOICE, &ScheduleDialog::OnCompany, this);
    companyRow->Add(m_company, 0, wxEXPAND);
    m_state = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "state");
    companyRow->Add(m_state, 0, wxTOP, 4);
    grid->Add(companyRow, 1, wxEXPAND);

    label(_("&Form:"));
    m_form = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                          "form");
    for (const Form& f : kForms)
        m_form->Append(wxGetTranslation(f.label));
    m_form->Bind(wxEVT_CHOICE, &ScheduleDialog::OnForm, this);
    grid->Add(m_form, 1, wxEXPAND);

    label(_("&Time of day:"));
    m_time = new wxTimePickerCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                  wxTP_DEFAULT, wxDefaultValidator, "time");
    grid->Add(m_time, 0);

    label(_("Each night:"));
    auto* kind = new wxBoxSizer(wxVERTICAL);
    m_changes =
        new wxRadioButton(this, wxID_ANY,
                          _("Save only what changed (a full backup when QuickBooks no longer keeps "
                            "the changes)"),
                          wxDefaultPosition, wxDefaultSize, wxRB_GROUP, wxDefaultValidator, "changes");
    m_full = new wxRadioButton(this, wxID_ANY, _("A full backup"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "full");
    kind->Add(m_changes);
    kind->Add(m_full, 0, wxTOP, 4);
    m_attachments = new wxCheckBox(this, wxID_ANY, _("Save attachment files"), wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "attachments");
    kind->Add(m_attachments, 0, wxTOP, 8);
    grid->Add(kind, 1, wxEXPAND);

    label(_("Keep:"));
    auto* keep = new wxBoxSizer(wxHORIZONTAL);
    auto spin = [&](const wxString& after, const char* name) {
        // Each count runs from 0 to 9999 and starts at 0.
        auto* s = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxSP_ARROW_KEYS, 0, 9999, 0, name);
        keep->Add(s, 0, wxALIGN_CENTER_VERTICAL);
        keep->Add(new wxStaticText(this, wxID_ANY, after), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
        return s;
    };
    m_keepDaily = spin(_("daily,"), "keepDaily");
    m_keepWeekly = spin(_("weekly,"), "keepWeekly");
    m_keepMonthly = spin(_("monthly"), "keepMonthly");
    auto* keepColumn = new wxBoxSizer(wxVERTICAL);
    keepColumn->Add(keep);
    keepColumn->Add(new wxStaticText(this, wxID_ANY,
                                     _("Older backups are deleted after each successful one; 0 everywhere "
                                       "keeps them all.")),
                    0, wxTOP, 4);
    grid->Add(keepColumn, 1, wxEXPAND);

    label(_("Output folder:"));
    grid->Add(new wxStaticText(this, wxID_ANY, outputFolder, wxDefaultPosition, wxDefaultSize,
                               wxST_ELLIPSIZE_MIDDLE, "output"),
              1, wxEXPAND | wxALIGN_CENTER_VERTICAL);

    label(_("Access-file &password:"));
    auto* passwordColumn = new wxBoxSizer(wxVERTICAL);
    m_password = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD,
                                wxDefaultValidator, "password");
    passwordColumn->Add(m_password, 0, wxEXPAND);
    passwordColumn->Add(new wxStaticText(this, wxID_ANY,
                                         _("Kept in the desktop keyring for the nightly runs; may stay empty "
                                           "when the keyring holds it already.")),
                        0, wxTOP, 4);
    grid->Add(passwordColumn, 1, wxEXPAND);
    top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    m_message = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "message");
    top->Add(m_message, 0, wxEXPAND | wxALL, 10);
    auto* cronRow = new wxBoxSizer(wxHORIZONTAL);
    m_crontab = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, FromDIP(wxSize(460, 70)),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_BESTWRAP, wxDefaultValidator, "crontab");
    m_copy = new wxButton(this, wxID_ANY, _("Co&py Line"), wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "copy");
    m_copy->Bind(wxEVT_BUTTON, &ScheduleDialog::OnCopy, this);
    cronRow->Add(m_crontab, 1, wxEXPAND);
    cronRow->Add(m_copy, 0, wxLEFT, 8);
    top->Add(cronRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    m_crontab->Hide();
    m_copy->Hide();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* schedule = new wxButton(this, wxID_OK, _("&Schedule"));
    m_remove = new wxButton(this, wxID_ANY, _("&Remove Schedule"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "remove");
    auto* close = new wxButton(this, wxID_CANCEL, _("Close"));
    buttons->Add(schedule);
    buttons->Add(m_remove, 0, wxLEFT, 8);
    buttons->AddStretchSpacer();
    buttons->Add(AddHelpSection(this, kNightlyHelp), 0, wxRIGHT, 8);
    buttons->Add(close);
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    schedule->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Schedule(); });
    m_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSchedule(); });
    SetAffirmativeId(wxID_NONE); // Schedule keeps the dialog open to show what came of it
    SetEscapeId(wxID_CANCEL);

    SetSizerAndFit(top);
    // An unknown `preferred` makes FindString return -1, which is clamped to the first company.
    const int start = preferred.empty() ? 0 : std::max(0, m_company->FindString(preferred, true));
    if (!companies.empty()) {
        m_company->SetSelection(start);
        ChooseCompany(companies[start]);
    } else {
        // A default `Nightly` puts the controls into a known state before they are disabled.
        ShowSettings({});
        ShowMessage(_("No company is stored yet: connect to QuickBooks first."), true);
        schedule->Disable();
        m_remove->Disable();
    }
    CentreOnParent();
}

bool ScheduleDialog::ChooseCompany(const wxString& company)
{
    const int at = m_company->FindString(company, true);
    if (at == wxNOT_FOUND)
        return false;
    m_company->SetSelection(at);
    tk::schedule::Nightly n;
    n.company = company.utf8_string();
    // Starts from defaults with only the company set. An installed entry for the same company
    // replaces them, the last match winning.
    for (const auto& installed : tk::schedule::Installed())
        if (installed.company == n.company)
            n = installed;
    ShowSettings(n);
    SayScheduled();
    // The message and any crontab line belonged to the previous company.
    ShowMessage(wxString(), false);
    m_crontab->Hide();
    m_copy->Hide();
    Layout();
    return true;
}

void ScheduleDialog::SayScheduled()
{
    const std::string company = m_company->GetStringSelection().utf8_string();
    // Reads the installed schedules each time, so the label and Remove reflect the state after
    // Install or Remove.
    for (const auto& n : tk::schedule::Installed()) {
        if (n.company == company) {
            // For example, hour 2 and minute 5 show as "02:05".
            m_state->SetLabel(wxString::Format(_("Scheduled every night at %02d:%02d."), n.hour, n.minute));
            m_remove->Enable();
            return;
        }
    }
    m_state->SetLabel(_("Not scheduled here."));
    m_remove->Disable();
}

tk::schedule::Nightly ScheduleDialog::Settings() const
{
    tk::schedule::Nightly n;
    n.company = m_company->GetStringSelection().utf8_string();
    // No selection (-1) is read as the first form.
    const int form = std::max(0, m_form->GetSelection());
    n.format = kForms[form].format;
    n.raw = kForms[form].raw;
    int hour = 0, minute = 0, second = 0;
    m_time->GetTime(&hour, &minute, &second);
    n.hour = hour;
    n.minute = minute;
    // CSV is always a full backup, whatever the radio buttons say.
    n.changesOnly = m_changes->GetValue() && n.format != "csv";
    n.attachments = m_attachments->GetValue();
    n.keepDaily = m_keepDaily->GetValue();
    n.keepWeekly = m_keepWeekly->GetValue();
    n.keepMonthly = m_keepMonthly->GetValue();
    n.outputDir = m_outputFolder.utf8_string();
    return n;
}

void ScheduleDialog::ShowSettings(const tk::schedule::Nightly& n)
{
    int form = 0;
    // Settings matching no row show form 0.
    for (int i = 0; i < static_cast<int>(std::size(kForms)); ++i)
        if (n.format == kForms[i].format && n.raw == kForms[i].raw)
            form = i;
    m_form->SetSelection(form);
    m_time->SetTime(n.hour, n.minute, 0);
    m_changes->SetValue(n.changesOnly);
    m_full->SetValue(!n.changesOnly);
    m_attachments->SetValue(n.attachments);
    m_keepDaily->SetValue(n.keepDaily);
    m_keepWeekly->SetValue(n.keepWeekly);
    m_keepMonthly->SetValue(n.keepMonthly);
    // A dummy event applies the CSV rule to the settings just loaded.
    wxCommandEvent none;
    OnForm(none);
}

void ScheduleDialog::OnCompany(wxCommandEvent&)
{
    ChooseCompany(m_company->GetStringSelection());
}

void ScheduleDialog::OnForm(wxCommandEvent&)
{
    // Change backups are made of XML and JSON only.
    const bool csv = std::string(kForms[std::max(0, m_form->GetSelection())].format) == "csv";
    m_changes->Enable(!csv);
    if (csv)
        m_full->SetValue(true);
}

void ScheduleDialog::OnCopy(wxCommandEvent&)
{
    wxClipboardLocker locker;
    // Writes to the clipboard only when it could be opened.
    if (!!locker)
        wxTheClipboard->SetData(new wxTextDataObject(m_crontab->GetValue()));
}

void ScheduleDialog::ShowMessage(const wxString& text, bool problem)
{
    m_message->SetLabel(text);
    // Problems show in red; other messages use the dialog's own colour.
    m_message->SetForegroundColour(problem ? *wxRED : GetForegroundColour());
    m_message->Wrap(FromDIP(560));
    Layout();
    // Fit lets the dialog grow to the new message text.
    Fit();
}

// The keyring entry is keyed by the access file's path. An empty field is accepted only when the
// keyring already holds a password that still opens the file. A typed password must open the file
// before it is stored, and the field is cleared once it is stored.
bool ScheduleDialog::KeepPassword()
{
    AccessFile file;
    const std::string path = file.GetFilePath().utf8_string();
    if (!file.Load(m_clientId)) {
        ShowMessage(_("The access file cannot be read: ") + file.GetFilePath(), true);
        return false;
    }
    wxString password = m_password->GetValue();
    // The local copy is wiped on every return.
    tk::WipeOnExit<wxString> wipe(password);
    if (password.empty()) {
        // A password already in the keyring will do, if it still opens the access file.
        tk::SecretString kept;
        if (tk::keyring::LookupPassword(path, kept).status == tk::keyring::Status::Ok &&
            file.CheckPassword(wxString::FromUTF8(kept.Reveal())))
            return true;
        ShowMessage(_("Enter the access-file password: the nightly backups take it from the desktop keyring, "
                      "which does not hold it yet."),
                    true);
        m_password->SetFocus();
        return false;
    }
    if (!file.CheckPassword(password)) {
        ShowMessage(_("Invalid Password - Please try again"), true);
        m_password->SelectAll();
        m_password->SetFocus();
        return false;
    }
    const tk::keyring::Result kept =
        tk::keyring::StorePassword(path, tk::SecretString(password.utf8_string()));
    if (kept.status != tk::keyring::Status::Ok) {
        ShowMessage(_("The password cannot be kept in the desktop keyring: ") + Text(kept.message), true);
        return false;
    }
    m_password->Clear();
    return true;
}

bool ScheduleDialog::Schedule()
{
    const tk::schedule::Nightly n = Settings();
    m_crontab->Hide();
    m_copy->Hide();
    // The settings are checked before the program path or password are looked at, so their problem
    // is reported first.
    if (const std::string why = tk::schedule::Problem(n); !why.empty()) {
        ShowMessage(Text(why), true);
        return false;
    }
    if (m_cli.empty()) {
        ShowMessage(_("tallykeep-cli, which runs the nightly backups, is not installed beside Tallykeep."),
                    true);
        return false;
    }
    // The password must be in the keyring before the schedule is installed, because the nightly
    // runs read it from there.
    if (!KeepPassword())
        return false;
    const tk::schedule::Outcome o = tk::schedule::Install(n, m_cli.utf8_string());
    SayScheduled();
    // This outcome counts as success, but the schedule only takes effect once the user adds the
    // shown line.
    if (o.kind == tk::schedule::Outcome::CrontabNeeded) {
        m_crontab->SetValue(Text(o.crontabLine));
        m_crontab->Show();
        m_copy->Show();
    }
    ShowMessage(Text(o.message), o.kind == tk::schedule::Outcome::Failed);
    return o.kind != tk::schedule::Outcome::Failed;
}

bool ScheduleDialog::RemoveSchedule()
{
    const tk::schedule::Outcome o = tk::schedule::Remove(m_company->GetStringSelection().utf8_string());
    SayScheduled();
    // Any outcome other than Removed is shown as a problem.
    ShowMessage(Text(o.message), o.kind != tk::schedule::Outcome::Removed);
    return o.kind == tk::schedule::Outcome::Removed;
}
