// The per-record rules of a restore.

#include "restore/Records.h"

#include <algorithm>
#include <set>

#include "restore/Restore.h"

namespace tk::restore {

namespace {

// The name-list types: IsNameList tests membership here, and a name-list record is matched by its
// name, read with inactive records included, can be reactivated, and is never checked against the
// closing date of the books.
const std::set<std::string>& NameLists()
{
    // Built once on first call; every caller shares the same set through the returned reference.
    static const std::set<std::string> lists = {"Account",  "Term",   "PaymentMethod", "Class", "Department",
                                                "Customer", "Vendor", "Employee",      "Item"};
    return lists;
}

// Members no record of any type may be written with.
const std::set<std::string>& ServiceFields()
{
    // Only a record's top-level members are filtered against this set, both in WritableFields and
    // in Walk (where `top` is true). A line's nested LinkedTxn, for example, is still walked and
    // written.
    static const std::set<std::string> fields = {
        "Id", "SyncToken", "MetaData", "domain", "sparse", "status",
        // Balances and totals follow from the transactions; the service computes them.
        "Balance", "BalanceWithJobs", "CurrentBalance", "CurrentBalanceWithSubAccounts", "TotalAmt",
        "HomeBalance", "HomeTotalAmt", "UnappliedAmt", "FullyQualifiedName", "Level",
        // A transaction's own list of links is kept by the other side (a payment links itself to
        // the invoice it pays); links are written from the linking record's lines.
        "LinkedTxn", "InvoiceLink", "RecurDataRef",
        // An attachment's size and addresses belong to the stored file.
        "Size", "FileAccessUri", "TempDownloadUri", "ThumbnailFileAccessUri", "ThumbnailTempDownloadUri",
        // An item's stock follows from its transactions once it exists.
        "QtyOnHand", "InvStartDate"};
    return fields;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size test comes first so that the subtraction cannot wrap around when `tail` is longer
    // than `text`.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The covered type a `...Ref` member refers to, or empty.
std::string RefTarget(const std::string& owner, const std::string& key, const Json& ref)
{
    // A parent is always of the owner's own type: an Account's ParentRef refers to another
    // Account.
    if (key == "ParentRef")
        return owner;
    // Only an EntityRef whose "type" is a string naming a covered type is followed; anything else
    // gives empty, and Walk then skips the reference.
    if (key == "EntityRef") {
        const auto type = ref.find("type");
        return type != ref.end() && type->is_string() && IsCoveredType(type->get<std::string>())
                   ? type->get<std::string>()
                   : std::string();
    }
    // IsRefObject has already made sure the key ends in "Ref" and is longer than it. For example,
    // "ARAccountRef" gives the stem "ARAccount", which ends in "Account"; "CurrencyRef" gives
    // "Currency", which ends in none of the targets, so empty is returned.
    const std::string stem = key.substr(0, key.size() - 3);
    // Longest names first, so that "PaymentMethodRef" is not taken for a Method of some kind.
    static const std::vector<std::string> targets = {
        "PaymentMethod", "Department", "Customer", "Employee", "Account", "Vendor", "Class", "Item", "Term"};
    // The first target the stem ends with wins, so the order of the list decides the result.
    for (const std::string& t : targets) {
        if (EndsWith(stem, t))
            return t;
    }
    return {};
}

// The covered type of a LinkedTxn's TxnType (the API names some transactions differently there).
std::string LinkedType(const std::string& txnType)
{
    // For example, "Check" gives "Purchase". A name-list type or an uncovered type gives empty,
    // and Walk then does not follow that link.
    if (txnType == "ReceivePayment")
        return "Payment";
    if (txnType == "BillPaymentCheck" || txnType == "BillPaymentCreditCard")
        return "BillPayment";
    if (txnType == "Check" || txnType == "Expense" || txnType == "CreditCardCredit" ||
        txnType == "CashPurchase")
        return "Purchase";
    return IsCoveredType(txnType) && !IsNameList(txnType) ? txnType : std::string();
}

bool IsRefObject(const std::string& key, const Json& value)
{
    // A member named just "Ref" is not a reference. A non-object value, or one whose "value" is
    // not a string, is not one either and is walked as an ordinary member.
    if (!EndsWith(key, "Ref") || key.size() <= 3 || !value.is_object())
        return false;
    const auto v = value.find("value");
    return v != value.end() && v->is_string();
}

// Walks `node` and calls `visit(target entity, the Id's json string, field)` for every reference.
// The flag `top` tells that `node` is the record itself (its own LinkedTxn is not written).
template <typename Node, typename Visit>
void Walk(const std::string& owner, Node& node, const std::string& path, bool top, Visit&& visit)
{
    // Array elements keep the array's path and are never `top`, so each entry in "Line" reports
    // its LinkedTxn as "Line.LinkedTxn".
    if (node.is_array()) {
        for (auto& item : node)
            Walk(owner, item, path, false, visit);
        return;
    }
    if (!node.is_object())
        return;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string& key = it.key();
        auto& value = it.value();
        // For example, an "EntityRef" inside the "AttachableRef" array gets the field
        // "AttachableRef.EntityRef".
        const std::string field = path.empty() ? key : path + "." + key;
        // A reference object is never descended into. One to an uncovered type, such as
        // TaxCodeRef, is dropped here.
        if (IsRefObject(key, value)) {
            const std::string target = RefTarget(owner, key, value);
            if (!target.empty())
                visit(target, value["value"], field);
            continue;
        }
        // A nested link is followed only when both TxnId and TxnType are strings. At the top level
        // this branch is skipped, so the record's own LinkedTxn falls to the ServiceFields check
        // below and is ignored.
        if (key == "LinkedTxn" && !top && value.is_array()) {
            for (auto& link : value) {
                if (!link.is_object())
                    continue;
                const auto id = link.find("TxnId");
                const auto type = link.find("TxnType");
                if (id == link.end() || !id->is_string() || type == link.end() || !type->is_string())
                    continue;
                // `template` is needed because the type of `type` depends on the template
                // parameter Node.
                const std::string target = LinkedType(type->template get<std::string>());
                if (!target.empty())
                    visit(target, link["TxnId"], field);
            }
            continue;
        }
        if (top && ServiceFields().count(key))
            continue;
        // Every other member is searched for references further down, under its extended path.
        Walk(owner, value, field, false, visit);
    }
}

// A copy of `value` without the names references carry, for comparisons.
Json WithoutRefNames(const Json& value)
{
    // Arrays and objects are rebuilt member by member, so the input stays unchanged.
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value)
            out.push_back(WithoutRefNames(item));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Only "name" is dropped from a reference: {"value":"5","name":"A"} becomes {"value":"5"},
        // and any other member of the reference is kept.
        if (IsRefObject(it.key(), it.value())) {
            Json ref = it.value();
            ref.erase("name");
            out[it.key()] = ref;
        } else {
            out[it.key()] = WithoutRefNames(it.value());
        }
    }
    return out;
}

