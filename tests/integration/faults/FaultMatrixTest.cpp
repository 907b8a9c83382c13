// The backup under every fault the sandbox can inject, at the first request (the company
// information), in the middle (Invoice) and on the last entity type (Attachable), for each output
// form. For every case:
//  - the backup ends (the fixture waits at most two minutes for its end notice);
//  - the result text starts with "Downloaded k of 37 backup files." where k is exactly the number
//    of files in the backup folder (and the number of requests that came before the fault);
//  - the messages that follow are the ones the backup specifies for that fault;
//  - every file in the folder is complete (it parses in its form), so none claims more than it is;
//  - the log file records the end of the backup and the messages.
// A faults run prints one table row per case ("| fault | where | form | outcome |").

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include "BackupFixture.h"
#include "Common/ComLog.h"
#include "Common/JSONValue.h"

namespace {

using tk::test::BackupFixture;
using tk::test::BackupRun;
using tk::test::ReadFileBytes;

enum class Form { Xml, Json, Csv };
enum class Where { First, Middle, Last };

struct FaultCase {
    const char* name; // as the README table names it
    qbo::FaultKind kind;
    int count;     // requests it affects
    bool recovers; // the backup still gets every file
    // Texts the result must carry after the blank line, by form, when the fault hits a query
    // (Invoice, Attachable) and when it hits the company information.
    std::vector<std::string> queryXml, queryJson, companyXml, companyJson;
};

const std::string kNetwork = "Get File: Network Error: ";
const std::string kSystem = "Intuit Fault:SystemFault, Error Code:10000\n";
const std::string kValidation = "Intuit Fault:ValidationFault, Error Code:2500\n";
// A JSON fault names the same type and code, for a query as for the company information.
const std::string kJsonSystem = "QB Fault type: SystemFault\nError Code: 10000\nMessage: ";
const std::string kJsonValidation = "QB Fault type: ValidationFault\nError Code: 2500\nMessage: ";

const std::vector<FaultCase>& Faults()
{
    static const std::vector<FaultCase> faults = {
        {"429 storm (5 in a row)", qbo::FaultKind::Throttle, 5, true, {}, {}, {}, {}},
        {"3001 fault (throttle)", qbo::FaultKind::Throttle, 1, true, {}, {}, {}, {}},
        {"500 system fault",
         qbo::FaultKind::SystemFault,
         1,
         false,
         {kSystem},
         {kJsonSystem},
         {kSystem, "CompanyInfo: Invalid format.\n"},
         {kJsonSystem, "CompanyInfo: Invalid format.\n"}},
        {"400 validation fault",
         qbo::FaultKind::ValidationFault,
         1,
         false,
         {kValidation},
         {kJsonValidation},
         {kValidation, "CompanyInfo: Invalid format.\n"},
         {kJsonValidation, "CompanyInfo: Invalid format.\n"}},
        {"HTML error page (503)",
         qbo::FaultKind::HtmlErrorPage,
         1,
         false,
         {"Invalid XML format.\n"},
         {"Invalid XML format.\n"},
         {"Invalid XML format.\n", "CompanyInfo: Invalid format.\n"},
         {"Invalid XML format.\n", "CompanyInfo: Invalid format.\n"}},
        {"truncated body",
         qbo::FaultKind::TruncatedBody,
         1,
         false,
         {kNetwork},
         {kNetwork},
         {kNetwork},
         {kNetwork}},
        {"malformed body (XML or JSON)",
         qbo::FaultKind::MalformedBody,
         1,
         false,
         {"Error loading XML response file:\n"},
         {"Error loading JSON response file:\n"},
         {"CompanyInfo: Invalid XML format.\n"},
         {"CompanyInfo: Invalid JSON format.\n"}},
        {"stall (0.3 s)", qbo::FaultKind::Stall, 1, true, {}, {}, {}, {}},
        // libcurl sends a request again on a new connection when a reused one dies before any
        // answer, so one reset is absorbed; a second one reaches the backup.
        {"connection reset (once)", qbo::FaultKind::ConnectionReset, 1, true, {}, {}, {}, {}},
        {"connection reset (twice)",
         qbo::FaultKind::ConnectionReset,
         2,
         false,
         {kNetwork},
         {kNetwork},
         {kNetwork},
         {kNetwork}},
    };
    return faults;
}

struct Case {
    size_t fault;
    Where where;
    Form form;
};

const char* WhereName(Where w)
{
    return w == Where::First    ? "first request (CompanyInfo)"
           : w == Where::Middle ? "middle (Invoice)"
                                : "last entity (Attachable)";
}
const char* WhereEntity(Where w)
{
    return w == Where::First ? "CompanyInfo" : w == Where::Middle ? "Invoice" : "Attachable";
}
// Files a single-form backup of the tiny company writes before the entity type of `w`.
int FilesBefore(Where w)
{
    return w == Where::First ? 0 : w == Where::Middle ? 4 : 31;
}
const char* FormName(Form f)
{
    return f == Form::Xml ? "XML" : f == Form::Json ? "JSON" : "CSV";
}

// Messages of the log-file lines from byte `from` on, unquoted.
std::vector<std::string> LoggedSince(const std::string& path, size_t from)
{
    const std::string all = ReadFileBytes(path);
    std::vector<std::string> messages;
    for (size_t pos = std::min(from, all.size()); pos < all.size();) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(pos, end - pos);
        pos = end + 2;
        const size_t q = line.find('"');
        if (q == std::string::npos || line.size() < q + 2)
            continue;
        std::string message;
        for (size_t i = q + 1; i + 1 < line.size(); ++i) {
            message += line[i];
            if (line[i] == '"')
                ++i;
        }
        // Line breaks are written as backslash-n.
        for (size_t at = message.find("\\n"); at != std::string::npos; at = message.find("\\n", at + 1))
            message.replace(at, 2, "\n");
        messages.push_back(message);
    }
    return messages;
}

