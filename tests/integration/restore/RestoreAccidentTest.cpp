// The whole accident, end to end: a JSON backup of the sandbox company, then invoices and a
// payment deleted, customers made inactive, bills edited and an attachment deleted in the
// company; tallykeep-cli restore lists exactly those, puts them back, and a new backup holds the
// original records again (new Ids, SyncTokens and metadata apart, references following the new
// Ids). A second run writes nothing; a run killed in the middle and run again makes no duplicate.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "QboSandbox.h"
#include "rebuild/AnswerRecords.h"
#include "restore/Records.h"
#include "restore/Restore.h"
#include "support/SandboxSettings.h"
#include "support/TestHome.h"
#include "verify/Verify.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tk::test::ChildResult;
using tk::test::ReadFileBytes;
using tk::test::Show;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

// Written to the home's password file, which SetUp restricts with chmod 0600 and every CLI call
// names with --password-file.
const char* const kPassword = "Sandbox-Pass1";
// Used as the --company value, as the folder name under the backups output, and in the journal and
// attachments file names the tests read back.
const std::string kCompany = qbo::kDefaultCompanyName;

// A backup's records of the restore's types: type -> Id -> record.
using Records = std::map<std::string, std::map<std::string, json>>;

// Each test gets a fresh temporary home and a fresh sandbox, so deletions and edits made by one
// test never reach another.
class RestoreAccident : public ::testing::Test {
protected:
    // Starts a small sandbox that approves authorisation by itself, writes a service.ini for it
    // into the home's .Tallykeep folder, and authorises the CLI. A failed ASSERT here makes gtest
    // skip the test body, so no test runs without an authorised CLI.
    void SetUp() override
    {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Small;
        options.autoApprove = true;
        m_sandbox = std::make_unique<qbo::Sandbox>(options);
        // A Start result of 0 is treated as failure.
        ASSERT_NE(m_sandbox->Start(), 0);
        const fs::path data = fs::path(m_home.path()) / ".Tallykeep";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        WriteFileBytes((data / "service.ini").string(), tk::test::SandboxServiceIni(*m_sandbox));
        WriteFileBytes(m_home.file("password"), std::string(kPassword) + "\n");
        ::chmod(m_home.file("password").c_str(), 0600);
        // authorise reads the realm Id and then the authorization code from standard input, one
        // per line and in that order.
        const ChildResult r = Cli({"authorise", "--password-file", m_home.file("password")},
                                  m_sandbox->RealmId() + "\n" + m_sandbox->IssueAuthorizationCode() + "\n");
        ASSERT_EQ(r.exitCode, 0) << Show(r);
    }

    fs::path Output() const { return fs::path(m_home.path()) / "backups"; }
    fs::path CompanyFolder() const { return Output() / kCompany; }

    // The arguments are taken by value so the executable path can be put first without changing
    // the caller's vector; the child runs with an environment built from the temporary home.
    ChildResult Cli(std::vector<std::string> args, const std::string& input = {})
    {
        args.insert(args.begin(), TK_CLI_EXE);
        return tk::test::Run(args, tk::test::ChildEnvironment(m_home.path()), input, 600);
    }

