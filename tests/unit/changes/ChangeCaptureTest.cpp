// Change backups: reading CDC answers, QuickBooks' times, and which backup a change backup can
// build on.

#include "changes/ChangeCapture.h"

#include <gtest/gtest.h>

using namespace tk::changes;
using tk::verify::BackupInfo;
using tk::verify::Manifest;

namespace {

// Renders each object as "entity:id", with "-" when deleted and a trailing space, so order and
// deletion flags compare as one string.
std::string Objects(const CdcAnswer& a)
{
    std::string text;
    for (const ChangedObject& o : a.objects)
        text += o.entity + ":" + o.id + (o.deleted ? "-" : "") + " ";
    return text;
}

// Objects are gathered from every QueryResponse in order. Deleted entries are marked by status
// "Deleted" in either form. An empty QueryResponse or an empty CDCResponse reads as no change,
// while a fault, an object without Id or cut-off text is refused.
TEST(ChangeCapture, ReadsCdcAnswersInBothForms)
{
    const struct {
        const char* name;
        bool json;
        std::string body;
        bool read;
        std::string objects;
        std::string time;
    } cases[] = {
        {"json changes and a deletion", true,
         R"({"CDCResponse":[{"QueryResponse":[{"Customer":[{"Id":"5","SyncToken":"2"}],"startPosition":1,)"
         R"("maxResults":1},{"Invoice":[{"Id":"7"},{"domain":"QBO","status":"Deleted","Id":"9",)"
         R"("MetaData":{"LastUpdatedTime":"2026-12-15T10:00:00-08:00"}}],"totalCount":2}]}],)"
         R"("time":"2026-12-15T16:05:19.454-08:00"})",
         true, "Customer:5 Invoice:7 Invoice:9- ", "2026-12-15T16:05:19.454-08:00"},
        {"json nothing changed", true, R"({"CDCResponse":[{"QueryResponse":[{}]}],"time":"t"})", true, "",
         "t"},
        {"json empty list", true, R"({"CDCResponse":[],"time":"t"})", true, "", "t"},
        {"json fault", true, R"({"Fault":{"Error":[{"code":"2010"}]},"time":"t"})", false, "", ""},
        {"json object without Id", true, R"({"CDCResponse":[{"QueryResponse":[{"Bill":[{"x":1}]}]}]})", false,
         "", ""},
        {"json cut short", true, R"({"CDCResponse":[{"QueryResponse":[{"Bill":[{"Id":"1"})", false, "", ""},
        {"xml changes and a deletion", false,
         R"(<?xml version="1.0"?><IntuitResponse xmlns="http://schema.intuit.com/finance/v3" )"
         R"(time="2026-12-15T16:05:19.454-08:00"><CDCResponse><QueryResponse startPosition="1" maxResults="1">)"
         R"(<Bill domain="QBO"><Id>3</Id><SyncToken>1</SyncToken></Bill></QueryResponse><QueryResponse/>)"
         R"(<QueryResponse><Customer domain="QBO" status="Deleted"><Id>12</Id><MetaData/></Customer>)"
         R"(</QueryResponse></CDCResponse></IntuitResponse>)",
         true, "Bill:3 Customer:12- ", "2026-12-15T16:05:19.454-08:00"},
        {"xml fault", false,
         R"(<IntuitResponse time="t"><Fault type="ValidationFault"><Error code="2010"/></Fault></IntuitResponse>)",
         false, "", ""},
        {"xml without Id", false,
         R"(<IntuitResponse time="t"><CDCResponse><QueryResponse><Bill/></QueryResponse></CDCResponse></IntuitResponse>)",
         false, "", ""},
        {"xml broken", false, "<IntuitResponse><CDCResponse>", false, "", ""},
    };
    for (const auto& c : cases) {
        CdcAnswer answer;
        // The time is preset so the refused cases can prove that ReadCdcAnswer leaves its result
        // alone on failure.
        answer.time = "unchanged";
        std::string error;
        EXPECT_EQ(ReadCdcAnswer(c.body, c.json, answer, error), c.read) << c.name << ": " << error;
        if (c.read) {
            EXPECT_EQ(Objects(answer), c.objects) << c.name;
            EXPECT_EQ(answer.time, c.time) << c.name;
        } else {
            EXPECT_FALSE(error.empty()) << c.name;
            EXPECT_EQ(answer.time, "unchanged") << c.name << ": a refused answer leaves the result alone";
        }
    }
}

// The result is seconds since the Unix epoch. 16:05:19 at -08:00 is 00:05:19 UTC on the next day,
// and 05:35:19.1 at +05:30 is the same 00:05:19 UTC, so all three give one value with the fraction
// dropped.
TEST(ChangeCapture, ReadsQuickBooksTimes)
{
    const struct {
        const char* text;
        bool read;
        std::int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2026-12-15T16:05:19.454-08:00", true, 1797379519},
        {"2026-12-16T00:05:19+00:00", true, 1797379519},
        {"2026-12-16T05:35:19.1+05:30", true, 1797379519},
        {"2024-02-29T12:00:00Z", true, 1709208000},
        {"2026-12-15T16:05:19", false, 0},      // no zone
        {"2026-12-15 16:05:19Z", false, 0},     // no T
        {"2026-13-15T16:05:19Z", false, 0},     // month
        {"2026-12-15T16:05:19.Z", false, 0},    // empty fraction
        {"2026-12-15T16:05:19-0800", false, 0}, // offset without colon
        {"2026-12-15T16:05:19Z trailing", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_EQ(ParseServiceTime(c.text, seconds), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

// AnswerTime takes the top-level time from the JSON "time" member or the XML root's time
// attribute, and gives an empty string when the text cannot be read.
TEST(ChangeCapture, AnswerTimeOfBothForms)
{
    EXPECT_EQ(AnswerTime(R"({"CompanyInfo":{},"time":"2026-12-15T16:05:19.454-08:00"})", true),
              "2026-12-15T16:05:19.454-08:00");
    EXPECT_EQ(AnswerTime(
                  R"(<?xml version="1.0"?><IntuitResponse time="2026-12-15T16:05:19Z"><x/></IntuitResponse>)",
                  false),
              "2026-12-15T16:05:19Z");
    EXPECT_EQ(AnswerTime("{nonsense", true), "");
    EXPECT_EQ(AnswerTime("<IntuitResponse>", false), "");
}

// Entities that change capture refuses must be absent from the list so they are never asked for.
TEST(ChangeCapture, CdcCoversTheRecordsOfTheBooksButNotWhatItRefuses)
{
    const std::vector<std::string> covered = CdcEntities();
    for (const char* entity : {"Customer", "Invoice", "Attachable", "Account", "RecurringTransaction"})
        EXPECT_NE(std::find(covered.begin(), covered.end(), entity), covered.end()) << entity;
    for (const char* entity :
         {"CompanyInfo", "Preferences", "ExchangeRate", "TimeActivity", "TaxAgency", "TaxCode", "TaxRate"})
        EXPECT_EQ(std::find(covered.begin(), covered.end(), entity), covered.end()) << entity;
}

// Builds a backup listing with one form; the lookup's answer depends on kind, base, completeness,
// form and service time.
BackupInfo Backup(const std::string& stamp, const std::string& kind, const std::string& base, bool complete,
                  const std::string& form, const std::string& serviceTime)
{
    BackupInfo b;
    b.stamp = stamp;
    b.manifestName = "m";
    Manifest m;
    m.stamp = stamp;
    m.kind = kind;
    m.base = base;
    m.complete = complete;
    m.forms = {form};
    m.serviceTime = serviceTime;
    b.manifest = m;
    return b;
}

TEST(ChangeCapture, FindsTheBackupAChangeBackupBuildsOn)
{
    std::int64_t now = 0;
    // Now lies one day after `day` and 35 days after `old`.
    ASSERT_TRUE(ParseServiceTime("2026-12-15T02:00:00Z", now));
    const std::string day = "2026-12-14T02:00:00Z", old = "2026-11-10T02:00:00Z";
    const struct {
        const char* name;
        // Listed newest first, the order FindIncrementalBase is given them in.
        std::vector<BackupInfo> backups; // newest first
        std::vector<std::string> forms;
        bool usable;
        std::string stamp; // the base, or a word of the reason
    } cases[] = {
        {"a full backup",
         {Backup("2026-12-14-020000", "full", "", true, "json", day)},
         {"json"},
         true,
         "2026-12-14-020000"},
        {"the newest of a chain",
         {Backup("2026-12-14-020000", "changes", "2026-12-13-020000", true, "json", day),
          Backup("2026-12-13-020000", "full", "", true, "json-raw", day)},
         {"json"},
         true,
         "2026-12-14-020000"},
        {"over an incomplete newer one",
         {Backup("2026-12-14-030000", "full", "", false, "json", day),
          Backup("2026-12-14-020000", "full", "", true, "json", day)},
         {"json"},
         true,
         "2026-12-14-020000"},
        {"not on a change backup whose base is gone",
         {Backup("2026-12-14-020000", "changes", "2026-12-13-020000", true, "json", day),
          Backup("2026-12-12-020000", "full", "", true, "json", day)},
         {"json"},
         true,
         "2026-12-12-020000"},
        {"another form",
         {Backup("2026-12-14-020000", "full", "", true, "xml", day)},
         {"json"},
         false,
         "no complete json backup"},
        {"too old",
         {Backup("2026-11-10-020000", "full", "", true, "json", old)},
         {"json"},
         false,
         "35 days old"},
        {"no service time",
         {Backup("2026-12-14-020000", "full", "", true, "json", "")},
         {"json"},
         false,
         "does not say"},
        {"csv", {Backup("2026-12-14-020000", "full", "", true, "csv", day)}, {"csv"}, false, "CSV"},
        {"nothing yet", {}, {"xml"}, false, "no complete xml backup"},
    };
    // A usable base names the chosen backup's stamp. A refusal carries a reason, and the expected
    // word must appear in it. The older full backup in the chain case has another form, yet the
    // newest change backup is still accepted.
    for (const auto& c : cases) {
        const IncrementalBase base = FindIncrementalBase(c.backups, c.forms, now);
        EXPECT_EQ(base.usable, c.usable) << c.name << ": " << base.reason;
        if (c.usable) {
            EXPECT_EQ(base.stamp, c.stamp) << c.name;
            // Since is the chosen backup's service time, which is `day` in every usable case.
            EXPECT_EQ(base.since, day) << c.name;
        } else {
            EXPECT_NE(base.reason.find(c.stamp), std::string::npos) << c.name << ": " << base.reason;
        }
    }
}

} // namespace
