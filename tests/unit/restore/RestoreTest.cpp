/*
 * Tests planning, carrying out and resuming a restore, reading and writing its journal, and the
 * rules it applies per record. WriteBackup writes a verified backup folder through ManifestWriter,
 * and FakeCompany plays the service; Accident combines the two into one scenario that most plan
 * and execute tests start from. Lines and Outcomes turn a plan and a result into "Entity backupId
 * action: why" strings, so expectations compare whole sentences in plan order. A test that writes
 * must make its plan before arranging throttling or hooks, since planning queries the company too.
 */
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCompany.h"
#include "restore/Journal.h"
#include "restore/Records.h"
#include "restore/Restore.h"
#include "support/TestHome.h"
#include "verify/ManifestWriter.h"
#include "verify/Sha256.h"

namespace fs = std::filesystem;
using tk::test::ReadFileBytes;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

namespace tk::restore {
namespace {

using test::FakeCompany;
using test::FaultReply;

// The backup stamp used in file names, the manifest header and every request.
const char* const kStamp = "2026-12-01-100000";

Json Customer(const std::string& id, const std::string& name, const std::string& parent = {})
{
    // SyncToken, Balance, MetaData, domain and sparse are fields the service keeps or computes;
    // Accident changes some of them on Customer 4 and still expects it to count as unchanged.
    Json c = {{"Id", id},        {"SyncToken", "3"}, {"DisplayName", name},
              {"Active", true},  {"Balance", 10.5},  {"MetaData", {{"CreateTime", "2026-01-01T00:00:00Z"}}},
              {"domain", "QBO"}, {"sparse", false}};
    // A parent makes the customer a job with a ParentRef, which the planner must order after the
    // parent.
    if (!parent.empty()) {
        c["ParentRef"] = {{"value", parent}};
        c["Job"] = true;
    }
    return c;
}

Json Invoice(const std::string& id, const std::string& number, const std::string& customer)
{
    // The LinkedTxn to Payment 30 is the invoice's own link; a restore drops it from the create
    // and lets the payment write the link.
    return {{"Id", id},
            {"SyncToken", "1"},
            {"DocNumber", number},
            {"TxnDate", "2026-11-02"},
            {"TotalAmt", 120.0},
            {"CustomerRef", {{"value", customer}, {"name", "someone"}}},
            {"Line",
             Json::array({{{"Amount", 120.0},
                           {"DetailType", "SalesItemLineDetail"},
                           {"SalesItemLineDetail", {{"ItemRef", {{"value", "1"}, {"name", "Services"}}}}}}})},
            {"LinkedTxn", Json::array({{{"TxnId", "30"}, {"TxnType", "Payment"}}})}};
}

Json Payment(const std::string& id, const std::string& customer, const std::string& invoice)
{
    // The payment's line links to the invoice, a reference the restore must map to the invoice's
    // new Id.
    return {{"Id", id},
            {"SyncToken", "0"},
            {"TxnDate", "2026-11-05"},
            {"TotalAmt", 120.0},
            {"CustomerRef", {{"value", customer}}},
            {"Line",
             Json::array({{{"Amount", 120.0},
                           {"LinkedTxn", Json::array({{{"TxnId", invoice}, {"TxnType", "Invoice"}}})}}})}};
}

// A complete, verified JSON backup of the given records in a company folder.
void WriteBackup(const std::string& folder, const std::map<std::string, std::vector<Json>>& records,
                 const std::string& form = "json", const std::map<std::string, std::string>& attachments = {})
{
    verify::Manifest header;
    header.program = "Tallykeep 1.9";
    header.companyName = "Acme";
    header.realmId = "1";
    header.stamp = kStamp;
    header.started = "2026-12-01T10:00:00Z";
    header.forms = {form};
    verify::ManifestWriter writer(folder, "Acme", header);
    // Pages are named "Acme-<Entity>-<stamp>-1" with one page per entity.
    const std::string ext = form == "xml" ? ".xml" : ".json";
    for (const auto& [entity, list] : records) {
        const std::string name = "Acme-" + entity + "-" + kStamp + "-1" + ext;
        std::string text;
        if (form == "xml") {
            // The XML page carries only Ids; the planner refuses the form before it reads records.
            text = "<IntuitResponse><QueryResponse>";
            for (const Json& r : list)
                text += "<" + entity + "><Id>" + r["Id"].get<std::string>() + "</Id></" + entity + ">";
            text += "</QueryResponse></IntuitResponse>";
        } else {
            // A JSON page is a QueryResponse with the records, startPosition 1 and maxResults
            // equal to their count.
            text =
                Json{{"QueryResponse", {{entity, list}, {"startPosition", 1}, {"maxResults", list.size()}}},
                     {"time", "2026-12-01T10:00:00Z"}}
                    .dump(2);
        }
        WriteFileBytes(folder + "/" + name, text);
        // File, saved and service counts are all the record count, so the manifest's totals agree.
        writer.AddFile(name, entity, static_cast<std::int64_t>(list.size()));
        writer.SetSaved(entity, 1, static_cast<std::int64_t>(list.size()));
        writer.SetServiceCount(entity, static_cast<std::int64_t>(list.size()));
    }
    for (const auto& [id, bytes] : attachments) {
        // Attachment files go under "Acme-Attachments-<stamp>/" as "<Id>-receipt.pdf".
        const std::string name = std::string("Acme-Attachments-") + kStamp + "/" + id + "-receipt.pdf";
        fs::create_directories(folder + "/Acme-Attachments-" + kStamp);
        WriteFileBytes(folder + "/" + name, bytes);
        // The hash member starts empty and is filled by HashFile from the bytes just written.
        verify::ManifestAttachment a{id, name, bytes.size(), {}, "application/pdf"};
        std::uint64_t size = 0;
        std::string error;
        // An ASSERT in a helper returns from the helper only; the calling test carries on.
        ASSERT_TRUE(verify::HashFile(folder + "/" + name, a.sha256, size, error)) << error;
        writer.AddAttachment(a, true);
    }
    std::string error;
    ASSERT_TRUE(writer.Write("2026-12-01T10:05:00Z", error)) << error;
}

RestoreRequest Request(const std::string& folder)
{
    RestoreRequest request;
    request.companyFolder = folder;
    request.stamp = kStamp;
    // A zero throttle wait is passed through to the restore.
    request.throttleWait = std::chrono::milliseconds(0);
    return request;
}

// The plan as lines "Entity backupId action: why".
std::vector<std::string> Lines(const Plan& plan)
{
    std::vector<std::string> lines;
    for (const PlanItem& item : plan.items)
        lines.push_back(item.entity + " " + item.backupId + " " + ActionName(item.action) + ": " + item.why);
    return lines;
}

std::vector<std::string> Outcomes(const RestoreResult& result)
{
    std::vector<std::string> lines;
    for (const ItemResult& r : result.items)
        lines.push_back(r.item.entity + " " + r.item.backupId + " " + OutcomeName(r.outcome) +
                        (r.why.empty() ? "" : ": " + r.why));
    return lines;
}

// The accident every planner case is drawn from: the backup's records, and the company after it.
struct Accident {
    TempDir dir;
    FakeCompany company;

