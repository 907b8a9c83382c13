/*
 * Lists the folder's backups that hold JSON, compares the chosen one with the connected company,
 * and restores the checked lines of the resulting plan. Compare and Restore both go through
 * StartWorker. Its thread runs the engine's MakePlan or Execute, posts progress as wxThreadEvent
 * id 1 and posts id 2 when done. OnFinished then joins the thread and shows the plan or the result
 * according to `m_restoring`. The shared `m_cancel` flag lets the close handler and destructor
 * stop the engine, and IsWorking combines thread joinability with `m_finished`. Picking another
 * backup or type clears the plan and its list.
 */
#include "app/RestoreDialog.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "QBCommon/QBOnline.h"
#include "app/DialogHelp.h"

namespace {

// Progress is scaled to 0..1000 on the gauge.
constexpr int kGaugeRange = 1000;
// The indices follow the order of the `columns` array built in the constructor.
enum Column { ColType, ColId, ColLabel, ColAction, ColWhy, ColResult };

wxString Text(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// With a manifest, only the forms "json" or "json-raw" count. Otherwise any form text containing
// "json" does.
bool HoldsJson(const tk::verify::BackupInfo& b)
{
    if (b.manifest)
        return std::any_of(b.manifest->forms.begin(), b.manifest->forms.end(),
                           [](const std::string& f) { return f == "json" || f == "json-raw"; });
    return tk::verify::FormsOf(b).find("json") != std::string::npos;
}

} // namespace

RestoreDialog::RestoreDialog(wxWindow* parent, QBOnline& connection, const wxString& companyFolder,
                             const wxString& companyName)
    : wxDialog(parent, wxID_ANY, _("Restore from Backup"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "restore"),
      m_connection(connection), m_companyFolder(companyFolder.utf8_string()), m_companyName(companyName)
{
    // Index i of `m_backups` is entry i of the backup choice; Request and ChooseBackup depend on
    // this.
    for (tk::verify::BackupInfo& b : tk::verify::FindBackups(m_companyFolder))
        if (HoldsJson(b))
            m_backups.push_back(std::move(b));

    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(this, wxID_ANY,
                                   _("Records of the backup that are gone from ") + companyName +
                                       _(", changed since, or made inactive are put back as they were in the "
                                         "backup. Records added since are left alone."));
    intro->Wrap(FromDIP(840));
    top->Add(intro, 0, wxEXPAND | wxALL, 10);

    auto* choices = new wxFlexGridSizer(2, 8, 8);
    choices->AddGrowableCol(1);
    choices->Add(new wxStaticText(this, wxID_ANY, _("&Backup:")), 0, wxALIGN_CENTER_VERTICAL);
    m_backup = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                            wxDefaultValidator, "backup");
    for (const auto& b : m_backups)
        m_backup->Append(Text(b.stamp) + "  (" + Text(tk::verify::FormsOf(b)) + ", " + Text(b.Kind()) + ", " +
                         Text(b.Verdict()) + ")");
    choices->Add(m_backup, 1, wxEXPAND);
    choices->Add(new wxStaticText(this, wxID_ANY, _("&Records of:")), 0, wxALIGN_CENTER_VERTICAL);
    m_type = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                          "type");
    // Entry 0 means no type filter, so the covered types start at index 1.
    m_type->Append(_("every type"));
    for (const std::string& t : tk::restore::CoveredTypes())
        m_type->Append(Text(t));
    m_type->SetSelection(0);
    choices->Add(m_type, 1, wxEXPAND);
    top->Add(choices, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(860, 280), wxLC_REPORT,
                            wxDefaultValidator, "plan");
    // One check box per row decides which plan items Restore sends.
    m_list->EnableCheckBoxes();
    const struct {
        const char* title;
        int width;
    } columns[] = {{"Type", 120},   {"Id", 70},   {"Name or number", 180},
                   {"Action", 100}, {"Why", 260}, {"Result", 130}};
    for (const auto& col : columns)
        m_list->AppendColumn(col.title, wxLIST_FORMAT_LEFT, col.width);
    top->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    m_status = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_END, "status");
    top->Add(m_status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "progress");
    top->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_compare = new wxButton(this, wxID_ANY, _("&Compare"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "compare");
    m_restore = new wxButton(this, wxID_ANY, _("&Restore Checked Records"), wxDefaultPosition, wxDefaultSize,
                             0, wxDefaultValidator, "restoreChecked");
    buttons->Add(AddHelpSection(this, kRestoreHelp), 0, wxRIGHT, 8);
    buttons->Add(m_compare, 0, wxRIGHT, 8);
    buttons->Add(m_restore, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CLOSE, _("C&lose")));
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);
    // Escape goes through Close, so OnClose can refuse while the thread runs.
    SetEscapeId(wxID_CLOSE);

    m_compare->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Compare(); });
    m_restore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Restore(); });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &RestoreDialog::OnClose, this);
    // The event id separates progress (1) from the thread's end (2).
    Bind(wxEVT_THREAD, &RestoreDialog::OnProgress, this, 1);
    Bind(wxEVT_THREAD, &RestoreDialog::OnFinished, this, 2);
    // Another backup or type makes the plan shown a plan of something else.
    const auto forgetPlan = [this](wxCommandEvent&) {
        m_plan = {};
        m_list->DeleteAllItems();
        m_restore->Disable();
    };
    m_backup->Bind(wxEVT_CHOICE, forgetPlan);
    m_type->Bind(wxEVT_CHOICE, forgetPlan);

    m_restore->Disable();
    if (m_backups.empty()) {
        // This placeholder has no entry in `m_backups`, and Compare returns early on an empty
        // list.
        m_backup->Append(_("(no JSON backups)"));
        m_backup->SetSelection(0);
        m_backup->Disable();
        m_compare->Disable();
        m_status->SetLabel(_("There are no JSON backups of ") + companyName + _(" in ") + companyFolder +
                           _(": a restore reads JSON backups (choose JSON in the main window and back up)."));
    } else {
        // The newest complete backup is the likely source.
        int chosen = 0;
        // Falls back to index 0 when no backup is complete.
        for (std::size_t i = 0; i < m_backups.size(); ++i) {
            if (m_backups[i].Verdict() == "complete") {
                chosen = static_cast<int>(i);
                break;
            }
        }
        m_backup->SetSelection(chosen);
        m_status->SetLabel(_("Choose a backup and press Compare to see what a restore would write."));
    }
    CentreOnParent();
}

