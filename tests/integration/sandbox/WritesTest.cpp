// Writes through the Accounting API: creates read back as sent in both forms, full and sparse
// updates, deletions and their stubs, the faults a real company answers, uploads, throttling and
// scripted faults of writes, and the accidents a test stages.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace sandboxtest;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The company is tiny, but the counts of customers, invoices, items and credit-type transactions
// are raised, giving the recreate and fault tests records to pick from.
qbo::SandboxOptions Options()
{
    qbo::SandboxOptions o;
    o.size = qbo::CompanySize::Tiny;
    o.entityCounts = {{"Customer", 30},   {"Invoice", 20},      {"Item", 12},         {"SalesReceipt", 12},
                      {"CreditMemo", 12}, {"VendorCredit", 12}, {"RefundReceipt", 12}};
    return o;
}

std::string Lower(std::string s)
{
    // Each char goes through unsigned char, so tolower gets a valid argument for bytes above 127;
    // the result names endpoints, as in "Customer" to "customer".
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsNameList(const std::string& entity)
{
    // For these lists a query without an Active condition serves only active records, and deleting
    // a record from them is refused with 500.
    static const std::set<std::string> lists = {"Account",  "Class", "Customer",      "Department",
                                                "Employee", "Item",  "PaymentMethod", "TaxCode",
                                                "TaxRate",  "Term",  "Vendor"};
    return lists.count(entity) > 0;
}

// The fields a client sends back: a record without what the company keeps itself.
json Sendable(json record)
{
    // Without Id and SyncToken, posting the record makes a create and not an update; MetaData,
    // domain and sparse are also dropped so the body holds only client fields.
    for (const char* field : {"Id", "SyncToken", "MetaData", "domain", "sparse"}) {
        record.erase(field);
    }
    return record;
}

class SandboxWrites : public ::testing::Test {
protected:
    // token is initialised from r, which works only because r is declared before token among the
    // fields.
    SandboxWrites() : r(Options()), token(r.sandbox().IssueTokensFor().accessToken) {}

    Answer Write(const std::string& entity, const json& body, bool asJson = true,
                 const std::string& params = "")
    {
        // WriteText takes raw text so tests can post bodies that are not valid JSON at all.
        return WriteText(entity, body.dump(), asJson, params);
    }
    Answer WriteText(const std::string& entity, const std::string& body, bool asJson = true,
                     const std::string& params = "")
    {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        // Accept alone chooses the answer's format; the body is always posted as application/json.
        headers.emplace("Accept", asJson ? "application/json" : "application/xml");
        // For example, entity "Invoice" with params "?operation=delete" posts to
        // /v3/company/<realm>/invoice?operation=delete.
        return r.Post("/v3/company/" + r.sandbox().RealmId() + "/" + Lower(entity) + params, body,
                      "application/json", headers);
    }
    // The record a create or update answered.
    json Written(const Answer& a, const std::string& entity)
    {
        EXPECT_EQ(a.status, 200) << a.body;
        // With exceptions off, an unparsable body yields a discarded value that is not an object,
        // so the caller gets null instead of an exception.
        const json doc = json::parse(a.body, nullptr, false);
        return doc.is_object() && doc.contains(entity) ? doc[entity] : json();
    }
    std::vector<json> Records(const std::string& statement)
    {
        const Answer a = r.Query(statement, token, true);
        EXPECT_EQ(a.status, 200) << statement << "\n" << a.body;
        const json doc = json::parse(a.body, nullptr, false);
        std::vector<json> out;
        if (doc.is_object() && doc["QueryResponse"].is_object()) {
            // Every array under QueryResponse is collected whatever its key, so the entity name is
            // not needed, and scalar fields such as totalCount are skipped.
            for (const auto& [key, value] : doc["QueryResponse"].items()) {
                if (value.is_array()) {
                    out.insert(out.end(), value.begin(), value.end());
                }
            }
        }
        return out;
    }
    // A record by Id, active or not, or null when the query finds none.
    json Read(const std::string& entity, const std::string& id)
    {
        // Without this condition an inactive name-list record would not be found; Read("Customer",
        // "7") queries "... where Id = '7' and Active in (true,false)".
        const std::string active = IsNameList(entity) ? " and Active in (true,false)" : "";
        const auto found = Records("select * from " + entity + " where Id = '" + id + "'" + active);
        return found.empty() ? json() : found.front();
    }
    std::string ReadXml(const std::string& entity, const std::string& id)
    {
        // Unlike Read, this query adds no Active condition, so it finds inactive name-list records
        // only if the server serves them.
        const Answer a = r.Query("select * from " + entity + " where Id = '" + id + "'", token, false);
        EXPECT_EQ(a.status, 200);
        return a.body;
    }
    long Count(const std::string& statement)
    {
        const Answer a = r.Query(statement, token, true);
        const json doc = json::parse(a.body, nullptr, false);
        // -1 comes back both when the answer is not JSON and when totalCount is missing.
        return doc.is_object() ? doc["QueryResponse"].value("totalCount", -1L) : -1L;
    }
    // Code and HTTP status of a fault answer; empty code when none.
    static std::string FaultCode(const Answer& a)
    {
        const json doc = json::parse(a.body, nullptr, false);
        if (!doc.is_object() || !doc.contains("Fault")) {
            return {};
        }
        // Only the first error's code is taken.
        return doc["Fault"]["Error"][0]["code"].get<std::string>();
    }
    std::set<std::string> InactiveIds(const std::string& entity)
    {
        std::set<std::string> ids;
        for (const json& rec : Records("select * from " + entity + " where Active = false")) {
            ids.insert(rec["Id"].get<std::string>());
        }
        return ids;
    }
    // Every reference of the record names an active record (what a real company requires).
    bool RefersToActiveRecordsOnly(const json& node)
    {
        // Reference keys map to the entity they point at; other keys ending in AccountRef point at
        // Account, and an EntityRef names its target in its own type field.
        static const std::map<std::string, std::string> targets = {
            {"CustomerRef", "Customer"},           {"VendorRef", "Vendor"},  {"ItemRef", "Item"},
            {"PaymentMethodRef", "PaymentMethod"}, {"SalesTermRef", "Term"}, {"EmployeeRef", "Employee"}};
        if (node.is_array()) {
            return std::all_of(node.begin(), node.end(),
                               [&](const json& n) { return RefersToActiveRecordsOnly(n); });
        }
        if (!node.is_object()) {
            return true;
        }
        for (const auto& [key, value] : node.items()) {
            std::string target;
            if (targets.count(key)) {
                target = targets.at(key);
            } else if (key.size() >= 10 && key.ends_with("AccountRef")) {
                target = "Account";
            } else if (key == "EntityRef" && value.contains("type")) {
                target = value["type"].get<std::string>();
            }
            if (!target.empty()) {
                // Inactive ids are fetched once per entity type and kept in the fixture's map for
                // later calls.
                if (!inactive.count(target)) {
                    inactive[target] = InactiveIds(target);
                }
                if (inactive[target].count(value["value"].get<std::string>())) {
                    return false;
                }
            } else if (!RefersToActiveRecordsOnly(value)) {
                return false;
            }
        }
        return true;
    }
    // The first record of the type that a company would take back as it is.
    json Recreatable(const std::string& entity)
    {
        // Only the first 100 records are tried; if none qualifies, a failure is recorded and null
        // is returned for the caller to skip.
        for (const json& rec : Records("select * from " + entity + " MAXRESULTS 100")) {
            if (RefersToActiveRecordsOnly(rec)) {
                return rec;
            }
        }
        ADD_FAILURE() << "no " << entity << " refers to active records only";
        return json();
    }
    json Customer(const std::string& name)
    {
        return Written(Write("Customer", {{"DisplayName", name}, {"GivenName", "Ada"}}), "Customer");
    }
    json Invoice(const std::string& customerId, const std::string& docNumber,
                 const std::string& amount = "120.50")
    {
        // amount is spliced in twice as a JSON number, as Amount and as UnitPrice with Qty 1; for
        // example "80.00" makes a one-line invoice of 80. ItemRef 1 must exist in the generated
        // company.
        const json body = json::parse(R"({"DocNumber":")" + docNumber + R"(","TxnDate":"2026-01-05",
            "Line":[{"Amount":)" + amount +
                                      R"(,"DetailType":"SalesItemLineDetail",
                     "SalesItemLineDetail":{"ItemRef":{"value":"1"},"Qty":1,"UnitPrice":)" +
                                      amount + R"(}}],
            "CustomerRef":{"value":")" +
                                      customerId + R"("}})");
        return Written(Write("Invoice", body), "Invoice");
    }

    std::map<std::string, std::set<std::string>> inactive;
    Running r;
    std::string token;
};

// ---- create, read back, update --------------------------------------------------------------

TEST_F(SandboxWrites, ACreatedRecordComesBackAsSentInJsonAndXmlWithANewIdNeverUsedBefore)
{
    // The new Id must be one past the customer count, which holds only while generated Ids run
    // densely from 1.
    const long before = r.sandbox().EntityCount("Customer");
    // Awkward text and a money amount with a trailing zero must survive as sent.
    const json body = json::parse(R"({"GivenName":"Zoë","DisplayName":"\"Quoted\", Zoë 🌻\r\nLine 2",
        "PrimaryEmailAddr":{"Address":"z@example.com"},"Notes":"a < b & c","Taxable":true,
        "BillAddr":{"Line1":"1 Main St","City":"Ørsted","PostalCode":"94000"},
        "DefaultTaxCodeRef":{"value":"2"}})");
    const json created = Written(Write("Customer", body), "Customer");
    ASSERT_TRUE(created.is_object());
    EXPECT_EQ(created["SyncToken"], "0");
    EXPECT_EQ(std::stol(created["Id"].get<std::string>()), before + 1);
    EXPECT_TRUE(created["MetaData"].contains("CreateTime"));
    // On a create the two times are equal; updates change only LastUpdatedTime.
    EXPECT_EQ(created["MetaData"]["CreateTime"], created["MetaData"]["LastUpdatedTime"]);
    EXPECT_EQ(r.sandbox().EntityCount("Customer"), before + 1);

    const json read = Read("Customer", created["Id"]);
    // The read must equal the create answer, and each sent field must compare equal as JSON, so
    // quotes, CR LF, emoji and non-ASCII letters have to round-trip.
    EXPECT_EQ(read, created);
    for (const auto& [key, value] : body.items()) {
        EXPECT_EQ(read[key], value) << key;
    }
    EXPECT_EQ(read["FullyQualifiedName"], body["DisplayName"]) << "computed from the name";
    EXPECT_EQ(read["Balance"], 0.0) << "a new customer owes nothing";
    EXPECT_EQ(read["Active"], true);

    XmlNode root;
    ASSERT_TRUE(ParseXml(ReadXml("Customer", created["Id"]), root));
    // In XML, "<" and "&" must be escaped by the server and unescaped by the parser so that Notes
    // reads as sent. A reference's element text is its value, as in "2".
    const XmlNode* c = root.Child("QueryResponse")->Child("Customer");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Child("DisplayName")->text, body["DisplayName"].get<std::string>());
    EXPECT_EQ(c->Child("BillAddr")->Child("City")->text, "Ørsted");
    EXPECT_EQ(c->Child("Notes")->text, "a < b & c");
    EXPECT_EQ(c->Child("DefaultTaxCodeRef")->text, "2");

    // A deleted record's Id is never given again.
    const json invoice = Invoice(created["Id"], "A-1");
    // A delete needs only Id and SyncToken plus operation=delete in the query.
    ASSERT_EQ(Write("Invoice", {{"Id", invoice["Id"]}, {"SyncToken", "0"}}, true, "?operation=delete").status,
              200);
    const json next = Invoice(created["Id"], "A-2");
    // The next Id is one past the deleted one, so a freed Id is not handed out again.
    EXPECT_EQ(std::stol(next["Id"].get<std::string>()), std::stol(invoice["Id"].get<std::string>()) + 1);
}