// True when a CSV file is whole: byte-order mark, CR LF after the last line, and every line with
// as many fields as the header.
bool CompleteCsv(const std::string& bytes)
{
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0 || bytes.size() < 5 ||
        bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)
        return false;
    size_t fields = 1;
    size_t width = 0;
    bool quoting = false;
    for (size_t i = 3; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoting = !quoting;
        } else if (!quoting && c == ',') {
            ++fields;
        } else if (!quoting && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            if (width == 0)
                width = fields;
            else if (fields != width)
                return false;
            fields = 1;
            ++i;
        }
    }
    return !quoting && width > 0;
}

bool CompleteFile(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".xml") == 0) {
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxXmlDocument doc;
        wxLogNull quiet;
        return doc.Load(in, "UTF-8") && doc.GetRoot() && doc.GetRoot()->GetName() == "IntuitResponse";
    }
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
        wxJSONValue root;
        wxLogNull quiet;
        return wxJSONFile::LoadFromText(bytes, root) && root.IsObject();
    }
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0)
        return CompleteCsv(bytes);
    return false;
}

class FaultMatrix : public BackupFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultMatrix, BackupEndsAndCountsWhatItWrote)
{
    const Case c = GetParam();
    const FaultCase& fault = Faults()[c.fault];
    Connect();
    if (HasFatalFailure())
        return;
    const std::string logPath = ComLog().GetFullPath().utf8_string();
    const size_t logStart = ReadFileBytes(logPath).size();

    qbo::Fault f;
    f.kind = fault.kind;
    f.count = fault.count;
    f.entity = WhereEntity(c.where);
    f.delay = std::chrono::milliseconds(300);
    m_sandbox->InjectFault(f);

    // The faults hit queries; attachment files have tests of their own.
    BackupRun run;
    run.NoAttachments();
    if (c.form == Form::Xml)
        run.Xml();
    else if (c.form == Form::Json)
        run.Json();
    else
        run.Csv();
    const std::string result = Backup(run);

    const std::vector<std::string> files = FilesIn(m_out.path());
    const int expected = fault.recovers ? 37 : FilesBefore(c.where);
    const std::string summary = "Downloaded " + std::to_string(expected) + " of 37 backup files.";
    EXPECT_EQ(static_cast<int>(files.size()), expected);
    ASSERT_EQ(result.substr(0, summary.size()), summary) << result;
    const std::string messages = result.substr(summary.size());

