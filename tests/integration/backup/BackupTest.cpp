// Whole backups against the in-process sandbox: files, their contents, the result text, the
// requests the service saw, throttling, cancelling and faults.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/xml/xml.h>

#include "BackupFixture.h"
#include "Common/JSONValue.h"
#include "backup/BackupFiles.h"

using ojson = nlohmann::ordered_json;

namespace tk::test {
namespace {

// The exact status text the worker reports each time it waits on a throttled request; the tests
// count reports equal to it and cancel on it.
const std::string kThrottled = "Throttled by QuickBooks, waiting...";

// Gives the text of the page query the product sends, in UTF-8, so it can be compared with the
// queries the sandbox recorded.
std::string Query(const char* entity, int page)
{
    return PageQuery(entity, page).utf8_string();
}

// The element tree of an XML text: names, attributes (without the time stamp) and non-blank
// texts, in order.
std::string Tree(const wxXmlNode* node)
{
    std::string out;
    // Walks the siblings in order and recurses into each element's children, so the whole subtree
    // below `node` ends up in one string.
    for (; node; node = node->GetNext()) {
        if (node->GetType() == wxXML_ELEMENT_NODE) {
            out += "<" + node->GetName().utf8_string();
            // The time attribute is left out because it differs between two answers to the same
            // request.
            for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext())
                if (a->GetName() != "time")
                    out += " " + a->GetName().utf8_string() + "=" + a->GetValue().utf8_string();
            // A bare "</>" is enough as a closing mark because the recursion already fixes the
            // nesting: <a x="1"><b>t</b></a> gives "<a x=1><b>t</></>".
            out += ">" + Tree(node->GetChildren()) + "</>";
        } else if (!node->GetContent().Strip(wxString::both).empty()) {
            // Text that is blank after stripping (indentation between elements) is skipped, so
            // answers that differ only in layout give the same tree.
            out += node->GetContent().utf8_string();
        }
    }
    return out;
}

std::string TreeOfText(const std::string& text)
{
    // wxXmlDocument is loaded from a path here, so the text goes through a temporary file first.
    TempDir tmp;
    WriteFileBytes(tmp.file("a.xml"), text);
    wxXmlDocument doc;
    // A text that is not well-formed XML records a failure but does not stop the test; with no
    // root the tree is empty.
    EXPECT_TRUE(doc.Load(tmp.file("a.xml"), "UTF-8", 0));
    return doc.GetRoot() ? Tree(doc.GetRoot()) : std::string();
}

ojson WithoutTimeMember(ojson doc)
{
    // Only the top-level "time" member is dropped; erasing a missing key from an object leaves it
    // unchanged.
    doc.erase("time");
    return doc;
}

class BackupTest : public BackupFixture {
protected:
    // Every entity type's page-1 base name, in backup order.
    std::vector<std::string> BaseNames(const std::string& stamp) const
    {
        // The CompanyInfo file comes first, so bases[i] pairs with BackupEntities[i] in the tests.
        // That pairing holds only while the one skipped entry, ExchangeRate, is the last.
        std::vector<std::string> names{
            CompanyInfoFileName(wxString::FromUTF8(m_companyName), stamp).utf8_string()};
        for (size_t i = 1; i < BackupEntities.size(); ++i)
            if (BackupEntities[i] != std::string("ExchangeRate")) // not a multicurrency company
                names.push_back(PageFileName(wxString::FromUTF8(m_companyName), BackupEntities[i], stamp, 1)
                                    .utf8_string());
        return names;
    }
};

TEST_F(BackupTest, AllThreeFormsRawGiveEveryFileAsTheServiceSentIt)
{
    Connect();
    const std::string result = Backup(BackupRun().Xml(false).Json(false).Csv().NoAttachments());
    // 111 files are 37 base names (CompanyInfo plus 36 entity types) times the three forms.
    EXPECT_EQ(result, "Downloaded 111 of 111 backup files.");

    const auto files = FilesIn(m_out.path());
    const std::string stamp = StampOf(files);
    // The stamp has 17 characters.
    ASSERT_EQ(stamp.size(), 17u);
    std::set<std::string> expected;
    for (const std::string& base : BaseNames(stamp))
        for (const char* ext : {".xml", ".json", ".csv"})
            expected.insert(base + ext);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);

