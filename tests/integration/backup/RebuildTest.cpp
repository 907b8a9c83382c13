// A full backup rebuilt from a full backup of the sandbox and a change backup of the days after it
// holds what a fresh full backup of the changed company holds, record by record.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "BackupFixture.h"
#include "backup/AttachmentFiles.h"
#include "backup/BackupFiles.h"
#include "rebuild/Rebuild.h"
#include "support/TestHome.h"
#include "verify/ManifestWriter.h"
#include "verify/Sha256.h"
#include "verify/Verify.h"

namespace tk::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Types change data capture does not cover, fetched whole in a change backup; and the two of
// one record each.
const std::set<std::string> kWholeTypes = {"TimeActivity", "TaxAgency", "TaxCode", "TaxRate", "Preferences"};

// Checks that a full backup plus later change backups, rebuilt, equals a fresh full backup of the
// changed sandbox company, by file names and by the Id/SyncToken of every record. Records reads
// those pairs from the saved JSON or XML pages of one type. The RebuildFromChanges fixture can
// write a change backup by hand (CDC answers, whole pages of stubbed name lists and of
// kWholeTypes, company information, attachment files, a manifest), keeping in m_stubbed the name
// lists that came with Deleted stubs. Layout lists a folder's files with its stamp masked so
// folders of different stamps compare. One test rebuilds from a hand-written change backup; the
// other from eleven nights of the product's own backups.
bool IsNameList(const std::string& entity)
{
    return tk::IsNameList(wxString::FromUTF8(entity));
}

// "Id/SyncToken" of every record of every page of `entity` in a backup folder, in file order.
std::vector<std::string> Records(const std::string& folder, const std::string& company,
                                 const std::string& stamp, const std::string& entity, bool asJson)
{
    // Pages are read from 1 until the first missing file, so a type with no page file gives an
    // empty list rather than a failure.
    std::vector<std::string> out;
    const std::string ext = asJson ? ".json" : ".xml";
    for (int page = 1;; ++page) {
        // CompanyInfo has one file without a page number, which is why the loop stops after it.
        const std::string name =
            entity == "CompanyInfo"
                ? CompanyInfoFileName(wxString::FromUTF8(company), wxString::FromUTF8(stamp)).utf8_string()
                : PageFileName(wxString::FromUTF8(company), wxString::FromUTF8(entity),
                               wxString::FromUTF8(stamp), page)
                      .utf8_string();
        const std::string path = folder + "/" + name + ext;
        if (!fs::exists(path))
            break;
        const std::string bytes = ReadFileBytes(path);
        if (asJson) {
            const json doc = json::parse(bytes);
            // In JSON the company information is a single object at the top level, not an array
            // inside QueryResponse.
            if (entity == "CompanyInfo") {
                out.push_back(doc["CompanyInfo"]["Id"].get<std::string>() + "/" +
                              doc["CompanyInfo"]["SyncToken"].get<std::string>());
            } else if (const std::string key =
                           entity == "CreditCardPayment" ? "CreditCardPaymentTxn" : entity;
                       doc["QueryResponse"].contains(key)) {
                // A page whose QueryResponse lacks the key adds nothing; a record missing Id or
                // SyncToken shows "-" in that place.
                for (const json& r : doc["QueryResponse"][key])
                    out.push_back(r.value("Id", std::string("-")) + "/" +
                                  r.value("SyncToken", std::string("-")));
            }
        } else {
            wxStringInputStream in(wxString::FromUTF8(bytes));
            wxXmlDocument doc;
            EXPECT_TRUE(doc.Load(in)) << path;
            // If the page does not load, no records are read; the EXPECT above has already marked
            // the failure.
            for (wxXmlNode* top = doc.IsOk() ? doc.GetRoot()->GetChildren() : nullptr; top;
                 top = top->GetNext()) {
                std::vector<wxXmlNode*> records;
                // A top-level CompanyInfo element is itself the record, while each child of
                // QueryResponse is one record.
                if (top->GetName() == "CompanyInfo")
                    records.push_back(top);
                for (wxXmlNode* r = top->GetName() == "QueryResponse" ? top->GetChildren() : nullptr; r;
                     r = r->GetNext())
                    records.push_back(r);
                for (wxXmlNode* r : records) {
                    std::string id = "-", token = "-";
                    // Only the record's direct children are searched, so an Id nested inside a
                    // reference does not count.
                    for (wxXmlNode* f = r->GetChildren(); f; f = f->GetNext()) {
                        if (f->GetName() == "Id")
                            id = f->GetNodeContent().utf8_string();
                        else if (f->GetName() == "SyncToken")
                            token = f->GetNodeContent().utf8_string();
                    }
                    out.push_back(id + "/" + token);
                }
            }
        }
        if (entity == "CompanyInfo")
            break;
    }
    return out;
}

