/*
 * Lists the backups of each company folder in the output folder and verifies the selected one on a
 * worker thread. The constructor gathers the folders, moves the preferred one to the front and
 * fills the choice and the list. VerifySelected disables the controls and starts a std::thread
 * that runs VerifyBackup and then VerifyBases. The thread posts progress events (id 1) and one end
 * event (id 2) through wxQueueEvent. OnFinished joins the thread, reads m_result and m_bases,
 * which the worker wrote before its end event, combines the verdicts and re-enables the controls.
 * StopWorker, called on close and on destruction, sets the shared atomic m_cancel and waits for
 * the thread.
 */
#include "app/BackupsDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>

#include "app/DialogHelp.h"

namespace {

// The gauge counts in thousandths; the worker posts an event only when this value changes, so a
// verification sends at most one event per step.
const int kGaugeRange = 1000;

wxString Text(const std::string& utf8)
{
    return wxString::FromUTF8(utf8);
}

// A negative count shows as "-", and 42 shows as "42".
wxString Count(std::int64_t n)
{
    return n < 0 ? wxString("-") : wxString::Format("%lld", static_cast<long long>(n));
}

} // namespace

BackupsDialog::BackupsDialog(wxWindow* parent, const wxString& outputFolder,
                             const wxString& preferredCompanyFolder)
    : wxDialog(parent, wxID_ANY, _("Backups and Verification"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "backupsDialog")
{
    m_companies = tk::verify::FindCompanyBackups(outputFolder.utf8_string());
    const std::string preferred = preferredCompanyFolder.utf8_string();
    // Rotating the range [0, i+1] moves item i to the front and keeps the others in order:
    // [A,B,C,D] with C preferred becomes [C,A,B,D]. A folder already first, or not found, leaves
    // the order unchanged.
    for (std::size_t i = 0; i < m_companies.size(); ++i) {
        if (m_companies[i].path == preferred && i > 0) {
            std::rotate(m_companies.begin(), m_companies.begin() + static_cast<long>(i),
                        m_companies.begin() + static_cast<long>(i) + 1);
            break;
        }
    }

    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* companyRow = new wxBoxSizer(wxHORIZONTAL);
    companyRow->Add(new wxStaticText(this, wxID_ANY, _("Company folder:")), 0,
                    wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    m_company = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                             wxDefaultValidator, "company");
    for (const auto& c : m_companies)
        m_company->Append(Text(c.label));
    companyRow->Add(m_company, 1, wxEXPAND);
    top->Add(companyRow, 0, wxEXPAND | wxALL, 10);

    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(760, 220),
                            wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "backups");
    // Column 6, Verdict, is the one that OnFinished overwrites after a verification.
    const struct {
        const char* title;
        int width;
        wxListColumnFormat align;
    } columns[] = {{"Time stamp", 150, wxLIST_FORMAT_LEFT},   {"Form", 80, wxLIST_FORMAT_LEFT},
                   {"Types", 60, wxLIST_FORMAT_RIGHT},        {"Records", 90, wxLIST_FORMAT_RIGHT},
                   {"Attachments", 100, wxLIST_FORMAT_RIGHT}, {"Size", 90, wxLIST_FORMAT_RIGHT},
                   {"Verdict", 150, wxLIST_FORMAT_LEFT},      {"Kind", 220, wxLIST_FORMAT_LEFT}};
    for (const auto& col : columns)
        m_list->AppendColumn(col.title, col.align, col.width);
    top->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    m_status = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_MIDDLE, "status");
    top->Add(m_status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "progress");
    top->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    m_findings =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 140),
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP, wxDefaultValidator, "findings");
    top->Add(m_findings, 0, wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_verify = new wxButton(this, wxID_ANY, _("&Verify"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "verify");
    buttons->Add(AddHelpSection(this, kVerifyHelp), 0, wxRIGHT, 8);
    buttons->Add(m_verify, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CLOSE, _("&Close")));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(top);
    SetEscapeId(wxID_CLOSE);

    m_company->Bind(wxEVT_CHOICE, &BackupsDialog::OnCompany, this);
    m_verify->Bind(wxEVT_BUTTON, &BackupsDialog::OnVerify, this);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &BackupsDialog::OnClose, this);
    // Ids 1 and 2 must match the ids the worker gives its wxThreadEvents.
    Bind(wxEVT_THREAD, &BackupsDialog::OnProgress, this, 1);
    Bind(wxEVT_THREAD, &BackupsDialog::OnFinished, this, 2);

    // With no folders, a disabled placeholder entry and a disabled Verify button keep
    // VerifySelected from finding a target.
    if (m_companies.empty()) {
        m_company->Append(_("(no backups in the output folder)"));
        m_company->SetSelection(0);
        m_company->Disable();
        m_verify->Disable();
        m_status->SetLabel(_("No backups found in ") + outputFolder);
    } else {
        m_company->SetSelection(0);
        ShowCompany(0);
    }
    CentreOnParent();
}