    // Each page was asked for twice, first as XML, then as JSON (which the CSV shares).
    std::vector<std::string> expectedQueries;
    // CompanyInfo (index 0) is not a page query, and the last entry is skipped. Each of the other
    // 36 types is asked for twice, giving 72 queries.
    for (size_t i = 1; i + 1 < BackupEntities.size(); ++i) {
        expectedQueries.push_back(Query(BackupEntities[i], 1));
        expectedQueries.push_back(Query(BackupEntities[i], 1));
    }
    EXPECT_EQ(Queries(), expectedQueries);

    // Raw files hold exactly what the service answers (apart from its time stamp).
    const std::vector<std::string> bases = BaseNames(stamp);
    // Each raw file is compared with a fresh answer to the same request; only the time stamp, and
    // for pages the signed attachment addresses, may differ.
    for (bool json : {false, true}) {
        const char* ext = json ? ".json" : ".xml";
        EXPECT_EQ(WithoutTime(ReadFileBytes(m_out.file(bases[0] + ext))),
                  WithoutTime(FetchCompanyInfo(json)));
        for (size_t i = 1; i < bases.size(); ++i)
            EXPECT_EQ(WithoutFreshAddresses(WithoutTime(ReadFileBytes(m_out.file(bases[i] + ext)))),
                      WithoutFreshAddresses(WithoutTime(FetchQuery(Query(BackupEntities[i], 1), json))))
                << bases[i] << ext;
    }
    // The last answer, the last report snapshot, is still in the response file: byte for byte the
    // same as its copy.
    EXPECT_EQ(ReadFileBytes(m_out.file(SafeNameComponent(wxString::FromUTF8(m_companyName)).utf8_string() +
                                       "-Report-ProfitAndLoss-LastFiscalYear-" + stamp + ".json")),
              ReadFileBytes((m_qbo->GetDataFolder() + "/response.txt").utf8_string()));

    // An entity type without records still gives its files, holding the empty answer.
    const std::string budget = ReadFileBytes(m_out.file(bases[20] + ".json"));
    // bases[20] is read as the Budget file; an empty type still gives a file, holding an empty
    // QueryResponse once the time member is removed.
    EXPECT_EQ(WithoutTimeMember(ojson::parse(budget)), ojson::parse(R"({"QueryResponse":{}})"));
    // The CSV of an empty answer has 11 leading bytes: a three-byte prefix, then a header row
    // naming only "time" (6 bytes) and a CRLF (2 bytes).
    EXPECT_EQ(ReadFileBytes(m_out.file(bases[20] + ".csv")).substr(0, 11), "\xEF\xBB\xBF\"time\"\r\n");

    // Progress: never 0, never 100 while running; 100 with the result at the end.
    const auto reports = m_progress->Reports();
    ASSERT_FALSE(reports.empty());
    // Every report but the last stays within 1..99; the last one alone carries 100 together with
    // the result text and the verdict.
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i].percent, 1) << reports[i].text;
        EXPECT_LE(reports[i].percent, 99) << reports[i].text;
    }
    EXPECT_EQ(reports.back().percent, 100);
    EXPECT_EQ(reports.back().text, result + "\n" + m_verdict);
    EXPECT_EQ(reports.front().text, "CompanyInfo...");
}