class RebuildFromChanges : public BackupFixture {
protected:
    // The files of a backup folder, stamps replaced by "<stamp>", without manifest and reports.
    static std::vector<std::string> Layout(const std::string& folder, const std::string& stamp)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            std::string name = fs::relative(entry.path(), folder).string();
            // Manifest and reports are left out because their contents and names differ between
            // backups.
            if (IsVerificationFile(entry.path().filename().string()))
                continue;
            // Every occurrence is masked, so a folder name and a file inside it with the same
            // stamp both compare.
            for (std::size_t at; (at = name.find(stamp)) != std::string::npos;)
                name.replace(at, stamp.size(), "<stamp>");
            names.push_back(name);
        }
        // Sorted, because the directory iteration order is unspecified.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes a change backup of the sandbox company since `since` (the service's time) by hand, in
    // JSON and XML, as the incremental backup does: change data capture answers per type, then the
    // query answers of name lists CDC called Deleted (whole pages: the records that still exist),
    // the whole types' pages, the company information and the new or changed attachments' files.
    void WriteChangeBackup(const std::string& folder, const std::string& stamp, const std::string& base,
                           const std::string& since)
    {
        const std::string company = SafeNameComponent(wxString::FromUTF8(m_companyName)).utf8_string();
        verify::Manifest header;
        header.program = "Tallykeep test";
        header.companyName = m_companyName;
        header.realmId = m_sandbox->RealmId();
        header.stamp = stamp;
        header.kind = verify::Manifest::kChanges;
        header.base = base;
        header.started = "2026-12-16T00:00:00Z";
        header.forms = {"json", "xml"};
        verify::ManifestWriter manifest(folder, company, header);
        // An ASSERT failing inside this lambda returns only from the lambda; the test's
        // HasFatalFailure check after the call is what catches it. Change answers are saved with
        // no entity and -1 records.
        auto save = [&](const std::string& name, const std::string& bytes, const std::string& entity,
                        std::int64_t records) {
            WriteFileBytes(folder + "/" + name, bytes);
            ASSERT_TRUE(manifest.AddFile(name, entity, records));
        };

        std::set<std::string> changedAttachables;
        // JSON comes first: only the JSON answers are parsed, and the stubbed lists they yield
        // also drive the XML pass.
        for (const bool asJson : {true, false}) {
            const std::string ext = asJson ? ".json" : ".xml";
            // Change files are numbered per form, one sequence across CDC answers and stub pages.
            int n = 0;
            std::set<std::string> stubbedLists;
            for (const char* entityName : BackupEntities) {
                const std::string entity = entityName;
                // These types are not asked of CDC: CompanyInfo is saved below, and the whole
                // types are fetched page by page.
                if (entity == "CompanyInfo" || entity == ExchangeRateEntity || kWholeTypes.count(entity))
                    continue;
                const std::string answer = FetchCdc(entity, since, asJson);
                ASSERT_NE(answer.find("CDCResponse"), std::string::npos)
                    << entity << ": " << answer.substr(0, 300);
                save(company + "-Changes-" + stamp + "-" + std::to_string(++n) + ext, answer, "", -1);
                // The XML pass skips the assignment below, so m_stubbed keeps what the JSON pass
                // found.
                if (!asJson)
                    continue;
                const json doc = json::parse(answer);
                for (const json& group : doc["CDCResponse"][0]["QueryResponse"]) {
                    if (!group.contains(entity))
                        continue;
                    for (const json& r : group[entity]) {
                        // A name-list record with Deleted status marks its whole type for
                        // re-querying.
                        if (r.value("status", "") == "Deleted" && IsNameList(entity))
                            stubbedLists.insert(entity);
                        if (entity == "Attachable" && r.value("status", "") != "Deleted")
                            changedAttachables.insert(r["Id"].get<std::string>());
                    }
                }
                m_stubbed = stubbedLists;
            }
            // Each stubbed list is fetched whole; pages go on while the answer text carries
            // maxResults 1000 and stop at the first that does not.
            for (const std::string& entity : m_stubbed) {
                for (int page = 1;; ++page) {
                    const std::string answer =
                        FetchQuery(PageQuery(wxString::FromUTF8(entity), page).utf8_string(), asJson);
                    save(company + "-Changes-" + stamp + "-" + std::to_string(++n) + ext, answer, "", -1);
                    if (answer.find(asJson ? "\"maxResults\":1000" : "maxResults=\"1000\"") ==
                        std::string::npos)
                        break;
                }
            }
            for (const std::string& entity : kWholeTypes) {
                int pages = 0;
                std::int64_t total = 0;
                for (int page = 1;; ++page) {
                    const std::string answer =
                        FetchQuery(PageQuery(wxString::FromUTF8(entity), page).utf8_string(), asJson);
                    // Whole types are saved under their ordinary page file names, not as change
                    // files.
                    const std::string name =
                        PageFileName(wxString::FromUTF8(m_companyName), wxString::FromUTF8(entity),
                                     wxString::FromUTF8(stamp), page)
                            .utf8_string() +
                        ext;
                    WriteFileBytes(folder + "/" + name, answer);
                    // The new page's count is everything read back so far minus the earlier pages:
                    // with pages of 1000 and 3 records, the second read gives 1003 - 1000 = 3.
                    const std::int64_t records =
                        static_cast<std::int64_t>(
                            Records(folder, m_companyName, stamp, entity, asJson).size()) -
                        total;
                    ASSERT_TRUE(manifest.AddFile(name, entity, records));
                    ++pages;
                    total += records;
                    // A page shorter than BackupPageSize ends the type; an exactly full page leads
                    // to one more fetch, which may be empty.
                    if (records < BackupPageSize)
                        break;
                }
                manifest.SetSaved(entity, pages, total);
                manifest.SetNotCounted(entity);
            }
            // Company information is one record, saved once per form.
            save(CompanyInfoFileName(wxString::FromUTF8(m_companyName), wxString::FromUTF8(stamp))
                         .utf8_string() +
                     ext,
                 FetchCompanyInfo(asJson), "CompanyInfo", 1);
        }
        const std::string attachments =
            AttachmentsFolderName(wxString::FromUTF8(m_companyName), wxString::FromUTF8(stamp)).utf8_string();
        fs::create_directories(folder + "/" + attachments);
        // Attachment files are taken once, from the JSON CDC answer, and serve both forms.
        const json page = json::parse(FetchCdc("Attachable", since, true));
        for (const json& group : page["CDCResponse"][0]["QueryResponse"]) {
            for (const json& r : group.value("Attachable", json::array())) {
                // Deleted attachments and those without a FileName have no file to save.
                if (r.value("status", "") == "Deleted" || !r.contains("FileName"))
                    continue;
                const std::string id = r["Id"].get<std::string>();
                verify::ManifestAttachment a;
                a.id = id;
                a.file = attachments + "/" + AttachmentFileName(id, r["FileName"].get<std::string>());
                WriteFileBytes(folder + "/" + a.file, m_sandbox->AttachmentBytes(id));
                std::string error;
                // The hash and size go into the manifest entry so the backup can be verified.
                ASSERT_TRUE(verify::HashFile(folder + "/" + a.file, a.sha256, a.size, error)) << error;
                manifest.AddAttachment(a, true);
            }
        }
        ASSERT_TRUE(manifest.Complete());
        std::string error;
        ASSERT_TRUE(manifest.Write("2026-12-16T00:01:00Z", error)) << error;
    }

    // Name lists with a Deleted stub in the JSON CDC answers, filled by WriteChangeBackup and
    // checked by the test.
    std::set<std::string> m_stubbed;
};

