// The fast answer readers on the sandbox's real answers: every entity type's first page (names with
// quotes, ampersands, line breaks, accents and emoji among them), the company information, the
// preferences and an empty page, in XML and in JSON. The XML readers must give what the document
// loader saves and counts; the JSON scanner the events of nlohmann's parser.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <wx/log.h>
#include <wx/xml/xml.h>

#include "Common/EasyCurl.h"
#include "QBCommon/QBOnline.h"
#include "QboSandbox.h"
#include "backup/BackupFiles.h"
#include "Common/JSONScanner.h"
#include "backup/XMLAnswer.h"
#include "support/TestHome.h"

using ojson = nlohmann::ordered_json;

namespace {

// One server answer: a label for the trace and the raw body bytes.
struct Answer {
    std::string what;
    std::string body;
};

// Every answer of a backup's first pages, in one form.
std::vector<Answer> FetchAnswers(bool json)
{
    // A small multicurrency company with the tricky name and no rate limit, so the answers hold
    // data of every entity type and the characters counted below.
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Small;
    options.companyName = qbo::kTrickyCompanyName;
    options.rateLimitPerMinute = 0;
    options.multicurrency = true; // every type answers, exchange rates too
    qbo::Sandbox sandbox(options);
    EXPECT_NE(sandbox.Start(), 0);
    // Requests go straight to the sandbox, not through the program's connection code, so the
    // bodies are exactly what the service sends.
    httplib::Client client("127.0.0.1", sandbox.Port());
    httplib::Headers headers{{"Authorization", "Bearer " + sandbox.IssueTokensFor().accessToken}};
    // XML is the default form; the Accept header asks for JSON.
    if (json)
        headers.emplace("Accept", "application/json");
    const std::string base = "/v3/company/" + sandbox.RealmId();
    std::vector<std::pair<std::string, std::string>> targets = {
        {"CompanyInfo", base + "/companyinfo/" + sandbox.RealmId()}};
    for (const std::string& entity : qbo::Sandbox::QueryableEntities())
        targets.push_back(
            {entity, base + "/query?query=" +
                         URLEncode(tk::PageQuery(entity, 1, wxDateTime::Now().Format("%Y-%m-%d")), true)
                             .utf8_string()});
    // Customer has exactly one full page: the second is empty.
    targets.push_back({"Customer page 2",
                       base + "/query?query=" + URLEncode(tk::PageQuery("Customer", 2), true).utf8_string()});
    std::vector<Answer> answers;
    for (const auto& [what, target] : targets) {
        const auto result = client.Get(target, headers);
        // A failed or non-200 request is reported but skipped, so the other answers are still
        // tested.
        EXPECT_TRUE(result && result->status == 200) << what;
        if (result)
            answers.push_back({what, result->body});
    }
    return answers;
}

TEST(AnswerReadersTest, XmlAnswersGiveWhatTheDocumentLoaderSavesAndCounts)
{
    bool sawQuote = false, sawAmpersand = false, sawLineBreak = false, sawEmoji = false, sawFullPage = false;
    for (const Answer& answer : FetchAnswers(false)) {
        SCOPED_TRACE(answer.what);
        tk::test::TempDir dir;
        tk::test::WriteFileBytes(dir.file("in.xml"), answer.body);
        wxLogNull quiet;
        wxXmlDocument doc;
        // Loading and saving with indent 2 gives the reference text that both fast readers must
        // match byte for byte.
        ASSERT_TRUE(doc.Load(wxString::FromUTF8(dir.file("in.xml")), "UTF-8", 0));
        ASSERT_TRUE(doc.Save(wxString::FromUTF8(dir.file("out.xml")), 2));
        const std::string saved = tk::test::ReadFileBytes(dir.file("out.xml"));
        int expectedCount = -1;
        // The result count as the document loader reads it; expectedCount stays -1 when there is
        // none.
        const bool counted = QBOnline::ReadQueryNumResults(doc, expectedCount);

        tk::XMLAnswerFacts facts;
        std::string indented;
        // The service's answers are plain: the fast scanner reads them all itself.
        ASSERT_TRUE(tk::detail::ScanPlainXML(answer.body, facts, &indented));
        EXPECT_EQ(indented, saved);
        int count = -1;
        EXPECT_EQ(QBOnline::ReadQueryNumResults(wxString::FromUTF8(facts.rootName),
                                                wxString::FromUTF8(facts.responseName),
                                                wxString::FromUTF8(facts.maxResults), count),
                  counted);
        EXPECT_EQ(count, expectedCount);
        indented.clear();
        // The Expat reader is checked on the same answer and must give the same indented text.
        ASSERT_TRUE(tk::detail::ParseXMLWithExpat(answer.body, facts, &indented));
        EXPECT_EQ(indented, saved);

        // A quote counts as an entity or as a literal quote after the first '>', which skips the
        // quotes of the XML declaration.
        sawQuote = sawQuote || answer.body.find("&quot;") != std::string::npos ||
                   answer.body.find('"', answer.body.find('>')) != std::string::npos;
        sawAmpersand = sawAmpersand || answer.body.find("&amp;") != std::string::npos;
        // Searched in the saved text, where a carriage return appears as a character reference.
        sawLineBreak = sawLineBreak || saved.find("&#xD;") != std::string::npos;
        // The bytes F0 9F begin the UTF-8 form of most emoji.
        sawEmoji = sawEmoji || answer.body.find("\xF0\x9F") != std::string::npos;
        // A count of 1000 shows that at least one answer was a full page.
        sawFullPage = sawFullPage || expectedCount == 1000;
    }
    // The answers held the characters this test is about.
    EXPECT_TRUE(sawQuote);
    EXPECT_TRUE(sawAmpersand);
    EXPECT_TRUE(sawLineBreak);
    EXPECT_TRUE(sawEmoji);
    EXPECT_TRUE(sawFullPage);
}

// SAX handler that writes each event as one line with a short prefix, so two event streams compare
// as plain strings.
struct Recorder {
    std::string events;
    bool null() { return Add("null"); }
    bool boolean(bool v) { return Add(v ? "true" : "false"); }
    bool number_integer(std::int64_t v) { return Add("i" + std::to_string(v)); }
    bool number_unsigned(std::uint64_t v) { return Add("u" + std::to_string(v)); }
    bool number_float(double v, const std::string&)
    {
        char text[64];
        // %.17g prints enough digits for a double to round-trip, so any difference in the parsed
        // value shows.
        std::snprintf(text, sizeof text, "f%.17g", v);
        return Add(text);
    }
    bool string(std::string& v) { return Add("s" + v); }
    bool binary(ojson::binary_t&) { return Add("b"); }
    bool start_object(std::size_t) { return Add("{"); }
    bool end_object() { return Add("}"); }
    bool start_array(std::size_t) { return Add("["); }
    bool end_array() { return Add("]"); }
    bool key(std::string& k) { return Add("k" + k); }
    // Returning false stops the parse, so a syntax error fails the ASSERT below.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    bool Add(const std::string& line)
    {
        events += line;
        events += '\n';
        return true;
    }
};

TEST(AnswerReadersTest, JsonAnswersGiveTheParsersEvents)
{
    for (const Answer& answer : FetchAnswers(true)) {
        SCOPED_TRACE(answer.what);
        Recorder reference, scanned;
        ASSERT_TRUE(
            ojson::sax_parse(answer.body, &reference, nlohmann::detail::input_format_t::json, true, true));
        // The scanner calls the same handler methods and must give the identical sequence.
        ASSERT_TRUE(tk::ScanPlainJSON(answer.body, scanned));
        EXPECT_EQ(scanned.events, reference.events);
    }
}

} // namespace