    const bool company = c.where == Where::First;
    const bool xml = c.form == Form::Xml;
    const std::vector<std::string>& wanted =
        company ? (xml ? fault.companyXml : fault.companyJson) : (xml ? fault.queryXml : fault.queryJson);
    if (wanted.empty()) {
        EXPECT_EQ(messages, "") << "no message expected";
    } else {
        ASSERT_EQ(messages.substr(0, 2), "\n\n") << result;
        size_t at = 2;
        for (const std::string& text : wanted) {
            const size_t found = messages.find(text, at);
            EXPECT_NE(found, std::string::npos) << "missing, in order: " << text << "\nin: " << messages;
            if (found != std::string::npos)
                at = found + text.size();
        }
    }

    for (const std::string& name : files)
        EXPECT_TRUE(CompleteFile(m_out.file(name))) << name << " is not complete";
    // The manifest is there either way; only a backup that got over its fault is verified.
    if (fault.recovers)
        EXPECT_EQ(m_verdict.rfind("Verified: ", 0), 0u) << m_verdict;
    else
        EXPECT_EQ(m_verdict.rfind("Not verified: the backup ended early", 0), 0u) << m_verdict;

    // The fault really hit: the faulted entity type was asked for as often as the fault demands
    // (once more after each throttle or absorbed reset).
    int asked = 0;
    for (const auto& entry : m_sandbox->Journal()) {
        const bool match =
            c.where == Where::First
                ? entry.path.find("/companyinfo/") != std::string::npos
                : entry.query.find(std::string("select * from ") + WhereEntity(c.where)) != std::string::npos;
        asked += match;
    }
    if (fault.kind == qbo::FaultKind::Throttle ||
        (fault.kind == qbo::FaultKind::ConnectionReset && fault.recovers)) {
        EXPECT_EQ(asked, fault.count + 1);
    } else {
        EXPECT_GE(asked, 1);
    }

    const std::vector<std::string> logged = LoggedSince(logPath, logStart);
    auto loggedHas = [&logged](const std::string& text) {
        for (const std::string& m : logged)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(loggedHas("WorkerThread Ends: " + summary));
    for (const std::string& text : wanted) {
        // The first line of each message is enough to find it among the log lines.
        EXPECT_TRUE(loggedHas(text.substr(0, text.find('\n')))) << text;
    }
    if (fault.kind == qbo::FaultKind::Throttle) {
        EXPECT_TRUE(loggedHas("Throttled by QuickBooks, waiting..."));
    }
    if (!fault.recovers && !xml && !company && wanted.empty()) {
        EXPECT_TRUE(loggedHas("HTTP Response Code: ")); // a JSON query fault is only logged
    }

    // One table row for the README.
    std::string outcome = std::to_string(files.size()) + " of 37";
    if (fault.recovers)
        outcome += ", recovered";
    else if (wanted.empty())
        outcome += ", no message (HTTP status in the log)";
    else
        outcome += ": " + wanted.front().substr(0, wanted.front().find('\n'));
    std::printf("| %s | %s | %s | %s |\n", fault.name, WhereName(c.where), FormName(c.form), outcome.c_str());
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (size_t f = 0; f < Faults().size(); ++f)
        for (Where w : {Where::First, Where::Middle, Where::Last})
            for (Form form : {Form::Xml, Form::Json, Form::Csv})
                cases.push_back({f, w, form});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* kinds[] = {"Throttle5", "Throttle1", "SystemFault", "ValidationFault", "HtmlPage",
                                  "Truncated", "Malformed", "Stall",       "Reset1",          "Reset2"};
    static const char* wheres[] = {"First", "Middle", "Last"};
    return std::string(kinds[info.param.fault]) + "_" + wheres[static_cast<int>(info.param.where)] + "_" +
           FormName(info.param.form);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, FaultMatrix, ::testing::ValuesIn(AllCases()), CaseName);

} // namespace
