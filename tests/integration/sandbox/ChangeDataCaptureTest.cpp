// The company over time: days of activity change it, every service answers from the changed
// company, and change data capture (GET .../cdc) describes the changes as Intuit's service does.

#include "ChangeParams.h"
#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// The types days of activity change that CDC covers, in the order a client would ask.
const std::vector<std::string> kCdcTypes = {
    "Customer",    "Vendor",        "Employee",      "Account",      "Class",         "Department",
    "Item",        "PaymentMethod", "Term",          "Invoice",      "Payment",       "Bill",
    "BillPayment", "Purchase",      "SalesReceipt",  "JournalEntry", "Deposit",       "Estimate",
    "CreditMemo",  "Transfer",      "RefundReceipt", "VendorCredit", "PurchaseOrder", "CreditCardPayment",
    "Attachable"};
// Types whose records are deactivated rather than removed: PageAll and Count add `Active in
// (true,false)` for them so inactive records are included, and a Deleted stub of such a type must
// still find its record with Active false.
const std::set<std::string> kNameLists = {"Account",    "Budget",   "Class", "Customer",
                                          "Department", "Employee", "Item",  "PaymentMethod",
                                          "TaxCode",    "TaxRate",  "Term",  "Vendor"};

// Comma-joins without spaces, e.g. {"Invoice","Bill"} gives "Invoice,Bill"; an empty list gives an
// empty string.
std::string Join(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : ",") + n;
    }
    return out;
}

// A record without its pre-signed file address, which differs with every answer.
json Comparable(json record)
{
    // Erasing a missing key is harmless, so records without a file address pass through unchanged.
    record.erase("TempDownloadUri");
    return record;
}

// One object of a CDC answer.
struct Changed {
    // The array key under which the object arrived, so credit-card payments appear as
    // "CreditCardPaymentTxn", not as the name asked for.
    std::string type;
    json object;
    // Only an explicit status of "Deleted" counts; an object without status is a whole object.
    bool Deleted() const { return object.value("status", "") == "Deleted"; }
    std::string Id() const { return object.value("Id", ""); }
};