RestoreDialog::~RestoreDialog()
{
    StopWorker();
}

void RestoreDialog::StopWorker()
{
    // Setting `m_cancel` before joining makes a running engine stop at its next check. A thread
    // that has already ended joins at once.
    if (m_worker.joinable()) {
        m_cancel = true;
        m_worker.join();
    }
}

bool RestoreDialog::ChooseBackup(const wxString& stamp)
{
    for (std::size_t i = 0; i < m_backups.size(); ++i) {
        if (Text(m_backups[i].stamp) == stamp) {
            m_backup->SetSelection(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

bool RestoreDialog::ChooseType(const wxString& entity)
{
    if (entity.empty()) {
        m_type->SetSelection(0);
        return true;
    }
    const int at = m_type->FindString(entity, true);
    // FindString is case-sensitive here. A result of -1 (not found) or 0 (the "every type" entry)
    // is refused.
    if (at <= 0)
        return false;
    m_type->SetSelection(at);
    return true;
}

tk::restore::RestoreRequest RestoreDialog::Request()
{
    tk::restore::RestoreRequest request;
    request.companyFolder = m_companyFolder;
    const int backup = m_backup->GetSelection();
    // A selection of -1 leaves the stamp empty.
    if (backup >= 0 && static_cast<std::size_t>(backup) < m_backups.size())
        request.stamp = m_backups[static_cast<std::size_t>(backup)].stamp;
    if (m_type->GetSelection() > 0)
        request.types.push_back(m_type->GetStringSelection().utf8_string());
    // The engine polls this dialog-owned flag, so the request must not outlive the dialog.
    request.cancel = &m_cancel;
    request.progress = [this](const tk::restore::Progress& p) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, 1);
        // For example, 37 done of 200 gives 37*1000/200 = 185. The 64-bit product keeps large
        // counts from overflowing. A total of 0 sends -1, which makes the gauge pulse.
        event->SetInt(p.total > 0 ? static_cast<int>(static_cast<long long>(p.done) * kGaugeRange / p.total)
                                  : -1);
        // Clone gives the event its own copy of the text, since the event is built on the worker
        // thread and read on the GUI thread.
        event->SetString(Text(p.text).Clone());
        // wxQueueEvent takes ownership and delivers the event on the GUI thread.
        wxQueueEvent(this, event);
    };
    return request;
}

void RestoreDialog::SetWorking(bool working)
{
    m_compare->Enable(!working && !m_backups.empty());
    m_backup->Enable(!working && !m_backups.empty());
    m_type->Enable(!working);
    bool restorable = false;
    // Restore is offered only when at least one plan item is restorable, and never while a thread
    // runs or a restore is pending.
    for (const auto& item : m_plan.items)
        restorable = restorable || item.action != tk::restore::Action::CannotRestore;
    m_restore->Enable(!working && !m_restoring && restorable);
}

void RestoreDialog::Compare()
{
    if (IsWorking() || m_backups.empty())
        return;
    m_plan = {};
    m_result = {};
    m_list->DeleteAllItems();
    m_status->SetLabel(_("Comparing the backup with ") + m_companyName + "...");
    StartWorker(false);
}

void RestoreDialog::Restore(bool confirmed)
{
    // Needs a plan that compared without stopping and still has items. ShowResult clears the
    // items, so a second restore needs a new Compare.
    if (IsWorking() || m_plan.stop != tk::restore::Stop::None || m_plan.items.empty())
        return;
    long checked = 0;
    for (long row = 0; row < m_list->GetItemCount(); ++row) {
        // ShowPlan inserts one row per item in plan order, so row and item index agree.
        auto& item = m_plan.items.at(static_cast<std::size_t>(row));
        // A checked row whose item cannot be restored is not sent.
        item.selected = m_list->IsItemChecked(row) && item.action != tk::restore::Action::CannotRestore;
        checked += item.selected;
    }
    if (checked == 0) {
        m_status->SetLabel(_("No record is checked: nothing to restore."));
        return;
    }
    // `confirmed` true skips the question.
    if (!confirmed &&
        wxMessageBox(wxString::Format(_("Restore %ld records into %s?\n\nRecords that are gone are created "
                                        "again (with new Ids); changed ones are set back to the backup's "
                                        "values. QuickBooks keeps the writes in its audit log."),
                                      checked, m_companyName),
                     _("Restore from Backup"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES)
        return;
    // Set before the thread starts so that OnFinished shows a result rather than a plan.
    m_restoring = true;
    m_status->SetLabel(_("Restoring into ") + m_companyName + "...");
    StartWorker(true);
}

void RestoreDialog::StartWorker(bool restoring)
{
    // Any earlier thread has already posted its end, so this join does not wait on live work.
    StopWorker(); // the previous, finished thread
    m_cancel = false;
    m_finished = false;
    m_gauge->SetValue(0);
    SetWorking(true);
    // The request is built here on the GUI thread and copied into the lambda.
    tk::restore::RestoreRequest request = Request();
    // The thread writes `m_plan` or `m_result` while SetWorking(true) has disabled the controls
    // that change them. The GUI reads them in OnFinished, after event 2.
    m_worker = std::thread([this, restoring, request] {
        const std::unique_ptr<tk::restore::RestoreService> service =
            tk::restore::MakeConnectionService(m_connection, &m_cancel);
        if (restoring)
            m_result = tk::restore::Execute(m_plan, *service, request);
        else
            m_plan = tk::restore::MakePlan(request, *service);
        // Posted only after the plan or result has been stored.
        wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, 2));
    });
}

void RestoreDialog::OnProgress(wxThreadEvent& event)
{
    if (event.GetInt() >= 0)
        m_gauge->SetValue(std::min(event.GetInt(), kGaugeRange));
    else
        m_gauge->Pulse();
    m_status->SetLabel(event.GetString());
}

void RestoreDialog::OnFinished(wxThreadEvent&)
{
    // Setting `m_finished` first makes IsWorking false even before the join.
    m_finished = true;
    if (m_worker.joinable())
        m_worker.join();
    m_gauge->SetValue(kGaugeRange);
    if (m_restoring)
        ShowResult();
    else
        ShowPlan();
    SetWorking(false);
}

void RestoreDialog::ShowPlan()
{
    m_list->DeleteAllItems();
    // A stopped comparison shows the engine's error and resets the gauge.
    if (m_plan.stop != tk::restore::Stop::None) {
        m_status->SetLabel(_("Cannot compare: ") + Text(m_plan.error));
        m_gauge->SetValue(0);
        return;
    }
    long row = 0, restorable = 0;
    for (const auto& item : m_plan.items) {
        m_list->InsertItem(row, Text(item.entity));
        m_list->SetItem(row, ColId, Text(item.backupId));
        m_list->SetItem(row, ColLabel, Text(item.label));
        m_list->SetItem(row, ColAction, Text(tk::restore::ActionName(item.action)));
        m_list->SetItem(row, ColWhy, Text(item.why));
        const bool canRestore = item.action != tk::restore::Action::CannotRestore;
        // Only restorable rows start checked, and only those the plan marked selected.
        m_list->CheckItem(row, canRestore && item.selected);
        restorable += canRestore;
        ++row;
    }
    wxString summary;
    // With no differences, the summary reports how many records were compared unchanged.
    if (m_plan.items.empty())
        summary =
            wxString::Format(_("Nothing to restore: the %d records compared are the same in %s as in the "
                               "backup."),
                             m_plan.unchanged, m_companyName);
    else
        summary =
            wxString::Format(_("%ld to restore, %zu cannot be restored, %d unchanged."), restorable,
                             m_plan.items.size() - static_cast<std::size_t>(restorable), m_plan.unchanged);
    for (const std::string& note : m_plan.notes)
        summary << "  " << Text(note);
    m_status->SetLabel(summary);
}

void RestoreDialog::ShowResult()
{
    // Reset first, so the next finished thread shows a plan.
    m_restoring = false;
    for (const auto& r : m_result.items) {
        // Results come in plan order; find the line of each.
        for (long row = 0; row < m_list->GetItemCount(); ++row) {
            const auto& item = m_plan.items.at(static_cast<std::size_t>(row));
            if (item.entity != r.item.entity || item.backupId != r.item.backupId)
                continue;
            wxString text = Text(tk::restore::OutcomeName(r.outcome));
            // A record created again gets a new Id, so the line also shows it when it differs from
            // the backup's Id.
            if (!r.newId.empty() && r.newId != item.backupId)
                text << " (Id " << Text(r.newId) << ")";
            if (!r.why.empty())
                text << ": " << Text(r.why);
            m_list->SetItem(row, ColResult, text);
            break;
        }
    }
    wxString summary = wxString::Format(_("%d done, %d failed, %d skipped, %d not run."), m_result.done,
                                        m_result.failed, m_result.skipped, m_result.notRun);
    if (m_result.stop != tk::restore::Stop::None)
        summary << "  " << _("Stopped: ") << Text(m_result.error) << " "
                << _("Run the restore again to go on where it stopped.");
    m_status->SetLabel(summary);
    // What was done is no longer a difference: a new comparison shows what remains.
    m_plan.items.clear();
}

void RestoreDialog::OnClose(wxCloseEvent& event)
{
    // Keeps the window open and asks the engine to stop. The thread's end event still arrives and
    // updates the list.
    if (IsWorking() && event.CanVeto()) {
        m_cancel = true; // stops between two requests; the journal keeps what was done
        m_status->SetLabel(_("Stopping..."));
        event.Veto();
        return;
    }
    // Without a running thread, or when the close cannot be vetoed, this waits for the thread
    // before the window goes.
    StopWorker();
    event.Skip();
}
