// The "Restore from Backup" dialog against the sandbox: an accident is staged after a JSON backup,
// the dialog's comparison lists exactly what changed, the checked lines are restored and the
// unchecked one is left, and a second comparison shows only what was left.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/listctrl.h>
#include <wx/utils.h>

#include "app/RestoreDialog.h"
#include "integration/backup/BackupFixture.h"
#include "support/GuiScreenshot.h"

using namespace tk::test;
using tk::restore::Action;

namespace {

bool WaitFor(RestoreDialog& dialog)
{
    for (int i = 0; i < 6000 && dialog.IsWorking(); ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    wxTheApp->Yield(true);
    return !dialog.IsWorking();
}

class RestoreDialogTest : public BackupFixture {};

// Row of the plan line for that record, or -1.
long RowOf(const RestoreDialog& dialog, const std::string& entity, const std::string& id)
{
    const auto& items = dialog.GetPlan().items;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].entity == entity && items[i].backupId == id)
            return static_cast<long>(i);
    return -1;
}

} // namespace

TEST_F(RestoreDialogTest, ComparesRestoresTheCheckedLinesAndLeavesTheOthers)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    Backup(BackupRun().Json());
    ASSERT_EQ(m_verdict.rfind("Verified: ", 0), 0u) << m_verdict;

    // The accident: deleted invoices, a customer made inactive, an edited bill.
    const std::vector<std::string> invoices = {"1", "2", "3", "4"};
    for (const std::string& id : invoices)
        ASSERT_TRUE(m_sandbox->DeleteRecord("Invoice", id)) << id;
    std::string customer;
    for (int id = 1; id < 20 && customer.empty(); ++id)
        if (m_sandbox->DeactivateRecord("Customer", std::to_string(id)))
            customer = std::to_string(id);
    ASSERT_FALSE(customer.empty());
    ASSERT_TRUE(m_sandbox->EditRecord("Bill", "1"));

    RestoreDialog dialog(nullptr, *m_qbo, wxString::FromUTF8(m_out.path()),
                         wxString::FromUTF8(m_companyName));
    auto* list = dynamic_cast<wxListCtrl*>(dialog.FindWindow("plan"));
    ASSERT_TRUE(list);
    dialog.Compare();
    ASSERT_TRUE(WaitFor(dialog));
    const auto& plan = dialog.GetPlan();
    ASSERT_EQ(plan.stop, tk::restore::Stop::None) << plan.error;
    std::string planned;
    for (const auto& item : plan.items)
        planned += item.entity + " " + item.backupId + " " + tk::restore::ActionName(item.action) + ": " +
                   item.why + "\n";
    // Each invoice, the customer, the bill, and what refers to a deleted invoice (its payment, its
    // attachments): they follow a recreated invoice to its new Id, or cannot, with why.
    for (const auto& item : plan.items) {
        const bool accident = item.entity == "Invoice" || item.entity == "Customer" || item.entity == "Bill";
        EXPECT_TRUE(accident || item.why.find("which is created again") != std::string::npos ||
                    item.why.find("which cannot be restored") != std::string::npos)
            << planned;
    }
    const long attachment = RowOf(dialog, "Attachable", "5000000001");
    ASSERT_GE(attachment, 0) << planned;
    EXPECT_EQ(plan.items[static_cast<std::size_t>(attachment)].why,
              "refers to Invoice 4, which is created again");
    // An invoice that names a record made inactive long ago cannot come back (QuickBooks refuses
    // such references); the others are created again, checked, and the unrestorable ones unchecked.
    std::vector<long> created, refused;
    for (const std::string& id : invoices) {
        const long row = RowOf(dialog, "Invoice", id);
        ASSERT_GE(row, 0) << id;
        const auto& item = plan.items[static_cast<std::size_t>(row)];
        ASSERT_TRUE(item.action == Action::Create || item.action == Action::CannotRestore) << item.why;
        (item.action == Action::Create ? created : refused).push_back(row);
        EXPECT_EQ(list->GetItemText(row, 3), item.action == Action::Create ? "create" : "cannot restore");
        EXPECT_EQ(list->IsItemChecked(row), item.action == Action::Create) << id;
    }
    ASSERT_FALSE(created.empty()) << "at least one of the invoices refers to active records only";
    const long inactive = RowOf(dialog, "Customer", customer), bill = RowOf(dialog, "Bill", "1");
    ASSERT_GE(inactive, 0);
    ASSERT_GE(bill, 0);
    EXPECT_EQ(plan.items[static_cast<std::size_t>(inactive)].action, Action::Reactivate);
    EXPECT_EQ(plan.items[static_cast<std::size_t>(bill)].action, Action::Update);
    EXPECT_TRUE(list->IsItemChecked(inactive) && list->IsItemChecked(bill));

    // The bill's edit is kept: its line is unchecked.
    list->CheckItem(bill, false);
    dialog.Restore(true);
    ASSERT_TRUE(WaitFor(dialog));
    const auto& result = dialog.GetResult();
    EXPECT_EQ(result.done, static_cast<int>(created.size()) + 2)
        << dialog.GetSummary(); // + customer, attachment
    EXPECT_EQ(result.failed, 0) << dialog.GetSummary();
    for (long row : created)
        EXPECT_EQ(list->GetItemText(row, 5).rfind("done (Id ", 0), 0u) << list->GetItemText(row, 5);
    EXPECT_EQ(list->GetItemText(inactive, 5).rfind("done", 0), 0u) << list->GetItemText(inactive, 5);
    EXPECT_EQ(list->GetItemText(bill, 5).rfind("done", 0), wxString::npos) << list->GetItemText(bill, 5);
    dialog.Show();
    Shoot(&dialog, "restore-dialog");

    // What is left: the kept edit and what cannot come back; the attachment follows its invoice.
    dialog.Compare();
    ASSERT_TRUE(WaitFor(dialog));
    std::string left;
    for (const auto& item : dialog.GetPlan().items) {
        left += item.entity + " " + item.backupId + " " + tk::restore::ActionName(item.action) + ": " +
                item.why + "\n";
        EXPECT_TRUE(item.action == Action::CannotRestore || (item.entity == "Bill" && item.backupId == "1"))
            << left;
    }
    EXPECT_GE(RowOf(dialog, "Bill", "1"), 0) << left;
    EXPECT_LT(RowOf(dialog, "Attachable", "5000000001"), 0) << left;
}

TEST_F(RestoreDialogTest, WithoutJsonBackupsItSaysWhatToDo)
{
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    Backup(BackupRun().Xml());
    RestoreDialog dialog(nullptr, *m_qbo, wxString::FromUTF8(m_out.path()),
                         wxString::FromUTF8(m_companyName));
    EXPECT_NE(dialog.GetSummary().Find("a restore reads JSON backups"), wxNOT_FOUND) << dialog.GetSummary();
    EXPECT_FALSE(dialog.FindWindow("compare")->IsEnabled());
    dialog.Compare(); // does nothing
    EXPECT_FALSE(dialog.IsWorking());
}