TEST_F(BackupTest, StructuredFilesKeepTheDocumentsOfTheAnswers)
{
    Connect();
    // 74 files are 37 base names in XML and JSON; attachments are on by default but are not
    // counted here.
    ASSERT_EQ(Backup(BackupRun().Xml().Json()), "Downloaded 74 of 74 backup files.");
    const auto bases = BaseNames(StampOf(FilesIn(m_out.path())));
    for (size_t i = 0; i < bases.size(); ++i) {
        const std::string xml = WithoutFreshAddresses(ReadFileBytes(m_out.file(bases[i] + ".xml")));
        const std::string json = WithoutFreshAddresses(ReadFileBytes(m_out.file(bases[i] + ".json")));
        // Index 0 is CompanyInfo, which has its own request instead of a page query.
        const std::string sentXml = WithoutFreshAddresses(i ? FetchQuery(Query(BackupEntities[i], 1), false)
                                                            : FetchCompanyInfo(false));
        const std::string sentJson =
            WithoutFreshAddresses(i ? FetchQuery(Query(BackupEntities[i], 1), true) : FetchCompanyInfo(true));
        // Structured XML is written again rather than copied, so it is compared as element trees,
        // not as bytes.
        EXPECT_EQ(TreeOfText(xml), TreeOfText(sentXml)) << bases[i];
        EXPECT_NE(xml.find("\n  <"), std::string::npos) << "indented by two spaces: " << bases[i];
        EXPECT_EQ(WithoutTimeMember(ojson::parse(json)), WithoutTimeMember(ojson::parse(sentJson)))
            << bases[i];
        // rfind(x, 0) == 0 means "starts with": styled JSON opens with a brace, a CRLF and three
        // spaces of indent.
        EXPECT_EQ(json.rfind("{\r\n   \"", 0), 0u) << "styled: " << bases[i];
    }
}

TEST_F(BackupTest, AFullPageIsFollowedByTheNextEvenWhenItIsEmpty)
{
    qbo::SandboxOptions options = TinyCompany();
    // 1000 Customers fill page 1 exactly, which forces a request for page 2 that comes back empty.
    options.entityCounts["Customer"] = 1000;
    Connect(options);
    // 38 files are the usual 37 plus Customer page 2, and 37 queries are the 36 page-1 queries
    // plus that one extra.
    EXPECT_EQ(Backup(BackupRun().Json(false).NoAttachments()), "Downloaded 38 of 38 backup files.");

    const auto queries = Queries();
    ASSERT_GE(queries.size(), 3u);
    EXPECT_EQ(queries[0], Query("Customer", 1));
    // Page 2 starts at position 1001: 1000 records per page, counting from 1.
    EXPECT_EQ(queries[1],
              "select * from Customer where Active in (true,false) STARTPOSITION 1001 MAXRESULTS 1000");
    EXPECT_EQ(queries[2], Query("Vendor", 1));
    EXPECT_EQ(queries.size(), 37u);

    const std::string stamp = StampOf(FilesIn(m_out.path()));
    const wxString company = wxString::FromUTF8(m_companyName);
    const auto page1 = ojson::parse(
        ReadFileBytes(m_out.file(PageFileName(company, "Customer", stamp, 1).utf8_string() + ".json")));
    EXPECT_EQ(page1["QueryResponse"]["Customer"].size(), 1000u);
    const auto page2 = ojson::parse(
        ReadFileBytes(m_out.file(PageFileName(company, "Customer", stamp, 2).utf8_string() + ".json")));
    EXPECT_EQ(WithoutTimeMember(page2), ojson::parse(R"({"QueryResponse":{}})"));
    EXPECT_EQ(FilesIn(m_out.path()).size(), 38u);

    // The percentage follows the growing number of expected files.
    const auto reports = m_progress->Reports();
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i].percent, 1);
        EXPECT_LE(reports[i].percent, 99);
    }
}

TEST_F(BackupTest, ARenamedCompanyStopsTheBackupBeforeAnyFile)
{
    Connect();
    // The sandbox now reports a different company name from the one this connection was made for.
    m_sandbox->RenameCompany("Renamed Company Ltd");
    const std::string result = Backup(BackupRun().Xml());
    // The summary is followed by a blank line, then the messages that stopped the backup.
    const std::string summary = "Downloaded 0 of 37 backup files.\n\n";
    ASSERT_EQ(result.substr(0, summary.size()), summary) << result;
    EXPECT_NE(result.find("Company Name mismatch in received CompanyInfo file!\n", summary.size()),
              std::string::npos)
        << result;
    EXPECT_TRUE(FilesIn(m_out.path()).empty());
    // The name check on the CompanyInfo answer comes before any page query, so no page was ever
    // asked for.
    EXPECT_TRUE(Queries().empty());
}