class SandboxCdc : public ::testing::Test {
protected:
    // The default seed lets TEST_F construct the fixture with seed 1, so every test starts from
    // the same company.
    explicit SandboxCdc(std::uint64_t seed = 1)
        : r(Options(seed)), token(r.sandbox().IssueTokensFor().accessToken)
    {
    }
    static qbo::SandboxOptions Options(std::uint64_t seed)
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        o.seed = seed;
        o.rateLimitPerMinute = 0;
        o.concurrencyLimit = 0;
        return o;
    }
    // Days of activity move the clock on, past the access token's hour: a new token follows, as a
    // client would refresh its own.
    void Advance(int days, long changesPerDay = 0)
    {
        // Any token held before advancing is replaced here; tests that call AdvanceDays directly
        // issue their own fresh token afterwards.
        r.sandbox().AdvanceDays(days, changesPerDay);
        token = r.sandbox().IssueTokensFor().accessToken;
    }
    // The `time` of an answer: what a client keeps as its next changedSince.
    std::string ServiceTime()
    {
        // A cheap count query is used only for its top-level `time`.
        const Answer a = r.Query("select count(*) from Term", token, true);
        EXPECT_EQ(a.status, 200);
        return json::parse(a.body)["time"];
    }
    Answer Cdc(const std::string& entities, const std::string& since, bool jsonForm)
    {
        // Both parameters are URL-encoded so an offset such as "+05:30" reaches the server intact.
        return r.Api(r.sandbox().RealmId() + "/cdc?entities=" + UrlEncode(entities) +
                         "&changedSince=" + UrlEncode(since),
                     token, jsonForm);
    }
    // Every object of a JSON CDC answer, in answer order.
    std::vector<Changed> CdcObjects(const std::string& entities, const std::string& since)
    {
        const Answer a = Cdc(entities, since, true);
        EXPECT_EQ(a.status, 200) << a.body.substr(0, 400);
        std::vector<Changed> out;
        // A failed answer has already been recorded as a test failure, so callers just see no
        // objects.
        if (a.status != 200) {
            return out;
        }
        const json doc = json::parse(a.body);
        // The answer holds one CDCResponse whose QueryResponse lists one object per type; each
        // holds its records in an array under the type key beside numeric fields such as
        // totalCount, which the is_array test skips.
        for (const json& element : doc["CDCResponse"].at(0)["QueryResponse"]) {
            for (const auto& [key, value] : element.items()) {
                if (value.is_array()) {
                    for (const json& object : value) {
                        out.push_back({key, object});
                    }
                }
            }
        }
        return out;
    }
    // Every record of a type as a full backup pages it (inactive ones too, unless `activeOnly`), by Id.
    std::map<std::string, json> PageAll(const std::string& entity, bool activeOnly = false)
    {
        std::map<std::string, json> records;
        // With `activeOnly` the name-list condition is dropped, so the query returns only active
        // records.
        const std::string where =
            kNameLists.count(entity) && !activeOnly ? " where Active in (true,false)" : "";
        // Pages start at positions 1, 1001, 2001 and so on; paging stops at the first page whose
        // QueryResponse lacks the key, so a full last page is followed by one more request that
        // comes back empty.
        for (long start = 1;; start += 1000) {
            const Answer a = r.Query("select * from " + entity + where + " STARTPOSITION " +
                                         std::to_string(start) + " MAXRESULTS 1000",
                                     token, true);
            EXPECT_EQ(a.status, 200) << entity;
            const json qr = json::parse(a.body)["QueryResponse"];
            // Credit-card payments are queried as CreditCardPayment but answered under
            // CreditCardPaymentTxn.
            const std::string key = entity == "CreditCardPayment" ? "CreditCardPaymentTxn" : entity;
            if (a.status != 200 || !qr.contains(key)) {
                break;
            }
            for (const json& record : qr[key]) {
                // Keying by Id means a record repeated across pages would silently collapse, so a
                // repeat is reported as a failure instead.
                EXPECT_TRUE(records.emplace(record.value("Id", ""), record).second) << entity << " Id twice";
            }
        }
        return records;
    }
    long Count(const std::string& entity)
    {
        // Always counts inactive name-list records too, matching PageAll's default.
        const std::string where = kNameLists.count(entity) ? " where Active in (true,false)" : "";
        const Answer a = r.Query("select count(*) from " + entity + where, token, true);
        EXPECT_EQ(a.status, 200) << entity;
        // -1 stands for an answer without totalCount, so it can never equal a real page count.
        return json::parse(a.body)["QueryResponse"].value("totalCount", -1L);
    }
    // The fault of an answer: code and detail (JSON).
    static std::pair<std::string, std::string> FaultOf(const Answer& a)
    {
        // `at(0)` throws if the fault has no Error entry; missing code or Detail come back as
        // empty strings.
        const json error = json::parse(a.body)["Fault"]["Error"].at(0);
        return {error.value("code", ""), error.value("Detail", "")};
    }

    Running r;
    std::string token;
};

} // namespace

TEST_F(SandboxCdc, AFullBackupAfterTheDaysSeesExactlyWhatCdcDescribed)
{
    // Counts are taken before advancing so that at least one type can be shown to have grown or
    // shrunk.
    std::map<std::string, long> before;
    for (const std::string& type : kCdcTypes) {
        before[type] = Count(type);
    }
    const std::string since = ServiceTime();
    Advance(3);
    EXPECT_EQ(r.sandbox().DaysOfActivity(), 3);

    std::map<std::string, std::vector<Changed>> changes;
    long wholeObjects = 0, stubs = 0;
    // The conditional yields a reference to one of the two counters, so each object bumps either
    // the stub count or the whole-object count.
    for (const Changed& c : CdcObjects(Join(kCdcTypes), since)) {
        changes[c.type].push_back(c);
        (c.Deleted() ? stubs : wholeObjects) += 1;
    }
    EXPECT_GT(wholeObjects, 20) << "three days of a small company change tens of records";
    EXPECT_GT(stubs, 0);
    bool anyCountMoved = false;
    for (const std::string& type : kCdcTypes) {
        SCOPED_TRACE(type);
        const std::map<std::string, json> backup = PageAll(type);
        // The count query, the paged backup and the sandbox's own count must all agree after the
        // days.
        EXPECT_EQ(Count(type), static_cast<long>(backup.size())) << "count(*) agrees with the pages";
        EXPECT_EQ(r.sandbox().EntityCount(type), static_cast<long>(backup.size()));
        anyCountMoved = anyCountMoved || Count(type) != before[type];
        // CDC objects were grouped by their answer key, so the backup type name is mapped the same
        // way before looking them up.
        const std::string key = type == "CreditCardPayment" ? "CreditCardPaymentTxn" : type;
        for (const Changed& c : changes[key]) {
            const auto it = backup.find(c.Id());
            // A deleted transaction is gone from the backup, while a deleted name-list record
            // stays but inactive.
            if (c.Deleted() && !kNameLists.count(type)) {
                EXPECT_EQ(it, backup.end()) << "deleted " << c.Id() << " is gone";
            } else if (c.Deleted()) {
                ASSERT_NE(it, backup.end()) << "a name-list record is never deleted: " << c.Id();
                EXPECT_EQ(it->second["Active"], false) << c.Id();
            } else {
                ASSERT_NE(it, backup.end()) << c.Id();
                // The file address is stripped from both sides because it is issued anew with
                // every answer.
                EXPECT_EQ(Comparable(it->second), Comparable(c.object))
                    << "the backup holds the very object CDC gave";
            }
        }
    }
    EXPECT_TRUE(anyCountMoved);
}