    // The backup has Customers 1 to 7, one Item, Invoices 10 to 12 and Payment 30; afterwards the
    // company lacks Customers 1, 6 and 7, Invoices 10 and 11 and the payment, has Customer 2
    // renamed, 3 inactive and renamed, 4 differing only in service-kept fields, 5 renamed with
    // notes, and Customer 8 only in the company. Invoice 11 refers to Customer 9, which exists
    // nowhere.
    Accident()
    {
        const Json item = {{"Id", "1"}, {"Name", "Services"}, {"Active", true}, {"Type", "Service"}};
        std::map<std::string, std::vector<Json>> backup = {
            {"Customer",
             {Customer("1", "Gone Ltd"), Customer("2", "Changed Ltd"), Customer("3", "Sleeping Ltd"),
              Customer("4", "Same Ltd"), Customer("5", "Newer Ltd"),
              // The child comes first in the file: it must be created after its parent.
              Customer("6", "Child Ltd", "7"), Customer("7", "Parent Ltd")}},
            {"Item", {item}},
            {"Invoice", {Invoice("10", "1001", "1"), Invoice("11", "1002", "9"), Invoice("12", "1003", "4")}},
            {"Payment", {Payment("30", "1", "10")}},
        };
        WriteBackup(dir.path(), backup);
        // Records put without a time are older than the test, so change data capture leaves them
        // out.
        company.Put("Item", item);
        Json changed = Customer("2", "Changed Ltd");
        changed["DisplayName"] = "Renamed Ltd";
        changed["SyncToken"] = "4";
        company.Put("Customer", changed);
        Json sleeping = Customer("3", "Sleeping Ltd (deleted)");
        sleeping["Active"] = false;
        company.Put("Customer", sleeping);
        // Unchanged apart from what the service keeps or computes, and a field it added since.
        Json same = Customer("4", "Same Ltd");
        same["Balance"] = 99.0;
        same["SyncToken"] = "8";
        same["V4IDPseudonym"] = "abc";
        company.Put("Customer", same);
        Json newer = Customer("5", "Newer Ltd");
        newer["Notes"] = "added in the company after the backup";
        newer["DisplayName"] = "Newer Ltd, Inc.";
        company.Put("Customer", newer);
        // A record only in the company never appears in a plan: a restore does not delete.
        company.Put("Customer", Customer("8", "Only In Company"));
        company.Put("Invoice", Invoice("12", "1003", "4"));
    }
};

// Customers come before the invoices that refer to them and invoices before the payment; Customer
// 7 precedes its child 6 though the file lists 6 first, and Customer 5's later Notes are not a
// difference, since the backup has no Notes.
TEST(RestorePlan, ListsWhatDiffersInDependencyOrder)
{
    Accident a;
    const Plan plan = MakePlan(Request(a.dir.path()), a.company);
    ASSERT_EQ(plan.stop, Stop::None) << plan.error;
    const std::vector<std::string> expected = {
        "Customer 1 create: not in the company",
        "Customer 2 update: changed: DisplayName",
        "Customer 3 reactivate: inactive in the company; changed: DisplayName",
        "Customer 5 update: changed: DisplayName",
        "Customer 7 create: not in the company",
        "Customer 6 create: not in the company",
        "Invoice 10 create: not in the company",
        "Invoice 11 cannot restore: refers to Customer 9 (CustomerRef), which is not in the company and is "
        "not "
        "being restored",
        "Payment 30 create: not in the company",
    };
    EXPECT_EQ(Lines(plan), expected);
    EXPECT_EQ(plan.unchanged, 3); // Customer 4, the item, Invoice 12
    EXPECT_EQ(plan.companyName, "Acme");
}

TEST(RestorePlan, NarrowedToIdsAndRefusesWhatItCannotUse)
{
    Accident a;
    RestoreRequest request = Request(a.dir.path());
    // Narrowed to Customers 3 and 4, only 3 is listed, since 4 is unchanged.
    request.types = {"Customer"};
    request.ids = {"3", "4"};
    EXPECT_EQ(
        Lines(MakePlan(request, a.company)),
        std::vector<std::string>{"Customer 3 reactivate: inactive in the company; changed: DisplayName"});

    // Each case must be refused with an error containing its sentence: a type that cannot be
    // restored, Ids across two types, an Id the backup lacks, and a stamp with no backup.
    struct Case {
        std::vector<std::string> types, ids;
        std::string stamp;
        std::string sentence;
    } cases[] = {
        {{"TaxCode"}, {}, kStamp, "TaxCode records cannot be restored"},
        {{"Customer", "Vendor"}, {"1"}, kStamp, "exactly one type"},
        {{"Customer"}, {"77"}, kStamp, "The backup has no Customer 77."},
        {{}, {}, "2026-12-09-090000", "There is no backup 2026-12-09-090000"},
    };
    for (const Case& c : cases) {
        RestoreRequest r = Request(a.dir.path());
        r.types = c.types;
        r.ids = c.ids;
        r.stamp = c.stamp;
        const Plan plan = MakePlan(r, a.company);
        EXPECT_EQ(plan.stop, Stop::Refused) << c.sentence;
        EXPECT_NE(plan.error.find(c.sentence), std::string::npos) << plan.error;
    }
}

TEST(RestorePlan, RefusesXmlAndDamagedBackups)
{
    {
        TempDir dir;
        WriteBackup(dir.path(), {{"Customer", {Customer("1", "A")}}}, "xml");
        FakeCompany company;
        const Plan plan = MakePlan(Request(dir.path()), company);
        EXPECT_EQ(plan.stop, Stop::Refused);
        EXPECT_NE(plan.error.find("was saved as xml: a restore sends records as JSON"), std::string::npos)
            << plan.error;
        // No requests means the refusal came before the company was asked anything.
        EXPECT_TRUE(company.requests.empty());
    }
    {
        TempDir dir;
        WriteBackup(dir.path(), {{"Customer", {Customer("1", "A")}}});
        const std::string page = dir.file(std::string("Acme-Customer-") + kStamp + "-1.json");
        std::string bytes = ReadFileBytes(page);
        // Changes one byte of the page, "A" to "B", so its hash no longer matches the manifest.
        bytes[bytes.find("\"A\"") + 1] = 'B';
        WriteFileBytes(page, bytes);
        FakeCompany company;
        const Plan plan = MakePlan(Request(dir.path()), company);
        EXPECT_EQ(plan.stop, Stop::Refused);
        EXPECT_NE(plan.error.find("does not verify"), std::string::npos) << plan.error;
        EXPECT_TRUE(company.requests.empty());
    }
}

TEST(RestorePlan, AChangeBackupIsRebuiltIntoATemporaryFullBackupFirst)
{
    TempDir dir;
    WriteBackup(dir.path(), {{"Customer", {Customer("1", "Gone Ltd"), Customer("2", "Kept Ltd")}}});
    const std::string changes = "2026-12-02-100000";
    verify::Manifest header;
    header.program = "Tallykeep 1.9";
    header.companyName = "Acme";
    header.realmId = "1";
    header.stamp = changes;
    header.started = "2026-12-02T10:00:00Z";
    header.forms = {"json"};
    // A change backup records its base, the full backup the changes apply on top of.
    header.kind = verify::Manifest::kChanges;
    header.base = kStamp;
    verify::ManifestWriter writer(dir.path(), "Acme", header);
    Json renamed = Customer("1", "Renamed Ltd");
    renamed["SyncToken"] = "4";
    // The change page is a change data capture answer holding Customer 1 renamed and a new
    // Customer 3.
    const Json answer = {
        {"CDCResponse",
         Json::array({{{"QueryResponse",
                        Json::array({{{"Customer", Json::array({renamed, Customer("3", "New Ltd")})}}})}}})},
        {"time", "2026-12-02T10:00:00Z"}};
    const std::string name = "Acme-Changes-" + changes + "-1.json";
    WriteFileBytes(dir.file(name), answer.dump());
    ASSERT_TRUE(writer.AddFile(name, "", -1));
    std::string error;
    ASSERT_TRUE(writer.Write("2026-12-02T10:01:00Z", error)) << error;

    FakeCompany company;
    company.Put("Customer", Customer("2", "Kept Ltd"));
    RestoreRequest request = Request(dir.path());
    request.stamp = changes;
    const Plan plan = MakePlan(request, company);
    ASSERT_EQ(plan.stop, Stop::None) << plan.error;
    // The company holds only Customer 2, so the rebuilt backup yields creates for 1 and 3,
    // labelled from the changed copy.
    EXPECT_EQ(Lines(plan), (std::vector<std::string>{"Customer 1 create: not in the company",
                                                     "Customer 3 create: not in the company"}));
    EXPECT_EQ(plan.items[0].label, "Renamed Ltd");
    EXPECT_NE(plan.notes.front().find("was rebuilt (from " + std::string(kStamp) + ", " + changes),
              std::string::npos)
        << plan.notes.front();
    // The journal is named by the stamp that was asked for, not by the base's.
    EXPECT_EQ(plan.journalPath, dir.file("Acme-Restore-" + changes + ".journal"));
}

TEST(RestorePlan, AReferenceToAnInactiveRecordIsNotSentUnlessThatRecordIsReactivated)
{
    TempDir dir;
    Json sleeping = Customer("2", "Sleeping Ltd");
    sleeping["Active"] = false;
    // Customer 2 is inactive in the backup as well, so nothing reactivates it.
    WriteBackup(dir.path(), {{"Customer", {Customer("1", "Woken Ltd"), sleeping}},
                             {"Invoice", {Invoice("10", "1001", "1"), Invoice("11", "1002", "2")}}});
    FakeCompany company;
    Json woken = Customer("1", "Woken Ltd");
    woken["Active"] = false;
    // Customer 1 differs only in Active, so its reason names no changed field.
    company.Put("Customer", woken);
    company.Put("Customer", sleeping);
    // Item 1 exists in the company, the target of both invoices' ItemRef.
    company.Put("Item", {{"Id", "1"}, {"Name", "Services"}, {"Active", true}});
    EXPECT_EQ(Lines(MakePlan(Request(dir.path()), company)),
              (std::vector<std::string>{
                  "Customer 1 reactivate: inactive in the company", "Invoice 10 create: not in the company",
                  "Invoice 11 cannot restore: refers to Customer 2 (CustomerRef), which is "
                  "inactive in the company and is not being reactivated"}));
}

TEST(RestorePlan, ClosedBooksCannotBeRestored)
{
    Accident a;
    // The books close one day after the invoices' date.
    a.company.closeDate = "2026-11-03";
    std::vector<std::string> lines;
    // rfind at position 0 is a starts-with test, keeping only non-customer lines.
    for (const std::string& line : Lines(MakePlan(Request(a.dir.path()), a.company)))
        if (line.rfind("Customer", 0) != 0)
            lines.push_back(line);
    // Invoice 11 is refused for its date though its customer is missing too; the payment, dated
    // after the close, is refused for depending on Invoice 10.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Invoice 10 cannot restore: dated 2026-11-02, in books closed on 2026-11-03",
                         "Invoice 11 cannot restore: dated 2026-11-02, in books closed on 2026-11-03",
                         "Payment 30 cannot restore: refers to Invoice 10 (1001), which cannot be restored",
                     }));
}