TEST_F(SandboxWrites, AWriteAnswersInXmlWhenAskedFor)
{
    const Answer a = Write("Class", {{"Name", "Xml & Class"}}, false);
    ASSERT_EQ(a.status, 200);
    XmlNode root;
    ASSERT_TRUE(ParseXml(a.body, root)) << a.body;
    // XML answers carry the answer time as an attribute of the root element.
    EXPECT_TRUE(root.attributes.count("time"));
    const XmlNode* c = root.Child("Class");
    ASSERT_NE(c, nullptr) << a.body;
    EXPECT_EQ(c->Child("Name")->text, "Xml & Class");
    EXPECT_EQ(c->Child("SyncToken")->text, "0");
    EXPECT_EQ(c->Child("Active")->text, "true");
}

TEST_F(SandboxWrites, WrittenRecordsArePagedInIdOrderCountedAndSurviveDaysOfActivity)
{
    const json one = Customer("Paged One"), two = Customer("Paged Two");
    // A sparse update with Active false deactivates the second customer only.
    ASSERT_EQ(Write("Customer", {{"Id", two["Id"]}, {"SyncToken", "0"}, {"sparse", true}, {"Active", false}})
                  .status,
              200);
    r.sandbox().AdvanceDays(2);
    token = r.sandbox().IssueTokensFor().accessToken; // the clock moved past the old one's hour
    std::vector<long> ids;
    // Pages start at positions 1, 8, 15 and so on, and the loop stops at the first page shorter
    // than 7; if the total is a multiple of 7, one extra empty page ends it.
    for (long start = 1;; start += 7) {
        const auto page =
            Records("select * from Customer STARTPOSITION " + std::to_string(start) + " MAXRESULTS 7");
        for (const json& c : page) {
            ids.push_back(std::stol(c["Id"].get<std::string>()));
        }
        if (page.size() < 7) {
            break;
        }
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Paging and count(*) both leave out inactive customers, so the sizes agree while "two" shows
    // up only among the inactive ids.
    EXPECT_EQ(static_cast<long>(ids.size()), Count("select count(*) from Customer"));
    EXPECT_NE(std::find(ids.begin(), ids.end(), std::stol(one["Id"].get<std::string>())), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), std::stol(two["Id"].get<std::string>())), ids.end());
    EXPECT_TRUE(InactiveIds("Customer").count(two["Id"]));
    // With the Active condition both records come back, in Id order, which is creation order here.
    const auto both = Records("select * from Customer where Id in ('" + one["Id"].get<std::string>() + "','" +
                              two["Id"].get<std::string>() + "') and Active in (true,false)");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["DisplayName"], "Paged One");
    EXPECT_EQ(both[1]["DisplayName"], "Paged Two");
}