TEST_F(BackupTest, ThrottledRequestsAreRepeatedUntilTheServiceTakesThem)
{
    Connect();
    qbo::Fault throttle;
    throttle.kind = qbo::FaultKind::Throttle;
    throttle.entity = "Invoice";
    // With count 3 the sandbox refuses the first three Invoice requests and then answers normally.
    throttle.count = 3;
    m_sandbox->InjectFault(throttle);
    EXPECT_EQ(Backup(BackupRun().Xml().Json()), "Downloaded 74 of 74 backup files.");

    const auto queries = Queries();
    const std::string invoice = Query("Invoice", 1);
    // Invoice is asked for five times: three refusals, then one request for XML and one for JSON.
    EXPECT_EQ(std::count(queries.begin(), queries.end(), invoice), 5) << "3 refused, then XML and JSON";
    int throttledReports = 0;
    for (const auto& report : m_progress->Reports())
        throttledReports += report.text == kThrottled;
    EXPECT_EQ(throttledReports, 3);
    // Throttling is no error: nothing was collected after the result and its verdict.
    EXPECT_EQ(m_progress->ResultText(), "Downloaded 74 of 74 backup files.\n" + m_verdict);
    // rfind(..., 0) == 0 means the verdict starts with "Verified: ".
    EXPECT_EQ(m_verdict.rfind("Verified: ", 0), 0u) << m_verdict;
}

TEST_F(BackupTest, CancelDuringAThrottledWaitEndsAfterTheWaitWithTheFilesWritten)
{
    Connect();
    qbo::Fault throttle;
    throttle.kind = qbo::FaultKind::Throttle;
    throttle.entity = "Vendor";
    // With count 0 every Vendor request is refused, so the backup can only end through the cancel.
    throttle.count = 0; // until cleared
    m_sandbox->InjectFault(throttle);
    // The product's own pauses: 100 ms before each page, 1.5 s for a throttled wait.
    const std::string result = Backup(BackupRun().Xml().Pauses(100, 1500).CancelOn(kThrottled));
    // The two files are CompanyInfo and Customer page 1; the Vendor page was refused.
    EXPECT_EQ(result, "Downloaded 2 of 37 backup files.");
    // The tolerance of 0.05 s below 1.5 s allows for timer granularity while still showing that
    // the wait was not cut short.
    EXPECT_GE(m_progress->SecondsFromFirst(kThrottled), 1.45) << "the wait is completed";
    const auto queries = Queries();
    EXPECT_EQ(queries, (std::vector<std::string>{Query("Customer", 1), Query("Vendor", 1)}))
        << "no request after the cancel";
}

TEST_F(BackupTest, AFaultInTheMiddleEndsTheBackupWithItsMessage)
{
    Connect();
    qbo::Fault fault;
    fault.kind = qbo::FaultKind::ValidationFault;
    fault.entity = "Invoice";
    m_sandbox->InjectFault(fault);
    const std::string result = Backup(BackupRun().Xml());
    // The four files are CompanyInfo and the pages of the three types backed up before Invoice.
    const std::string summary = "Downloaded 4 of 37 backup files.\n\n";
    ASSERT_EQ(result.substr(0, summary.size()), summary) << result;
    EXPECT_NE(result.find("Intuit Fault:ValidationFault, Error Code:2500\n", summary.size()),
              std::string::npos)
        << result;
    EXPECT_EQ(FilesIn(m_out.path()).size(), 4u);
    EXPECT_EQ(Queries().back(), Query("Invoice", 1)) << "nothing after the failed request";
}

// An error that nothing in the backup expects still ends it with the usual result: how many files
// were written, then what stopped it.
TEST_F(BackupTest, AnUnexpectedErrorEndsTheBackupWithTheCountAndTheError)
{
    Connect();
    // The injected exception is thrown from the progress call on the worker's thread, at the first
    // "Vendor..." report, after CompanyInfo and Customer were written.
    const std::string result = Backup(BackupRun().Xml().ThrowOn("Vendor..."));
    const std::string summary = "Downloaded 2 of 37 backup files.\n\n";
    ASSERT_EQ(result.substr(0, summary.size()), summary) << result;
    EXPECT_NE(result.find("The backup stopped on an unexpected error: injected fault\n", summary.size()),
              std::string::npos)
        << result;
    EXPECT_EQ(FilesIn(m_out.path()).size(), 2u);
}