TEST(RestoreExecute, PutsRecordsBackWithReferencesMappedAndASecondRunChangesNothing)
{
    Accident a;
    const Plan plan = MakePlan(Request(a.dir.path()), a.company);
    const RestoreResult result = Execute(plan, a.company, Request(a.dir.path()));
    EXPECT_EQ(result.stop, Stop::None) << result.error;
    // Nine planned items minus Invoice 11 gives 8.
    EXPECT_EQ(result.done, 8);
    EXPECT_EQ(result.skipped, 1); // Invoice 11

    const std::vector<Json> gone = a.company.Where("Customer", "DisplayName", "Gone Ltd");
    const std::vector<Json> parent = a.company.Where("Customer", "DisplayName", "Parent Ltd");
    const std::vector<Json> child = a.company.Where("Customer", "DisplayName", "Child Ltd");
    const std::vector<Json> invoice = a.company.Where("Invoice", "DocNumber", "1001");
    ASSERT_EQ(gone.size(), 1u);
    ASSERT_EQ(parent.size(), 1u);
    ASSERT_EQ(child.size(), 1u);
    ASSERT_EQ(invoice.size(), 1u);
    // A recreated record gets a new Id, and every reference to it must follow.
    EXPECT_NE(gone[0]["Id"], "1");
    EXPECT_EQ(child[0]["ParentRef"]["value"], parent[0]["Id"]);
    EXPECT_EQ(invoice[0]["CustomerRef"]["value"], gone[0]["Id"]);
    EXPECT_FALSE(invoice[0].contains("LinkedTxn")) << "an invoice's own links are the payment's to write";
    EXPECT_FALSE(gone[0].contains("Balance")) << "a balance would become an opening balance";
    const std::vector<Json> payment = a.company.Where("Payment", "TxnDate", "2026-11-05");
    ASSERT_EQ(payment.size(), 1u);
    EXPECT_EQ(payment[0]["Line"][0]["LinkedTxn"][0]["TxnId"], invoice[0]["Id"]);
    const Json* sleeping = a.company.Find("Customer", "3");
    EXPECT_EQ((*sleeping)["Active"], true);
    EXPECT_EQ((*sleeping)["DisplayName"], "Sleeping Ltd");
    // The update of Customer 5 must keep the Notes the company added.
    EXPECT_EQ((*a.company.Find("Customer", "5"))["Notes"], "added in the company after the backup");

    const int writes = a.company.writes;
    // After a full run the company matches the backup, so the second plan lists only Invoice 11
    // and its execution writes nothing.
    const Plan again = MakePlan(Request(a.dir.path()), a.company);
    EXPECT_EQ(Lines(again),
              std::vector<std::string>{"Invoice 11 cannot restore: refers to Customer 9 (CustomerRef), "
                                       "which is not in the company and is not being restored"});
    Execute(again, a.company, Request(a.dir.path()));
    EXPECT_EQ(a.company.writes, writes);
}