TEST_F(RebuildFromChanges, AFullBackupAndItsChangesRebuildWhatAFreshFullBackupHolds)
{
    qbo::SandboxOptions options = TinyCompany();
    options.size = qbo::CompanySize::Small; // Customer fills a page exactly
    // A 30-day token outlives the five days advanced below, so no reconnect is needed.
    options.accessTokenLifetime = std::chrono::hours(24 * 30);
    Connect(options);
    ASSERT_FALSE(HasFatalFailure());

    // Full and change backups share one company folder, as the rebuild looks for its chain there.
    const std::string company = m_out.file("company");
    Backup(BackupRun().Json().Xml().Into(company));
    std::vector<verify::BackupInfo> backups = verify::FindBackups(company);
    ASSERT_EQ(backups.size(), 1u);
    const std::string full = backups.front().stamp;
    const std::string safe = SafeNameComponent(wxString::FromUTF8(m_companyName)).utf8_string();
    // The service's time at the full backup: its company information answer's.
    const std::string since =
        json::parse(ReadFileBytes(company + "/" + safe + "-CompanyInfo-" + full + ".json"))["time"]
            .get<std::string>();

    m_sandbox->AdvanceDays(5);
    wxDateTime when;
    // The change backup's stamp is the full backup's plus one day, so it comes after it in the
    // chain.
    ASSERT_TRUE(when.ParseFormat(wxString::FromUTF8(full), "%Y-%m-%d-%H%M%S"));
    const std::string changes = BackupTimeStamp(when + wxDateSpan::Day()).utf8_string();
    WriteChangeBackup(company, changes, full, since);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(m_stubbed.empty()) << "some name-list record came as a Deleted stub";

    // The fresh backup is made after the changes, in its own folder, as the reference.
    const std::string fresh = m_out.file("fresh");
    Backup(BackupRun().Json().Xml().Into(fresh));
    backups = verify::FindBackups(fresh);
    ASSERT_EQ(backups.size(), 1u);
    const std::string freshStamp = backups.front().stamp;

    for (const bool asJson : {true, false}) {
        SCOPED_TRACE(asJson ? "json" : "xml");
        rebuild::RebuildRequest request;
        request.companyFolder = company;
        request.stamp = changes;
        request.form = asJson ? "json" : "xml";
        request.outputFolder = m_out.file(std::string("rebuilt-") + request.form);
        const rebuild::RebuildResult r = rebuild::Rebuild(request);
        ASSERT_EQ(r.outcome, rebuild::RebuildResult::Outcome::Rebuilt) << r.error;
        // The chain runs oldest first: the full backup, then the change backup.
        EXPECT_EQ(r.chain, (std::vector<std::string>{full, changes}));
        EXPECT_EQ(r.judgement.kind, verify::Judgement::Kind::Verified) << r.judgement.text;

        std::vector<std::string> freshLayout, rebuiltLayout;
        // The fresh backup holds both forms; only this form's files, folders (names without a dot)
        // and attachment files are kept.
        for (const std::string& name : Layout(fresh, freshStamp))
            if (name.ends_with(asJson ? ".json" : ".xml") || name.find(".") == std::string::npos ||
                name.find("Attachments") != std::string::npos)
                freshLayout.push_back(name);
        // The rebuilt folder carries the change backup's stamp, masked the same way.
        rebuiltLayout = Layout(request.outputFolder, changes);
        EXPECT_EQ(rebuiltLayout, freshLayout);
        // Records are compared per type in file order, so order as well as content must match.
        for (const char* entity : BackupEntities) {
            SCOPED_TRACE(entity);
            EXPECT_EQ(Records(request.outputFolder, m_companyName, changes, entity, asJson),
                      Records(fresh, m_companyName, freshStamp, entity, asJson));
        }
    }
}