    std::vector<std::string> RestoreArgs(const std::string& stamp, std::vector<std::string> extra) const
    {
        std::vector<std::string> args = {"restore",
                                         "--company",
                                         kCompany,
                                         "--from",
                                         stamp,
                                         "--output",
                                         Output().string(),
                                         "--password-file",
                                         m_home.file("password")};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    /// Backs up in JSON and returns the new backup's stamp.
    std::string Backup()
    {
        // The stamps present before the backup, so the new one can be told apart from any made
        // earlier in the same test.
        std::set<std::string> before;
        for (const auto& b : tk::verify::FindBackups(CompanyFolder().string()))
            before.insert(b.stamp);
        const ChildResult r = Cli({"backup", "--company", kCompany, "--format", "json", "--output",
                                   Output().string(), "--password-file", m_home.file("password")});
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void; callers ASSERT on the returned stamp instead.
        EXPECT_EQ(r.exitCode, 0) << Show(r);
        for (const auto& b : tk::verify::FindBackups(CompanyFolder().string()))
            if (!before.count(b.stamp))
                return b.stamp;
        // An empty stamp when no new backup appeared, which each caller asserts against.
        return {};
    }

    // Reads only the backup whose stamp matches and that has a manifest, and only files of types a
    // restore covers. Each answer record is parsed as JSON and filed under its type and its "Id";
    // a second record with the same Id would replace the first.
    Records Read(const std::string& stamp) const
    {
        Records records;
        for (const auto& b : tk::verify::FindBackups(CompanyFolder().string())) {
            if (b.stamp != stamp || !b.manifest)
                continue;
            for (const auto& f : b.manifest->files) {
                if (!tk::restore::IsCoveredType(f.entity))
                    continue;
                std::vector<tk::rebuild::AnswerRecord> list;
                std::string error;
                EXPECT_TRUE(tk::rebuild::ReadAnswerRecords(ReadFileBytes((CompanyFolder() / f.path).string()),
                                                           true, list, error))
                    << error;
                for (const auto& r : list) {
                    json record = json::parse(r.text);
                    records[f.entity][record["Id"].get<std::string>()] = record;
                }
            }
        }
        return records;
    }

    /// Backup Id -> Id written, of the records the journal says were created.
    std::map<std::string, std::string> CreatedIds(const std::string& stamp) const
    {
        // Journal sequence number -> "Entity backupId" of each create intent, filled as the lines
        // are read.
        std::map<std::int64_t, std::string> intents;
        std::map<std::string, std::string> created;
        // The journal holds one JSON object per line, in "<company>-Restore-<stamp>.journal" next
        // to the backups.
        std::istringstream lines(
            ReadFileBytes((CompanyFolder() / (kCompany + "-Restore-" + stamp + ".journal")).string()));
        for (std::string line; std::getline(lines, line);) {
            const json e = json::parse(line);
            if (e.value("entry", "") == "intent" && e["action"] == "create")
                intents[e["seq"].get<std::int64_t>()] =
                    e["entity"].get<std::string>() + " " + e["backupId"].get<std::string>();
            // A create counts as written when a "done" entry follows its intent, or a "resolved"
            // entry with found true, meaning the record was looked up and found already written.
            const bool found =
                e.value("entry", "") == "done" || (e.value("entry", "") == "resolved" && e["found"] == true);
            // Only create intents are stored, so done entries for updates and reactivations are
            // skipped. E.g. intent seq 4 for Invoice 130, then done of 4 with id 1501, gives
            // created["Invoice 130"] = "1501", the same key form the test's IdMap looks up.
            if (found && intents.count(e["of"].get<std::int64_t>()))
                created[intents[e["of"].get<std::int64_t>()]] = e["id"].get<std::string>();
        }
        return created;
    }

    // Counts POSTs to the company API in the sandbox's journal; rfind(prefix, 0) == 0 is a prefix
    // test and each match adds 1. Dry runs must leave this at 0, and a real run must reach one per
    // planned line.
    size_t Writes() const
    {
        size_t n = 0;
        for (const auto& entry : m_sandbox->Journal())
            n += entry.method == "POST" && entry.path.rfind("/v3/company/", 0) == 0;
        return n;
    }

    TempDir m_home;
    std::unique_ptr<qbo::Sandbox> m_sandbox;
};

// The plan's lines of a dry run's table as "Type Id action".
std::set<std::string> PlanLines(const std::string& out)
{
    // Keeps only lines whose first word is a type a restore covers, so headers and summaries in
    // the output are ignored.
    std::set<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string type, id;
        words >> type >> id;
        if (!tk::restore::IsCoveredType(type))
            continue;
        // Each action is matched with two spaces on each side so it is found as a table column,
        // not inside a longer word; substr drops those spaces, e.g. "  create  " (10 chars) gives
        // substr(2, 6) = "create", and a line "Invoice 130 ... create ..." yields "Invoice 130
        // create".
        for (const char* action : {"  create  ", "  update  ", "  reactivate  ", "  cannot restore  "})
            if (line.find(action) != std::string::npos) {
                std::string a = action;
                lines.insert(type + " " + id + " " + a.substr(2, a.size() - 4));
            }
    }
    return lines;
}

// Every Line.LinkedTxn of every record: how often each transaction is linked to.
std::map<std::string, int> LinkCounts(const Records& records)
{
    // Keys are "Entity Id". A reference counts when its field name contains LinkedTxn, or when it
    // comes from an Attachable, so a transaction with an attachment counts as linked as well.
    std::map<std::string, int> counts;
    for (const auto& [entity, list] : records)
        for (const auto& [id, r] : list)
            for (const auto& ref : tk::restore::References(entity, r))
                if (ref.field.find("LinkedTxn") != std::string::npos || entity == "Attachable")
                    ++counts[ref.entity + " " + ref.id];
    return counts;
}