TEST_F(SandboxWrites, ARecreatedRecordOfEachTypeEqualsTheOriginalApartFromIdSyncTokenAndMetaData)
{
    for (const std::string entity :
         {"Invoice", "Estimate", "SalesReceipt", "CreditMemo", "Bill", "Purchase", "PurchaseOrder",
          "VendorCredit", "JournalEntry", "Deposit", "Transfer", "Payment", "BillPayment", "RefundReceipt"}) {
        SCOPED_TRACE(entity);
        // Records that refer to inactive ones are skipped, because a create naming an inactive
        // record is refused with 610.
        const json original = Recreatable(entity);
        if (!original.is_object()) {
            continue;
        }
        const std::string xmlBefore = ReadXml(entity, original["Id"]);
        // As after an accident: the original is gone, and a restore sends what the backup held.
        ASSERT_EQ(Write(entity, {{"Id", original["Id"]}, {"SyncToken", original["SyncToken"]}}, true,
                        "?operation=delete")
                      .status,
                  200);
        // Sendable drops Id and SyncToken, so this post is a create of a new record.
        const json created = Written(Write(entity, Sendable(original)), entity);
        ASSERT_TRUE(created.is_object());
        json expected = Sendable(original), got = Sendable(Read(entity, created["Id"]));
        // These fields are computed by the server, so both sides drop them before comparing.
        for (const char* computed : {"Balance", "RemainingCredit"}) {
            expected.erase(computed);
            got.erase(computed);
        }
        EXPECT_EQ(got, expected);

        // The XML answers agree too, apart from Id, SyncToken and MetaData.
        XmlNode before, after;
        ASSERT_TRUE(ParseXml(xmlBefore, before));
        ASSERT_TRUE(ParseXml(ReadXml(entity, created["Id"]), after));
        // strip copies the first record under QueryResponse and drops the assigned and computed
        // elements; at(0) throws if the answer holds no record.
        auto strip = [&](XmlNode& root) {
            XmlNode rec = root.Child("QueryResponse")->children.at(0);
            std::erase_if(rec.children, [](const XmlNode& n) {
                return n.name == "Id" || n.name == "SyncToken" || n.name == "MetaData" ||
                       n.name == "Balance" || n.name == "RemainingCredit";
            });
            return rec;
        };
        const XmlNode a = strip(before), b = strip(after);
        ASSERT_EQ(a.children.size(), b.children.size());
        // Only the names, attributes and child counts are compared, position by position, so
        // element order must match but text may differ.
        for (std::size_t i = 0; i < a.children.size(); ++i) {
            EXPECT_EQ(a.children[i].name, b.children[i].name);
            EXPECT_EQ(a.children[i].attributes, b.children[i].attributes) << a.children[i].name;
            EXPECT_EQ(a.children[i].children.size(), b.children[i].children.size()) << a.children[i].name;
        }
    }
}