TEST_F(SandboxCdc, JsonAndXmlAnswersHaveIntuitsShapeAndOrder)
{
    // Asking in a non-alphabetical order checks that answers follow the order of the request.
    const std::string since = ServiceTime();
    Advance(2);
    const std::string types = "Invoice,Customer,Purchase";
    const Answer a = Cdc(types, since, true);
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 400);
    const json doc = json::parse(a.body);
    ASSERT_TRUE(doc["time"].is_string());
    ASSERT_EQ(doc["CDCResponse"].size(), 1u);
    std::vector<std::string> order, jsonIds;
    for (const json& element : doc["CDCResponse"][0]["QueryResponse"]) {
        // Each per-type element must report an unpaged list: start 1, and maxResults and
        // totalCount both equal to the number of objects returned.
        ASSERT_EQ(element["startPosition"], 1);
        std::string key;
        for (const auto& [k, v] : element.items()) {
            if (v.is_array()) {
                key = k;
            }
        }
        ASSERT_FALSE(key.empty());
        order.push_back(key);
        const json& list = element[key];
        EXPECT_EQ(element["maxResults"], list.size());
        EXPECT_EQ(element["totalCount"], list.size());
        bool seenDeleted = false;
        // Both start at 0 so the first object of each kind passes the ordering check.
        long long lastWhole = 0, lastDeleted = 0;
        for (const json& o : list) {
            jsonIds.push_back(key + ":" + o.value("Id", ""));
            // As an instant: the offset changes when summer time does.
            long long updated = 0;
            // Times are compared as parsed instants because their written offsets may differ
            // between objects.
            ASSERT_TRUE(qbo::detail::ParseChangedSince(o["MetaData"]["LastUpdatedTime"], updated));
            if (o.value("status", "") == "Deleted") {
                // A stub must carry exactly four fields, and its MetaData only one, so any extra
                // field of the record leaking in fails here.
                EXPECT_EQ(o.size(), 4u) << "a stub holds domain, status, Id and MetaData: " << o.dump();
                EXPECT_EQ(o["MetaData"].size(), 1u);
                EXPECT_GE(updated, lastDeleted);
                lastDeleted = updated;
                seenDeleted = true;
            } else {
                EXPECT_FALSE(seenDeleted) << "deleted objects come after the others";
                EXPECT_GE(updated, lastWhole) << "ordered by last-updated time";
                EXPECT_EQ(o["domain"], "QBO");
                EXPECT_TRUE(o.contains("SyncToken") && o["MetaData"].contains("CreateTime"))
                    << "whole objects";
                lastWhole = updated;
            }
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Invoice", "Customer", "Purchase"}));

    const Answer x = Cdc(types, since, false);
    ASSERT_EQ(x.status, 200);
    XmlNode root;
    ASSERT_TRUE(ParseXml(x.body, root));
    EXPECT_EQ(root.name, "IntuitResponse");
    EXPECT_FALSE(root.attributes["time"].empty());
    const XmlNode* cdc = root.Child("CDCResponse");
    ASSERT_NE(cdc, nullptr);
    std::vector<std::string> xmlIds;
    // The XML form must list the same objects in the same order as JSON; XML stubs carry status as
    // an attribute and only Id and MetaData as children.
    for (const XmlNode& qr : cdc->children) {
        EXPECT_EQ(qr.name, "QueryResponse");
        EXPECT_EQ(qr.attributes.at("totalCount"), std::to_string(qr.children.size()));
        for (const XmlNode& o : qr.children) {
            xmlIds.push_back(o.name + ":" + o.Child("Id")->text);
            if (o.attributes.count("status")) {
                EXPECT_EQ(o.attributes.at("status"), "Deleted");
                EXPECT_EQ(o.children.size(), 2u) << "Id and MetaData";
            }
        }
    }
    EXPECT_EQ(xmlIds, jsonIds);

    // Asked again from the answer's time: nothing changed since.
    const Answer none = Cdc(types, doc["time"], true);
    ASSERT_EQ(none.status, 200);
    const json empty = json::parse(none.body);
    EXPECT_EQ(empty["CDCResponse"], json::parse(R"([{"QueryResponse":[{}]}])"));
    const Answer noneXml = Cdc(types, doc["time"], false);
    EXPECT_NE(
        noneXml.body.find("<CDCResponse><QueryResponse/><QueryResponse/><QueryResponse/></CDCResponse>"),
        std::string::npos)
        << noneXml.body;
}

TEST_F(SandboxCdc, ChangedSinceInEveryFormAndTheThirtyDayLimitOfTheSandboxClock)
{
    const std::string start = ServiceTime();
    // Forty days with five changes each put the starting time well beyond the thirty-day window
    // measured on the sandbox clock.
    Advance(40, 5);
    const std::string now = ServiceTime();
    // Dates relative to the advanced clock, in the forms Intuit documents.
    const std::string today = now.substr(0, 10);
    struct Case {
        std::string since;
        int status;
        std::string detailPart;
    } cases[] = {
        {today, 200, ""},
        {today + "T00:00:00", 200, ""},
        {today + "T00:00:00-08:00", 200, ""},
        {today + "T00:00:00+05:30", 200, ""},
        {today + "T00:00:00Z", 200, ""},
        {now, 200, ""},
        {start, 400, "older than fixed days is not supported"},
        {start.substr(0, 10), 400, "older than fixed days is not supported"},
        {"2015-11-28", 400, "older than fixed days is not supported"},
        {today + " 00:00:00", 400, "changedSince"},
        {today + "T00:00:00 05:30", 400, "changedSince"}, // a '+' sent unencoded
        {"2026-02-30", 400, "changedSince"},
        {"yesterday", 400, "changedSince"},
        {today + "T24:00:00", 400, "changedSince"},
    };
    // Every refusal, whether too old or unparsable, carries code 2010 and a detail naming the
    // problem.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        const Answer a = Cdc("Invoice", c.since, true);
        ASSERT_EQ(a.status, c.status) << a.body.substr(0, 300);
        if (c.status == 400) {
            const auto [code, detail] = FaultOf(a);
            EXPECT_EQ(code, "2010");
            EXPECT_NE(detail.find(c.detailPart), std::string::npos) << detail;
        }
    }
    // The XML form of a refused request still carries a ValidationFault.
    const Answer xml = Cdc("Invoice", start, false);
    EXPECT_EQ(xml.status, 400);
    EXPECT_NE(xml.body.find("ValidationFault"), std::string::npos);
}

