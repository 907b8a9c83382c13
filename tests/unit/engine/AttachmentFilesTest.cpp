// Reading Attachable pages and Preferences, naming attachment files, and reading the body of a
// download-address answer.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QBCommon/QBOnline.h"
#include "backup/AttachmentFiles.h"

namespace {

using tk::AttachmentRef;

// One line per record with the fields joined by '|', so a whole list can be compared as a single
// string.
std::string Describe(const std::vector<AttachmentRef>& refs)
{
    std::string out;
    for (const AttachmentRef& r : refs)
        out += r.id + "|" + r.fileName + "|" + r.contentType + "|" + std::to_string(r.size) + "|" +
               r.tempDownloadUri + "\n";
    return out;
}

// The second record has only a note and no file, so it must be skipped; the third has an empty
// name and the size 5.0, and the Id and FileName inside its Nested object must not be taken for
// its own.
const char kJsonPage[] = R"({"QueryResponse":{"Attachable":[
 {"Id":"1","FileName":"Receipt.pdf","ContentType":"application/pdf","Size":1234,
  "TempDownloadUri":"http://h/files/1?Expires=9&Signature=ab","FileAccessUri":"/v3/company/9/download/1",
  "AttachableRef":[{"EntityRef":{"type":"Invoice","value":"7"}}],"Note":"x"},
 {"Id":"2","Note":"Only a note","AttachableRef":[{"EntityRef":{"type":"Bill","value":"3"}}]},
 {"Id":"3","FileName":"","Size":5.0,"FileAccessUri":"/v3/company/9/download/3",
  "Nested":{"Id":"99","FileName":"not this"}}
],"startPosition":1,"maxResults":3},"time":"2026-01-01T00:00:00.000-08:00"})";

// The same records in XML, where &amp; must come out as a plain '&' and the size " 5 " must be
// read despite its blanks.
const char kXmlPage[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<IntuitResponse xmlns="http://schema.intuit.com/finance/v3" time="2026-01-01T00:00:00.000-08:00">
  <QueryResponse startPosition="1" maxResults="3">
    <Attachable domain="QBO" sparse="false"><Id>1</Id><SyncToken>0</SyncToken>
      <FileName>Receipt.pdf</FileName><ContentType>application/pdf</ContentType><Size>1234</Size>
      <TempDownloadUri>http://h/files/1?Expires=9&amp;Signature=ab</TempDownloadUri>
      <AttachableRef><EntityRef type="Invoice">7</EntityRef></AttachableRef></Attachable>
    <Attachable domain="QBO" sparse="false"><Id>2</Id><Note>Only a note</Note></Attachable>
    <Attachable domain="QBO" sparse="false"><Id>3</Id><FileName></FileName><Size> 5 </Size>
      <FileAccessUri>/v3/company/9/download/3</FileAccessUri></Attachable>
  </QueryResponse>
</IntuitResponse>)";

TEST(AttachablePage, BothFormsGiveTheFileBackedRecordsAlike)
{
    const std::string expected =
        "1|Receipt.pdf|application/pdf|1234|http://h/files/1?Expires=9&Signature=ab\n"
        "3|||5|\n";
    // Both forms must give exactly the same records.
    for (const bool json : {true, false}) {
        // The record already in the list must survive the read: it is erased before comparing, so
        // had the reader cleared the list, the first record read would be lost instead and the
        // comparison would fail.
        std::vector<AttachmentRef> refs{AttachmentRef{"0", "kept", "", "", 1}};
        ASSERT_TRUE(tk::ReadAttachablePage(json ? kJsonPage : kXmlPage, json, refs)) << json;
        refs.erase(refs.begin());
        EXPECT_EQ(Describe(refs), expected) << (json ? "json" : "xml");
    }
}

TEST(AttachablePage, BrokenOrHostileAnswersAreRefusedWithoutRecords)
{
    struct Case {
        const char* name;
        std::string text;
        bool json;
    };
    // Brackets nested 600 levels deep.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // Cut-off answers, an XML answer that declares its own entity, and an XML text read as JSON
    // must all be refused.
    const Case cases[] = {
        {"cut json", std::string(kJsonPage).substr(0, 200), true},
        {"cut xml", std::string(kXmlPage).substr(0, 300), false},
        {"json too deep", R"({"QueryResponse":{"Attachable":)" + deep + "}}", true},
        {"xml with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><IntuitResponse><QueryResponse>"
         "<Attachable><Id>1</Id><FileName>&a;</FileName></Attachable></QueryResponse></IntuitResponse>",
         false},
        {"xml given as json", kXmlPage, true},
    };
    for (const Case& c : cases) {
        // A refused page must add no records at all.
        std::vector<AttachmentRef> refs;
        EXPECT_FALSE(tk::ReadAttachablePage(c.text, c.json, refs)) << c.name;
        EXPECT_TRUE(refs.empty()) << c.name;
    }
}