TEST(RestoreExecute, HonoursSelectionAndSkipsWhatRefersToAnUnrestoredRecord)
{
    Accident a;
    Plan plan = MakePlan(Request(a.dir.path()), a.company);
    for (PlanItem& item : plan.items)
        if (item.entity == "Customer" && item.backupId == "1")
            item.selected = false;
    const RestoreResult result = Execute(plan, a.company, Request(a.dir.path()));
    const std::vector<std::string> outcomes = Outcomes(result);
    // Outcomes follow plan order: 0 to 5 are Customers 1, 2, 3, 5, 7, 6, then Invoices 10 and 11
    // and Payment 30 at 8.
    EXPECT_EQ(outcomes[0], "Customer 1 skipped: not selected");
    EXPECT_EQ(outcomes[6], "Invoice 10 skipped: refers to Customer 1 (Gone Ltd), which was not restored");
    // The payment also names Customer 1, through its CustomerRef, rather than the skipped invoice.
    EXPECT_EQ(outcomes[8], "Payment 30 skipped: refers to Customer 1 (Gone Ltd), which was not restored");
    EXPECT_TRUE(a.company.Where("Invoice", "DocNumber", "1001").empty());
    EXPECT_FALSE(result.Complete());
}

TEST(RestoreExecute, FaultsEndTheirRecordOnlyAndTheReportSaysWhy)
{
    Accident a;
    a.company.beforeWrite = [](int, const std::string& entity, const Json& body,
                               bool&) -> std::optional<ServiceReply> {
        // Only the create of Customer 7 (Parent Ltd) fails.
        if (entity == "Customer" && body.value("DisplayName", "") == "Parent Ltd")
            return FaultReply(400, "6240", "Duplicate Name Exists");
        return std::nullopt;
    };
    const RestoreResult result =
        Execute(MakePlan(Request(a.dir.path()), a.company), a.company, Request(a.dir.path()));
    // A validation fault fails its record without stopping the run; the child is skipped and
    // unrelated records still go through.
    EXPECT_EQ(result.stop, Stop::None);
    const std::vector<std::string> outcomes = Outcomes(result);
    EXPECT_EQ(outcomes[4], "Customer 7 failed: 6240 Duplicate Name Exists: Duplicate Name Exists (detail)");
    EXPECT_EQ(outcomes[5], "Customer 6 skipped: refers to Customer 7 (Parent Ltd), which was not restored");
    EXPECT_EQ(outcomes[8], "Payment 30 done");
    EXPECT_EQ(result.items[4].faultCode, "6240");
    EXPECT_EQ(result.failed, 1);
}