TEST_F(SandboxCdc, OneAnswerHoldsAtMostAThousandObjectsAcrossTypesWithoutPaging)
{
    const std::string since = ServiceTime();
    // One day with 1500 changes is meant to touch more records than a single CDC answer may hold.
    Advance(1, 1500);
    long separately = 0;
    for (const std::string& type : kCdcTypes) {
        separately += static_cast<long>(CdcObjects(type, since).size());
    }
    ASSERT_GT(separately, 1000) << "a day of 1500 changes touches more than 1000 records";
    // Asked together, the answer is cut at exactly 1000 objects with no paging to reach the rest.
    const std::vector<Changed> together = CdcObjects(Join(kCdcTypes), since);
    EXPECT_EQ(together.size(), 1000u);
    // Cut at the end: the first types come whole.
    EXPECT_EQ(together.front().type, "Customer");
    const std::vector<Changed> customers = CdcObjects("Customer", since);
    ASSERT_FALSE(customers.empty());
    // Customer is first in kCdcTypes, so if the cut falls at the end, the combined answer's first
    // customers.size() objects are all the customers, the last one at index customers.size() - 1.
    EXPECT_EQ(together[customers.size() - 1].object, customers.back().object);
}

TEST_F(SandboxCdc, TypesCdcDoesNotCoverAndBadRequestsAreRefused)
{
    const std::string since = ServiceTime();
    struct Case {
        std::string entities;
        std::string code;
        std::string detailPart;
    } cases[] = {
        {"TimeActivity", "2010", "does not support TimeActivity"},
        {"TaxAgency", "2010", "does not support TaxAgency"},
        {"taxcode", "2010", "does not support taxcode"},
        {"Invoice,TaxRate", "2010", "does not support TaxRate"},
        {"JournalCode", "2010", "does not support JournalCode"},
        {"Invoice,Widget", "2010", "unknown entity Widget"},
        {"", "2020", "entities"},
        {" , ", "2020", "entities"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entities);
        const Answer a = Cdc(c.entities, since, true);
        ASSERT_EQ(a.status, 400);
        const auto [code, detail] = FaultOf(a);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(detail.find(c.detailPart), std::string::npos) << detail;
    }
    // Leaving out changedSince is a missing parameter, also 2020.
    const Answer noSince = r.Api(r.sandbox().RealmId() + "/cdc?entities=Invoice", token, true);
    ASSERT_EQ(noSince.status, 400);
    EXPECT_EQ(FaultOf(noSince).first, "2020");
    // Names in any case, repeated names once.
    const Answer mixed = Cdc("iNvOiCe, invoice ,CUSTOMER", since, true);
    EXPECT_EQ(mixed.status, 200) << mixed.body.substr(0, 300);
}

