// Records by Id: Id = 'n' and Id IN ('n', ...), alone or with the Active condition, counted by
// count(*), paged, answered from the company as days of activity changed it; bad forms refused.

#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace sandboxtest;
using nlohmann::json;

namespace {

// A quoted Id list: ('5','17').
std::string List(const std::vector<std::string>& ids)
{
    // For example, {"5","17"} gives ('5','17'). A size above 1 means an Id has already been
    // written, so a comma is needed. An empty list gives ().
    std::string out = "(";
    for (const std::string& id : ids) {
        out += (out.size() > 1 ? ",'" : "'") + id + "'";
    }
    return out + ")";
}

// Sorts by numeric value: {"16","3","1"} becomes {"1","3","16"}, where string order would put "16"
// before "3". stoll throws on an Id that is not a number.
std::vector<std::string> ByNumber(std::vector<std::string> ids)
{
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
    return ids;
}

// A record without its pre-signed file address, which differs with every answer.
json Comparable(json record)
{
    record.erase("TempDownloadUri");
    return record;
}

class SandboxIds : public ::testing::Test {
protected:
    // Limits of 0 turn off rate and concurrency throttling, so the many queries these tests make
    // are never answered with 429. r is declared before token and is built first.
    SandboxIds() : r(Options()), token(r.sandbox().IssueTokensFor().accessToken) {}
    static qbo::SandboxOptions Options()
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Small;
        o.rateLimitPerMinute = 0;
        o.concurrencyLimit = 0;
        o.multicurrency = true;
        return o;
    }
    // Long statements (a list of a thousand Ids) do not fit in an address: they are posted as text,
    // as a client would.
    Answer Ask(const std::string& statement, bool jsonForm)
    {
        // Statements of 2000 characters or more are sent as the body of a POST to the query
        // endpoint with a text content type.
        if (statement.size() < 2000) {
            return r.Query(statement, token, jsonForm);
        }
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        if (jsonForm) {
            headers.emplace("Accept", "application/json");
        }
        return r.Post("/v3/company/" + r.sandbox().RealmId() + "/query", statement, "application/text",
                      headers);
    }
    // The records of a select answer, in answer order (XML: Id, SyncToken and Active only).
    std::vector<json> Records(const std::string& statement, bool jsonForm)
    {
        const Answer a = Ask(statement, jsonForm);
        EXPECT_EQ(a.status, 200) << statement << "\n" << a.body.substr(0, 300);
        std::vector<json> out;
        if (a.status != 200) {
            return out;
        }
        // Every array in QueryResponse is collected, whatever entity key it sits under. Scalar
        // fields such as totalCount are skipped.
        if (jsonForm) {
            const json qr = json::parse(a.body)["QueryResponse"];
            for (const auto& [key, value] : qr.items()) {
                if (value.is_array()) {
                    out.insert(out.end(), value.begin(), value.end());
                }
            }
            return out;
        }
        XmlNode root;
        EXPECT_TRUE(ParseXml(a.body, root)) << statement;
        // The first child of the root is the QueryResponse. Each record keeps only the three
        // fields below, all as text.
        for (const XmlNode& record : root.children.at(0).children) {
            json values;
            for (const char* field : {"Id", "SyncToken", "Active"}) {
                if (const XmlNode* child = record.Child(field)) {
                    values[field] = child->text;
                }
            }
            out.push_back(values);
        }
        return out;
    }
    std::vector<std::string> Ids(const std::string& statement, bool jsonForm)
    {
        std::vector<std::string> ids;
        for (const json& record : Records(statement, jsonForm)) {
            // A record without an Id gives an empty string rather than failing.
            ids.push_back(record.value("Id", ""));
        }
        return ids;
    }
    // Returns -1 for an answer that is not 200 or, in JSON, one without totalCount. The XML form
    // reads totalCount from the first child of the root.
    long Count(const std::string& statement, bool jsonForm)
    {
        const Answer a = Ask(statement, jsonForm);
        EXPECT_EQ(a.status, 200) << statement << "\n" << a.body.substr(0, 300);
        if (a.status != 200) {
            return -1;
        }
        if (jsonForm) {
            return json::parse(a.body)["QueryResponse"].value("totalCount", -1L);
        }
        XmlNode root;
        EXPECT_TRUE(ParseXml(a.body, root));
        return std::stol(root.children.at(0).attributes.at("totalCount"));
    }
    // Every record of the type, inactive ones too, by Id.
    std::map<std::string, json> All(const std::string& entity, bool nameList)
    {
        std::map<std::string, json> records;
        // Name lists need the Active condition to include inactive records. Transactions are asked
        // without it, since Id queries on them refuse Active.
        const std::string where = nameList ? " where Active in (true,false)" : "";
        for (long start = 1;; start += 1000) {
            const std::vector<json> page = Records("select * from " + entity + where + " STARTPOSITION " +
                                                       std::to_string(start) + " MAXRESULTS 1000",
                                                   true);
            for (const json& record : page) {
                records.emplace(record.value("Id", ""), record);
            }
            // Paging stops at the first empty page. emplace keeps the first record seen if an Id
            // repeats.
            if (page.empty()) {
                return records;
            }
        }
    }
    // Days of activity move the clock on, past the access token's hour: a new token follows.
    void Advance(int days)
    {
        r.sandbox().AdvanceDays(days);
        token = r.sandbox().IssueTokensFor().accessToken;
    }