TEST(RestoreExecute, ThrottlingWaitsAndRetriesAndAThrottlingThatDoesNotClearStopsTheRun)
{
    {
        Accident a;
        const Plan plan = MakePlan(Request(a.dir.path()), a.company);
        // Throttling is set after planning so the planner's queries do not use it up; two 429s
        // mean two waits and then success.
        a.company.throttleNext = 2;
        const RestoreResult result = Execute(plan, a.company, Request(a.dir.path()));
        EXPECT_EQ(result.stop, Stop::None);
        EXPECT_EQ(a.company.waits, 2);
        EXPECT_EQ(a.company.Where("Customer", "DisplayName", "Gone Ltd").size(), 1u);
    }
    {
        Accident a;
        const Plan plan = MakePlan(Request(a.dir.path()), a.company);
        a.company.throttleNext = 1000;
        const RestoreResult result = Execute(plan, a.company, Request(a.dir.path()));
        EXPECT_EQ(result.stop, Stop::Throttled);
        EXPECT_EQ(
            Outcomes(result)[0],
            "Customer 1 failed: throttled: 3001 message=ThrottleExceeded; errorCode=003001; statusCode=429: "
            "message=ThrottleExceeded; errorCode=003001; statusCode=429 (detail)");
        // The first item fails as throttled and the other 8 are not run.
        EXPECT_EQ(result.notRun, 8);
        a.company.throttleNext = 0;
        const RestoreResult later =
            Execute(MakePlan(Request(a.dir.path()), a.company), a.company, Request(a.dir.path()));
        // The next run finishes the 8 without creating Customer 1 a second time.
        EXPECT_EQ(later.done, 8);
        EXPECT_EQ(a.company.Where("Customer", "DisplayName", "Gone Ltd").size(), 1u);
    }
}

TEST(RestoreExecute, AStaleSyncTokenIsReadAgainOnce)
{
    Accident a;
    const Plan plan = MakePlan(Request(a.dir.path()), a.company);
    // Someone edits the customer between the plan and the write.
    Json edited = *a.company.Find("Customer", "2");
    // The token goes from 3 in the plan to 5, so the restore's write is stale; it reads the record
    // again and writes with 5, leaving 6.
    edited["SyncToken"] = "5";
    edited["Notes"] = "edited meanwhile";
    a.company.Put("Customer", edited);
    const RestoreResult result = Execute(plan, a.company, Request(a.dir.path()));
    EXPECT_EQ(Outcomes(result)[1], "Customer 2 done");
    EXPECT_EQ((*a.company.Find("Customer", "2"))["DisplayName"], "Changed Ltd");
    EXPECT_EQ((*a.company.Find("Customer", "2"))["SyncToken"], "6");
}