TEST_F(SandboxWrites, FullUpdatesClearWhatIsNotSentAndSparseUpdatesChangeOnlyWhatIs)
{
    const json c = Customer("Update Me");
    // A full update sends the whole record minus GivenName, which the server must then clear; the
    // Balance sent is ignored.
    json full = Sendable(c);
    full["Id"] = c["Id"];
    full["SyncToken"] = "0";
    full.erase("GivenName");
    full["Notes"] = "full";
    full["Balance"] = 999.0; // read-only: ignored
    const json afterFull = Written(Write("Customer", full), "Customer");
    EXPECT_EQ(afterFull["SyncToken"], "1");
    EXPECT_FALSE(afterFull.contains("GivenName"));
    EXPECT_EQ(afterFull["Notes"], "full");
    EXPECT_EQ(afterFull["Balance"], 0.0);
    // Updates keep the original CreateTime.
    EXPECT_EQ(afterFull["MetaData"]["CreateTime"], c["MetaData"]["CreateTime"]);

    // After the full update the token is "1"; a sparse update touches only FamilyName and keeps
    // Notes.
    const json sparse = {{"Id", c["Id"]}, {"SyncToken", "1"}, {"sparse", true}, {"FamilyName", "Lovelace"}};
    const json afterSparse = Written(Write("Customer", sparse), "Customer");
    EXPECT_EQ(afterSparse["SyncToken"], "2");
    EXPECT_EQ(afterSparse["FamilyName"], "Lovelace");
    EXPECT_EQ(afterSparse["Notes"], "full") << "kept";
    EXPECT_EQ(Read("Customer", c["Id"]), afterSparse);

    // A generated record: a sparse update keeps everything else as generated.
    const json generated = Read("Invoice", "3");
    const json edited = Written(Write("Invoice", {{"Id", "3"},
                                                  {"SyncToken", generated["SyncToken"]},
                                                  {"sparse", true},
                                                  {"PrivateNote", "checked"}}),
                                "Invoice");
    // Apart from PrivateNote, the bumped SyncToken and LastUpdatedTime, the answer must equal the
    // generated invoice; for example, SyncToken "0" becomes "1".
    json expected = generated;
    expected["PrivateNote"] = "checked";
    expected["SyncToken"] = std::to_string(std::stol(generated["SyncToken"].get<std::string>()) + 1);
    expected["MetaData"]["LastUpdatedTime"] = edited["MetaData"]["LastUpdatedTime"];
    EXPECT_EQ(edited, expected);

    // Totals follow the lines: a full update with one line costs that line, whatever is sent.
    json changed = Sendable(edited);
    changed["Id"] = "3";
    changed["SyncToken"] = edited["SyncToken"];
    // The total is recomputed from one line of 10.25 plus TotalTax 1.5, giving 11.75, and the 1.0
    // sent as TotalAmt is ignored.
    changed["Line"] = json::parse(R"([{"Amount":10.25,"DetailType":"SalesItemLineDetail",
        "SalesItemLineDetail":{"ItemRef":{"value":"2"}}}])");
    changed["TxnTaxDetail"] = json::parse(R"({"TotalTax":1.5})");
    changed["TotalAmt"] = 1.0;
    EXPECT_EQ(Written(Write("Invoice", changed), "Invoice")["TotalAmt"], 11.75);
}

TEST_F(SandboxWrites, AStaleSyncTokenIsRefusedAndChangesNothing)
{
    const json c = Customer("Stale Sam");
    ASSERT_EQ(
        Write("Customer", {{"Id", c["Id"]}, {"SyncToken", "0"}, {"sparse", true}, {"Notes", "one"}}).status,
        200);
    // After one update the current token is "1": "0" is behind it, "2" is ahead of it and "x" is
    // no number, and each is refused with 400 and code 5010.
    for (const char* token : {"0", "2", "x"}) {
        const Answer stale =
            Write("Customer", {{"Id", c["Id"]}, {"SyncToken", token}, {"sparse", true}, {"Notes", "two"}});
        EXPECT_EQ(stale.status, 400);
        EXPECT_EQ(FaultCode(stale), "5010") << token;
    }
    EXPECT_EQ(Read("Customer", c["Id"])["Notes"], "one");
    const Answer staleDelete =
        Write("Invoice", {{"Id", "2"}, {"SyncToken", "99"}}, true, "?operation=delete");
    EXPECT_EQ(FaultCode(staleDelete), "5010");
    EXPECT_TRUE(Read("Invoice", "2").is_object());
}

TEST_F(SandboxWrites, EachCheckOfARealCompanyAnswersItsFaultAndChangesNothing)
{
    const json c = Customer("Checked Carla");
    // The smallest inactive id in string order is used; the generated company must hold at least
    // one inactive customer.
    const std::string inactiveCustomer = *InactiveIds("Customer").begin();
    // This invoice is created first so that a later invoice with DocNumber DUP-1 meets 6210.
    Invoice(c["Id"], "DUP-1");
    struct Case {
        std::string entity, body, params, code;
    };
    const std::string cust = c["Id"];
    // Expected codes: 2020 for a missing required field, 610 for a reference or Id that is unknown
    // or inactive, 6240 for a duplicate name in any case, 6210 for a DocNumber already held, 2010
    // for a body that is not a JSON object, 2080 for a text Amount, 6000 for a journal entry whose
    // lines are not equal (10 against 9), and 500 for new tax codes or rates and for deleting a
    // customer.
    const std::vector<Case> cases = {
        {"Invoice", R"({"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})", "", "2020"},
        {"Invoice", R"({"CustomerRef":{"value":")" + cust + R"("}})", "", "2020"},
        {"Customer", R"({"GivenName":"No Display"})", "", "2020"},
        {"Vendor", R"({"CompanyName":"x"})", "", "2020"},
        {"Item", R"({"Name":"No type"})", "", "2020"},
        {"Payment", R"({"CustomerRef":{"value":")" + cust + R"("}})", "", "2020"},
        {"Transfer", R"({"FromAccountRef":{"value":"1"},"Amount":5})", "", "2020"},
        {"Invoice",
         R"({"CustomerRef":{"value":"99999"},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})", "",
         "610"},
        {"Invoice",
         R"({"CustomerRef":{"value":")" + inactiveCustomer +
             R"("},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})",
         "", "610"},
        {"Invoice",
         R"({"CustomerRef":{"value":")" + cust +
             R"("},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail","SalesItemLineDetail":{"ItemRef":{"value":"777"}}}]})",
         "", "610"},
        {"Customer", R"({"Id":"99999","SyncToken":"0","DisplayName":"Ghost"})", "", "610"},
        {"Invoice", R"({"Id":"99999","SyncToken":"0"})", "?operation=delete", "610"},
        {"Customer", R"({"DisplayName":"checked carla"})", "", "6240"},
        {"Invoice",
         R"({"DocNumber":"DUP-1","CustomerRef":{"value":")" + cust +
             R"("},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})",
         "", "6210"},
        {"Invoice",
         R"({"DocNumber":"1001","CustomerRef":{"value":")" + cust +
             R"("},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})",
         "", "6210"},
        {"Customer", R"({"DisplayName":"Broken",)", "", "2010"},
        {"Customer", R"(["DisplayName"])", "", "2010"},
        {"Invoice",
         R"({"CustomerRef":{"value":")" + cust +
             R"("},"Line":[{"Amount":"ten","DetailType":"SalesItemLineDetail"}]})",
         "", "2080"},
        {"JournalEntry",
         R"({"Line":[{"Amount":10,"DetailType":"JournalEntryLineDetail","JournalEntryLineDetail":{"PostingType":"Debit","AccountRef":{"value":"1"}}},
                     {"Amount":9,"DetailType":"JournalEntryLineDetail","JournalEntryLineDetail":{"PostingType":"Credit","AccountRef":{"value":"2"}}}]})",
         "", "6000"},
        {"TaxCode", R"({"Name":"New code"})", "", "500"},
        {"TaxRate", R"({"Name":"New rate"})", "", "500"},
        {"Customer", R"({"Id":")" + cust + R"(","SyncToken":"0"})", "?operation=delete", "500"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entity + " " + k.body + " " + k.params);
        // The counts are taken before each case, so any record a refused write made or removed
        // shows up as a difference.
        const long customers = r.sandbox().EntityCount("Customer"),
                   invoices = r.sandbox().EntityCount("Invoice");
        const Answer a = WriteText(k.entity, k.body, true, k.params);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(FaultCode(a), k.code) << a.body;
        EXPECT_EQ(r.sandbox().EntityCount("Customer"), customers);
        EXPECT_EQ(r.sandbox().EntityCount("Invoice"), invoices);
        // The XML form of the same fault.
        XmlNode root;
        // The same body is sent again, asking for XML; this relies on the first refusal having
        // changed nothing, and in XML the code is an attribute of Error.
        ASSERT_TRUE(ParseXml(WriteText(k.entity, k.body, false, k.params).body, root));
        ASSERT_NE(root.Child("Fault"), nullptr);
        EXPECT_EQ(root.Child("Fault")->Child("Error")->attributes.at("code"), k.code);
    }
    // A SyncToken still at "0" shows that none of the refused writes, the delete included, touched
    // the customer.
    EXPECT_EQ(Read("Customer", cust)["SyncToken"], "0");
}