    Running r;
    std::string token;
};

} // namespace

TEST_F(SandboxIds, IdConditionsSelectTheirRecordsWithTheActiveConditionInEverySpelling)
{
    // Customer Ids 1 and 2 are never inactive; the inactive ones come from the company itself.
    std::vector<std::string> inactive;
    // The test needs at least two inactive customers, i1 and i2, taken from the company's own
    // data.
    for (const json& c : Records("select * from Customer where Active = false", true)) {
        inactive.push_back(c["Id"]);
    }
    ASSERT_GE(inactive.size(), 2u);
    const std::string a1 = "1", a2 = "2", i1 = inactive[0], i2 = inactive[1];
    const std::string attachable = r.sandbox().Attachments().at(0).id;
    std::vector<std::string> thousand;
    // The thousand Ids cover every customer, as the count of 1000 just below confirms.
    for (int id = 1; id <= 1000; ++id) {
        thousand.push_back(std::to_string(id));
    }
    ASSERT_EQ(r.sandbox().EntityCount("Customer"), 1000);

    struct Case {
        std::string entity;
        std::string where; ///< also asked with count(*)
        std::string paging;
        std::vector<std::string> expected; ///< Ids in answer order
        // A value of -1 uses the number of expected Ids, because paging changes what a select
        // returns but not what count(*) reports.
        long total;                        ///< count(*); -1: expected.size()
    } cases[] = {
        {"Customer", "where Id = '" + a1 + "'", "", {a1}, -1},
        {"Customer", "where Id='" + a2 + "'", "", {a2}, -1},
        {"Customer", "WHERE id IN ('" + a2 + "','" + a1 + "','" + a2 + "')", "", {a1, a2}, -1},
        {"Customer", "where Id in ('" + i1 + "')", "", {}, -1},
        {"Customer", "where Id in ('" + a1 + "','" + i1 + "')", "", {a1}, -1},
        {"Customer", "where Id in ('" + i1 + "','" + a1 + "') and Active in (true,false)", "", {a1, i1}, -1},
        {"Customer",
         "where  Active IN ( FALSE , TRUE )AND Id in('" + i1 + "' ,'" + a1 + "')",
         "",
         {a1, i1},
         -1},
        {"Customer", "where Id = '" + i1 + "' and Active = false", "", {i1}, -1},
        {"Customer", "where Active = False and Id in " + List({a1, i2, i1}), "", {i1, i2}, -1},
        {"Customer", "where Active = true and Id in " + List({a1, i1}), "", {a1}, -1},
        {"Customer", "where Id in " + List({a1, i1}) + " and active in (true)", "", {a1}, -1},
        {"Customer",
         "where Id in ('1000','1001','0','01','abc','-3',' 1','1 ') and Active in (true,false)",
         "",
         {"1000"},
         -1},
        {"Customer",
         "where Id in " + List({i2, i1, a2, a1}) + " and Active in (true,false)",
         " STARTPOSITION 2 MAXRESULTS 2",
         {a2, i1},
         4},
        {"Customer",
         "where Id in " + List({i2, i1, a2, a1}) + " and Active in (true,false)",
         " startposition 5",
         {},
         4},
        {"Customer", "where Id in " + List(thousand) + " and Active in (true,false)", " MAXRESULTS 1000",
         thousand, -1},
        {"Invoice", "where Id in ('3','1','1204')", "", {"1", "3"}, -1},
        {"Account", "where Id in ('16','1')", "", {"1", "16"}, -1},
        {"Attachable", "where Id = '" + attachable + "'", "", {attachable}, -1},
        {"Attachable", "where Id = '1'", "", {}, -1},
        {"CompanyInfo", "where Id = '1'", "", {"1"}, -1},
        {"Preferences", "where Id in ('2')", "", {}, -1},
    };
    for (const auto& c : cases) {
        for (bool jsonForm : {true, false}) {
            const std::string select = "select * from " + c.entity + " " + c.where + c.paging;
            SCOPED_TRACE(select.substr(0, 200) + (jsonForm ? " json" : " xml"));
            EXPECT_EQ(Ids(select, jsonForm), c.expected);
            // count(*) is asked with the same where clause but without the paging.
            EXPECT_EQ(Count("select count(*) from " + c.entity + " " + c.where, jsonForm),
                      c.total < 0 ? static_cast<long>(c.expected.size()) : c.total);
            // A select that finds nothing must still answer QueryResponse as an empty object.
            if (c.expected.empty() && jsonForm) {
                EXPECT_EQ(json::parse(Ask(select, true).body)["QueryResponse"], json::object())
                    << "no record is an empty answer, not a fault";
            }
        }
    }
}

