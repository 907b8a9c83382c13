// A complete backup against the in-process sandbox: every record of every queryable type
// (inactive ones of the name lists too) in every form, exchange rates only for a multicurrency
// company, and the files of attachments with their renewal, failures and cancelling.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/xml/xml.h>

#include "BackupFixture.h"
#include "backup/AttachmentFiles.h"
#include "backup/BackupFiles.h"

namespace tk::test {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

enum class Form { Xml, Json, Csv };

const char* Extension(Form form)
{
    return form == Form::Xml ? ".xml" : form == Form::Json ? ".json" : ".csv";
}

// The records of a CSV table: the distinct positions in its record array's own column
// ("QueryResponse/Customer" holds each record's position, repeated on the rows of its lines).
long RecordsInTable(const ojson& table)
{
    const ojson& header = table.at(0);
    for (size_t c = 0; c < header.size(); ++c) {
        const std::string name = header[c];
        if (name.rfind("QueryResponse/", 0) != 0 || name.find('/', 14) != std::string::npos)
            continue;
        bool isArray = false;
        for (const auto& other : header)
            isArray = isArray || other.get<std::string>().rfind(name + "[]/", 0) == 0;
        if (!isArray)
            continue;
        std::set<std::string> positions;
        for (size_t row = 1; row < table.size(); ++row)
            if (!table[row][c].get<std::string>().empty())
                positions.insert(table[row][c].get<std::string>());
        return static_cast<long>(positions.size());
    }
    return 0; // no records: the answer's QueryResponse is empty
}

// Every CSV file of a folder read by Python's csv module (one run for all of them), by file name.
std::map<std::string, ojson> ReadCsvFiles(const std::string& folder)
{
    std::string command = std::string("python3 '") + TK_READ_CSV_SCRIPT + "'";
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".csv")
            paths.push_back(entry.path().string());
    std::map<std::string, ojson> tables;
    if (paths.size() < 2) {
        ADD_FAILURE() << "expected the CSV files of a backup in " << folder;
        return tables;
    }
    for (const std::string& path : paths)
        command += " '" + path + "'";
    const std::string read = folder + "/read-csv.json";
    command += " > '" + read + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const ojson all = ojson::parse(ReadFileBytes(read));
    fs::remove(read);
    for (const auto& [path, rows] : all.items())
        tables[fs::path(path).filename().string()] = rows;
    return tables;
}

// Records in one saved page, read back by a reader of the form that does not share the backup's
// code: the elements inside QueryResponse (XML), the elements of its arrays (JSON), the table
// read by Python's csv module (CSV, from `tables`).
long RecordsIn(const std::string& path, Form form, const std::map<std::string, ojson>& tables)
{
    if (form == Form::Xml) {
        wxXmlDocument doc;
        if (!doc.Load(wxString::FromUTF8(path), "UTF-8", 0) || !doc.GetRoot())
            return -1;
        long n = 0;
        for (const wxXmlNode* r = doc.GetRoot()->GetChildren(); r; r = r->GetNext())
            if (r->GetType() == wxXML_ELEMENT_NODE && r->GetName() == "QueryResponse")
                for (const wxXmlNode* c = r->GetChildren(); c; c = c->GetNext())
                    n += c->GetType() == wxXML_ELEMENT_NODE;
        return n;
    }
    if (form == Form::Json) {
        const ojson doc = ojson::parse(ReadFileBytes(path), nullptr, false);
        if (!doc.is_object() || !doc.contains("QueryResponse"))
            return -1;
        long n = 0;
        for (const auto& [key, value] : doc["QueryResponse"].items())
            if (value.is_array())
                n += static_cast<long>(value.size());
        return n;
    }
    const auto it = tables.find(fs::path(path).filename().string());
    return it == tables.end() ? -1 : RecordsInTable(it->second);
}

// Every path below `root`, relative to it, folders ending in "/".
std::set<std::string> Tree(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return paths;
}