TEST_F(SandboxWrites, DisplayNamesAreOneNamespaceForCustomersVendorsAndEmployees)
{
    const json vendor = Written(Write("Vendor", {{"DisplayName", "Shared Name"}}), "Vendor");
    ASSERT_TRUE(vendor.is_object());
    // Customers, vendors and employees share one name space, compared without case, so "SHARED
    // NAME" also collides.
    EXPECT_EQ(FaultCode(Write("Customer", {{"DisplayName", "Shared Name"}})), "6240");
    EXPECT_EQ(FaultCode(Write("Employee", {{"DisplayName", "SHARED NAME"}})), "6240");
    // A generated name counts too, an inactive one as well.
    const json generated = Read("Customer", *InactiveIds("Customer").begin());
    EXPECT_EQ(FaultCode(Write("Vendor", {{"DisplayName", generated["DisplayName"]}})), "6240");
    // Other lists are namespaces of their own.
    EXPECT_EQ(Write("Class", {{"Name", "Shared Name"}}).status, 200);
    // Class names collide only with other classes.
    EXPECT_EQ(FaultCode(Write("Class", {{"Name", "Shared Name"}})), "6240");
    // Renaming a record to its own name is no duplicate.
    EXPECT_EQ(
        Write("Vendor",
              {{"Id", vendor["Id"]}, {"SyncToken", "0"}, {"sparse", true}, {"DisplayName", "Shared Name"}})
            .status,
        200);
}

// ---- delete, inactive ---------------------------------------------------------------------------

TEST_F(SandboxWrites, ADeletedTransactionIsGoneFromQueriesAndCountsAndIsADeletedStubInCdc)
{
    // The time in the companyinfo answer is the starting point for the CDC query below.
    const std::string since = json::parse(
        r.Api(r.sandbox().RealmId() + "/companyinfo/" + r.sandbox().RealmId(), token, true).body)["time"];
    const long total = Count("select count(*) from Invoice");
    const json invoice = Read("Invoice", "4");
    const Answer del =
        Write("Invoice", {{"Id", "4"}, {"SyncToken", invoice["SyncToken"]}}, true, "?operation=delete");
    ASSERT_EQ(del.status, 200) << del.body;
    const json answer = json::parse(del.body);
    // A delete answers with a stub holding only status, domain and Id.
    EXPECT_EQ(answer["Invoice"], (json{{"status", "Deleted"}, {"domain", "QBO"}, {"Id", "4"}}));
    EXPECT_TRUE(answer.contains("time"));
    EXPECT_TRUE(Read("Invoice", "4").is_null());
    EXPECT_EQ(Count("select count(*) from Invoice"), total - 1);
    for (const json& rec : Records("select * from Invoice MAXRESULTS 1000")) {
        EXPECT_NE(rec["Id"], "4");
    }
    // Deleting it again: not found.
    EXPECT_EQ(FaultCode(Write("Invoice", {{"Id", "4"}, {"SyncToken", invoice["SyncToken"]}}, true,
                              "?operation=delete")),
              "610");

    // The time is URL-encoded because it is sent as a query parameter.
    const Answer cdc =
        r.Api(r.sandbox().RealmId() + "/cdc?entities=Invoice&changedSince=" + UrlEncode(since), token, true);
    const json doc = json::parse(cdc.body);
    // The CDC answer nests the records as CDCResponse[0], then QueryResponse[0], then Invoice; the
    // one deletion is the only change since the start.
    const json changed = doc["CDCResponse"][0]["QueryResponse"][0]["Invoice"];
    ASSERT_EQ(changed.size(), 1u) << cdc.body;
    EXPECT_EQ(changed[0]["status"], "Deleted");
    EXPECT_EQ(changed[0]["Id"], "4");
}

TEST_F(SandboxWrites, NameListsRefuseDeletionAndAreMadeInactiveAndActiveAgain)
{
    const json c = Customer("Sleepy Sue");
    // Deactivation lowers ActiveCount but leaves EntityCount, which counts every record.
    const long active = r.sandbox().ActiveCount("Customer"), all = r.sandbox().EntityCount("Customer");
    EXPECT_EQ(FaultCode(Write("Customer", {{"Id", c["Id"]}, {"SyncToken", "0"}}, true, "?operation=delete")),
              "500");
    const json off =
        Written(Write("Customer", {{"Id", c["Id"]}, {"SyncToken", "0"}, {"sparse", true}, {"Active", false}}),
                "Customer");
    EXPECT_EQ(off["Active"], false);
    EXPECT_EQ(r.sandbox().ActiveCount("Customer"), active - 1);
    EXPECT_EQ(r.sandbox().EntityCount("Customer"), all);
    EXPECT_EQ(Count("select count(*) from Customer where Active = false"),
              static_cast<long>(InactiveIds("Customer").size()));
    EXPECT_TRUE(InactiveIds("Customer").count(c["Id"]));
    // An inactive customer takes no new invoice.
    EXPECT_EQ(FaultCode(Write(
                  "Invoice", json::parse(R"({"CustomerRef":{"value":")" + c["Id"].get<std::string>() +
                                         R"("},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})"))),
              "610");
    // Deactivation took the token from "0" to "1", so reactivation must send "1".
    const json on =
        Written(Write("Customer", {{"Id", c["Id"]}, {"SyncToken", "1"}, {"sparse", true}, {"Active", true}}),
                "Customer");
    EXPECT_EQ(on["Active"], true);
    EXPECT_EQ(r.sandbox().ActiveCount("Customer"), active);

    // A generated inactive record made active again.
    const std::string sleeper = *InactiveIds("Customer").begin();
    const json before = Read("Customer", sleeper);
    ASSERT_EQ(before["Active"], false);
    EXPECT_EQ(
        Written(
            Write("Customer",
                  {{"Id", sleeper}, {"SyncToken", before["SyncToken"]}, {"sparse", true}, {"Active", true}}),
            "Customer")["Active"],
        true);
    EXPECT_FALSE(InactiveIds("Customer").count(sleeper));
    // The query without an Active condition now finds the record, so it is served as active again.
    EXPECT_EQ(Records("select * from Customer where Id = '" + sleeper + "'").size(), 1u)
        << "served as active";
}