// Backup files hold the company's financial data and personal details: whatever the form and the
// umask, a folder the backup creates is private to the user (0700), and so is every file (0600).
TEST_F(BackupTest, BackupFoldersAndFilesArePrivateInEveryForm)
{
    Connect();
    // With umask 022 a plain create would give 0755 folders and 0644 files, so the 0700 and 0600
    // below must be set by the backup itself.
    const mode_t previous = ::umask(022);
    const std::string folder = m_out.file("new company folder");
    const std::string result = Backup(BackupRun().Xml(false).Json(true).Csv().Into(folder));
    ::umask(previous);
    ASSERT_EQ(result, "Downloaded 111 of 111 backup files.");
    EXPECT_EQ(FileMode(folder), 0700);
    std::size_t pages = 0, attachments = 0, verification = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_directory()) {
            EXPECT_EQ(FileMode(path), 0700) << path; // the attachments folder
            continue;
        }
        // Files below a sub-folder are attachments; files in the top folder are either
        // verification files or pages.
        if (entry.path().parent_path() != folder)
            ++attachments;
        else if (IsVerificationFile(entry.path().filename().string()))
            ++verification;
        else
            ++pages;
        EXPECT_EQ(FileMode(path), 0600) << path;
    }
    EXPECT_EQ(pages, 111u);
    // 13 is one manifest plus six reports, each in two forms.
    EXPECT_EQ(verification, 13u) << "the manifest and six reports in XML and in JSON";
    EXPECT_GT(attachments, 0u);
}

TEST_F(BackupTest, WithoutAFormOrAConnectionNothingIsDownloaded)
{
    Connect();
    // With no form chosen, the same message is given as without a connection.
    EXPECT_EQ(Backup(BackupRun()), "Invalid request?");
    m_qbo->Disconnect();
    EXPECT_EQ(Backup(BackupRun().Xml()), "Invalid request?");
    EXPECT_TRUE(FilesIn(m_out.path()).empty());
    EXPECT_TRUE(Queries().empty());
}

TEST_F(BackupTest, ACompanyNameWithPathCharactersStaysInTheBackupFolder)
{
    qbo::SandboxOptions options = TinyCompany();
    options.companyName = qbo::kTrickyCompanyName; // ../Tally "Keep" / O'Brien: A*B?
    Connect(options);
    ASSERT_EQ(m_companyName, qbo::kTrickyCompanyName);
    TempDir base;
    // For this name CompanyBackupFolder returns the base folder itself, so the backup goes
    // straight into it.
    const std::string folder =
        CompanyBackupFolder(wxString::FromUTF8(base.path()), wxString::FromUTF8(m_companyName)).utf8_string();
    EXPECT_EQ(folder, base.path()) << "no company sub-folder for such a name";
    EXPECT_EQ(Backup(BackupRun().Xml().Into(folder)), "Downloaded 37 of 37 backup files.");

    // The page files, and the folder of attachment files, all carry the safe name.
    const auto files = FilesIn(base.path());
    // The safe name turns each "/" into "_", so "../" becomes ".._"; quotes, colons, "*" and "?"
    // are kept.
    const std::string prefix = ".._Tally \"Keep\" _ O'Brien: A*B?-";
    const std::string attachments = prefix + "Attachments-" + StampOf(files);
    size_t regular = 0;
    for (const std::string& name : files) {
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        if (std::filesystem::is_regular_file(base.file(name)))
            ++regular;
        else
            EXPECT_EQ(name, attachments);
    }
    EXPECT_EQ(regular, 37u);
    EXPECT_TRUE(std::filesystem::is_directory(base.file(attachments)));
    const std::string parent = std::filesystem::path(base.path()).parent_path().string();
    // No entry in the parent folder mentions "Tally", so nothing was written outside the base
    // folder through "..".
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        EXPECT_EQ(entry.path().filename().string().find("Tally"), std::string::npos) << entry.path();
}