TEST(RestoreExecute, AServerErrorOnACreateLooksForTheRecordInsteadOfSendingItAgain)
{
    for (const bool happened : {true, false}) {
        Accident a;
        a.company.beforeWrite = [&](int, const std::string& entity, const Json& body,
                                    bool& perform) -> std::optional<ServiceReply> {
            // Only the create of Invoice 1001 gets the 500; `happened` decides whether it was
            // written all the same.
            if (entity != "Invoice" || body.value("DocNumber", "") != "1001")
                return std::nullopt;
            perform = happened;
            return FaultReply(500, "10000", "An application error has occurred", "SystemFault");
        };
        const RestoreResult result =
            Execute(MakePlan(Request(a.dir.path()), a.company), a.company, Request(a.dir.path()));
        // Either way there is at most one such invoice: the restore looks for it instead of
        // sending it again.
        EXPECT_EQ(a.company.Where("Invoice", "DocNumber", "1001").size(), happened ? 1u : 0u);
        EXPECT_EQ(Outcomes(result)[6], happened
                                           ? "Invoice 10 done"
                                           : "Invoice 10 failed: 10000 An application error has occurred: An "
                                             "application error has occurred (detail)");
        EXPECT_EQ(Outcomes(result)[8],
                  happened ? "Payment 30 done"
                           : "Payment 30 skipped: refers to Invoice 10 (1001), which was not restored");
    }
}

TEST(RestoreResume, AWriteWhoseAnswerWasLostIsFoundAndNotMadeTwice)
{
    // The answer to a create is lost (the connection broke after QuickBooks wrote it); the next
    // run settles the journal's open intent before planning.
    for (const bool happened : {true, false}) {
        Accident a;
        a.company.beforeWrite = [&](int write, const std::string&, const Json&,
                                    bool& perform) -> std::optional<ServiceReply> {
            // Write 5 is the create of Customer 7 (Parent Ltd), after Customers 1, 2, 3 and 5.
            if (write != 5)
                return std::nullopt;
            perform = happened;
            ServiceReply lost;
            // A reply carrying only an error text stands for a connection that failed.
            lost.error = "Connection reset by peer";
            return lost;
        };
        const RestoreResult first =
            Execute(MakePlan(Request(a.dir.path()), a.company), a.company, Request(a.dir.path()));
        EXPECT_EQ(first.stop, Stop::Network);
        EXPECT_EQ(first.done, 4);
        a.company.beforeWrite = nullptr;
        // Planning again settles the journal's open intent by looking the record up, and records
        // whether it was found.
        const Plan plan = MakePlan(Request(a.dir.path()), a.company);
        ASSERT_EQ(plan.stop, Stop::None) << plan.error;
        const RestoreResult second = Execute(plan, a.company, Request(a.dir.path()));
        // The second run either completes or skips just Invoice 11.
        EXPECT_TRUE(second.Complete() || second.skipped == 1);
        EXPECT_EQ(a.company.Where("Customer", "DisplayName", "Parent Ltd").size(), 1u)
            << "happened: " << happened;
        EXPECT_EQ(a.company.Where("Customer", "DisplayName", "Child Ltd")[0]["ParentRef"]["value"],
                  a.company.Where("Customer", "DisplayName", "Parent Ltd")[0]["Id"]);
        const std::string journal = ReadFileBytes(plan.journalPath);
        EXPECT_NE(journal.find(happened ? R"("entry":"resolved","found":true)"
                                        : R"("entry":"resolved","found":false)"),
                  std::string::npos)
            << journal;
    }
}

TEST(RestoreResume, ARunStoppedAfterSomeWritesCompletesWithoutDuplicates)
{
    // Cancels during writes 1, 4 and 7; the hook lets each of those writes happen.
    for (int stopAfter = 1; stopAfter <= 8; stopAfter += 3) {
        Accident a;
        std::atomic<bool> cancel{false};
        RestoreRequest request = Request(a.dir.path());
        request.cancel = &cancel;
        a.company.beforeWrite = [&](int write, const std::string&, const Json&,
                                    bool&) -> std::optional<ServiceReply> {
            if (write == stopAfter)
                cancel = true;
            return std::nullopt;
        };
        const RestoreResult first = Execute(MakePlan(request, a.company), a.company, request);
        EXPECT_EQ(first.stop, Stop::Cancelled);
        cancel = false;
        a.company.beforeWrite = nullptr;
        const RestoreResult second = Execute(MakePlan(request, a.company), a.company, request);
        EXPECT_EQ(second.stop, Stop::None);
        // Done counts of both runs add up to the 8 writable items, with no record made twice.
        EXPECT_EQ(first.done + second.done, 8) << "stopped after " << stopAfter;
        for (const char* name : {"Gone Ltd", "Parent Ltd", "Child Ltd"})
            EXPECT_EQ(a.company.Where("Customer", "DisplayName", name).size(), 1u) << name;
        EXPECT_EQ(a.company.Where("Invoice", "DocNumber", "1001").size(), 1u);
        EXPECT_EQ(a.company.Where("Payment", "TxnDate", "2026-11-05").size(), 1u);
    }
}