// Whether every name-list record `record` refers to is active in the backup (QuickBooks refuses a
// reference to an inactive one, and a restore lists such a record as "cannot restore").
bool RefersToActiveOnly(const Records& records, const std::string& entity, const json& record)
{
    // Only name-list references matter; a referenced record missing from the backup counts as
    // inactive, while a record with no "Active" field counts as active.
    for (const auto& ref : tk::restore::References(entity, record)) {
        if (!tk::restore::IsNameList(ref.entity))
            continue;
        const auto type = records.find(ref.entity);
        if (type == records.end() || !type->second.count(ref.id) ||
            type->second.at(ref.id).value("Active", true) == false)
            return false;
    }
    return true;
}

// Up to `count` invoices, after those in `first`, that nothing links to and that refer to active
// records only: ones a restore can create again on their own.
std::vector<std::string> RestorableInvoices(const Records& records, std::size_t count,
                                            std::vector<std::string> first = {})
{
    // Goes through invoices in the map's string Id order and stops adding once `first` holds
    // `count` Ids; Ids already in `first` are kept in front and not added twice. With too few
    // candidates fewer than `count` come back, which callers assert on.
    const std::map<std::string, int> links = LinkCounts(records);
    for (const auto& [id, r] : records.at("Invoice"))
        if (first.size() < count && !links.count("Invoice " + id) &&
            RefersToActiveOnly(records, "Invoice", r) &&
            std::find(first.begin(), first.end(), id) == first.end())
            first.push_back(id);
    return first;
}