int Mode(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class CompleteBackupTest : public BackupFixture {
protected:
    static qbo::SandboxOptions SmallCompany()
    {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Small;
        options.rateLimitPerMinute = 0;
        return options;
    }

    std::string Stamp() const { return StampOf(FilesIn(m_out.path())); }

    // The result of a complete single-form backup: one file a page, a full page followed by
    // another, no exchange rates.
    std::string Complete() const
    {
        long files = 1;
        for (size_t i = 1; i + 1 < BackupEntities.size(); ++i)
            files += m_sandbox->EntityCount(BackupEntities[i]) / BackupPageSize + 1;
        return "Downloaded " + std::to_string(files) + " of " + std::to_string(files) + " backup files.";
    }

    fs::path AttachmentsFolder() const
    {
        return fs::path(m_out.path()) /
               AttachmentsFolderName(wxString::FromUTF8(m_companyName), wxString::FromUTF8(Stamp()))
                   .utf8_string();
    }

    std::vector<qbo::AttachmentInfo> FileBacked() const
    {
        std::vector<qbo::AttachmentInfo> files;
        for (const auto& a : m_sandbox->Attachments())
            if (a.hasFile)
                files.push_back(a);
        return files;
    }

    // The records of `entity` in all its saved pages of one form (CSV: as read into `tables`).
    long SavedRecords(const std::string& entity, Form form,
                      const std::map<std::string, ojson>& tables = {}) const
    {
        long total = 0;
        const std::string stamp = Stamp();
        for (int page = 1;; ++page) {
            const std::string path = m_out.file(
                PageFileName(wxString::FromUTF8(m_companyName), entity, stamp, page).utf8_string() +
                Extension(form));
            if (!fs::exists(path))
                return page == 1 ? -1 : total;
            const long n = RecordsIn(path, form, tables);
            if (n < 0)
                return -1;
            total += n;
        }
    }

    // Requests that went to the file host rather than to the API or the OAuth service.
    std::vector<qbo::JournalEntry> FileHostRequests() const
    {
        std::vector<qbo::JournalEntry> found;
        for (const auto& entry : m_sandbox->Journal())
            if (entry.path.rfind("/v3/", 0) != 0 && entry.path.find("oauth") == std::string::npos &&
                entry.path.find("well-known") == std::string::npos)
                found.push_back(entry);
        return found;
    }

    std::vector<qbo::JournalEntry> DownloadRequests() const
    {
        std::vector<qbo::JournalEntry> found;
        for (const auto& entry : m_sandbox->Journal())
            if (entry.path.find("/download/") != std::string::npos)
                found.push_back(entry);
        return found;
    }

    // Every file-backed attachment except those in `missing` is in the attachments folder,
    // byte for byte, 0600, and nothing else is.
    void ExpectAttachmentFiles(const std::set<std::string>& missing = {})
    {
        const fs::path folder = AttachmentsFolder();
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(Mode(folder), 0700);
        std::set<std::string> expected;
        for (const auto& a : FileBacked()) {
            const std::string name = AttachmentFileName(a.id, a.fileName);
            if (missing.count(a.id)) {
                EXPECT_FALSE(fs::exists(folder / name)) << name;
                continue;
            }
            expected.insert(name);
            EXPECT_EQ(ReadFileBytes((folder / name).string()), m_sandbox->AttachmentBytes(a.id)) << name;
            EXPECT_EQ(Mode(folder / name), 0600) << name;
        }
        std::set<std::string> present;
        for (const auto& entry : fs::directory_iterator(folder))
            present.insert(entry.path().filename().string());
        EXPECT_EQ(present, expected);
    }
};

TEST_F(CompleteBackupTest, EveryRecordOfEveryTypeIsSavedInEveryForm)
{
    Connect();
    const std::string customers = "Customer";
    ASSERT_GT(m_sandbox->EntityCount(customers), m_sandbox->ActiveCount(customers))
        << "the company needs inactive customers for this test to mean anything";
    for (const Form form : {Form::Xml, Form::Json, Form::Csv}) {
        SCOPED_TRACE(Extension(form));
        for (const auto& entry : fs::directory_iterator(m_out.path()))
            fs::remove_all(entry.path());
        BackupRun run;
        run = form == Form::Xml ? run.Xml() : form == Form::Json ? run.Json() : run.Csv();
        // Without multiple currencies there are no exchange rates, and they are not counted.
        EXPECT_EQ(Backup(run.NoAttachments()), Complete());
        const auto tables = form == Form::Csv ? ReadCsvFiles(m_out.path()) : std::map<std::string, ojson>();
        for (size_t i = 1; i < BackupEntities.size(); ++i) {
            const std::string entity = BackupEntities[i];
            if (entity == "ExchangeRate")
                EXPECT_EQ(SavedRecords(entity, form, tables), -1) << "no ExchangeRate file";
            else
                EXPECT_EQ(SavedRecords(entity, form, tables), m_sandbox->EntityCount(entity)) << entity;
        }
    }
    for (const std::string& query : Queries())
        EXPECT_EQ(query.find("ExchangeRate"), std::string::npos) << query;
}

TEST_F(CompleteBackupTest, AMulticurrencyCompanyGetsTheDaysExchangeRates)
{
    qbo::SandboxOptions options = TinyCompany();
    options.multicurrency = true;
    Connect(options);
    ASSERT_GT(m_sandbox->EntityCount("ExchangeRate"), 0);
    EXPECT_EQ(Backup(BackupRun().Json().NoAttachments()), "Downloaded 38 of 38 backup files.");
    EXPECT_EQ(SavedRecords("ExchangeRate", Form::Json), m_sandbox->EntityCount("ExchangeRate"));
    const std::string date = Stamp().substr(0, 10);
    EXPECT_EQ(Queries().back(),
              "select * from ExchangeRate where AsOfDate = '" + date + "' STARTPOSITION 1 MAXRESULTS 1000");
}

TEST_F(CompleteBackupTest, AttachmentFilesAreSavedWholeAndNothingLeavesTheCompanyFolder)
{
    Connect(SmallCompany());
    const auto files = FileBacked();
    ASSERT_FALSE(files.empty());
    bool awkward = false;
    for (const auto& a : files)
        awkward = awkward || a.fileName.find("../") != std::string::npos;
    ASSERT_TRUE(awkward) << "the Small company has an attachment named ../x.pdf";

    EXPECT_EQ(Backup(BackupRun().Xml()), Complete());
    ExpectAttachmentFiles();

    // The whole output tree: the page files and one folder of attachment files, nothing else.
    const std::string folder = AttachmentsFolder().filename().string();
    for (const std::string& path : Tree(m_out.path())) {
        const bool page = path.find('/') == std::string::npos && path.size() > 4 &&
                          path.compare(path.size() - 4, 4, ".xml") == 0;
        const bool attachment =
            path.rfind(folder + "/", 0) == 0 && path.find('/', folder.size() + 1) == std::string::npos;
        const bool verification = path.find('/') == std::string::npos && IsVerificationFile(path);
        EXPECT_TRUE(page || attachment || verification) << path;
    }
    EXPECT_FALSE(fs::exists(fs::path(m_out.path()).parent_path() / "x.pdf"));

    // The addresses came with the pages; the file host saw no credential.
    EXPECT_TRUE(DownloadRequests().empty());
    const auto hostRequests = FileHostRequests();
    EXPECT_EQ(hostRequests.size(), files.size());
    for (const auto& entry : hostRequests)
        EXPECT_EQ(entry.Header("Authorization"), "") << entry.target;

    // Progress named the files one by one.
    const auto reports = m_progress->Reports();
    const std::string last =
        "Attachments: " + std::to_string(files.size()) + " of " + std::to_string(files.size()) + "...";
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const auto& r) { return r.text == last; }))
        << last;
}