TEST_F(BackupTest, NestedInvoicesReadBackWithACsvReader)
{
    // The test is skipped when python3 or its csv and json modules cannot be loaded.
    if (std::system("python3 -c 'import csv, json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Connect();
    ASSERT_EQ(Backup(BackupRun().Json(false).Csv()), "Downloaded 74 of 74 backup files.");
    const std::string stamp = StampOf(FilesIn(m_out.path()));
    const std::string base =
        PageFileName(wxString::FromUTF8(m_companyName), "Invoice", stamp, 1).utf8_string();
    const ojson answer = ojson::parse(ReadFileBytes(m_out.file(base + ".json")));

    const std::string read = m_out.file("read.json");
    // The paths are quoted with single quotes, so none of them may contain one.
    const std::string command = std::string("python3 '") + TK_READ_CSV_SCRIPT + "' '" +
                                m_out.file(base + ".csv") + "' > '" + read + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ojson table = ojson::parse(ReadFileBytes(read));
    ASSERT_GE(table.size(), 2u);
    const ojson& header = table[0];
    // Returns the index of a header name; when the name is missing it records a failure and
    // returns 0, so the test can go on.
    auto column = [&](const std::string& name) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return i;
        ADD_FAILURE() << "no column " << name;
        return size_t{0};
    };
    const size_t id = column("QueryResponse/Invoice[]/Id");
    // This column holds each line's 1-based position within its invoice, as checked below.
    const size_t linePosition = column("QueryResponse/Invoice[]/Line");
    const size_t lineAmount = column("QueryResponse/Invoice[]/Line[]/Amount");
    const size_t description = column("QueryResponse/Invoice[]/Line[]/Description");
    const size_t total = column("QueryResponse/Invoice[]/TotalAmt");
    const size_t maxResults = column("QueryResponse/maxResults");

    // Every array of an invoice gives one row per element: its tax lines, custom fields, linked
    // transactions and lines. The rows of the lines carry the invoice's values and their own.
    size_t expectedRows = 0;
    size_t row = 1;
    const ojson& invoices = answer["QueryResponse"]["Invoice"];
    ASSERT_FALSE(invoices.empty());
    bool sawLineBreak = false;
    for (const ojson& invoice : invoices) {
        const size_t before = invoice["TxnTaxDetail"]["TaxLine"].size() + invoice["CustomField"].size() +
                              invoice["LinkedTxn"].size();
        expectedRows += before + invoice["Line"].size();
        // For each invoice the rows of its tax lines, custom fields and linked transactions come
        // before its line rows. Example: one tax line, two custom fields and no links skip 3 rows,
        // then three lines are checked.
        row += before;
        for (size_t k = 0; k < invoice["Line"].size(); ++k, ++row) {
            ASSERT_LT(row, table.size());
            const ojson& cells = table[row];
            const ojson& line = invoice["Line"][k];
            EXPECT_EQ(cells.size(), header.size()) << "row " << row;
            EXPECT_EQ(cells[id], invoice["Id"]) << "row " << row;
            EXPECT_EQ(cells[linePosition], std::to_string(k + 1)) << "row " << row;
            EXPECT_DOUBLE_EQ(std::stod(cells[lineAmount].get<std::string>()), line["Amount"].get<double>());
            EXPECT_DOUBLE_EQ(std::stod(cells[total].get<std::string>()), invoice["TotalAmt"].get<double>());
            EXPECT_EQ(cells[description], line.value("Description", "")) << "row " << row;
            // maxResults equals the number of invoices on the page and is repeated on every row.
            EXPECT_EQ(cells[maxResults], std::to_string(invoices.size()));
            sawLineBreak = sawLineBreak || line.value("Description", "").find("\r\n") != std::string::npos;
        }
    }
    // The table holds the header plus one row for each element of each invoice's arrays.
    EXPECT_EQ(table.size(), expectedRows + 1);
    // At least one description with a CRLF must have come back whole, showing that line breaks
    // inside a quoted field survive.
    EXPECT_TRUE(sawLineBreak) << "the sample holds a description with a line break, quotes and a comma";
}

} // namespace
} // namespace tk::test