TEST_F(SandboxWrites, APaymentMustPayAnExistingInvoiceOfItsOwnCustomer)
{
    const json ann = Customer("Payer Ann"), bob = Customer("Payer Bob");
    const json invoice = Invoice(ann["Id"], "PAY-1", "80.00");
    // The lambda builds an 80.00 payment for the given customer with one line linked to the given
    // invoice.
    auto payment = [&](const json& customer, const json& inv) {
        return json::parse(R"({"CustomerRef":{"value":")" + customer["Id"].get<std::string>() +
                           R"("},"TotalAmt":80.0,"Line":[{"Amount":80.0,"LinkedTxn":[{"TxnId":")" +
                           inv["Id"].get<std::string>() + R"(","TxnType":"Invoice"}]}]})");
    };
    EXPECT_EQ(FaultCode(Write("Payment", payment(bob, invoice))), "610") << "another customer's invoice";
    ASSERT_EQ(Write("Invoice", {{"Id", invoice["Id"]}, {"SyncToken", "0"}}, true, "?operation=delete").status,
              200);
    EXPECT_EQ(FaultCode(Write("Payment", payment(ann, invoice))), "610") << "a deleted invoice";
    const json recreated = Invoice(ann["Id"], "PAY-1", "80.00");
    const json paid = Written(Write("Payment", payment(ann, recreated)), "Payment");
    EXPECT_EQ(paid["Line"][0]["LinkedTxn"][0]["TxnId"], recreated["Id"]);
    // The payment's 80.0 is fully applied to the 80.00 invoice, so nothing is left unapplied.
    EXPECT_EQ(paid["UnappliedAmt"], 0.0);
}

// ---- attachments ---------------------------------------------------------------------------------

std::string Multipart(const std::string& boundary, const std::string& metadata, const std::string& fileName,
                      const std::string& type, const std::string& bytes)
{
    // The body has two parts, file_metadata_0 with JSON and file_content_0 with the raw bytes, and
    // ends with the closing delimiter; the bytes go in unescaped, so the boundary must not occur
    // in them.
    return "--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file_metadata_0\"\r\nContent-Type: "
           "application/json\r\n\r\n" +
           metadata + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file_content_0\"; filename=\"" + fileName +
           "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

TEST_F(SandboxWrites, AnUploadedFileIsDownloadedByteForByteAndGoesWithItsAttachable)
{
    std::string bytes;
    for (int i = 0; i < 300000; ++i) {
        // For example, i = 0 gives 0, i = 1 gives 7, and i = 256 gives (1792 + 1) % 256 = 1.
        bytes += static_cast<char>((i * 7 + i / 256) % 256); // every byte value, CR LF and "--" included
    }
    bytes += "\r\n--b0undar"; // most of a delimiter: the real one cannot be in the file
    const std::string metadata =
        R"({"FileName":"scan 🌻.pdf","Note":"uploaded","Category":"Document","AttachableRef":[{"EntityRef":{"type":"Invoice","value":"2"},"IncludeOnSend":false}]})";
    httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    // The filename in the part header differs from the metadata FileName, and the answer must
    // report the metadata's name.
    const Answer up = r.Post("/v3/company/" + r.sandbox().RealmId() + "/upload",
                             Multipart("b0undary", metadata, "ignored.pdf", "application/pdf", bytes),
                             "multipart/form-data; boundary=b0undary", headers);
    ASSERT_EQ(up.status, 200) << up.body;
    const json att = json::parse(up.body)["AttachableResponse"][0]["Attachable"];
    EXPECT_EQ(att["FileName"], "scan 🌻.pdf");
    EXPECT_EQ(att["ContentType"], "application/pdf");
    // Size is 300000 generated bytes plus the 11 bytes of the partial delimiter, 300011 in all.
    EXPECT_EQ(att["Size"], bytes.size());
    EXPECT_EQ(att["AttachableRef"], json::parse(metadata)["AttachableRef"]);
    const std::string id = att["Id"];
    EXPECT_EQ(r.sandbox().AttachmentBytes(id), bytes);

    // Downloaded through the service like a generated one.
    const Answer address = r.Api(r.sandbox().RealmId() + "/download/" + id, token, false);
    ASSERT_EQ(address.status, 200);
    // The download answer holds an absolute address; the path from "/files/" on is fetched from
    // the sandbox itself.
    const Answer file = r.Get(address.body.substr(address.body.find("/files/")));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, bytes);
    EXPECT_EQ(file.Header("Content-Type"), "application/pdf");
    const json queried = Read("Attachable", id);
    EXPECT_EQ(queried["Size"], bytes.size());
    EXPECT_TRUE(queried.contains("TempDownloadUri"));

    // Deleted with its file.
    ASSERT_EQ(Write("Attachable", {{"Id", id}, {"SyncToken", "0"}}, true, "?operation=delete").status, 200);
    // Deleting the Attachable also removes its bytes, and asking for its download address
    // afterwards is refused with 400.
    EXPECT_TRUE(r.sandbox().AttachmentBytes(id).empty());
    EXPECT_EQ(r.Api(r.sandbox().RealmId() + "/download/" + id, token, false).status, 400);
}