TEST_F(CompleteBackupTest, ExpiredAddressesAreRenewedOnceThroughTheDownloadRequest)
{
    Connect(SmallCompany());
    const auto files = FileBacked();
    std::atomic<bool> advanced{false};
    const std::string result = Backup(BackupRun().Json().OnReport([&](const std::string& text) {
        // Between reading the pages and the first download: every address of the pages expires.
        if (text.rfind("Attachments: 1 of ", 0) == 0 && !advanced.exchange(true))
            m_sandbox->AdvanceClock(std::chrono::minutes(16));
    }));
    ASSERT_TRUE(advanced);
    EXPECT_EQ(result, Complete());
    ExpectAttachmentFiles();

    const auto renewals = DownloadRequests();
    ASSERT_EQ(renewals.size(), files.size());
    for (size_t i = 0; i < renewals.size(); ++i) {
        EXPECT_EQ(renewals[i].status, 200);
        EXPECT_EQ(renewals[i].Header("Accept"), "") << "no Accept header on " << renewals[i].target;
        EXPECT_EQ(renewals[i].Header("Authorization"), "Bearer ****");
    }
    std::map<int, int> statuses;
    for (const auto& entry : FileHostRequests()) {
        ++statuses[entry.status];
        EXPECT_EQ(entry.Header("Authorization"), "") << entry.target;
    }
    EXPECT_EQ(statuses, (std::map<int, int>{{200, static_cast<int>(files.size())},
                                            {403, static_cast<int>(files.size())}}));
}