TEST_F(SandboxCdc, EverySecondDeactivationComesAsADeletedStubThoughTheRecordStays)
{
    const std::vector<std::string> lists = {"Customer", "Vendor",  "Item", "Class",        "Department",
                                            "Employee", "Account", "Term", "PaymentMethod"};
    std::map<std::string, std::map<std::string, json>> before;
    // Full pages including inactive records are kept so a deactivation made in the window can be
    // told from one made before it.
    for (const std::string& type : lists) {
        before[type] = PageAll(type);
    }
    const std::string since = ServiceTime();
    Advance(4);
    int asStub = 0, asInactive = 0;
    for (const std::string& type : lists) {
        SCOPED_TRACE(type);
        // Each type is paged twice: everything, and active records only, whose size must match the
        // sandbox's active count.
        const std::map<std::string, json> after = PageAll(type), active = PageAll(type, true);
        EXPECT_EQ(static_cast<long>(active.size()), r.sandbox().ActiveCount(type));
        std::map<std::string, Changed> reported;
        for (const Changed& c : CdcObjects(type, since)) {
            EXPECT_TRUE(reported.emplace(c.Id(), c).second) << "reported once: " << c.Id();
        }
        for (const auto& [id, record] : after) {
            const auto old = before[type].find(id);
            // Only records inactive now and not already inactive before are checked; a record new
            // in the window has no earlier state and is checked if inactive.
            if (record["Active"] != false || (old != before[type].end() && old->second["Active"] == false)) {
                continue; // not made inactive in these days (a record added then may have been)
            }
            EXPECT_EQ(active.count(id), 0u) << "a query without an Active condition leaves it out: " << id;
            const auto it = reported.find(id);
            ASSERT_NE(it, reported.end()) << "a deactivation is a change: " << id;
            // A deactivation is reported either as a stub or as the whole record, which must then
            // equal what the backup holds now.
            if (it->second.Deleted()) {
                ++asStub;
            } else {
                EXPECT_EQ(it->second.object, record);
                ++asInactive;
            }
        }
    }
    EXPECT_GE(asStub, 1);
    EXPECT_GE(asInactive, 1);
    // Across all lists the stubs and the whole inactive records may differ by at most one, as they
    // would if deactivations alternate.
    EXPECT_LE(std::abs(asStub - asInactive), 1) << "every second deactivation is a stub";
}

