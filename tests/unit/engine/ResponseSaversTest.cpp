/*
 * Tests the XML, JSON and CSV response savers. Each one reads an answer file from a temporary
 * folder and writes an output file named by adding its extension to a base name. Each test builds
 * a Fixture, writes the answer with Answer, calls a saver with the fixture's two names, and then
 * checks the bytes at Out: the record count left in the int reference, the log lines when the
 * saver fails, the file mode, and that a failed write leaves nothing behind. Failure tests capture
 * the log around the call. Some tests change process-wide state (umask, RLIMIT_FSIZE, the SIGXFSZ
 * handler) and set it back afterwards.
 */
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/filefn.h>
#include <wx/xml/xml.h>

#include "Common/JSONValue.h"
#include "EngineTestSupport.h"
#include "backup/JSONStyledWriter.h"
#include "backup/ResponseSavers.h"
#include "support/TestHome.h"

using ojson = nlohmann::ordered_json;
using tk::test::CapturedLog;
using tk::test::FileExists;
using tk::test::ReadFileBytes;
using tk::test::TempDir;
using tk::test::WriteFileBytes;

namespace {

// The answer starts with a byte-order mark and puts CRLF after the declaration, so a raw copy must
// keep these bytes. maxResults gives a count of 25, and &amp; checks that the structured form
// keeps the entity escaped.
const char* kXmlQuery =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<IntuitResponse xmlns=\"http://schema.intuit.com/finance/v3\" time=\"2020-10-05T14:30:05\">"
    "<QueryResponse startPosition=\"1\" maxResults=\"25\"><Customer domain=\"QBO\">"
    "<Id>1</Id><DisplayName>Ann &amp; Co</DisplayName></Customer></QueryResponse>"
    "</IntuitResponse>";
// This answer has no QueryResponse, so there are no records to count.
const char* kXmlCompanyInfo = "<IntuitResponse><CompanyInfo><CompanyName>Acme</CompanyName></CompanyInfo>"
                              "</IntuitResponse>";
// Balance has more than ten significant digits, so the structured form rounds it. The CRLF between
// members must survive a raw copy.
const char* kJsonQuery = "{\"QueryResponse\":{\"Customer\":[{\"Id\":\"1\",\"Balance\":1234.123456789123}],"
                         "\"startPosition\":1,\"maxResults\":25},\r\n\"time\":\"T\"}";

// A base name with a dot in it: the savers must only add their extension.
wxFileName OutputName(const std::string& folder)
{
    wxFileName name;
    // SetName keeps the dot inside the name and sets no extension, so Out expects the saver's
    // extension to be added after the whole name.
    name.AssignDir(folder);
    name.SetName("Acme Inc.-Customer-2020-10-05-143005-1");
    return name;
}

struct Fixture {
    // Each Fixture gets a fresh TempDir, so cases never see each other's files.
    TempDir tmp;
    // This is the same file that Answer writes.
    wxFileName response{tmp.path(), "response.txt"};
    wxFileName output = OutputName(tmp.path());
    std::string Out(const char* ext) const
    {
        // The path a saver should produce is the full base name, a dot, and then `ext`.
        return tmp.file(std::string("Acme Inc.-Customer-2020-10-05-143005-1.") + ext);
    }
    void Answer(const std::string& body) const { WriteFileBytes(tmp.file("response.txt"), body); }
};

// The element tree as text: names, attributes and non-blank texts, in order.
std::string Tree(const wxXmlNode* node)
{
    std::string out;
    for (; node; node = node->GetNext()) {
        if (node->GetType() == wxXML_ELEMENT_NODE) {
            out += "<" + node->GetName().utf8_string();
            for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext())
                out += " " + a->GetName().utf8_string() + "=" + a->GetValue().utf8_string();
            out += ">" + Tree(node->GetChildren()) + "</>";
        } else if (!node->GetContent().Strip(wxString::both).empty()) {
            out += node->GetContent().utf8_string();
        }
    }
    return out;
}

std::string TreeOf(const std::string& path)
{
    wxXmlDocument doc;
    // Load flags of 0 mean whitespace-only nodes are not kept. EXPECT lets the test go on, and a
    // document without a root gives an empty tree.
    EXPECT_TRUE(doc.Load(path, "UTF-8", 0)) << path;
    return doc.GetRoot() ? Tree(doc.GetRoot()) : std::string();
}

} // namespace