TEST(Preferences, MultiCurrencyIsReadFromEitherForm)
{
    struct Case {
        const char* text;
        bool json;
        std::optional<bool> expected;
    };
    // True and false are read from either form, and the JSON string "true" counts as true; a
    // missing member, a member outside CurrencyPrefs, the number 1, a cut-off text and a fault
    // answer all give no value.
    const Case cases[] = {
        {R"({"QueryResponse":{"Preferences":[{"CurrencyPrefs":{"MultiCurrencyEnabled":true,"HomeCurrency":{"value":"USD"}}}]}})",
         true, true},
        {R"({"QueryResponse":{"Preferences":[{"CurrencyPrefs":{"MultiCurrencyEnabled":false}}]}})", true,
         false},
        {R"({"QueryResponse":{"Preferences":[{"CurrencyPrefs":{"MultiCurrencyEnabled":"true"}}]}})", true,
         true},
        {R"({"QueryResponse":{"Preferences":[{"CurrencyPrefs":{}}]}})", true, std::nullopt},
        {R"({"QueryResponse":{"Preferences":[{"OtherPrefs":{"MultiCurrencyEnabled":true}}]}})", true,
         std::nullopt},
        {R"({"QueryResponse":{"Preferences":[{"CurrencyPrefs":{"MultiCurrencyEnabled":1}}]}})", true,
         std::nullopt},
        {R"({"QueryResponse":{"Preferences":[{"CurrencyPrefs":{"MultiCurrencyEnabled":tru)", true,
         std::nullopt},
        {"<IntuitResponse><QueryResponse><Preferences><CurrencyPrefs><MultiCurrencyEnabled>true"
         "</MultiCurrencyEnabled></CurrencyPrefs></Preferences></QueryResponse></IntuitResponse>",
         false, true},
        {"<IntuitResponse><QueryResponse><Preferences><CurrencyPrefs><MultiCurrencyEnabled>false"
         "</MultiCurrencyEnabled></CurrencyPrefs></Preferences></QueryResponse></IntuitResponse>",
         false, false},
        {"<IntuitResponse><Fault type=\"ValidationFault\"/></IntuitResponse>", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tk::ReadMultiCurrencyEnabled(c.text, c.json), c.expected) << c.text;
}

TEST(AttachmentFileName, AwkwardNamesStayOneSafeComponent)
{
    const std::string longName = std::string(300, 'a') + ".pdf";
    // Sixty lead bytes with no continuation bytes, so the name is not valid UTF-8.
    const std::string longAccents = std::string(200, 'x') + std::string(60, '\xC3') + ".pdf"; // broken UTF-8
    std::string manyE;
    for (int i = 0; i < 150; ++i)
        manyE += "\xC3\xA9"; // é, two bytes each
    manyE += ".jpeg";
    struct Case {
        std::string id, name, expected;
    };
    // Slashes, backslashes, control characters, the two bytes of U+0085 and invalid bytes each
    // become one '_'; a name made of dots stays, since the id in front keeps it a plain name; an
    // empty name becomes "attachment" and an empty id "0". In the long name, 255 bytes minus "5-"
    // and ".pdf" leaves 249 of the 'a's.
    const Case cases[] = {
        {"12", "Receipt 2024.pdf", "12-Receipt 2024.pdf"},
        {"12", "Re\xC3\xA7u caf\xC3\xA9.pdf", "12-Re\xC3\xA7u caf\xC3\xA9.pdf"},
        {"12", "\xF0\x9F\x93\x8E clip.png", "12-\xF0\x9F\x93\x8E clip.png"},
        {"12", "../x.pdf", "12-.._x.pdf"},
        {"12", "..", "12-.."},
        {"12", "a\\b/c", "12-a_b_c"},
        {"12", std::string("a\0b\nc\x7F", 6), "12-a_b_c_"},
        {"12", "a\xC2\x85z", "12-a_z"},
        {"12", "CON", "12-CON"},
        {"12", "", "12-attachment"},
        {"../7", "x", "___7-x"},
        {"", "x", "0-x"},
        {"5", longName, "5-" + std::string(255 - 2 - 4, 'a') + ".pdf"},
        {"5", "\xFF\xFEz", "5-__z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tk::AttachmentFileName(c.id, c.name), c.expected) << c.name;

    // Cut at a character boundary, extension kept, never past 255 bytes.
    const std::string cut = tk::AttachmentFileName("5", manyE);
    // manyE holds 300 bytes of é and ".jpeg"; 255 minus 2 for "5-" and 5 for ".jpeg" leaves 248
    // bytes, an even number, so 124 whole é fit and the name is exactly 255 bytes.
    EXPECT_EQ(cut.size(), 2u + 248u + 5u);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
    EXPECT_EQ(cut.substr(0, 4), "5-\xC3\xA9");
    EXPECT_EQ(cut.substr(cut.size() - 7, 2), "\xC3\xA9");
    // With broken UTF-8 only the 255-byte limit is checked.
    EXPECT_LE(tk::AttachmentFileName("5", longAccents).size(), 255u);
}

TEST(DownloadAddress, BodyIsTrimmedOfBlanksAndQuotes)
{
    struct Case {
        std::string body;
        bool ok;
        std::string address;
    };
    // Blanks and one pair of quotes around the address are removed and the scheme may be in
    // capitals; only http and https are accepted, and a space, a control character or an empty
    // address is refused.
    const Case cases[] = {
        {"https://h.example/f/1?Expires=1&Signature=a", true, "https://h.example/f/1?Expires=1&Signature=a"},
        {"  \"http://127.0.0.1:9/f/1?x=1\"\r\n", true, "http://127.0.0.1:9/f/1?x=1"},
        {"\n\"HTTPS://H/F\"\n", true, "HTTPS://H/F"},
        {"", false, ""},
        {"\"\"", false, ""},
        {"file:///etc/passwd", false, ""},
        {"ftp://h/f", false, ""},
        {"http://h/a b", false, ""},
        {"http://h/a\x01", false, ""},
        {"{\"Fault\":{}}", false, ""},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows that the address is also overwritten, with an empty text, when
        // the body is refused.
        std::string address = "old";
        EXPECT_EQ(QBOnline::ParseDownloadAddress(c.body, address), c.ok) << c.body;
        EXPECT_EQ(address, c.address) << c.body;
    }
}

} // namespace