TEST_F(RestoreAccident, TheDryRunListsTheAccidentTheRestorePutsItBackAndASecondRunWritesNothing)
{
    const std::string stamp = Backup();
    ASSERT_FALSE(stamp.empty());
    const Records original = Read(stamp);
    const std::map<std::string, int> links = LinkCounts(original);
    // True when the record's name-list references all point at records active in the backup, so a
    // restore can write it.
    auto usable = [&](const std::string& entity, const std::string& id) {
        return RefersToActiveOnly(original, entity, original.at(entity).at(id));
    };

    // A payment that pays one invoice alone, nothing else linking either.
    std::string payment, paidInvoice;
    // Looks for a payment with exactly one Invoice reference, that nothing links to, whose invoice
    // is linked exactly once (by this payment alone), and where both refer to active records only.
    for (const auto& [id, p] : original.at("Payment")) {
        std::vector<std::string> paid;
        for (const auto& ref : tk::restore::References("Payment", p))
            if (ref.entity == "Invoice")
                paid.push_back(ref.id);
        if (paid.size() == 1 && !links.count("Payment " + id) && links.at("Invoice " + paid[0]) == 1 &&
            usable("Payment", id) && usable("Invoice", paid[0])) {
            payment = id;
            paidInvoice = paid[0];
            break;
        }
    }
    ASSERT_FALSE(payment.empty());
    // The paid invoice comes first, so invoices[0] is it and the 19 others are unlinked invoices a
    // restore can create on their own.
    const std::vector<std::string> invoices = RestorableInvoices(original, 20, {paidInvoice});
    ASSERT_EQ(invoices.size(), 20u);
    // Three active customers, the first one referred to by a deleted invoice.
    std::vector<std::string> customers = {original.at("Invoice").at(invoices[1])["CustomerRef"]["value"]};
    for (const auto& [id, r] : original.at("Customer"))
        if (customers.size() < 3 && r.value("Active", false) && id != customers[0] &&
            !r.contains("ParentRef"))
            customers.push_back(id);
    // The first customer was picked without the Active check, so this confirms it was active
    // before being deactivated.
    ASSERT_EQ(original.at("Customer").at(customers[0]).value("Active", false), true);
    std::vector<std::string> bills;
    // Up to ten bills whose references are all active; fewer are possible, and `expected` holds
    // whatever number was picked.
    for (const auto& [id, r] : original.at("Bill"))
        if (bills.size() < 10 && usable("Bill", id))
            bills.push_back(id);
    std::string attachment;
    // The first attachment with a FileName, i.e. one that has a file whose bytes the backup keeps.
    for (const auto& [id, r] : original.at("Attachable"))
        if (attachment.empty() && r.contains("FileName"))
            attachment = id;
    ASSERT_FALSE(attachment.empty());

    // One "Type Id action" line per change made below: creates for the payment, 20 invoices and
    // the attachment (22), reactivations for three customers, and updates for the edited bills.
    std::set<std::string> expected;
    ASSERT_TRUE(m_sandbox->DeleteRecord("Payment", payment));
    expected.insert("Payment " + payment + " create");
    for (const auto& id : invoices) {
        ASSERT_TRUE(m_sandbox->DeleteRecord("Invoice", id)) << id;
        expected.insert("Invoice " + id + " create");
    }
    for (const auto& id : customers) {
        ASSERT_TRUE(m_sandbox->DeactivateRecord("Customer", id)) << id;
        expected.insert("Customer " + id + " reactivate");
    }
    for (const auto& id : bills) {
        ASSERT_TRUE(m_sandbox->EditRecord("Bill", id)) << id;
        expected.insert("Bill " + id + " update");
    }
    ASSERT_TRUE(m_sandbox->DeleteRecord("Attachable", attachment));
    expected.insert("Attachable " + attachment + " create");

    // Cleared so Writes() counts only the requests of the runs that follow, not the deletions and
    // edits above.
    m_sandbox->ClearJournal();
    ChildResult r = Cli(RestoreArgs(stamp, {"--dry-run"}));
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(PlanLines(r.out), expected) << r.out;
    EXPECT_EQ(Writes(), 0u);

    r = Cli(RestoreArgs(stamp, {"--yes"}));
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    // Each planned line is one POST, e.g. 22 creates + 3 reactivations + 10 updates = 35.
    EXPECT_EQ(Writes(), expected.size()) << r.out;

    // A new backup holds the original records again.
    const std::string after = Backup();
    ASSERT_FALSE(after.empty());
    const Records restored = Read(after);
    const std::map<std::string, std::string> created = CreatedIds(stamp);
    // 22 = 1 payment + 20 invoices + 1 attachment; reactivated and updated records keep their Ids.
    EXPECT_EQ(created.size(), 22u);
    // Maps a backup Id to the Id written for records the restore created, and leaves every other
    // Id as it is.
    const tk::restore::IdMap map = [&](const std::string& entity, const std::string& id) {
        const auto it = created.find(entity + " " + id);
        return it == created.end() ? id : it->second;
    };
    std::vector<std::string> differences;
    for (const auto& [entity, list] : original) {
        // Every type must hold as many records as in the original backup: nothing missing and
        // nothing doubled.
        EXPECT_EQ(restored.count(entity) ? restored.at(entity).size() : 0u, list.size()) << entity;
        for (const auto& [id, record] : list) {
            const std::string now = map(entity, id);
            if (!restored.count(entity) || !restored.at(entity).count(now)) {
                differences.push_back(entity + " " + id + " missing");
                continue;
            }
            // The original with its references moved to the new Ids, cut down to the writable
            // fields, so Ids, SyncTokens and metadata are not compared; differences are gathered
            // as "Entity Id field" so one failure lists them all.
            const json wanted =
                tk::restore::WritableFields(entity, tk::restore::MapReferences(entity, record, map));
            for (const std::string& field : tk::restore::DifferingFields(wanted, restored.at(entity).at(now)))
                differences.push_back(entity + " " + id + " " + field);
        }
    }
    EXPECT_EQ(differences, std::vector<std::string>{});
    // The attachment's bytes in the sandbox must equal the file kept under
    // "<company>-Attachments-<stamp>/<backup Id>-<FileName>".
    EXPECT_EQ(m_sandbox->AttachmentBytes(created.at("Attachable " + attachment)),
              ReadFileBytes((CompanyFolder() / (kCompany + "-Attachments-" + stamp)).string() + "/" +
                            original.at("Attachable").at(attachment)["Id"].get<std::string>() + "-" +
                            original.at("Attachable").at(attachment)["FileName"].get<std::string>()));

    // The second run starts from a cleared journal, so any POST it made would show up in Writes().
    m_sandbox->ClearJournal();
    r = Cli(RestoreArgs(stamp, {"--yes"}));
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_NE(r.out.find("Nothing to restore"), std::string::npos) << Show(r);
    EXPECT_EQ(Writes(), 0u);
}

