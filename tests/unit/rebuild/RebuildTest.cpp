/*
 * Writes backup chains to disk, a full backup and change backups built on it, each with a
 * manifest, then runs Rebuild and checks what it writes and reports. Rec holds one record; Json
 * and Xml render it, and QueryAnswer, CompanyInfoAnswer and CdcAnswer wrap records into whole
 * answers. ChainWriter stores a Backup's answers and attachment files under the names Rebuild
 * reads. FullBackup and ChangeBackup fix the test data, and PageRecords reads a rebuilt page back
 * as "Id/SyncToken/Name" strings. The RebuildChain tests run once per form; the RebuildJson tests
 * cover CSV, refused chains, an occupied output folder and an attachment file kept nowhere.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/filename.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "backup/ResponseSavers.h"
#include "rebuild/Rebuild.h"
#include "support/TestHome.h"
#include "verify/ManifestWriter.h"
#include "verify/Sha256.h"

namespace fs = std::filesystem;
using tk::test::ReadFileBytes;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

namespace tk::rebuild {
namespace {

// The company name used in every file name and in each manifest.
const char* const kCompany = "Acme";
// Stamps of the full backup, the first change backup built on it and a second change backup built
// on that; they appear in file names and in the manifests' base links.
const char* const kFull = "2026-12-01-100000";
const char* const kChanges = "2026-12-02-100000";
const char* const kMoreChanges = "2026-12-03-100000";
// The answers' time: the full backup's start, which a rebuild gives its answers too.
const std::string kTime = "2026-12-01T10:00:00Z";

// One record as a test writes it: enough fields to tell versions apart.
struct Rec {
    // The entity, id and syncToken identify one version of a record; syncToken stays empty for
    // deleted stubs.
    std::string entity, id, syncToken;
    std::string name;     ///< DisplayName / Name / FileName
    bool deleted = false; ///< a "Deleted" stub
    long long size = -1;  ///< Attachable: the file's size
};

// A deleted stub carries only status, Id and MetaData. Other records get Id, SyncToken and Name,
// and attachments also get FileName, Size and a fixed ContentType.
std::string Json(const Rec& r)
{
    if (r.deleted)
        return R"({"domain":"QBO","status":"Deleted","Id":")" + r.id +
               R"(","MetaData":{"LastUpdatedTime":"x"}})";
    std::string out =
        R"({"Id":")" + r.id + R"(","SyncToken":")" + r.syncToken + R"(","Name":")" + r.name + "\"";
    if (r.size >= 0)
        out += R"(,"FileName":")" + r.name + R"(","Size":)" + std::to_string(r.size) +
               R"(,"ContentType":"text/plain")";
    return out + "}";
}

// Indented, as a structured backup file is.
std::string Xml(const Rec& r)
{
    // The XML counterpart of Json: the record is indented four spaces and its fields six, each
    // line led by a line break.
    if (r.deleted)
        return "\n    <" + r.entity + " domain=\"QBO\" status=\"Deleted\">\n      <Id>" + r.id +
               "</Id>\n    </" + r.entity + ">";
    std::string out = "\n    <" + r.entity + " domain=\"QBO\" sparse=\"false\">\n      <Id>" + r.id +
                      "</Id>\n      <SyncToken>" + r.syncToken + "</SyncToken>\n      <Name>" + r.name +
                      "</Name>";
    if (r.size >= 0)
        out += "\n      <FileName>" + r.name + "</FileName>\n      <Size>" + std::to_string(r.size) +
               "</Size>\n      <ContentType>text/plain</ContentType>";
    return out + "\n    </" + r.entity + ">";
}

// The declaration and the response root stamped with kTime; every XML answer here starts with it
// and closes the root itself.
const std::string kXmlOpen = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<IntuitResponse "
                             "xmlns=\"http://schema.intuit.com/finance/v3\" time=\"" +
                             kTime + "\">";

// An empty list yields a QueryResponse with no fields in JSON, or a self-closed QueryResponse in
// XML. Otherwise maxResults is the record count, for example 2 for the full backup's invoices, and
// startPosition is left out for Preferences.
std::string QueryAnswer(const std::string& entity, const std::vector<Rec>& records, bool json)
{
    std::string out;
    if (json) {
        out = "{\"QueryResponse\":{";
        if (!records.empty()) {
            out += "\"" + entity + "\":[";
            for (std::size_t i = 0; i < records.size(); ++i)
                out += (i ? "," : "") + Json(records[i]);
            out += "],";
            if (entity != "Preferences")
                out += "\"startPosition\":1,";
            out += "\"maxResults\":" + std::to_string(records.size());
        }
        return out + "},\"time\":\"" + kTime + "\"}";
    }
    out = kXmlOpen;
    if (records.empty())
        out += "\n  <QueryResponse/>";
    else
        out += std::string("\n  <QueryResponse") + (entity != "Preferences" ? " startPosition=\"1\"" : "") +
               " maxResults=\"" + std::to_string(records.size()) + "\">";
    for (const Rec& r : records)
        out += Xml(r);
    if (!records.empty())
        out += "\n  </QueryResponse>";
    return out + "\n</IntuitResponse>\n";
}

std::string CompanyInfoAnswer(bool json)
{
    if (json)
        return R"({"CompanyInfo":{"CompanyName":"Acme","Id":"1","SyncToken":"4"},"time":")" + kTime + "\"}";
    return kXmlOpen +
           "<CompanyInfo domain=\"QBO\"><CompanyName>Acme</CompanyName><Id>1</Id><SyncToken>4</SyncToken>"
           "</CompanyInfo></IntuitResponse>";
}

// A change data capture answer: the records grouped by type in the order given.
std::string CdcAnswer(const std::vector<Rec>& records, bool json)
{
    // Groups form from runs of the same entity, so a type that reappears after another starts a
    // new group; ChangeBackup's five records make three groups: Customer, Invoice and Attachable.
    std::vector<std::pair<std::string, std::vector<Rec>>> groups;
    for (const Rec& r : records) {
        if (groups.empty() || groups.back().first != r.entity)
            groups.push_back({r.entity, {}});
        groups.back().second.push_back(r);
    }
    std::string out;
    if (json) {
        out = "{\"CDCResponse\":[{\"QueryResponse\":[";
        for (std::size_t g = 0; g < groups.size(); ++g) {
            out += (g ? ",{\"" : "{\"") + groups[g].first + "\":[";
            for (std::size_t i = 0; i < groups[g].second.size(); ++i)
                out += (i ? "," : "") + Json(groups[g].second[i]);
            // Each group becomes its own object in the QueryResponse array.
            out += "],\"startPosition\":1}";
        }
        // JSON change answers carry the time "t", not kTime.
        return out + "]}],\"time\":\"t\"}";
    }
    // XML groups follow one another without line breaks; only the record text from Xml is
    // indented.
    out = kXmlOpen + "<CDCResponse>";
    for (const auto& [entity, list] : groups) {
        out += "<QueryResponse startPosition=\"1\">";
        for (const Rec& r : list)
            out += Xml(r);
        out += "</QueryResponse>";
    }
    return out + "</CDCResponse></IntuitResponse>";
}

// Writes backups of company "Acme" into a folder, each with a manifest from the worker's writer.
class ChainWriter {
public:
    // Creates the folder and any missing parents, so Write can store files straight away.
    explicit ChainWriter(std::string folder) : m_folder(std::move(folder))
    {
        fs::create_directories(m_folder);
    }

    // One backup to write: pages holds one page per entity, and changes holds raw answers that are
    // written as numbered Changes files.
    struct Backup {
        std::string stamp, base;                       ///< base empty: a full backup
        std::vector<std::string> forms;                ///< empty: the form written
        std::map<std::string, std::vector<Rec>> pages; ///< entity -> its records (one page)
        bool companyInfo = false;
        std::vector<std::string> changes;         ///< answers of the Changes files, in order
        std::map<std::string, std::string> files; ///< attachment Id -> file bytes (name from pages)
        std::string attachmentName;               ///< for `files`
        std::string reason;                       ///< when set, the backup is incomplete
    };

    // Writes every file first and registers it with the manifest writer, then writes the manifest.
    // header.kind is full exactly when base is empty, and forms default to the extension of the
    // form written. A failed ASSERT returns from Write only, though the test is still marked
    // failed.
    void Write(const Backup& b, bool json)
    {
        const std::string ext = json ? "json" : "xml";
        verify::Manifest header;
        header.program = "Tallykeep test";
        header.companyName = kCompany;
        header.realmId = "1";
        header.stamp = b.stamp;
        header.started = "2026-12-01T10:00:00Z";
        header.kind = b.base.empty() ? verify::Manifest::kFull : verify::Manifest::kChanges;
        header.base = b.base;
        header.forms = b.forms.empty() ? std::vector<std::string>{ext} : b.forms;
        verify::ManifestWriter writer(m_folder, kCompany, header);
        auto add = [&](const std::string& name, const std::string& bytes, const std::string& entity,
                       std::int64_t records) {
            WriteFileBytes(m_folder + "/" + name, bytes);
            ASSERT_TRUE(writer.AddFile(name, entity, records));
        };
        // The company information file has no page number in its name.
        if (b.companyInfo)
            add(std::string(kCompany) + "-CompanyInfo-" + b.stamp + "." + ext, CompanyInfoAnswer(json),
                "CompanyInfo", 1);
        for (const auto& [entity, records] : b.pages) {
            // Page files are named company-entity-stamp-1.ext, and SetSaved records page 1 with
            // its record count.
            add(std::string(kCompany) + "-" + entity + "-" + b.stamp + "-1." + ext,
                QueryAnswer(entity, records, json), entity, static_cast<std::int64_t>(records.size()));
            writer.SetSaved(entity, 1, static_cast<std::int64_t>(records.size()));
        }
        for (std::size_t n = 0; n < b.changes.size(); ++n)
            add(std::string(kCompany) + "-Changes-" + b.stamp + "-" + std::to_string(n + 1) + "." + ext,
                b.changes[n], "", -1);
        for (const auto& [id, bytes] : b.files) {
            const std::string folder = std::string(kCompany) + "-Attachments-" + b.stamp;
            fs::create_directories(m_folder + "/" + folder);
            // Files live in the folder company-Attachments-stamp and are named Id-attachmentName,
            // so every file of one backup shares that name.
            const std::string file = folder + "/" + id + "-" + b.attachmentName;
            WriteFileBytes(m_folder + "/" + file, bytes);
            verify::ManifestAttachment a;
            a.id = id;
            a.file = file;
            std::string error;
            // The manifest entry's hash and size are taken from the bytes just written.
            ASSERT_TRUE(verify::HashFile(m_folder + "/" + file, a.sha256, a.size, error));
            writer.AddAttachment(a, true);
        }
        // A reason marks the backup as incomplete, which the "incomplete base" refusal relies on.
        if (!b.reason.empty())
            writer.AddReason(b.reason);
        std::string error;
        ASSERT_TRUE(writer.Write("2026-12-01T10:01:00Z", error)) << error;
    }

private:
    std::string m_folder;
};

// The full backup: 3 customers, 2 invoices (Ids 2 and 10, so that text order and number order
// differ), a tax code, an attachment with its file, preferences and the company information.
ChainWriter::Backup FullBackup()
{
    ChainWriter::Backup b;
    b.stamp = kFull;
    b.companyInfo = true;
    b.pages["Customer"] = {
        {"Customer", "1", "0", "Ann"}, {"Customer", "2", "0", "Bob"}, {"Customer", "3", "0", "Cy"}};
    b.pages["Invoice"] = {{"Invoice", "2", "0", "I2"}, {"Invoice", "10", "0", "I10"}};
    b.pages["TaxCode"] = {{"TaxCode", "1", "0", "Old"}};
    b.pages["Preferences"] = {{"Preferences", "1", "0", "P"}};
    // Attachment 5 has size 5, the length of "hello", the file stored for it below.
    b.pages["Attachable"] = {{"Attachable", "5", "0", "a.txt", false, 5}};
    b.files["5"] = "hello";
    b.attachmentName = "a.txt";
    return b;
}

// Edits customer 1, deletes invoice 10, adds invoice 9 and attachment 7; CDC calls customer 3
// Deleted but a query by Id still finds it (made inactive); tax codes come whole.
ChainWriter::Backup ChangeBackup(bool json)
{
    ChainWriter::Backup b;
    b.stamp = kChanges;
    b.base = kFull;
    // The CDC answer comes first and the query for customer 3 second, so when the Changes files
    // are applied in order, the query's inactive version replaces the deleted stub.
    b.changes.push_back(CdcAnswer({{"Customer", "1", "1", "Ann B"},
                                   {"Customer", "3", "", "", true},
                                   {"Invoice", "9", "0", "I9"},
                                   {"Invoice", "10", "", "", true},
                                   {"Attachable", "7", "0", "b.txt", false, 6}},
                                  json));
    b.changes.push_back(QueryAnswer("Customer", {{"Customer", "3", "1", "Cy (inactive)"}}, json));
    // TaxCode arrives as a whole page that replaces the base's list: Id 1 changes and Id 2 is new.
    b.pages["TaxCode"] = {{"TaxCode", "1", "1", "New"}, {"TaxCode", "2", "0", "Two"}};
    // Size 6 on attachment 7 matches the six bytes of "world!".
    b.files["7"] = "world!";
    b.attachmentName = "b.txt";
    return b;
}

// "Id/SyncToken/Name" of every record of a rebuilt page, in file order.
std::vector<std::string> PageRecords(const std::string& path, const std::string& entity, bool json)
{
    std::vector<std::string> out;
    const std::string bytes = ReadFileBytes(path);
    if (json) {
        const nlohmann::json doc = nlohmann::json::parse(bytes);
        // A page without the entity key, such as an empty page, gives an empty list.
        if (!doc["QueryResponse"].contains(entity))
            return out;
        for (const auto& r : doc["QueryResponse"][entity])
            out.push_back(r["Id"].get<std::string>() + "/" + r["SyncToken"].get<std::string>() + "/" +
                          r["Name"].get<std::string>());
        return out;
    }
    // Each child of the root is a response element and each child of that is a record; a field
    // missing from a record reads as empty through the map's default value.
    wxStringInputStream in(wxString::FromUTF8(bytes));
    wxXmlDocument doc;
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
    // vector; IsOk then guards the walk.
    EXPECT_TRUE(doc.Load(in));
    if (!doc.IsOk())
        return out;
    for (wxXmlNode* response = doc.GetRoot()->GetChildren(); response; response = response->GetNext()) {
        for (wxXmlNode* r = response->GetChildren(); r; r = r->GetNext()) {
            std::map<std::string, std::string> fields;
            for (wxXmlNode* f = r->GetChildren(); f; f = f->GetNext())
                fields[f->GetName().utf8_string()] = f->GetNodeContent().utf8_string();
            out.push_back(fields["Id"] + "/" + fields["SyncToken"] + "/" + fields["Name"]);
        }
    }
    return out;
}

// Shared fixture: IsJson picks the form, Page builds the path of a page rebuilt at the first
// change stamp, and Run asks Rebuild for one stamp and form, writing into a subfolder of m_out.
class RebuildBase : public ::testing::Test {
protected:
    virtual bool IsJson() const { return true; }
    std::string Ext() const { return IsJson() ? "json" : "xml"; }
    std::string Page(const std::string& entity) const
    {
        return m_out.path() + "/rebuilt/" + kCompany + "-" + entity + "-" + kChanges + "-1." + Ext();
    }
    RebuildResult Run(const std::string& stamp, const std::string& form, const std::string& into = "rebuilt")
    {
        RebuildRequest request;
        request.companyFolder = m_company;
        request.stamp = stamp;
        request.form = form;
        request.outputFolder = m_out.path() + "/" + into;
        return Rebuild(request);
    }

    TempDir m_dir, m_out;
    // Members initialise in declaration order, so m_dir exists before m_company uses its path, and
    // m_company is set before m_writer creates that folder.
    std::string m_company = m_dir.path() + "/Acme";
    ChainWriter m_writer{m_company};
};

class RebuildChain : public RebuildBase, public ::testing::WithParamInterface<bool> {
protected:
    // The test parameter: true runs the JSON form and false the XML form.
    bool IsJson() const override { return GetParam(); }
};

TEST_P(RebuildChain, AppliesEditsDeletionsAdditionsKeptStubsAndWholeTypesInOrder)
{
    m_writer.Write(FullBackup(), IsJson());
    m_writer.Write(ChangeBackup(IsJson()), IsJson());
    // Asks for the first change backup's stamp in the chain's own form.
    const RebuildResult r = Run(kChanges, Ext());
    ASSERT_EQ(r.outcome, RebuildResult::Outcome::Rebuilt) << r.error;
    // The chain runs from the full backup up to the requested stamp.
    EXPECT_EQ(r.chain, (std::vector<std::string>{kFull, kChanges}));
    EXPECT_EQ(r.judgement.kind, verify::Judgement::Kind::Verified) << r.judgement.text;

    // Customer 1 takes the edit, customer 2 stays, and customer 3's deleted stub is overridden by
    // the later query answer.
    EXPECT_EQ(PageRecords(Page("Customer"), "Customer", IsJson()),
              (std::vector<std::string>{"1/1/Ann B", "2/0/Bob", "3/1/Cy (inactive)"}));
    // Invoice 10 is gone and invoice 9 follows 2, in number order rather than text order, where
    // "10" would sort first.
    EXPECT_EQ(PageRecords(Page("Invoice"), "Invoice", IsJson()),
              (std::vector<std::string>{"2/0/I2", "9/0/I9"}));
    EXPECT_EQ(PageRecords(Page("TaxCode"), "TaxCode", IsJson()),
              (std::vector<std::string>{"1/1/New", "2/0/Two"}));
    EXPECT_EQ(PageRecords(Page("Attachable"), "Attachable", IsJson()),
              (std::vector<std::string>{"5/0/a.txt", "7/0/b.txt"}));
    EXPECT_EQ(PageRecords(Page("Preferences"), "Preferences", IsJson()), (std::vector<std::string>{"1/0/P"}));

    // The files of a full backup of the change backup's stamp, and each attachment's latest file.
    std::vector<std::string> names;
    // The recursive listing holds the attachments folder itself as an entry besides its files;
    // sorting makes the comparison independent of directory order.
    for (const auto& entry : fs::recursive_directory_iterator(m_out.path() + "/rebuilt"))
        names.push_back(fs::relative(entry.path(), m_out.path() + "/rebuilt").string());
    std::sort(names.begin(), names.end());
    const std::string s = std::string("-") + kChanges;
    const std::string e = "." + Ext();
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Acme-Attachable" + s + "-1" + e, "Acme-Attachments" + s,
                         "Acme-Attachments" + s + "/5-a.txt", "Acme-Attachments" + s + "/7-b.txt",
                         "Acme-CompanyInfo" + s + e, "Acme-Customer" + s + "-1" + e,
                         "Acme-Invoice" + s + "-1" + e, "Acme-Manifest" + s + ".json",
                         "Acme-Preferences" + s + "-1" + e, "Acme-TaxCode" + s + "-1" + e}));
    EXPECT_EQ(ReadFileBytes(m_out.path() + "/rebuilt/Acme-Attachments" + s + "/5-a.txt"), "hello");
    EXPECT_EQ(ReadFileBytes(m_out.path() + "/rebuilt/Acme-Attachments" + s + "/7-b.txt"), "world!");
    // 11 records: 3 customers, 2 invoices, 2 tax codes, 2 attachables, 1 preferences record and 1
    // company information record.
    EXPECT_EQ(r.records, 3 + 2 + 2 + 2 + 1 + 1);
    // Both attachment files are written: 5 from the full backup and 7 from the change backup.
    EXPECT_EQ(r.attachments, 2u);
}

TEST_P(RebuildChain, AFullBackupRebuildsAsItselfWrittenByTheSavers)
{
    m_writer.Write(FullBackup(), IsJson());
    const RebuildResult r = Run(kFull, Ext());
    ASSERT_EQ(r.outcome, RebuildResult::Outcome::Rebuilt) << r.error;
    EXPECT_EQ(r.judgement.kind, verify::Judgement::Kind::Verified) << r.judgement.text;
    // Each file is what the saver writes from the answer the full backup saved.
    for (const std::string& name :
         {"CompanyInfo-" + std::string(kFull), "Customer-" + std::string(kFull) + "-1",
          "Invoice-" + std::string(kFull) + "-1", "Preferences-" + std::string(kFull) + "-1",
          "Attachable-" + std::string(kFull) + "-1"}) {
        SCOPED_TRACE(name);
        // The backup's own answer file is turned by the saver into m_out/saved.ext, which each
        // iteration overwrites.
        const std::string original = m_company + "/Acme-" + name + "." + Ext();
        wxFileName output(wxString::FromUTF8(m_out.path()), "saved");
        int count = 0;
        ASSERT_TRUE(IsJson()
                        ? SaveJSONResponse(wxFileName(wxString::FromUTF8(original)), output, count, true)
                        : SaveXMLResponse(wxFileName(wxString::FromUTF8(original)), output, count, true));
        // The rebuilt file must match the saver's output byte for byte.
        EXPECT_EQ(ReadFileBytes(m_out.path() + "/rebuilt/Acme-" + name + "." + Ext()),
                  ReadFileBytes(m_out.path() + "/saved." + Ext()));
    }
}

TEST_P(RebuildChain, AppliesTwoChangeBackupsInTheirOrder)
{
    m_writer.Write(FullBackup(), IsJson());
    m_writer.Write(ChangeBackup(IsJson()), IsJson());
    ChainWriter::Backup more;
    more.stamp = kMoreChanges;
    more.base = kChanges;
    // Customer 1 is edited again, customer 2 is deleted, and invoice 10, which the first change
    // backup deleted, is added back.
    more.changes.push_back(CdcAnswer({{"Customer", "1", "2", "Ann C"},
                                      {"Customer", "2", "", "", true},
                                      {"Invoice", "10", "0", "I10 again"}},
                                     IsJson()));
    m_writer.Write(more, IsJson());
    const RebuildResult r = Run(kMoreChanges, Ext());
    ASSERT_EQ(r.outcome, RebuildResult::Outcome::Rebuilt) << r.error;
    EXPECT_EQ(r.chain, (std::vector<std::string>{kFull, kChanges, kMoreChanges}));
    const std::string dir = m_out.path() + "/rebuilt/Acme-";
    // Customer 2 is gone, and customer 3 keeps the version from the first change backup.
    EXPECT_EQ(PageRecords(dir + "Customer-" + kMoreChanges + "-1." + Ext(), "Customer", IsJson()),
              (std::vector<std::string>{"1/2/Ann C", "3/1/Cy (inactive)"}));
    // Invoice 10 returns, placed after 9 in number order.
    EXPECT_EQ(PageRecords(dir + "Invoice-" + kMoreChanges + "-1." + Ext(), "Invoice", IsJson()),
              (std::vector<std::string>{"2/0/I2", "9/0/I9", "10/0/I10 again"}));
    // Attachment 7's file lies in the first change backup only.
    EXPECT_EQ(ReadFileBytes(dir + "Attachments-" + kMoreChanges + "/7-b.txt"), "world!");
}

// The name generator labels the two instances Json and Xml.
INSTANTIATE_TEST_SUITE_P(Forms, RebuildChain, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Json" : "Xml"; });

using RebuildJson = RebuildBase;

// The same JSON chain is rebuilt twice, once as json and once as csv, into separate folders.
TEST_F(RebuildJson, CsvFromAJsonChainIsTheCsvOfTheJsonRebuild)
{
    m_writer.Write(FullBackup(), true);
    m_writer.Write(ChangeBackup(true), true);
    RebuildRequest request;
    request.companyFolder = m_company;
    request.stamp = kChanges;
    for (const char* form : {"json", "csv"}) {
        request.form = form;
        request.outputFolder = m_out.path() + "/" + form;
        const RebuildResult r = Rebuild(request);
        ASSERT_EQ(r.outcome, RebuildResult::Outcome::Rebuilt) << r.error;
        EXPECT_EQ(r.judgement.kind, verify::Judgement::Kind::Verified) << r.judgement.text;
    }
    for (const char* entity : {"Customer", "Invoice", "Attachable"}) {
        const std::string name = std::string("Acme-") + entity + "-" + kChanges + "-1";
        wxFileName output(wxString::FromUTF8(m_out.path()), entity);
        int count = 0;
        // For each entity, the csv rebuild's file must equal SaveCSVResponse applied to the json
        // rebuild's page, so both forms come from one rebuilt state.
        ASSERT_TRUE(SaveCSVResponse(wxFileName(wxString::FromUTF8(m_out.path() + "/json/" + name + ".json")),
                                    output, count));
        EXPECT_EQ(ReadFileBytes(m_out.path() + "/csv/" + name + ".csv"),
                  ReadFileBytes(m_out.path() + "/" + entity + ".csv"))
            << entity;
    }
}

// Each case builds its own folder. The output folder sits beside it and must still not exist
// afterwards, whether the outcome is ChainRefused or Failed.
TEST_F(RebuildJson, RefusesABrokenChainAndWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void(ChainWriter&, const std::string& folder)> make;
        std::string stamp, form;
        RebuildResult::Outcome outcome;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing base", [](ChainWriter& w, const std::string&) { w.Write(ChangeBackup(true), true); },
         kChanges, "json", RebuildResult::Outcome::ChainRefused,
         "builds on the backup " + std::string(kFull)},
        {"damaged file in the chain",
         [](ChainWriter& w, const std::string& folder) {
             w.Write(FullBackup(), true);
             w.Write(ChangeBackup(true), true);
             const std::string page = folder + "/Acme-Invoice-" + kFull + "-1.json";
             std::string bytes = ReadFileBytes(page);
             // Overwrites the first byte of "I10" in the full backup's invoice page, so the file
             // no longer matches what its manifest recorded.
             bytes[bytes.find("I10")] = 'X';
             WriteFileBytes(page, bytes);
         },
         kChanges, "json", RebuildResult::Outcome::ChainRefused,
         "the backup " + std::string(kFull) + " is damaged: Acme-Invoice-" + kFull + "-1.json"},
        {"damaged manifest",
         [](ChainWriter& w, const std::string& folder) {
             w.Write(FullBackup(), true);
             w.Write(ChangeBackup(true), true);
             // Truncated JSON replaces the full backup's manifest.
             WriteFileBytes(folder + "/Acme-Manifest-" + kFull + ".json", "{\"formatVersion\":");
         },
         kChanges, "json", RebuildResult::Outcome::ChainRefused, "cannot be trusted"},
        {"incomplete base",
         [](ChainWriter& w, const std::string&) {
             ChainWriter::Backup full = FullBackup();
             full.reason = "the backup was stopped before it ended";
             w.Write(full, true);
             w.Write(ChangeBackup(true), true);
         },
         kChanges, "json", RebuildResult::Outcome::ChainRefused,
         "the backup " + std::string(kFull) + " is not complete (the backup was stopped"},
        {"CSV chain",
         [](ChainWriter& w, const std::string&) {
             ChainWriter::Backup full = FullBackup(), changes = ChangeBackup(true);
             // The manifests claim only csv even though the files are written as JSON, so a csv
             // rebuild finds no json answers.
             full.forms = changes.forms = {"csv"};
             w.Write(full, true);
             w.Write(changes, true);
         },
         kChanges, "csv", RebuildResult::Outcome::ChainRefused, "holds no json answers (its forms: csv)"},
        {"XML chain asked for as JSON",
         [](ChainWriter& w, const std::string&) {
             ChainWriter::Backup full = FullBackup(), changes = ChangeBackup(false);
             full.forms = changes.forms = {"xml"};
             w.Write(full, false);
             w.Write(changes, false);
         },
         kChanges, "json", RebuildResult::Outcome::ChainRefused, "holds no json answers (its forms: xml)"},
        {"no such backup", [](ChainWriter& w, const std::string&) { w.Write(FullBackup(), true); }, kChanges,
         "json", RebuildResult::Outcome::Failed, "there is no backup " + std::string(kChanges)},
        {"unknown form", [](ChainWriter& w, const std::string&) { w.Write(FullBackup(), true); }, kFull,
         "pdf", RebuildResult::Outcome::Failed, "xml, json or csv, not 'pdf'"},
        {"unreadable change answer",
         [](ChainWriter& w, const std::string&) {
             w.Write(FullBackup(), true);
             ChainWriter::Backup changes = ChangeBackup(true);
             // Appended after ChangeBackup's two Changes files, so it is written as the -3.json
             // file named in the expected error.
             changes.changes.push_back(R"({"Fault":{"Error":[]},"time":"t"})");
             w.Write(changes, true);
         },
         kChanges, "json", RebuildResult::Outcome::Failed,
         "Acme-Changes-" + std::string(kChanges) + "-3.json cannot be read: the answer is a fault"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ChainWriter writer(dir.path());
        c.make(writer, dir.path());
        RebuildRequest request;
        request.companyFolder = dir.path();
        request.stamp = c.stamp;
        request.form = c.form;
        // A sibling of dir, made by appending " rebuilt" to its path, so nothing from the case
        // lands inside the company folder.
        request.outputFolder = dir.path() + " rebuilt";
        const RebuildResult r = Rebuild(request);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // A refusal or a failure must leave no output folder behind.
        EXPECT_FALSE(fs::exists(request.outputFolder)) << "nothing is written";
    }
}

TEST_F(RebuildJson, NeverWritesIntoAFolderThatHoldsFiles)
{
    m_writer.Write(FullBackup(), true);
    RebuildRequest request;
    request.companyFolder = m_company;
    request.stamp = kFull;
    request.form = "json";
    request.outputFolder = m_company; // the company folder itself: its files must stay as they are
    const std::string page = m_company + "/Acme-Customer-" + kFull + "-1.json";
    const std::string before = ReadFileBytes(page);
    const RebuildResult r = Rebuild(request);
    // The rebuild fails with "is not empty", and the company's page keeps its bytes.
    EXPECT_EQ(r.outcome, RebuildResult::Outcome::Failed);
    EXPECT_NE(r.error.find("is not empty"), std::string::npos) << r.error;
    EXPECT_EQ(ReadFileBytes(page), before);
}

TEST_F(RebuildJson, AnAttachmentWhoseLatestFileIsInNoBackupMakesTheRebuildIncomplete)
{
    m_writer.Write(FullBackup(), true);
    ChainWriter::Backup changes = ChangeBackup(true);
    changes.files.clear(); // attachment 7 is new, but its file was not kept
    m_writer.Write(changes, true);
    const RebuildResult r = Run(kChanges, "json");
    // A missing attachment file does not stop the rebuild; it finishes, but its judgement changes.
    ASSERT_EQ(r.outcome, RebuildResult::Outcome::Rebuilt) << r.error;
    // Only attachment 5's file is written and 7 counts as missing, so the judgement is NotProven
    // instead of Verified.
    EXPECT_EQ(r.attachments, 1u);
    EXPECT_EQ(r.attachmentsMissing, 1u);
    EXPECT_EQ(r.judgement.kind, verify::Judgement::Kind::NotProven) << r.judgement.text;
}

} // namespace
} // namespace tk::rebuild