// Gives the Id of the reference at `member`, or empty when the member is missing or is not an
// object.
std::string RefValue(const Json& record, const char* member)
{
    const auto it = record.find(member);
    if (it == record.end() || !it->is_object())
        return {};
    return TextOf(*it, "value");
}

} // namespace

// For example, a number 12.5 gives "12.5". Booleans, null, objects and arrays all give empty, just
// as a missing member does.
std::string TextOf(const Json& record, const char* member)
{
    const auto it = record.find(member);
    if (it == record.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return {};
}

const std::vector<std::string>& CoveredTypes()
{
    // When a restore asks for no types, it plans and writes in this order. Name lists therefore
    // come before the transactions that refer to them, invoices before payments, and attachments
    // last. Execution skips an item whose dependency has not yet been done, so this order matters.
    static const std::vector<std::string> types = {
        "Account",    "Term",          "PaymentMethod", "Class",    "Department",   "Customer",
        "Vendor",     "Employee",      "Item",          "Invoice",  "Payment",      "SalesReceipt",
        "CreditMemo", "RefundReceipt", "Estimate",      "Bill",     "BillPayment",  "VendorCredit",
        "Purchase",   "PurchaseOrder", "Deposit",       "Transfer", "JournalEntry", "Attachable"};
    return types;
}

bool IsCoveredType(const std::string& entity)
{
    const auto& types = CoveredTypes();
    // A linear search through the list of covered types.
    return std::find(types.begin(), types.end(), entity) != types.end();
}

bool IsNameList(const std::string& entity)
{
    return NameLists().count(entity) != 0;
}

std::vector<Reference> References(const std::string& entity, const Json& record)
{
    std::vector<Reference> refs;
    Walk(entity, record, std::string(), true,
         [&](const std::string& target, const Json& id, const std::string& field) {
             // A reference whose Id is empty is dropped, so every Reference returned has an Id.
             if (id.is_string() && !id.get<std::string>().empty())
                 refs.push_back({target, id.get<std::string>(), field});
         });
    return refs;
}

Json MapReferences(const std::string& entity, const Json& record, const IdMap& map)
{
    // The copy is what gets rewritten: the Walk over a non-const Json hands the visitor writable
    // Id nodes.
    Json out = record;
    Walk(entity, out, std::string(), true, [&](const std::string& target, Json& id, const std::string&) {
        if (id.is_string())
            id = map(target, id.get<std::string>());
    });
    return out;
}

Json WritableFields(const std::string& entity, const Json& record)
{
    Json out = Json::object();
    // Anything other than an object gives an empty object, so nothing is written for it.
    if (!record.is_object())
        return out;
    // A payment's total is the amount received or paid, which the service requires, not a sum.
    const bool totalIsAmount = entity == "Payment" || entity == "BillPayment";
    for (auto it = record.begin(); it != record.end(); ++it) {
        // For example, a Payment's TotalAmt is kept, while an Invoice's TotalAmt is dropped with
        // the other computed members.
        if (!ServiceFields().count(it.key()) || (totalIsAmount && it.key() == "TotalAmt"))
            out[it.key()] = it.value();
    }
    return out;
}

std::vector<std::string> DifferingFields(const Json& wanted, const Json& current)
{
    std::vector<std::string> fields;
    // Only members of `wanted` are checked. A member that `current` holds and `wanted` lacks never
    // counts as differing; a member missing from `current` always does.
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const auto now = current.find(it.key());
        // Compared with their member name, so that a reference at the top is seen as one.
        if (now == current.end() ||
            WithoutRefNames(Json{{it.key(), *now}}) != WithoutRefNames(Json{{it.key(), it.value()}}))
            fields.push_back(it.key());
    }
    return fields;
}