// Kills a restore of 12 deleted invoices part way, then runs it again and checks each invoice
// exists exactly once.
TEST_F(RestoreAccident, ARunKilledInTheMiddleCompletesWhenRunAgainWithoutADuplicate)
{
    const std::string stamp = Backup();
    ASSERT_FALSE(stamp.empty());
    const Records original = Read(stamp);
    const std::vector<std::string> invoices = RestorableInvoices(original, 12);
    ASSERT_EQ(invoices.size(), 12u);
    for (const auto& id : invoices)
        ASSERT_TRUE(m_sandbox->DeleteRecord("Invoice", id));

    // Every write answers late, so that the kill lands while writes are under way; the 5th
    // write's answer is what the kill cuts off.
    qbo::Fault slow(qbo::FaultKind::Latency, 0);
    slow.scope = qbo::FaultScope::Writes;
    slow.delay = std::chrono::milliseconds(300);
    m_sandbox->InjectFault(slow);
    m_sandbox->ClearJournal();
    {
        std::vector<std::string> args = RestoreArgs(stamp, {"--yes"});
        args.insert(args.begin(), TK_CLI_EXE);
        tk::test::ChildProcess child(args, tk::test::ChildEnvironment(m_home.path()));
        // Polls every 10 ms, at most 6000 times (about 60 seconds), until five writes have reached
        // the sandbox.
        for (int i = 0; i < 6000 && Writes() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        child.Signal(SIGKILL);
        const ChildResult killed = child.Wait(60);
        // 128 + SIGKILL (9), i.e. 137, is the exit code the child result gives for a process ended
        // by that signal.
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << Show(killed);
    }
    m_sandbox->ClearFaults();
    const ChildResult r = Cli(RestoreArgs(stamp, {"--yes"}));
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    // Each deleted invoice is back exactly once, whichever side of the kill it was written on.
    const Records now = Read(Backup());
    for (const auto& id : invoices) {
        // Re-created invoices get new Ids, so copies are recognised by their DocNumber instead.
        const std::string number = original.at("Invoice").at(id)["DocNumber"];
        const auto copies =
            std::count_if(now.at("Invoice").begin(), now.at("Invoice").end(),
                          [&](const auto& entry) { return entry.second.value("DocNumber", "") == number; });
        EXPECT_EQ(copies, 1) << "invoice " << id << " number " << number;
    }
    // Together with one copy per number, this rules out both duplicates and invoices left missing.
    EXPECT_EQ(now.at("Invoice").size(), original.at("Invoice").size());
}

// The first run meets three faults and must exit 1 with a readable report; a second run without
// faults must finish the job.
TEST_F(RestoreAccident, FaultsMidRestoreEndWithAClearReportAndTheNextRunFinishes)
{
    const std::string stamp = Backup();
    ASSERT_FALSE(stamp.empty());
    const Records original = Read(stamp);
    const std::vector<std::string> invoices = RestorableInvoices(original, 4);
    ASSERT_EQ(invoices.size(), 4u);
    for (const auto& id : invoices)
        ASSERT_TRUE(m_sandbox->DeleteRecord("Invoice", id));
    // The DocNumber of the third invoice; the validation fault below matches on it, so only that
    // invoice is refused.
    const std::string refused = original.at("Invoice").at(invoices[2])["DocNumber"];

    // One throttled write (waited out), one server error (the invoice is looked for, not sent
    // twice), one validation fault (that invoice fails, the others are done).
    std::vector<qbo::Fault> faults;
    std::string error;
    // The script is one fault per line: kind first, then key=value settings.
    ASSERT_TRUE(qbo::ParseFaultScript("throttle scope=writes count=1\n"
                                      "system-fault scope=writes skip=1 count=1\n"
                                      "validation-fault scope=writes field=DocNumber value=" +
                                          refused + " count=0\n",
                                      faults, error))
        << error;
    for (const auto& f : faults)
        m_sandbox->InjectFault(f);
    ChildResult r = Cli(RestoreArgs(stamp, {"--yes"}));
    // Exit code 1 means the run ended with at least one failed record while the output still
    // explains what happened.
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.out.find("Throttled by QuickBooks, waiting..."), std::string::npos) << Show(r);
    EXPECT_NE(r.out.find("failed"), std::string::npos) << Show(r);
    // "Invoice" and the Id separated by two spaces, as in the report's table columns.
    EXPECT_NE(r.out.find("Invoice  " + invoices[2]), std::string::npos) << Show(r);
    m_sandbox->ClearFaults();
    r = Cli(RestoreArgs(stamp, {"--yes"}));
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    const Records now = Read(Backup());
    // The second run writes the refused invoice and whatever else is left, bringing the invoice
    // count back to the original.
    EXPECT_EQ(now.at("Invoice").size(), original.at("Invoice").size());
}

} // namespace