TEST(RestoreExecute, ADeletedAttachmentIsUploadedWithItsFileAndLinkedToTheRecreatedRecord)
{
    TempDir dir;
    // Note 51 has no file, 52 has its file in the backup, and 53 has neither file nor backup copy.
    const Json note = {
        {"Id", "51"},
        {"Note", "call back"},
        {"AttachableRef", Json::array({{{"EntityRef", {{"type", "Customer"}, {"value", "1"}}}}})}};
    const Json file = {
        {"Id", "52"},
        {"FileName", "receipt.pdf"},
        {"ContentType", "application/pdf"},
        {"Size", 9},
        {"TempDownloadUri", "https://files/x"},
        {"AttachableRef", Json::array({{{"EntityRef", {{"type", "Customer"}, {"value", "1"}}}}})}};
    const Json lost = {{"Id", "53"}, {"FileName", "lost.pdf"}, {"ContentType", "application/pdf"}};
    // Only Attachable 52's bytes go in the backup.
    WriteBackup(dir.path(), {{"Customer", {Customer("1", "Gone Ltd")}}, {"Attachable", {note, file, lost}}},
                "json", {{"52", "%PDF-1.4\n"}});
    FakeCompany company;
    const Plan plan = MakePlan(Request(dir.path()), company);
    EXPECT_EQ(Lines(plan),
              (std::vector<std::string>{
                  "Customer 1 create: not in the company", "Attachable 51 create: not in the company",
                  "Attachable 52 create: not in the company",
                  "Attachable 53 cannot restore: deleted, and its file is not in the backup"}));
    Execute(plan, company, Request(dir.path()));
    const std::string customer = company.Where("Customer", "DisplayName", "Gone Ltd")[0]["Id"];
    const std::vector<Json> uploaded = company.Where("Attachable", "FileName", "receipt.pdf");
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0]["AttachableRef"][0]["EntityRef"]["value"], customer);
    // The download link from the backup is not sent back.
    EXPECT_FALSE(uploaded[0].contains("TempDownloadUri"));
    EXPECT_EQ(company.uploadedFiles[uploaded[0]["Id"].get<std::string>()], "%PDF-1.4\n");
    EXPECT_EQ(company.Where("Attachable", "Note", "call back")[0]["AttachableRef"][0]["EntityRef"]["value"],
              customer);
}

// ---- the journal -------------------------------------------------------------------------------

const std::string kHeader =
    R"({"journal":"Tallykeep restore","format":1,"company":"Acme","backup":"2026-12-01-100000"})"
    "\n";
// An open intent to create Customer 1, sequence 1.
const std::string kIntent =
    R"({"seq":1,"entry":"intent","entity":"Customer","backupId":"1","action":"create","sent":"2026-12-16T03:00:00Z","digest":"ab","match":{"name":"A"}})"
    "\n";

TEST(RestoreJournal, ReadsWhatWasWrittenAndRefusesWhatIsDamaged)
{
    struct Case {
        std::string name, bytes;
        bool ok;
        // A good journal's expectation is the number of open intents and the new Id of Customer 1,
        // joined by a comma.
        std::string expect; ///< the error's words, or for a good journal "open,new Id of Customer 1"
    } cases[] = {
        {"empty", "", true, "0,"},
        {"torn header", kHeader.substr(0, 20), true, "0,"},
        {"open intent", kHeader + kIntent, true, "1,"},
        {"torn last line", kHeader + kIntent + R"({"seq":2,"entry":"done","of":1,"id":"7)", true, "1,"},
        {"done",
         kHeader + kIntent +
             R"({"seq":2,"entry":"done","of":1,"id":"7","syncToken":"0"})"
             "\n",
         true, "0,7"},
        {"resolved found",
         kHeader + kIntent +
             R"({"seq":2,"entry":"resolved","of":1,"found":true,"id":"9"})"
             "\n",
         true, "0,9"},
        {"resolved not",
         kHeader + kIntent +
             R"({"seq":2,"entry":"resolved","of":1,"found":false})"
             "\n",
         true, "0,"},
        {"damaged middle line",
         kHeader +
             "{\"seq\":1,\"entry\":\"int\x01"
             "\n" +
             kIntent,
         false, "Line 2"},
        {"gap",
         kHeader + kIntent +
             R"({"seq":3,"entry":"done","of":1,"id":"7","syncToken":"0"})"
             "\n",
         false, "out of sequence"},
        {"outcome of nothing",
         kHeader + R"({"seq":1,"entry":"done","of":4,"id":"7","syncToken":"0"})"
                   "\n",
         false, "not waiting"},
        {"two outcomes",
         kHeader + kIntent +
             R"({"seq":2,"entry":"failed","of":1,"code":"1","message":"m"})"
             "\n" +
             R"({"seq":3,"entry":"done","of":1,"id":"7","syncToken":"0"})"
             "\n",
         false, "not waiting"},
        {"no header", kIntent, false, "header"},
        {"newer format",
         R"({"journal":"Tallykeep restore","format":2,"company":"Acme","backup":"b"})"
         "\n",
         false, "newer version"},
        {"intent without match",
         kHeader +
             R"({"seq":1,"entry":"intent","entity":"Customer","backupId":"1","action":"create","sent":"t","digest":"d"})"
             "\n",
         false, "missing or wrong member"},
    };
    for (const Case& c : cases) {
        JournalState state;
        std::string error;
        const bool ok = ReadJournal(c.bytes, state, error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.expect), std::string::npos) << c.name << ": " << error;
            continue;
        }
        // NewIdOf gives the created or found Id, or empty when there is none.
        EXPECT_EQ(std::to_string(state.Open().size()) + "," + state.NewIdOf("Customer", "1"), c.expect)
            << c.name;
    }
}