TEST_F(SandboxCdc, ARecordEditedTwiceComesOnceWithItsLatestSyncToken)
{
    const std::vector<std::string> types = {"Invoice", "Bill", "Purchase", "Estimate", "Customer", "Vendor"};
    std::map<std::string, std::map<std::string, json>> before;
    for (const std::string& type : types) {
        before[type] = PageAll(type);
    }
    const std::string since = ServiceTime();
    Advance(5);
    int editedTwice = 0;
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        const std::map<std::string, json> after = PageAll(type);
        std::set<std::string> seen;
        for (const Changed& c : CdcObjects(type, since)) {
            EXPECT_TRUE(seen.insert(c.Id()).second) << "once: " << c.Id();
            const auto old = before[type].find(c.Id());
            // Stubs and records created in the window have no earlier SyncToken to compare with,
            // so they are skipped.
            if (c.Deleted() || old == before[type].end()) {
                continue;
            }
            // SyncTokens are JSON strings, so they are converted to numbers before comparing
            // growth.
            const long was = std::stol(old->second["SyncToken"].get<std::string>());
            const long now = std::stol(c.object["SyncToken"].get<std::string>());
            EXPECT_GT(now, was);
            // The object CDC gives must carry the record's latest token, the same one a query
            // returns now.
            EXPECT_EQ(after.at(c.Id())["SyncToken"], c.object["SyncToken"]);
            long long updated = 0, wasUpdated = 0;
            ASSERT_TRUE(qbo::detail::ParseChangedSince(c.object["MetaData"]["LastUpdatedTime"], updated));
            ASSERT_TRUE(
                qbo::detail::ParseChangedSince(old->second["MetaData"]["LastUpdatedTime"], wasUpdated));
            EXPECT_GT(updated, wasUpdated);
            // A token that grew by two or more means at least two edits folded into one CDC entry;
            // the comparison adds 0 or 1.
            editedTwice += now - was >= 2;
        }
    }
    EXPECT_GE(editedTwice, 1);
}

TEST_F(SandboxCdc, ARecordCreatedAndDeletedInTheWindowIsADeletedStubAndNowhereElse)
{
    std::map<std::string, long> generated;
    for (const std::string& type : kCdcTypes) {
        // Taken before advancing, this count is the highest Id generated so far, so any larger Id
        // was created during the window.
        generated[type] = r.sandbox().EntityCount(type); // Ids 1..n; later records come after them
    }
    const std::string since = ServiceTime();
    Advance(6);
    int found = 0;
    for (const std::string type :
         {"Invoice", "Bill", "Estimate", "SalesReceipt", "Purchase", "JournalEntry"}) {
        const std::map<std::string, json> backup = PageAll(type);
        for (const Changed& c : CdcObjects(type, since)) {
            // Ids are numeric strings here; a stub above the earlier count is a record both
            // created and deleted in the window and must be missing from the backup.
            if (c.Deleted() && std::stol(c.Id()) > generated[type]) {
                ++found;
                EXPECT_EQ(backup.count(c.Id()), 0u) << type << " " << c.Id();
            }
        }
    }
    EXPECT_GE(found, 1);
}

TEST(SandboxCdcDeterminism, SameSeedSameDaysSameChanges)
{
    // Times follow each sandbox's clock; everything else is the seed's and the days'.
    auto answers = [](std::uint64_t seed) {
        Running r([seed] {
            qbo::SandboxOptions o;
            o.size = qbo::CompanySize::Small;
            o.seed = seed;
            o.rateLimitPerMinute = 0;
            return o;
        }());
        const std::string token = r.sandbox().IssueTokensFor().accessToken;
        const std::string since =
            json::parse(r.Query("select count(*) from Term", token, true).body)["time"].get<std::string>();
        r.sandbox().AdvanceDays(3);
        const std::string fresh = r.sandbox().IssueTokensFor().accessToken;
        const Answer a = r.Api(r.sandbox().RealmId() + "/cdc?entities=" + Join(kCdcTypes) +
                                   "&changedSince=" + UrlEncode(since),
                               fresh, true);
        json doc = json::parse(a.body)["CDCResponse"];
        for (json& element : doc[0]["QueryResponse"]) {
            for (auto& [key, list] : element.items()) {
                if (!list.is_array()) {
                    continue;
                }
                for (json& o : list) {
                    for (const char* field : {"MetaData", "TxnDate", "DueDate", "ExpirationDate",
                                              "InvStartDate", "HiredDate", "TempDownloadUri"}) {
                        o.erase(field);
                    }
                }
            }
        }
        return doc;
    };
    const json first = answers(7);
    // A large answer shows the equality below compares real changes, not two empty answers.
    EXPECT_GT(first.dump().size(), 10000u);
    EXPECT_EQ(answers(7), first);
    // A different seed must give different changes.
    EXPECT_NE(answers(8), first);
}