TEST_F(SandboxIds, ARecordByIdIsTheRecordThePagesServe)
{
    const std::map<std::string, json> customers = All("Customer", true), invoices = All("Invoice", false);
    // Each Id is compared with the record served by the full paged listing. Invoice Ids come back
    // in numeric order: 2, 600, 1203.
    for (const std::string id : {"1", "7", "500", "1000"}) {
        const std::vector<json> got =
            Records("select * from Customer where Id = '" + id + "' and Active in (true,false)", true);
        ASSERT_EQ(got.size(), 1u) << id;
        EXPECT_EQ(got[0], customers.at(id));
    }
    const std::vector<json> got = Records("select * from Invoice where Id in ('1203','2','600')", true);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], invoices.at("2"));
    EXPECT_EQ(got[1], invoices.at("600"));
    EXPECT_EQ(got[2], invoices.at("1203"));
}

TEST_F(SandboxIds, AfterDaysOfActivityIdsFindTheChangedCompany)
{
    const std::vector<std::string> transactions = {"Invoice",      "Bill",    "Purchase",
                                                   "SalesReceipt", "Payment", "JournalEntry"};
    const std::vector<std::string> lists = {"Customer", "Vendor", "Item", "Class", "Employee", "Department"};
    std::map<std::string, std::map<std::string, json>> before;
    for (const std::string& type : transactions) {
        before[type] = All(type, false);
    }
    for (const std::string& type : lists) {
        before[type] = All(type, true);
    }
    // Records are snapshotted first and compared after six days of activity.
    Advance(6);

    int edited = 0, deleted = 0, added = 0, deactivated = 0;
    for (const std::string& type : transactions) {
        SCOPED_TRACE(type);
        const std::map<std::string, json>& was = before[type];
        const std::map<std::string, json> now = All(type, false);
        // Every Id the type had before or has now, grouped by what the days did to it.
        std::vector<std::string> ids, gone, expected;
        // A record missing now was deleted. A changed SyncToken marks it as edited. Records whose
        // SyncToken is unchanged are left out of the query.
        for (const auto& [id, record] : was) {
            const auto it = now.find(id);
            if (it == now.end()) {
                gone.push_back(id);
            } else if (it->second["SyncToken"] != record["SyncToken"]) {
                expected.push_back(id);
                ++edited;
            }
        }
        for (const auto& [id, record] : now) {
            if (!was.count(id)) {
                expected.push_back(id);
                ++added;
            }
        }
        deleted += static_cast<int>(gone.size());
        // Deleted Ids come first in the list, then edited and added ones, plus an Id that never
        // existed. The list is cut to 1000, the most one condition accepts. Expected Ids that fell
        // outside the cut are then dropped.
        ids = gone;
        ids.insert(ids.end(), expected.begin(), expected.end());
        ids.push_back("99999"); // never had
        if (ids.size() > 1000) {
            ids.resize(1000);
        }
        // Sorted by number because answers come in Id order. Deleted and never-existing Ids must
        // simply be absent.
        expected = ByNumber(expected);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](const std::string& id) {
                                          return std::find(ids.begin(), ids.end(), id) == ids.end();
                                      }),
                       expected.end());

        const std::string where = " where Id in " + List(ids);
        const std::vector<json> got = Records("select * from " + type + where + " MAXRESULTS 1000", true);
        std::vector<std::string> gotIds;
        for (const json& record : got) {
            gotIds.push_back(record["Id"]);
            // An edited record comes as the pages now serve it: new SyncToken, new values.
            EXPECT_EQ(Comparable(record), Comparable(now.at(record["Id"])));
        }
        EXPECT_EQ(gotIds, expected) << "edited and added found in Id order, deleted ones gone";
        EXPECT_EQ(Count("select count(*) from " + type + where, false), static_cast<long>(expected.size()));
        for (const std::string& id : gone) {
            EXPECT_EQ(Ids("select * from " + type + " where Id = '" + id + "'", false),
                      std::vector<std::string>{})
                << "deleted " << id;
        }
    }
    for (const std::string& type : lists) {
        SCOPED_TRACE(type);
        const std::map<std::string, json> now = All(type, true);
        for (const auto& [id, record] : now) {
            const auto old = before[type].find(id);
            // A record counts as deactivated only if it is inactive now and was active before or
            // did not exist.
            const bool wasActive = old == before[type].end() || old->second["Active"] != false;
            if (record["Active"] != false || !wasActive) {
                continue;
            }
            ++deactivated;
            const std::string where = " where Id = '" + id + "'";
            EXPECT_EQ(Ids("select * from " + type + where, true), std::vector<std::string>{})
                << "made inactive: left out without the Active condition";
            EXPECT_EQ(Count("select count(*) from " + type + where + " and Active = true", true), 0);
            const std::vector<json> got =
                Records("select * from " + type + where + " and Active = false", true);
            ASSERT_EQ(got.size(), 1u) << id;
            EXPECT_EQ(got[0], record);
            // substr(6) removes " where", leaving " Id = 'n'" to follow the Active condition. This
            // checks the reverse order of conditions in XML form.
            EXPECT_EQ(
                Ids("select * from " + type + " where Active in (true,false) and" + where.substr(6), false),
                std::vector<std::string>{id});
        }
    }
    // Each kind of change must have happened at least once, so the checks above are not passed
    // vacuously.
    EXPECT_GE(edited, 1);
    EXPECT_GE(deleted, 1);
    EXPECT_GE(added, 1);
    EXPECT_GE(deactivated, 1);
}