BackupsDialog::~BackupsDialog()
{
    StopWorker();
}

// The core polls m_cancel through the pointer it was given, so setting it lets the join return
// early instead of waiting for the whole check.
void BackupsDialog::StopWorker()
{
    if (m_worker.joinable()) {
        m_cancel = true;
        m_worker.join();
    }
}

void BackupsDialog::ShowCompany(int index)
{
    m_list->DeleteAllItems();
    // An out-of-range index, such as wxNOT_FOUND (-1), leaves the list empty.
    if (index < 0 || static_cast<std::size_t>(index) >= m_companies.size())
        return;
    const auto& company = m_companies[static_cast<std::size_t>(index)];
    long row = 0;
    for (const auto& b : company.backups) {
        m_list->InsertItem(row, Text(b.stamp));
        m_list->SetItem(row, 1, Text(tk::verify::FormsOf(b)));
        m_list->SetItem(row, 2, Count(b.Types()));
        m_list->SetItem(row, 3, Count(b.Records()));
        m_list->SetItem(row, 4, Count(b.Attachments()));
        m_list->SetItem(row, 5, Text(tk::verify::HumanSize(b.bytes)));
        m_list->SetItem(row, 6, Text(b.Verdict()));
        m_list->SetItem(row, 7, Text(b.Kind()));
        ++row;
    }
    // Row 0, the newest backup, is preselected so that Verify has a target right away.
    SelectBackup(0);
    m_status->SetLabel(wxString::Format(_("%zu backups in %s"), company.backups.size(), Text(company.path)));
    m_gauge->SetValue(0);
    m_findings->Clear();
}

void BackupsDialog::SelectBackup(long row)
{
    if (row >= 0 && row < m_list->GetItemCount())
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void BackupsDialog::OnCompany(wxCommandEvent&)
{
    // OnFinished finds its backup through the current choice and list selection, so the list is
    // not refilled while a check runs.
    if (!IsVerifying())
        ShowCompany(m_company->GetSelection());
}

void BackupsDialog::OnVerify(wxCommandEvent&)
{
    VerifySelected();
}

void BackupsDialog::VerifySelected()
{
    const int company = m_company->GetSelection();
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (IsVerifying() || company < 0 || static_cast<std::size_t>(company) >= m_companies.size() || row < 0)
        return;
    StopWorker(); // the previous, finished thread
    const auto& folder = m_companies[static_cast<std::size_t>(company)];
    // at() throws if the selected row lies beyond that folder's backups.
    const auto& backup = folder.backups.at(static_cast<std::size_t>(row));
    m_cancel = false;
    m_finished = false;
    m_verify->Disable();
    m_company->Disable();
    m_findings->Clear();
    m_gauge->SetValue(0);
    m_status->SetLabel(_("Verifying ") + Text(backup.stamp) + "...");

    const std::string path = folder.path;
    const std::vector<tk::verify::BackupInfo>* backups = &folder.backups;
    // The path and the backup are copied into the thread; the vector pointer stays valid because
    // m_companies is filled only in the constructor.
    m_worker = std::thread([this, path, backups, backup] {
        int lastShown = -1;
        auto progress = [&](std::uint64_t done, std::uint64_t total, const std::string& file) {
            // 3 of 7 bytes gives 3*1000/7 = 428; a total of 0 counts as complete (1000). lastShown
            // is shared by both verification phases.
            const int value = total == 0 ? kGaugeRange : static_cast<int>(done * kGaugeRange / total);
            if (value == lastShown)
                return;
            lastShown = value;
            auto* event = new wxThreadEvent(wxEVT_THREAD, 1);
            event->SetInt(value);
            // Clone gives the string its own buffer, so the GUI thread receives no storage shared
            // with the worker.
            event->SetString(Text(file).Clone());
            wxQueueEvent(this, event);
        };
        m_result = tk::verify::VerifyBackup(path, backup, progress, &m_cancel);
        // A change backup is of use only with what it builds on: those are checked as well.
        m_bases = tk::verify::VerifyBases(path, *backups, backup, progress, &m_cancel);
        wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, 2));
    });
}