TEST_F(SandboxCdc, CdcChecksTokensThrottlesTakesScriptedFaultsAndIsJournalled)
{
    const std::string path = "/v3/company/" + r.sandbox().RealmId() +
                             "/cdc?entities=Invoice&changedSince=" + UrlEncode(ServiceTime());
    // No Authorization header and an unknown bearer token are both refused with 401 before the
    // journal is cleared.
    EXPECT_EQ(r.Get(path).status, 401);
    EXPECT_EQ(r.Get(path, {{"Authorization", "Bearer not-a-token"}}).status, 401);
    // Clearing here leaves only the throttling sequence in the journal.
    r.sandbox().ClearJournal();
    r.sandbox().SetRateLimit(2);
    const httplib::Headers auth{{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    EXPECT_EQ(r.Get(path, auth).status, 200);
    EXPECT_EQ(r.Get(path, auth).status, 200);
    EXPECT_EQ(r.Get(path, auth).status, 429);
    std::vector<int> statuses;
    for (const qbo::JournalEntry& e : r.sandbox().Journal()) {
        // Journal paths end at "/cdc", so they are recorded without the query string.
        if (e.path.ends_with("/cdc")) {
            statuses.push_back(e.status);
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 429}));

    r.sandbox().SetRateLimit(0);
    // A SystemFault scoped to the "cdc" entity must leave other requests alone, fail the next CDC
    // request with 500, and be used up after that one request.
    qbo::Fault fault(qbo::FaultKind::SystemFault);
    fault.entity = "cdc";
    r.sandbox().InjectFault(fault);
    EXPECT_EQ(r.Query("select count(*) from Invoice", token, true).status, 200) << "not a CDC request";
    EXPECT_EQ(r.Get(path, auth).status, 500);
    EXPECT_EQ(r.Get(path, auth).status, 200);
}

TEST_F(SandboxCdc, ReportsAndDownloadsAnswerFromTheChangedCompany)
{
    // The trial balance is taken over a window wide enough to include every generated transaction;
    // its last row's summary holds total debits in column 1 and credits in column 2, which must
    // agree.
    auto trialBalanceTotal = [&] {
        const Answer a =
            r.Api(r.sandbox().RealmId() + "/reports/TrialBalance?start_date=2019-01-01&end_date=2030-12-31",
                  token, true);
        EXPECT_EQ(a.status, 200);
        const json rows = json::parse(a.body)["Rows"]["Row"];
        const json total = rows.back()["Summary"]["ColData"];
        EXPECT_EQ(total[1]["value"], total[2]["value"]) << "debits equal credits";
        return total[1]["value"].get<std::string>();
    };
    const std::string totalBefore = trialBalanceTotal();
    const std::string since = ServiceTime();
    Advance(3);
    EXPECT_NE(trialBalanceTotal(), totalBefore);

    int downloaded = 0;
    // Only whole attachments with a Size have a file; the download answer's body holds an address,
    // and the part from "/files/" on is fetched from the same server.
    for (const Changed& c : CdcObjects("Attachable", since)) {
        if (c.Deleted() || !c.object.contains("Size")) {
            continue;
        }
        const Answer address = r.Api(r.sandbox().RealmId() + "/download/" + c.Id(), token, false);
        ASSERT_EQ(address.status, 200);
        const Answer file = r.Get(address.body.substr(address.body.find("/files/")));
        ASSERT_EQ(file.status, 200);
        // The downloaded length must equal the Size CDC reported, and the bytes must equal what
        // the sandbox stores for that attachment.
        EXPECT_EQ(static_cast<long long>(file.body.size()), c.object["Size"].get<long long>());
        EXPECT_EQ(file.body, r.sandbox().AttachmentBytes(c.Id()));
        ++downloaded;
    }
    EXPECT_GE(downloaded, 1);
}

TEST_F(SandboxCdc, TheAdvanceControlChangesTheCompanyAndRefusesBadNumbers)
{
    // Every refused query returns 400 with the same "whole number" detail: missing days, zero,
    // 367, negative, trailing characters, an encoded plus sign, zero or 20001 changes, an empty
    // value, and a number too large for any integer.
    struct Case {
        std::string query;
        int status;
    } bad[] = {
        {"", 400},
        {"days=0", 400},
        {"days=367", 400},
        {"days=-1", 400},
        {"days=1x", 400},
        {"days=%2B1", 400},
        {"days=1&changes=0", 400},
        {"days=1&changes=20001", 400},
        {"days=1&changes=", 400},
        {"days=99999999999999999999", 400},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.query);
        const Answer a = r.Post("/_sandbox/advance?" + c.query, "", "text/plain");
        EXPECT_EQ(a.status, c.status);
        EXPECT_NE(a.body.find("must be a whole number"), std::string::npos) << a.body;
    }
    // Refused requests leave the company untouched, so no days of activity have passed.
    EXPECT_EQ(r.sandbox().DaysOfActivity(), 0) << "a refused request changes nothing";
    EXPECT_EQ(r.Get("/_sandbox/advance?days=1").status, 405);

    const long invoices = r.sandbox().EntityCount("Invoice");
    const std::string before = ServiceTime();
    const Answer ok = r.Post("/_sandbox/advance?days=2&changes=60", "", "text/plain");
    ASSERT_EQ(ok.status, 200) << ok.body;
    // Advancing moves the clock on, so a new token is issued before querying again.
    token = r.sandbox().IssueTokensFor().accessToken;
    // The answer echoes the requested days and changes per day, and the running total of days of
    // activity.
    const json doc = json::parse(ok.body);
    EXPECT_EQ(doc["days"], 2);
    EXPECT_EQ(doc["changesPerDay"], 60);
    EXPECT_EQ(doc["daysOfActivity"], 2);
    EXPECT_EQ(r.sandbox().DaysOfActivity(), 2);
    EXPECT_NE(r.sandbox().EntityCount("Invoice"), invoices);
    // The clock moved on two days.
    const std::string after = ServiceTime();
    // Year-month-day prefixes compare as dates in string order, so the later day sorts after the
    // earlier one.
    EXPECT_GT(after.substr(0, 10), before.substr(0, 10));
    // Without `changes` the sandbox uses the default for a small company.
    EXPECT_EQ(json::parse(r.Post("/_sandbox/advance?days=1", "", "text/plain").body)["changesPerDay"],
              qbo::Sandbox::DefaultChangesPerDay(qbo::CompanySize::Small));
}