Json CreateBody(const std::string& entity, const Json& mappedRecord)
{
    Json body = WritableFields(entity, mappedRecord);
    // WritableFields dropped these two members, and they are put back only for a create.
    // UpdateBody never sends them.
    if (entity == "Item") {
        for (const char* member : {"QtyOnHand", "InvStartDate"}) {
            const auto it = mappedRecord.find(member);
            if (it != mappedRecord.end())
                body[member] = *it;
        }
    }
    return body;
}

Json UpdateBody(const Json& wanted, const std::vector<std::string>& fields, const std::string& id,
                const std::string& syncToken)
{
    // Setting "sparse" asks the service to change only the members sent; Id and SyncToken name the
    // record and the version it is based on.
    Json body = Json::object();
    body["Id"] = id;
    body["SyncToken"] = syncToken;
    body["sparse"] = true;
    for (const std::string& f : fields) {
        const auto it = wanted.find(f);
        // A field missing from `wanted` is left out of the body rather than sent as null.
        if (it != wanted.end())
            body[f] = *it;
    }
    return body;
}

std::string Label(const std::string& entity, const Json& record)
{
    // The first non-empty text in this order wins, so a record's DisplayName hides its Name.
    for (const char* member : {"DisplayName", "Name", "DocNumber", "FileName"}) {
        const std::string text = TextOf(record, member);
        if (!text.empty())
            return text;
    }
    const std::string note = TextOf(record, "Note");
    if (!note.empty())
        return note.size() > 40 ? note.substr(0, 37) + "..." : note;
    const std::string date = TextOf(record, "TxnDate");
    const std::string total = TextOf(record, "TotalAmt");
    if (!date.empty())
        return total.empty() ? date : date + ", " + total;
    // The last resort: for a record without an Id this is the type followed by a space.
    return entity + " " + TextOf(record, "Id");
}

Json MatchKeys(const std::string& entity, const Json& mappedRecord)
{
    Json match = Json::object();
    // Customer, Vendor and Employee are named by DisplayName, the other name lists by Name. An
    // empty name leaves the match empty, and Matches never accepts an empty match.
    if (IsNameList(entity)) {
        const std::string name = TextOf(
            mappedRecord,
            entity == "Customer" || entity == "Vendor" || entity == "Employee" ? "DisplayName" : "Name");
        if (!name.empty())
            match["name"] = name;
        return match;
    }
    if (entity == "Attachable") {
        for (const char* member : {"FileName", "Note"}) {
            const std::string text = TextOf(mappedRecord, member);
            if (!text.empty())
                match[member] = text;
        }
        const auto refs = References(entity, mappedRecord);
        // Only the first reference is used, written as "<type> <Id>", for example "Invoice 57".
        // Since the record is already mapped, the Id is the one in the company.
        if (!refs.empty())
            match["entityRef"] = refs.front().entity + " " + refs.front().id;
        return match;
    }
    for (const char* member : {"DocNumber", "TxnDate"}) {
        const std::string text = TextOf(mappedRecord, member);
        if (!text.empty())
            match[member] = text;
    }
    const auto total = mappedRecord.find("TotalAmt");
    // The total is kept as a JSON number, so Matches compares it as a number and not as text.
    if (total != mappedRecord.end() && total->is_number())
        match["TotalAmt"] = *total;
    // The first party member that holds an Id is used, for example "VendorRef 7". The member name
    // is part of the key, so a CustomerRef and a VendorRef with the same Id never match each
    // other.
    for (const char* member : {"CustomerRef", "VendorRef", "EntityRef"}) {
        const std::string party = RefValue(mappedRecord, member);
        if (!party.empty()) {
            match["party"] = std::string(member) + " " + party;
            break;
        }
    }
    return match;
}

bool Matches(const std::string& entity, const Json& match, const Json& candidate)
{
    if (!match.is_object() || match.empty() || !candidate.is_object())
        return false;
    // The candidate's keys are worked out the same way as the match was, so both sides carry the
    // same shape. Keys the candidate has beyond those in `match` are ignored.
    const Json keys = MatchKeys(entity, candidate);
    for (auto it = match.begin(); it != match.end(); ++it) {
        const auto have = keys.find(it.key());
        if (have == keys.end() || *have != it.value())
            return false;
    }
    return true;
}

std::string TxnDateOf(const Json& record)
{
    return TextOf(record, "TxnDate");
}

} // namespace tk::restore