// The product's own change backups, night after night: ten days of activity (one of them with
// more changes than one CDC answer holds), a change backup after each, then the rebuild as of the
// last one equals a fresh full backup made that day, record for record, in every form.
TEST_F(RebuildFromChanges, TenNightsOfChangeBackupsRebuildWhatAFreshFullBackupHolds)
{
    qbo::SandboxOptions options = TinyCompany();
    // A 60-day token outlives the ten days advanced.
    options.accessTokenLifetime = std::chrono::hours(24 * 60);
    Connect(options);
    ASSERT_FALSE(HasFatalFailure());
    // Backups are told apart by their time stamp, to the second.
    auto nextSecond = [] {
        const auto now = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) +
                                      std::chrono::milliseconds(20));
    };
    // Each form builds its own chain in its own folder.
    const std::string json = m_out.file("json"), xml = m_out.file("xml");
    // Newest stamp of each chain: index 0 JSON, 1 XML.
    std::string last[2];
    for (int day = 0; day <= 10; ++day) {
        // Day 0 only makes the first backup; day 5 gets 1500 changes, more than one CDC answer
        // holds.
        if (day > 0)
            m_sandbox->AdvanceDays(1, day == 5 ? 1500 : 12);
        for (const int form : {0, 1}) {
            nextSecond();
            BackupRun run = form == 0 ? BackupRun().Json() : BackupRun().Xml();
            // ChangesOnly on an empty folder makes a full backup, so day 0 is the chain's base.
            const std::string result = Backup(run.ChangesOnly().Into(form == 0 ? json : xml));
            EXPECT_EQ(m_verdict.rfind("Verified: ", 0), 0u) << "day " << day << ": " << m_verdict << "\n"
                                                            << result;
            const std::vector<verify::BackupInfo> backups = verify::FindBackups(form == 0 ? json : xml);
            ASSERT_FALSE(backups.empty());
            ASSERT_TRUE(backups.front().manifest);
            EXPECT_EQ(backups.front().manifest->kind,
                      day == 0 ? verify::Manifest::kFull : verify::Manifest::kChanges)
                << "day " << day;
            if (day > 0) {
                // Each night's change backup must build on the previous backup of the same form.
                EXPECT_EQ(backups.front().manifest->base, last[form]) << "day " << day;
            }
            last[form] = backups.front().stamp;
        }
    }

    nextSecond();
    const std::string fresh = m_out.file("fresh");
    // The fresh backup holds all three forms, so each rebuilt form has a reference.
    Backup(BackupRun().Json().Xml().Csv().Into(fresh));
    const std::vector<verify::BackupInfo> freshBackups = verify::FindBackups(fresh);
    ASSERT_EQ(freshBackups.size(), 1u);
    const std::string freshStamp = freshBackups.front().stamp;

    // CSV is rebuilt from the JSON chain; XML from its own.
    const struct {
        const char* form;
        int chain;
        const char* ext;
    } cases[] = {{"json", 0, ".json"}, {"csv", 0, ".csv"}, {"xml", 1, ".xml"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        rebuild::RebuildRequest request;
        request.companyFolder = c.chain == 0 ? json : xml;
        request.stamp = last[c.chain];
        request.form = c.form;
        request.outputFolder = m_out.file(std::string("rebuilt-") + c.form);
        const rebuild::RebuildResult r = rebuild::Rebuild(request);
        ASSERT_EQ(r.outcome, rebuild::RebuildResult::Outcome::Rebuilt) << r.error;
        // Eleven links: the day-0 full backup and ten change backups.
        EXPECT_EQ(r.chain.size(), 11u);
        EXPECT_EQ(r.judgement.kind, verify::Judgement::Kind::Verified) << r.judgement.text;
        std::vector<std::string> freshLayout;
        for (const std::string& name : Layout(fresh, freshStamp))
            if (name.ends_with(c.ext) || name.find('.') == std::string::npos ||
                name.find("Attachments") != std::string::npos)
                freshLayout.push_back(name);
        EXPECT_EQ(Layout(request.outputFolder, last[c.chain]), freshLayout);
        if (std::string(c.form) == "csv")
            continue; // the CSV pages are the JSON rebuild's, flattened; their files are compared above
        for (const char* entity : BackupEntities) {
            SCOPED_TRACE(entity);
            EXPECT_EQ(Records(request.outputFolder, m_companyName, last[c.chain], entity, c.chain == 0),
                      Records(fresh, m_companyName, freshStamp, entity, c.chain == 0));
        }
    }
}

} // namespace
} // namespace tk::test