TEST(SandboxCdcOptions, AdvanceDaysAtConstructionAppliesTheDaysBeforeTheFirstAnswer)
{
    // Both sandboxes share the default seed, so they differ only in the days applied at
    // construction.
    auto options = [](int days) {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Tiny;
        o.advanceDays = days;
        o.changesPerDay = 30;
        return o;
    };
    Running plain(options(0)), advanced(options(2));
    EXPECT_EQ(advanced.sandbox().DaysOfActivity(), 2);
    EXPECT_NE(advanced.sandbox().EntityCount("Invoice"), plain.sandbox().EntityCount("Invoice"));
    const std::string token = advanced.sandbox().IssueTokensFor().accessToken;
    const Answer first = advanced.Query("select count(*) from Term", token, true);
    const std::string time = json::parse(first.body)["time"];
    // Every change lies before the clock the sandbox starts with.
    const Answer later = advanced.Api(advanced.sandbox().RealmId() + "/cdc?entities=" + Join(kCdcTypes) +
                                          "&changedSince=" + UrlEncode(time),
                                      token, true);
    ASSERT_EQ(later.status, 200);
    // The days were applied before the sandbox's first answer, so CDC from that answer's time
    // finds nothing, the same empty shape as with no changes.
    EXPECT_EQ(json::parse(later.body)["CDCResponse"], json::parse(R"([{"QueryResponse":[{}]}])"));
}