TEST_F(SandboxWrites, UploadsOverOneHundredMegabytesAreRefusedAndAddNothing)
{
    const long before = r.sandbox().EntityCount("Attachable");
    // One byte over 100 MiB is enough to be refused with 413 and code 6000.
    const std::string big(100ull * 1024 * 1024 + 1, 'x');
    httplib::Headers headers{{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    // A client of its own with generous timeouts: the server reads all of the 100 MB first, which
    // takes seconds on a busy machine.
    httplib::Client client("127.0.0.1", r.sandbox().Port());
    client.set_write_timeout(120);
    client.set_read_timeout(120);
    const auto refused =
        client.Post("/v3/company/" + r.sandbox().RealmId() + "/upload", headers,
                    Multipart("bb", R"({"FileName":"big.csv"})", "big.csv", "text/csv", big),
                    "multipart/form-data; boundary=bb");
    // A false result means the transport failed, and the streamed error names why.
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 413);
    // The raw result is wrapped in an Answer so that FaultCode can read it.
    EXPECT_EQ(FaultCode(Answer{refused->status, refused->body, refused->headers}), "6000");
    EXPECT_EQ(r.sandbox().EntityCount("Attachable"), before);
}

TEST_F(SandboxWrites, AnAttachableWrittenAsJsonIsANoteAndItsLinksMustExist)
{
    const json note = Written(Write("Attachable", json::parse(R"({"Note":"call back",
        "AttachableRef":[{"EntityRef":{"type":"Invoice","value":"1"}}]})")),
                              "Attachable");
    EXPECT_EQ(note["Note"], "call back");
    // An Attachable written as JSON has no file, so it carries neither Size nor a download
    // address.
    EXPECT_FALSE(note.contains("Size"));
    EXPECT_FALSE(note.contains("TempDownloadUri"));
    EXPECT_EQ(FaultCode(Write("Attachable", json::parse(R"({"Note":"x",
        "AttachableRef":[{"EntityRef":{"type":"Invoice","value":"12345"}}]})"))),
              "610");
}

// ---- admission and scripted faults -----------------------------------------------------------------

TEST_F(SandboxWrites, WritesAreThrottledCheckedForTokensAndJournalledLikeReads)
{
    // Reads and writes count against the same limit: T1, the query and T2 use the three requests,
    // so the fourth request, T3, gets 429 with code 3001.
    r.sandbox().SetRateLimit(3);
    EXPECT_EQ(Write("Class", {{"Name", "T1"}}).status, 200);
    EXPECT_EQ(r.Query("select * from Class", token, true).status, 200);
    EXPECT_EQ(Write("Class", {{"Name", "T2"}}).status, 200);
    const Answer throttled = Write("Class", {{"Name", "T3"}});
    EXPECT_EQ(throttled.status, 429);
    EXPECT_NE(throttled.body.find("3001"), std::string::npos);
    // After 61 seconds the earlier requests no longer count, and T3 is accepted.
    r.sandbox().AdvanceClock(61s);
    EXPECT_EQ(Write("Class", {{"Name", "T3"}}).status, 200);
    r.sandbox().SetRateLimit(0);

    token = "not-a-token";
    EXPECT_EQ(Write("Class", {{"Name", "T4"}}).status, 401);

    bool seen = false;
    for (const qbo::JournalEntry& e : r.sandbox().Journal()) {
        // The accepted T3 write must be journaled with its body, status and a non-empty tid, like
        // a read.
        if (e.method == "POST" && e.path.ends_with("/class") && e.body.find("T3") != std::string::npos &&
            e.status == 200) {
            seen = true;
            EXPECT_FALSE(e.intuitTid.empty());
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(SandboxWrites, ScriptedFaultsHitTheNthWriteOrOneChosenRecordAndARefusalChangesNothing)
{
    std::vector<qbo::Fault> faults;
    std::string error;
    // Each script line names a fault and its key=value settings; skip=2 lets two writes pass and
    // fails the third, while entity, field and value pick one record's write.
    ASSERT_TRUE(
        qbo::ParseFaultScript("system-fault scope=writes skip=2\n"
                              "validation-fault scope=writes entity=Invoice field=DocNumber value=F-9\n"
                              "malformed-body scope=writes entity=Class field=Name value=Spoilt\n",
                              faults, error))
        << error;
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[0].scope, qbo::FaultScope::Writes);
    EXPECT_EQ(faults[0].skip, 2);
    EXPECT_EQ(faults[1].field, "DocNumber");
    EXPECT_EQ(faults[1].value, "F-9");
    for (const qbo::Fault& f : faults) {
        r.sandbox().InjectFault(f);
    }
    // Reads are not writes.
    EXPECT_EQ(r.Query("select * from Class", token, true).status, 200);
    const long classes = r.sandbox().EntityCount("Class");
    EXPECT_EQ(Write("Class", {{"Name", "W1"}}).status, 200);
    EXPECT_EQ(Write("Class", {{"Name", "W2"}}).status, 200);
    const Answer third = Write("Class", {{"Name", "W3"}});
    EXPECT_EQ(third.status, 500);
    // The count rose by W1 and W2 only; the refused W3 made nothing.
    EXPECT_EQ(r.sandbox().EntityCount("Class"), classes + 2) << "the refused write made nothing";
    EXPECT_EQ(Write("Class", {{"Name", "W3"}}).status, 200) << "the fault was used up";

    const json c = Customer("Fault Fay");
    // F-8 passes because only DocNumber F-9 is targeted.
    EXPECT_EQ(Invoice(c["Id"], "F-8")["DocNumber"], "F-8");
    const long invoices = r.sandbox().EntityCount("Invoice");
    const Answer chosen = Write(
        "Invoice", json::parse(R"({"DocNumber":"F-9","CustomerRef":{"value":")" + c["Id"].get<std::string>() +
                               R"("},"Line":[{"Amount":1,"DetailType":"SalesItemLineDetail"}]})"));
    EXPECT_EQ(chosen.status, 400);
    // The validation fault answers 400 with code 2500 and makes no invoice.
    EXPECT_EQ(FaultCode(chosen), "2500");
    EXPECT_EQ(r.sandbox().EntityCount("Invoice"), invoices);

    // A spoilt answer of a write that was made: the record exists though the answer is broken.
    const Answer spoilt = Write("Class", {{"Name", "Spoilt"}});
    EXPECT_EQ(spoilt.status, 200);
    // The malformed-body fault still makes the record but answers 200 with a body that does not
    // parse.
    EXPECT_TRUE(json::parse(spoilt.body, nullptr, false).is_discarded());
    // Queried in Id order, the newest class comes last.
    EXPECT_EQ(Records("select * from Class where Active in (true,false) MAXRESULTS 1000").back()["Name"],
              "Spoilt");
}

// ---- staged accidents ------------------------------------------------------------------------------

TEST_F(SandboxWrites, StagedAccidentsAreSeenByQueriesCountsAndCdc)
{
    const std::string since = json::parse(
        r.Api(r.sandbox().RealmId() + "/companyinfo/" + r.sandbox().RealmId(), token, true).body)["time"];
    // The clock moves 10 seconds, so the staged changes come after the starting time.
    r.sandbox().AdvanceClock(10s);
    const long invoices = Count("select count(*) from Invoice");
    const long activeVendors = Count("select count(*) from Vendor");
    const json before = Read("Invoice", "6");

    // The entity name is matched without case, as "invoice" shows; a second delete of the same
    // record returns false.
    EXPECT_TRUE(r.sandbox().DeleteRecord("invoice", "5"));
    EXPECT_FALSE(r.sandbox().DeleteRecord("Invoice", "5")) << "already gone";
    EXPECT_TRUE(r.sandbox().EditRecord("Invoice", "6"));
    EXPECT_TRUE(r.sandbox().DeactivateRecord("Vendor", "2"));
    // Only name-list records can be deactivated, and editing an unknown Id returns false.
    EXPECT_FALSE(r.sandbox().DeactivateRecord("Invoice", "7"));
    EXPECT_FALSE(r.sandbox().EditRecord("Invoice", "999"));

    EXPECT_EQ(Count("select count(*) from Invoice"), invoices - 1);
    EXPECT_TRUE(Read("Invoice", "5").is_null());
    EXPECT_EQ(Count("select count(*) from Vendor"), activeVendors - 1);
    const json after = Read("Invoice", "6");
    // A staged edit bumps SyncToken, writes a PrivateNote naming the new token, adds 1.0 to
    // TotalAmt and changes the lines, but keeps CustomerRef.
    EXPECT_EQ(std::stol(after["SyncToken"].get<std::string>()),
              std::stol(before["SyncToken"].get<std::string>()) + 1);
    EXPECT_EQ(after["PrivateNote"],
              "Changed in the web UI (SyncToken " + after["SyncToken"].get<std::string>() + ")");
    EXPECT_EQ(after["TotalAmt"].get<double>(), before["TotalAmt"].get<double>() + 1.0);
    EXPECT_NE(after["Line"], before["Line"]);
    EXPECT_EQ(after["CustomerRef"], before["CustomerRef"]);

    // The control endpoint does the same.
    const Answer control = r.Post("/_sandbox/accident?action=delete&entity=Bill&id=1", "", "text/plain");
    EXPECT_EQ(control.status, 200) << control.body;
    EXPECT_EQ(json::parse(control.body)["done"], true);
    EXPECT_EQ(r.Post("/_sandbox/accident?action=delete&entity=Bill&id=1", "", "text/plain").status, 404);
    EXPECT_EQ(r.Post("/_sandbox/accident?action=explode&entity=Bill&id=2", "", "text/plain").status, 400);

    const Answer cdc =
        r.Api(r.sandbox().RealmId() + "/cdc?entities=Invoice,Vendor,Bill&changedSince=" + UrlEncode(since),
              token, true);
    std::map<std::string, std::vector<json>> seen;
    const json doc = json::parse(cdc.body);
    // Records are gathered by type from every QueryResponse group, whatever order the groups come
    // in.
    for (const json& group : doc["CDCResponse"][0]["QueryResponse"]) {
        for (const auto& [type, records] : group.items()) {
            if (records.is_array()) {
                seen[type].insert(seen[type].end(), records.begin(), records.end());
            }
        }
    }
    ASSERT_EQ(seen["Invoice"].size(), 2u) << cdc.body;
    EXPECT_EQ(seen["Invoice"][0]["Id"], "6");
    EXPECT_EQ(seen["Invoice"][0]["PrivateNote"], after["PrivateNote"]);
    // The deleted stub carries only domain, status, Id and MetaData; its MetaData is copied from
    // the answer itself, so only its presence is checked.
    EXPECT_EQ(seen["Invoice"][1], (json{{"domain", "QBO"},
                                        {"status", "Deleted"},
                                        {"Id", "5"},
                                        {"MetaData", seen["Invoice"][1]["MetaData"]}}));
    ASSERT_EQ(seen["Vendor"].size(), 1u);
    EXPECT_EQ(seen["Vendor"][0]["Id"], "2");
    ASSERT_EQ(seen["Bill"].size(), 1u);
    EXPECT_EQ(seen["Bill"][0]["status"], "Deleted");
}

TEST_F(SandboxWrites, TheTrialBalanceStillBalancesAfterWritesAndStagedEdits)
{
    // Debit and credit totals of the trial balance, in cents.
    auto totals = [&] {
        const Answer a =
            r.Api(r.sandbox().RealmId() + "/reports/TrialBalance?start_date=2018-01-01&end_date=2030-12-31",
                  token, true);
        EXPECT_EQ(a.status, 200);
        const json doc = json::parse(a.body);
        const json& total = doc["Rows"]["Row"].back()["Summary"]["ColData"];
        return std::pair<long long, long long>{
            std::llround(std::stod(total[1]["value"].get<std::string>()) * 100),
            std::llround(std::stod(total[2]["value"].get<std::string>()) * 100)};
    };
    const auto before = totals();
    const json c = Customer("Books Bea");
    Invoice(c["Id"], "TB-1", "1234.56");
    const auto after = totals();
    EXPECT_EQ(after.first, after.second);
    // The 1234.56 invoice raises the debit total by 123456 cents, and the credit total by the same
    // amount since the two stay equal.
    EXPECT_EQ(after.first - before.first, 123456) << "the written invoice posts to receivables and income";
    // Staged edits of a journal entry and a bill change the totals but must keep debits equal to
    // credits.
    ASSERT_TRUE(r.sandbox().EditRecord("JournalEntry", "1"));
    ASSERT_TRUE(r.sandbox().EditRecord("Bill", "2"));
    const auto edited = totals();
    EXPECT_EQ(edited.first, edited.second);
    EXPECT_NE(edited.first, after.first);
}

} // namespace