TEST(ResponseSavers, RawOutputIsAByteCopyOfTheAnswer)
{
    Fixture f;
    int count = -1;
    f.Answer(kXmlQuery);
    // Even in raw mode the count is read from the answer.
    ASSERT_TRUE(tk::SaveXMLResponse(f.response, f.output, count, false));
    EXPECT_EQ(ReadFileBytes(f.Out("xml")), kXmlQuery);
    EXPECT_EQ(count, 25);

    const std::string json = std::string("\xEF\xBB\xBF") + kJsonQuery;
    f.Answer(json);
    count = -1;
    ASSERT_TRUE(tk::SaveJSONResponse(f.response, f.output, count, false));
    // The raw JSON copy keeps the byte-order mark and the CRLF inside the answer.
    EXPECT_EQ(ReadFileBytes(f.Out("json")), json);
    EXPECT_EQ(count, 25);
}

TEST(ResponseSavers, StructuredXmlIsIndentedAndKeepsTheElementTree)
{
    Fixture f;
    f.Answer(kXmlQuery);
    int count = 0;
    ASSERT_TRUE(tk::SaveXMLResponse(f.response, f.output, count, true));
    const std::string written = ReadFileBytes(f.Out("xml"));
    // The element tree must not change; only the layout may. Lines are indented two spaces per
    // level and end in LF.
    EXPECT_EQ(TreeOf(f.Out("xml")), TreeOf(f.tmp.file("response.txt")));
    EXPECT_NE(written.find("\n  <QueryResponse startPosition=\"1\" maxResults=\"25\">\n    <Customer"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("\n      <DisplayName>Ann &amp; Co</DisplayName>\n"), std::string::npos)
        << written;
    // The written file starts directly with the declaration, with no byte-order mark before it.
    EXPECT_EQ(written.rfind("<?xml", 0), 0u) << "starts with the declaration";
}

TEST(ResponseSavers, StructuredJsonIsStyledAndReparsesToTheSameDocument)
{
    Fixture f;
    f.Answer(R"({"a":1.25,"b":[true,null]})");
    int count = 7;
    ASSERT_TRUE(tk::SaveJSONResponse(f.response, f.output, count, true));
    EXPECT_EQ(ReadFileBytes(f.Out("json")),
              "{\r\n   \"a\" : 1.25,\r\n   \"b\" : [\r\n      true,\r\n      null\r\n   ]\r\n}\r\n");
    EXPECT_EQ(count, 7) << "an answer without QueryResponse leaves the count alone";

    f.Answer(kJsonQuery);
    ASSERT_TRUE(tk::SaveJSONResponse(f.response, f.output, count, true));
    const std::string written = ReadFileBytes(f.Out("json"));
    // The value 1234.123456789123 is written as 1234.123457, so the expected document is the
    // original with that one value replaced.
    EXPECT_NE(written.find("\"Balance\" : 1234.123457\r\n"), std::string::npos) << "ten significant digits";
    ojson expected = ojson::parse(kJsonQuery);
    expected["QueryResponse"]["Customer"][0]["Balance"] = 1234.123457;
    EXPECT_EQ(ojson::parse(written), expected);
    EXPECT_EQ(count, 25);
}

// An object that names a member twice is one member in the JSON document model: the later value
// in the place of the first. Structured JSON keeps to the document, whether the answer is read by
// the fast scanner or, as with a comment or a byte-order mark, by the general parser.
TEST(ResponseSavers, StructuredJsonOfRepeatedMembersFollowsTheDocument)
{
    // Forty members, then m5 again with a string. The repeat lies far from the first m5, and the
    // document keeps m5 in sixth place with the value "again".
    std::string many = "{";
    for (int i = 0; i < 40; ++i)
        many += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += "\"m5\":\"again\"}";
    struct Case {
        const char* what;
        std::string answer;
        std::string styled; // empty: only compared with the document's styled text
    };
    const Case cases[] = {
        {"fast path", R"({"a":1,"b":2,"a":3})", "{\r\n   \"a\" : 3,\r\n   \"b\" : 2\r\n}\r\n"},
        {"parser path (comment)", R"(/* c */ {"a":1,"b":2,"a":3})",
         "{\r\n   \"a\" : 3,\r\n   \"b\" : 2\r\n}\r\n"},
        {"parser path (byte-order mark)", "\xEF\xBB\xBF{\"a\":1,\"b\":2,\"a\":3}",
         "{\r\n   \"a\" : 3,\r\n   \"b\" : 2\r\n}\r\n"},
        {"container replaced by a scalar and back",
         R"({"QueryResponse":{"Customer":[{"Id":"1","Id":{"x":[1]}}],"Customer":{"k":null}},"t":1})", ""},
        {"inside array elements", R"([{"a":1},{"a":2,"b":3,"a":[true]}])", ""},
        {"the same names at other levels are no repeats",
         R"({"a":{"a":1,"b":{"a":2}},"b":[{"a":1},{"a":2}]})", ""},
        {"an object with many members", many, ""},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Answer(c.answer);
        wxJSONValue document;
        // The expected text comes from the wxJSONValue document styled through its node. Cases
        // with no hand-written text are therefore checked against the document model alone.
        ASSERT_TRUE(wxJSONFile::LoadFromText(c.answer, document)) << c.what;
        std::string expected;
        tk::AppendStyledJSON(document.Node(), expected);
        // A hand-written text, where one is given, must also match the document's own styling,
        // which pins the rule for repeated members.
        if (!c.styled.empty()) {
            ASSERT_EQ(expected, c.styled) << c.what;
        }
        int count = 0;
        ASSERT_TRUE(tk::SaveJSONResponse(f.response, f.output, count, true)) << c.what;
        EXPECT_EQ(ReadFileBytes(f.Out("json")), expected) << c.what;
    }
}

// The count is the root object's QueryResponse/maxResults as the JSON document has it, in every
// form, and only a whole number in the int range counts.
TEST(ResponseSavers, CountsComeOnlyFromTheRootObjectsQueryResponse)
{
    struct Case {
        const char* answer;
        int jsonCount; // 9: left as it was
        int csvCount;
    };
    // Walking the cases: a root array gives no count, and neither does a QueryResponse below the
    // root. For two maxResults the later one (7) wins. When QueryResponse is repeated as a scalar,
    // it no longer holds maxResults. Values outside the int range do not count, while INT_MAX
    // does. Where the JSON saver leaves 9, the CSV saver writes 0.
    const Case cases[] = {
        {R"({"QueryResponse":{"maxResults":25}})", 25, 25},
        {R"([{"QueryResponse":1},{"maxResults":1000}])", 9, 0},
        {R"([{"QueryResponse":{"maxResults":1000}}])", 9, 0},
        {R"({"a":[{"QueryResponse":{"maxResults":1000}}]})", 9, 0},
        {R"({"QueryResponse":{"maxResults":5,"maxResults":7}})", 7, 7},
        {R"({"QueryResponse":{"maxResults":5},"QueryResponse":1})", 9, 0},
        {R"({"QueryResponse":{"maxResults":4294968296}})", 9, 0},
        {R"({"QueryResponse":{"maxResults":-2147483649}})", 9, 0},
        {R"({"QueryResponse":{"maxResults":2147483647}})", 2147483647, 2147483647},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Answer(c.answer);
        // Raw and structured saving must read the count in the same way.
        for (const bool structured : {false, true}) {
            int count = 9;
            ASSERT_TRUE(tk::SaveJSONResponse(f.response, f.output, count, structured)) << c.answer;
            EXPECT_EQ(count, c.jsonCount) << c.answer << (structured ? " structured" : " raw");
        }
        int count = 9;
        ASSERT_TRUE(tk::SaveCSVResponse(f.response, f.output, count)) << c.answer;
        EXPECT_EQ(count, c.csvCount) << c.answer << " csv";
    }
}

TEST(ResponseSavers, RecordCounts)
{
    Fixture f;
    int count = 9;
    f.Answer(kXmlCompanyInfo);
    // The three savers differ on an answer with no QueryResponse. The XML and CSV savers set 0 and
    // the JSON saver leaves the count as it was.
    ASSERT_TRUE(tk::SaveXMLResponse(f.response, f.output, count, true));
    EXPECT_EQ(count, 0) << "company information: XML saver sets 0";

    count = 9;
    f.Answer(R"({"CompanyInfo":{"CompanyName":"Acme"},"time":"T"})");
    ASSERT_TRUE(tk::SaveJSONResponse(f.response, f.output, count, true));
    EXPECT_EQ(count, 9) << "company information: JSON saver leaves the count";
    ASSERT_TRUE(tk::SaveCSVResponse(f.response, f.output, count));
    EXPECT_EQ(count, 0) << "company information: CSV saver sets 0";

    // An empty QueryResponse element gives 0 even in raw mode.
    f.Answer("<IntuitResponse><QueryResponse/></IntuitResponse>");
    count = 9;
    ASSERT_TRUE(tk::SaveXMLResponse(f.response, f.output, count, false));
    EXPECT_EQ(count, 0) << "empty page";
}

TEST(ResponseSavers, CsvOfTheWorkedExampleAndItsCount)
{
    Fixture f;
    // Columns are member paths joined by '/', and "[]" marks array elements. Each element of the
    // array gets one row, with the values from above it repeated. The array's own column holds a
    // 1-based index, and a missing value leaves an empty cell, which is why Ann's row ends in a
    // comma. Strings are quoted and numbers are not.
    f.Answer(
        R"({"time":"T","QueryResponse":{"startPosition":1,"maxResults":2,"Customer":[)"
        R"({"Id":"1","DisplayName":"Ann"},{"Id":"2","DisplayName":"Bob","BillAddr":{"City":"Oslo"}}]}})");
    int count = 0;
    ASSERT_TRUE(tk::SaveCSVResponse(f.response, f.output, count));
    // The count 2 comes from maxResults, not from the number of rows.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(
        ReadFileBytes(f.Out("csv")),
        "\xEF\xBB\xBF\"time\",\"QueryResponse/startPosition\",\"QueryResponse/maxResults\","
        "\"QueryResponse/Customer\",\"QueryResponse/Customer[]/Id\",\"QueryResponse/Customer[]/DisplayName\","
        "\"QueryResponse/Customer[]/BillAddr/City\"\r\n"
        "\"T\",1,2,1,\"1\",\"Ann\",\r\n"
        "\"T\",1,2,2,\"2\",\"Bob\",\"Oslo\"\r\n");

    // An empty QueryResponse adds no columns and no maxResults, so only time is written and the
    // count becomes 0.
    f.Answer(R"({"QueryResponse":{},"time":"2020-10-05T14:30:05.123-07:00"})");
    count = 5;
    ASSERT_TRUE(tk::SaveCSVResponse(f.response, f.output, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(f.Out("csv")), "\xEF\xBB\xBF\"time\"\r\n\"2020-10-05T14:30:05.123-07:00\"\r\n");
}

TEST(ResponseSavers, FailuresAreReportedInOrderAndWriteNothing)
{
    using Saver = std::function<bool(const Fixture&, int&)>;
    // Each saver is wrapped in a lambda, so one table can cover every form.
    const Saver xml = [](const Fixture& f, int& n) {
        return tk::SaveXMLResponse(f.response, f.output, n, true);
    };
    const Saver json = [](const Fixture& f, int& n) {
        return tk::SaveJSONResponse(f.response, f.output, n, true);
    };
    const Saver rawJson = [](const Fixture& f, int& n) {
        return tk::SaveJSONResponse(f.response, f.output, n, false);
    };
    const Saver csv = [](const Fixture& f, int& n) { return tk::SaveCSVResponse(f.response, f.output, n); };

    struct Case {
        const char* what;
        Saver saver;
        const char* ext;
        const char* answer;                    // nullptr: no response file
        bool missingFolder;                    // the output folder does not exist
        std::vector<std::string> lastMessages; // %R: response path, %O: output path
    };
    // The saver messages differ in form: the JSON saver's "not found" line has no line break,
    // while the XML and CSV ones do. A JSON parse error logs the parser's line before the saver's
    // own, and the CSV saver adds a reading line.
    const Case cases[] = {
        {"xml, no answer", xml, "xml", nullptr, false, {"Error - File not found:\n%R"}},
        {"json, no answer", json, "json", nullptr, false, {"Error - File not found: %R"}},
        {"csv, no answer", csv, "csv", nullptr, false, {"Error - File not found:\n%R"}},
        {"xml, unparsable",
         xml,
         "xml",
         "<IntuitResponse><a></IntuitResponse>",
         false,
         {"Error loading XML response file:\n%R"}},
        {"json, unparsable",
         json,
         "json",
         "{\"a\":",
         false,
         {"ERROR: the JSON document is not well-formed", "Error loading JSON response file:\n%R"}},
        {"raw json, unparsable",
         rawJson,
         "json",
         "{\"a\":",
         false,
         {"ERROR: the JSON document is not well-formed", "Error loading JSON response file:\n%R"}},
        {"csv, unparsable",
         csv,
         "csv",
         "{\"a\":",
         false,
         {"ERROR: the JSON document is not well-formed", "Error Reading JSON File:\n%R",
          "Error loading JSON response file:\n%R"}},
        {"csv, no column", csv, "csv", "{}", false, {"No data contents to save:\n%R"}},
        {"xml, cannot write", xml, "xml", kXmlCompanyInfo, true, {"Error saving to XML file:\n%O"}},
        {"json, cannot write",
         json,
         "json",
         kJsonQuery,
         true,
         {"Error Writing to File: %O", "Error saving to JSON file:\n%O"}},
        {"csv, cannot create",
         csv,
         "csv",
         kJsonQuery,
         true,
         {"Error - Failed to open file:\n%O", "Error saving to CSV file:\n%O"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.answer)
            f.Answer(c.answer);
        if (c.missingFolder)
            f.output.AppendDir("missing");
        // The path is built by hand, because Out ignores the appended folder.
        const std::string out =
            f.output.GetPath().utf8_string() + "/" + f.output.GetName().utf8_string() + "." + c.ext;
        // The log is installed after Answer, so it holds only the saver's messages. It is
        // destroyed at the end of each round, which restores the previous target.
        CapturedLog log;
        int count = 0;
        EXPECT_FALSE(c.saver(f, count)) << c.what;
        EXPECT_FALSE(FileExists(out)) << c.what;
        // Only the tail of the log is compared, since earlier lines may come from the toolkit.
        ASSERT_GE(log.messages.size(), c.lastMessages.size()) << c.what;
        for (size_t i = 0; i < c.lastMessages.size(); ++i) {
            wxString expected = c.lastMessages[i];
            expected.Replace("%R", f.tmp.file("response.txt"));
            expected.Replace("%O", out);
            EXPECT_EQ(log.messages[log.messages.size() - c.lastMessages.size() + i], expected.utf8_string())
                << c.what;
        }
    }
}

TEST(ResponseSavers, CsvWriteFailuresAreReported)
{
    Fixture f;
    f.Answer(kJsonQuery);
    // The output name leads to a device that refuses every write.
    ASSERT_EQ(::symlink("/dev/full", f.Out("csv").c_str()), 0);
    CapturedLog log;
    int count = 0;
    EXPECT_FALSE(tk::SaveCSVResponse(f.response, f.output, count));
    ASSERT_GE(log.messages.size(), 2u);
    // The write error is followed by the saver's own line, and these are the last two messages.
    EXPECT_EQ(log.messages[log.messages.size() - 2], "Error Writing to File:\n" + f.Out("csv"));
    EXPECT_EQ(log.messages.back(), "Error saving to CSV file:\n" + f.Out("csv"));
}

// Backup files hold the company's financial data and personal details: every form is written
// private to the user (0600), whatever the answer's permissions and the umask. An older, longer file
// at the path is replaced whole.
TEST(ResponseSavers, EveryFormIsWrittenPrivate)
{
    struct Case {
        const char* what;
        bool json;
        std::function<bool(const Fixture&, int&)> save;
        const char* ext;
    };
    const Case cases[] = {
        {"structured xml", false,
         [](const Fixture& f, int& n) { return tk::SaveXMLResponse(f.response, f.output, n, true); }, "xml"},
        {"raw xml", false,
         [](const Fixture& f, int& n) { return tk::SaveXMLResponse(f.response, f.output, n, false); }, "xml"},
        {"structured json", true,
         [](const Fixture& f, int& n) { return tk::SaveJSONResponse(f.response, f.output, n, true); },
         "json"},
        {"raw json", true,
         [](const Fixture& f, int& n) { return tk::SaveJSONResponse(f.response, f.output, n, false); },
         "json"},
        {"csv", true, [](const Fixture& f, int& n) { return tk::SaveCSVResponse(f.response, f.output, n); },
         "csv"},
    };
    // With umask 022, a file created with default permissions would get 0644, so 0600 shows that
    // the saver sets the mode itself.
    const mode_t previousMask = ::umask(022);
    for (const Case& c : cases) {
        Fixture f;
        f.Answer(c.json ? kJsonQuery : kXmlQuery);
        // The answer is made 0644, so output that copied the answer's permissions would fail the
        // check.
        ASSERT_EQ(::chmod(f.tmp.file("response.txt").c_str(), 0644), 0);
        int count = 0;
        ASSERT_TRUE(c.save(f, count)) << c.what;
        EXPECT_EQ(tk::test::FileMode(f.Out(c.ext)), 0600) << c.what;
        const std::string written = ReadFileBytes(f.Out(c.ext));

        // The output is refilled with the saved text plus 100000 extra bytes. A save that did not
        // truncate the file would leave those bytes behind.
        WriteFileBytes(f.Out(c.ext), written + std::string(100000, 'o'));
        ASSERT_TRUE(c.save(f, count)) << c.what;
        EXPECT_EQ(ReadFileBytes(f.Out(c.ext)), written) << c.what << ": nothing of the older file remains";
    }
    ::umask(previousMask);
}

// When an output file cannot be written, the savers report exactly what the toolkit's copy and
// document save report, followed by their own line.
TEST(ResponseSavers, WriteFailuresGiveTheToolkitsMessages)
{
    struct Case {
        const char* what;
        bool json;
        bool structured;
    };
    for (const Case& c : {Case{"raw xml", false, false}, Case{"structured xml", false, true},
                          Case{"raw json", true, false}}) {
        Fixture f;
        f.Answer(c.json ? kJsonQuery : kXmlQuery);
        f.output.AppendDir("missing");
        const std::string ext = c.json ? "json" : "xml";
        const wxString out = f.output.GetPath() + "/" + f.output.GetName() + "." + ext;

        std::vector<std::string> expected;
        {
            CapturedLog reference;
            if (c.structured) {
                wxXmlDocument doc;
                ASSERT_TRUE(doc.Load(f.tmp.file("response.txt"), "UTF-8", 0));
                EXPECT_FALSE(doc.Save(out, 2));
            } else {
                EXPECT_FALSE(wxCopyFile(f.tmp.file("response.txt"), out, true));
            }
            expected = reference.messages;
        }
        // Without this check, an empty reference would make the comparison below prove nothing.
        ASSERT_FALSE(expected.empty()) << c.what << ": the toolkit says why";
        expected.push_back((c.json ? "Error saving to JSON file:\n" : "Error saving to XML file:\n") +
                           out.utf8_string());

        CapturedLog log;
        int count = 0;
        EXPECT_FALSE(c.json ? tk::SaveJSONResponse(f.response, f.output, count, c.structured)
                            : tk::SaveXMLResponse(f.response, f.output, count, c.structured))
            << c.what;
        // The whole log is compared, so any extra or missing line fails the test.
        EXPECT_EQ(log.messages, expected) << c.what;
    }
}

// A page whose file cannot be written to the end leaves no file behind, in every form: the backup
// folder never holds a file cut short that looks like a page.
TEST(ResponseSavers, AFailedWriteLeavesNoFileCutShort)
{
    // The toolkit saves a document in the encoding it declares; an answer declaring one the
    // system does not know fails in the middle of the save, at the first character outside ASCII.
    {
        Fixture f;
        // The &#x42A; reference supplies the character outside ASCII at which the save fails.
        f.Answer("<?xml version=\"1.0\" encoding=\"UTF-9\"?>\n<IntuitResponse><a>b</a><c>&#x42A;</c>"
                 "</IntuitResponse>");
        CapturedLog log;
        int count = 0;
        EXPECT_FALSE(tk::SaveXMLResponse(f.response, f.output, count, true));
        ASSERT_FALSE(log.messages.empty());
        EXPECT_EQ(log.messages.back(), "Error saving to XML file:\n" + f.Out("xml"));
        EXPECT_FALSE(FileExists(f.Out("xml")));
    }

    // A full disk, as the file-size limit gives it: the first 4 KB are written, the rest refused.
    std::string xml = "<IntuitResponse><QueryResponse startPosition=\"1\" maxResults=\"400\">";
    std::string json = "{\"QueryResponse\":{\"Customer\":[";
    // With 400 customers, each form grows well past the 4096-byte limit set below.
    for (int i = 1; i <= 400; ++i) {
        xml += "<Customer><Id>" + std::to_string(i) + "</Id><DisplayName>Customer number " +
               std::to_string(i) + "</DisplayName></Customer>";
        json += std::string(i > 1 ? "," : "") + "{\"Id\":\"" + std::to_string(i) +
                "\",\"DisplayName\":\"Customer number " + std::to_string(i) + "\"}";
    }
    xml += "</QueryResponse></IntuitResponse>";
    json += "],\"startPosition\":1,\"maxResults\":400},\"time\":\"T\"}";

    struct Case {
        const char* what;
        bool json;
        std::function<bool(const Fixture&, int&)> save;
        const char* ext;
        const char* form; // as the saver's message names it
    };
    const Case cases[] = {
        {"structured xml", false,
         [](const Fixture& f, int& n) { return tk::SaveXMLResponse(f.response, f.output, n, true); }, "xml",
         "XML"},
        {"raw xml", false,
         [](const Fixture& f, int& n) { return tk::SaveXMLResponse(f.response, f.output, n, false); }, "xml",
         "XML"},
        {"structured json", true,
         [](const Fixture& f, int& n) { return tk::SaveJSONResponse(f.response, f.output, n, true); }, "json",
         "JSON"},
        {"raw json", true,
         [](const Fixture& f, int& n) { return tk::SaveJSONResponse(f.response, f.output, n, false); },
         "json", "JSON"},
        {"csv", true, [](const Fixture& f, int& n) { return tk::SaveCSVResponse(f.response, f.output, n); },
         "csv", "CSV"},
    };
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    for (const Case& c : cases) {
        Fixture f;
        f.Answer(c.json ? json : xml);
        int count = 0;
        bool saved = true;
        {
            CapturedLog log;
            rlimit limited = previous;
            // Only the soft limit is lowered, so it can be raised again.
            limited.rlim_cur = 4096;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            saved = c.save(f, count);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            ASSERT_FALSE(log.messages.empty()) << c.what;
            EXPECT_EQ(log.messages.back(),
                      std::string("Error saving to ") + c.form + " file:\n" + f.Out(c.ext))
                << c.what;
        }
        EXPECT_FALSE(saved) << c.what;
        EXPECT_FALSE(FileExists(f.Out(c.ext))) << c.what;

        // With room on the disk the same page is saved whole.
        ASSERT_TRUE(c.save(f, count)) << c.what;
        // The same fixture saved again without the limit succeeds and grows past 4096 bytes, which
        // shows that the limit alone caused the failure.
        EXPECT_GT(ReadFileBytes(f.Out(c.ext)).size(), 4096u) << c.what;
    }
    // The signal handler saved before the loop is put back.
    std::signal(SIGXFSZ, previousHandler);
}

// A file that was at the output path before the save is not the saver's to remove, even when the
// save fails.
TEST(ResponseSavers, AFailedSaveKeepsWhatWasThereBefore)
{
    Fixture f;
    f.Answer(kJsonQuery);
    // The output path is a link to /dev/full, so the save fails while writing.
    ASSERT_EQ(::symlink("/dev/full", f.Out("csv").c_str()), 0);
    int count = 0;
    EXPECT_FALSE(tk::SaveCSVResponse(f.response, f.output, count));
    struct stat st {};
    // lstat looks at the link itself rather than the device, so this shows the link is still
    // there.
    EXPECT_EQ(::lstat(f.Out("csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