void BackupsDialog::OnProgress(wxThreadEvent& event)
{
    // The value is clamped so that a done count above the total cannot overfill the gauge.
    m_gauge->SetValue(std::min(event.GetInt(), kGaugeRange));
    m_status->SetLabel(_("Verifying: ") + event.GetString());
}

void BackupsDialog::OnFinished(wxThreadEvent&)
{
    m_finished = true;
    // The worker posts the end event as its last step, so this join waits only for the thread to
    // return.
    if (m_worker.joinable())
        m_worker.join();
    const int company = m_company->GetSelection();
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (company < 0 || row < 0)
        return;
    const auto& backup =
        m_companies[static_cast<std::size_t>(company)].backups.at(static_cast<std::size_t>(row));
    tk::verify::Judgement judgement = tk::verify::Judge(backup, m_result);

    wxString text;
    // A manifest that is named but failed to load is reported before the per-file findings.
    if (!backup.manifestName.empty() && !backup.manifest)
        text << Text(backup.manifestName) << ": " << Text(backup.manifestError) << "\n";
    // Checked files appear only when their status is not "ok"; every extra file is listed.
    for (const auto& f : m_result.files) {
        if (f.status != "ok")
            text << Text(f.status) << ": " << Text(f.path) << " (" << Text(f.detail) << ")\n";
    }
    for (const auto& f : m_result.extra)
        text << Text(f.status) << ": " << Text(f.path) << " (" << Text(f.detail) << ")\n";
    text << Text(judgement.text);
    // Damaged in any base makes the whole chain Damaged, and NotProven lowers only a Verified
    // result: own Verified with a NotProven base gives NotProven, while own Damaged stays Damaged.
    for (const auto& base : m_bases) {
        text << "\n" << _("Base ") << Text(base.stamp) << ": " << Text(base.judgement.text);
        // The chain is as good as its worst link.
        if (base.judgement.kind == tk::verify::Judgement::Kind::Damaged ||
            (base.judgement.kind == tk::verify::Judgement::Kind::NotProven &&
             judgement.kind == tk::verify::Judgement::Kind::Verified))
            judgement.kind = base.judgement.kind;
    }
    m_findings->SetValue(text);
    m_gauge->SetValue(kGaugeRange);
    const char* verdict = judgement.kind == tk::verify::Judgement::Kind::Verified    ? "verified"
                          : judgement.kind == tk::verify::Judgement::Kind::NotProven ? "not proven"
                                                                                     : "DAMAGED";
    // Only the list cell changes; ShowCompany reads the stored verdict again when the folder is
    // reselected.
    m_list->SetItem(row, 6, verdict);
    m_status->SetLabel(_("Verified ") + Text(backup.stamp) + ": " + verdict);
    m_verify->Enable();
    m_company->Enable();
}

// Skip lets the default close handling run once the worker has stopped.
void BackupsDialog::OnClose(wxCloseEvent& event)
{
    StopWorker();
    event.Skip();
}