TEST_F(SandboxIds, BadIdConditionsAreRefusedWithAClearDetail)
{
    std::string tooMany = "select count(*) from Customer where Id in (";
    // 1001 Ids, one more than the limit.
    for (int id = 1; id <= 1001; ++id) {
        tooMany += (id > 1 ? ",'" : "'") + std::to_string(id) + "'";
    }
    tooMany += ")";
    struct Case {
        std::string query;
        std::string code;
        std::string detailPart;
    } cases[] = {
        {"select * from Customer where Id = 5", "4000", "quoted"},
        {"select * from Customer where Id in (5, 6)", "4000", "quoted"},
        {"select * from Customer where Id in ('5', 6)", "4000", "found 6"},
        {"select * from Customer where Id = ''", "4000", "non-empty"},
        {"select count(*) from Customer where Active = true and Id = five", "4000", "quoted"},
        {"select * from Customer where Id in ()", "4000", "Was expecting a value"},
        {"select * from Customer where Id in ('5',)", "4000", "Was expecting a value"},
        {"select * from Customer where Id in ('5' '6')", "4000", "Was expecting: \")\""},
        {"select * from Customer where Id in ('5'", "4000", "Was expecting: \")\""},
        {"select * from Customer where Id in '5'", "4000", "Was expecting: \"(\""},
        {"select * from Customer where Id = '5", "4000", "unterminated"},
        {"select * from Customer where Id", "4000", "Was expecting one of"},
        {"select * from Customer where Id = '5' or Id = '6'", "4000", "QueryParserError"},
        {"select * from Customer where Id > '5'", "4001", "Id takes"},
        {"select * from Customer where Id like '5%'", "4001", "Id takes"},
        {"select * from Customer where Id = '5' and Id = '6'", "4001", "only one condition on Id"},
        {"select * from Customer where Id = '5' and Active = true and Active = false", "4001",
         "only one condition on Active"},
        {"select * from Customer where Id = '5' and DisplayName = 'x'", "4001", "DisplayName"},
        {"select * from Invoice where Id = '5' and Active = true", "4001", "Active"},
        {"select * from ExchangeRate where Id = '1'", "4001", "Id"},
        {tooMany, "4001", "at most 1000 Ids, not 1001"},
    };
    // Code 4000 marks parse errors, whose detail starts with QueryParserError. Code 4001 marks
    // validation errors, whose detail starts with QueryValidationError. The XML form checks only
    // the code.
    for (const auto& c : cases) {
        for (bool jsonForm : {true, false}) {
            SCOPED_TRACE(c.query.substr(0, 120) + (jsonForm ? " json" : " xml"));
            const Answer a = Ask(c.query, jsonForm);
            EXPECT_EQ(a.status, 400);
            if (jsonForm) {
                // at(0) throws if the fault has no Error entry, which fails the test case.
                const json error = json::parse(a.body)["Fault"]["Error"].at(0);
                EXPECT_EQ(error["code"], c.code);
                const std::string detail = error["Detail"];
                EXPECT_EQ(detail.rfind(c.code == "4000" ? "QueryParserError" : "QueryValidationError", 0), 0u)
                    << detail;
                EXPECT_NE(detail.find(c.detailPart), std::string::npos) << detail;
            } else {
                XmlNode root;
                ASSERT_TRUE(ParseXml(a.body, root));
                ASSERT_NE(root.Child("Fault"), nullptr);
                EXPECT_EQ(root.Child("Fault")->Child("Error")->attributes.at("code"), c.code);
            }
        }
    }
}