// A file the host cannot give, or gives cut short, is listed by name; the others are saved, and
// nothing of the failed ones stays behind.
TEST_F(CompleteBackupTest, FailedFilesAreListedAndTheOthersAreSaved)
{
    Connect(SmallCompany());
    const auto files = FileBacked();
    ASSERT_GE(files.size(), 3u);
    std::set<std::string> broken;
    for (const auto& [index, kind] : {std::pair{size_t{1}, qbo::FaultKind::NotFound},
                                      std::pair{size_t{2}, qbo::FaultKind::TruncatedBody}}) {
        qbo::Fault fault(kind, 0);
        fault.scope = qbo::FaultScope::FileHost;
        fault.id = files[index].id;
        m_sandbox->InjectFault(fault);
        broken.insert(files[index].id);
    }

    const std::string result = Backup(BackupRun().Xml());
    const std::string head = Complete() + "\nThe backup is incomplete: 2 of " + std::to_string(files.size()) +
                             " attachment files were not saved.\n\n";
    ASSERT_EQ(result.substr(0, head.size()), head) << result;
    for (size_t index : {1u, 2u})
        EXPECT_NE(result.find("Attachment file not saved: " + files[index].fileName + " ("),
                  std::string::npos)
            << result;
    ExpectAttachmentFiles(broken);
    // The file not found was asked for again with a renewed address; the one cut short was not
    // refused, so it was not.
    EXPECT_EQ(DownloadRequests().size(), 1u);
    EXPECT_EQ(FileHostRequests().size(), files.size() + 1);
}

TEST_F(CompleteBackupTest, CancelInsideALargeFileLeavesNoPartOfIt)
{
    qbo::SandboxOptions options = TinyCompany();
    options.extraAttachmentSizes = {4 * 1024 * 1024};
    Connect(options);
    const auto files = FileBacked();
    const auto big =
        std::find_if(files.begin(), files.end(), [](const auto& a) { return a.size == 4 * 1024 * 1024; });
    ASSERT_NE(big, files.end());
    // The large file stops coming after its first part; the user cancels while it waits.
    qbo::Fault stall(qbo::FaultKind::Stall, 0);
    stall.scope = qbo::FaultScope::FileHost;
    stall.id = big->id;
    stall.delay = std::chrono::milliseconds(60000);
    m_sandbox->InjectFault(stall);

    std::thread watcher;
    std::atomic<bool> sawPart{false};
    const std::string bigStatus = "Attachments: " + std::to_string(big - files.begin() + 1) + " of " +
                                  std::to_string(files.size()) + "...";
    const std::string result = Backup(BackupRun().Json().OnReport([&](const std::string& text) {
        if (text != bigStatus || watcher.joinable())
            return;
        watcher = std::thread([&] {
            // Waits (at most a minute) until part of the file is on disk, then cancels.
            for (int i = 0; i < 6000 && !sawPart; ++i) {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(AttachmentsFolder(), ec))
                    sawPart = sawPart || (entry.path().filename().string().rfind(".tk-", 0) == 0 &&
                                          fs::file_size(entry.path(), ec) > 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_progress->RequestCancel();
        });
    }));
    if (watcher.joinable())
        watcher.join();
    ASSERT_TRUE(sawPart) << "the cancel came while the file was arriving";
    const std::string head = "Downloaded 32 of 37 backup files.\nThe backup is incomplete: ";
    EXPECT_EQ(result.substr(0, head.size()), head) << result;
    // Nothing of the large file, neither under its name nor under a temporary one, and no file
    // after it was asked for.
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(AttachmentsFolder()))
        present.insert(entry.path().filename().string());
    std::set<std::string> before;
    for (auto it = files.begin(); it != big; ++it)
        before.insert(AttachmentFileName(it->id, it->fileName));
    EXPECT_EQ(present, before);
    EXPECT_EQ(FileHostRequests().size(), before.size() + 1);
}

TEST_F(CompleteBackupTest, WithoutAttachmentsNoFileIsAskedFor)
{
    Connect(SmallCompany());
    ASSERT_FALSE(FileBacked().empty());
    EXPECT_EQ(Backup(BackupRun().Csv().NoAttachments()), Complete());
    EXPECT_FALSE(fs::exists(AttachmentsFolder()));
    EXPECT_TRUE(FileHostRequests().empty());
    EXPECT_TRUE(DownloadRequests().empty());
    EXPECT_EQ(SavedRecords("Attachable", Form::Csv, ReadCsvFiles(m_out.path())),
              m_sandbox->EntityCount("Attachable"));
}

} // namespace
} // namespace tk::test