TEST(RestoreJournal, TheWriterCutsATornLineBeforeAppendingAndKeepsTheFilePrivate)
{
    TempDir dir;
    const std::string path = dir.file("Acme-Restore-2026-12-01-100000.journal");
    // The file ends in a torn line with no newline.
    WriteFileBytes(path, kHeader + kIntent + R"({"seq":2,"entry":"do)");
    JournalState state;
    std::string error;
    ASSERT_TRUE(ReadJournal(ReadFileBytes(path), state, error)) << error;
    JournalWriter writer;
    ASSERT_TRUE(writer.Open(path, state, "Acme", kStamp, error)) << error;
    ASSERT_TRUE(writer.Done(1, "7", "0", error)) << error;
    // The torn line is gone, and the new entry's members appear in key order.
    EXPECT_EQ(ReadFileBytes(path), kHeader + kIntent +
                                       R"({"entry":"done","id":"7","of":1,"seq":2,"syncToken":"0"})"
                                       "\n");
    // Only the owner may read or write the journal.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RestorePlan, ADamagedJournalIsRefusedWithoutWritingAnything)
{
    Accident a;
    const Plan first = MakePlan(Request(a.dir.path()), a.company);
    // A good header followed by a line that is not JSON.
    WriteFileBytes(first.journalPath, kHeader + "not json\n");
    const Plan plan = MakePlan(Request(a.dir.path()), a.company);
    EXPECT_EQ(plan.stop, Stop::Journal);
    EXPECT_NE(plan.error.find("is damaged: Line 2 of the restore journal is damaged"), std::string::npos)
        << plan.error;
    // Execute refuses the plan as well, and the company gets no write.
    EXPECT_EQ(Execute(plan, a.company, Request(a.dir.path())).stop, Stop::Journal);
    EXPECT_EQ(a.company.writes, 0);
}

// ---- the rules per record ------------------------------------------------------------------------

TEST(RestoreRecords, ReferencesAreFoundAndMappedWhereverTheyAre)
{
    // CurrencyRef, TaxCodeRef and LinkedTxn are not reported as references, and SalesTermRef
    // points at Term.
    const Json bill = {{"Id", "5"},
                       {"VendorRef", {{"value", "3"}}},
                       {"APAccountRef", {{"value", "33"}}},
                       {"SalesTermRef", {{"value", "2"}}},
                       {"CurrencyRef", {{"value", "USD"}}},
                       {"LinkedTxn", Json::array({{{"TxnId", "70"}, {"TxnType", "BillPaymentCheck"}}})},
                       {"Line", Json::array({{{"AccountBasedExpenseLineDetail",
                                               {{"AccountRef", {{"value", "7"}}},
                                                {"CustomerRef", {{"value", "1"}}},
                                                {"ClassRef", {{"value", "4"}}},
                                                {"TaxCodeRef", {{"value", "TAX"}}}}}}})}};
    std::vector<std::string> found;
    for (const Reference& r : References("Bill", bill))
        found.push_back(r.entity + " " + r.id + " " + r.field);
    EXPECT_EQ(found, (std::vector<std::string>{"Account 33 APAccountRef",
                                               "Account 7 Line.AccountBasedExpenseLineDetail.AccountRef",
                                               "Class 4 Line.AccountBasedExpenseLineDetail.ClassRef",
                                               "Customer 1 Line.AccountBasedExpenseLineDetail.CustomerRef",
                                               "Term 2 SalesTermRef", "Vendor 3 VendorRef"}));
    // The mapper gets each reference's entity and Id and returns the Id to send.
    const Json mapped = MapReferences("Bill", bill, [](const std::string& e, const std::string& id) {
        return e == "Vendor" ? "v" + id : id;
    });
    EXPECT_EQ(mapped["VendorRef"]["value"], "v3");
    EXPECT_EQ(mapped["LinkedTxn"][0]["TxnId"], "70") << "a record's own links are not followed";
    const Json payment = Payment("30", "1", "10");
    // A payment's LinkedTxn is a reference to map, unlike the bill's own links.
    const Json paid = MapReferences("Payment", payment, [](const std::string& e, const std::string& id) {
        return e == "Invoice" ? "new" + id : id;
    });
    EXPECT_EQ(paid["Line"][0]["LinkedTxn"][0]["TxnId"], "new10");
}

TEST(RestoreRecords, ComparisonIgnoresWhatTheServiceKeepsAndReferenceNames)
{
    const Json backup = Invoice("10", "1001", "1");
    // Differs only in the token, total, metadata, a reference's name, the links, and a field the
    // service added.
    Json current = backup;
    current["SyncToken"] = "9";
    current["TotalAmt"] = 999.0;
    current["MetaData"] = {{"LastUpdatedTime", "x"}};
    current["CustomerRef"]["name"] = "Renamed";
    current["LinkedTxn"] = Json::array();
    current["NewServiceField"] = true;
    EXPECT_TRUE(DifferingFields(WritableFields("Invoice", backup), current).empty());
    // A payment's total is the amount paid, which QuickBooks requires on a create.
    EXPECT_EQ(WritableFields("Payment", Payment("30", "1", "10")).value("TotalAmt", 0.0), 120.0);
    current["Line"][0]["Amount"] = 121.0;
    current.erase("DocNumber");
    // Changed or missing writable fields are reported by name.
    EXPECT_EQ(DifferingFields(WritableFields("Invoice", backup), current),
              (std::vector<std::string>{"DocNumber", "Line"}));
}

} // namespace
} // namespace tk::restore
