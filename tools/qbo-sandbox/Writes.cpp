// Writes to the company: creates, full and sparse updates and deletions through the Accounting API,
// the checks a real company makes before it saves, the fields it computes itself, and the
// accidents a test stages as the web UI would. A written record keeps its values in the overlay
// (RecordChange::written) and is served from them by every answer.
//
// Where Intuit documents nothing, the choices below are inferred and say so.

#include "Company.h"
#include "Postings.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace qbo::detail {
namespace {

// Entity indexes by name, once.
struct Types {
    // Indexes by name, looked up the first time T() is called.
    int customer = EntityIndex("Customer"), vendor = EntityIndex("Vendor"),
        employee = EntityIndex("Employee");
    int invoice = EntityIndex("Invoice"), purchase = EntityIndex("Purchase"), bill = EntityIndex("Bill");
    int billPayment = EntityIndex("BillPayment"), creditMemo = EntityIndex("CreditMemo");
    int deposit = EntityIndex("Deposit"), estimate = EntityIndex("Estimate");
    int journalEntry = EntityIndex("JournalEntry"), payment = EntityIndex("Payment");
    int purchaseOrder = EntityIndex("PurchaseOrder"), refundReceipt = EntityIndex("RefundReceipt");
    int salesReceipt = EntityIndex("SalesReceipt"), transfer = EntityIndex("Transfer");
    int vendorCredit = EntityIndex("VendorCredit"), account = EntityIndex("Account"),
        cls = EntityIndex("Class");
    int department = EntityIndex("Department"), item = EntityIndex("Item");
    int paymentMethod = EntityIndex("PaymentMethod"), taxCode = EntityIndex("TaxCode");
    int term = EntityIndex("Term"), attachable = EntityIndex("Attachable");
    int customerType = EntityIndex("CustomerType");
};
const Types& T()
{
    // A function-local static is initialised once, even when threads call T() together.
    static const Types types;
    return types;
}

// True when entity equals any index in the list.
bool OneOf(int entity, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), entity) != list.end();
}
bool IsSales(int e)
{
    const Types& t = T();
    // Sales forms: LineTotal adds their TxnTaxDetail.TotalTax to the line total.
    return OneOf(e, {t.invoice, t.estimate, t.creditMemo, t.salesReceipt, t.refundReceipt});
}
bool IsPurchase(int e)
{
    const Types& t = T();
    return OneOf(e, {t.purchase, t.bill, t.purchaseOrder, t.vendorCredit});
}
bool IsTransaction(int e)
{
    const Types& t = T();
    // Transactions are writable and deletable; Validate also checks their lines.
    return IsSales(e) || IsPurchase(e) ||
           OneOf(e, {t.payment, t.billPayment, t.deposit, t.transfer, t.journalEntry});
}
bool IsWritableNameList(int e)
{
    const Types& t = T();
    // Name lists the API may write. Other types, such as TaxCode or CustomerType, are writable
    // only if they are transactions or Attachable.
    return OneOf(e, {t.account, t.term, t.paymentMethod, t.cls, t.department, t.customer, t.vendor,
                     t.employee, t.item});
}
bool IsParty(int e)
{
    const Types& t = T();
    return OneOf(e, {t.customer, t.vendor, t.employee});
}
const char* NameField(int e)
{
    // Customers, vendors and employees are named by DisplayName; every other type is named by
    // Name.
    return IsParty(e) ? "DisplayName" : "Name";
}

// Builds a refusing outcome. The element names the field the refusal points at, where there is
// one.
WriteOutcome Refusal(std::string code, std::string message, std::string detail, std::string element = {})
{
    WriteOutcome out;
    out.code = std::move(code);
    out.message = std::move(message);
    out.detail = std::move(detail);
    out.element = std::move(element);
    return out;
}

WriteOutcome Missing(const std::string& field)
{
    return Refusal("2020", "Required param missing, need to supply the required value for the API",
                   "Required parameter " + field + " is missing in the request", field);
}

WriteOutcome NotFound(const std::string& detail, const std::string& element = {})
{
    return Refusal("610", "Object Not Found", "Object Not Found : " + detail, element);
}

WriteOutcome BusinessRule(const std::string& detail)
{
    return Refusal("6000", "A business validation error has occurred while processing your request",
                   "Business Validation Error: " + detail);
}

// Unsupported operations answer as the read service does for them (code 500); the exact answer of
// Intuit's service to a create of a read-only type is not documented (inferred).
WriteOutcome Unsupported(const std::string& operation, const std::string& entity, const std::string& why)
{
    return Refusal("500", "Unsupported Operation",
                   "Operation " + operation + " is not supported for " + entity + ": " + why);
}

// Fields nobody writes: the envelope of the record and what the company keeps itself.
bool Reserved(std::string_view name)
{
    // Clean drops these even in a sparse update. Write reads Id, SyncToken and sparse from the
    // sent body itself, before cleaning.
    return name == "Id" || name == "SyncToken" || name == "MetaData" || name == "domain" ||
           name == "sparse" || name == "status" || name == "time";
}

// Read-only fields of a type: computed by the company or kept from before; what a client sends
// for them is ignored.
bool ReadOnly(int e, std::string_view name)
{
    const Types& t = T();
    // The home-currency totals are computed for every type.
    if (name == "HomeTotalAmt" || name == "HomeBalance") {
        return true;
    }
    if (e == t.customer) {
        return name == "Balance" || name == "BalanceWithJobs" || name == "FullyQualifiedName";
    }
    if (e == t.vendor) {
        return name == "Balance" || name == "FullyQualifiedName";
    }
    if (e == t.account) {
        return name == "CurrentBalance" || name == "CurrentBalanceWithSubAccounts" ||
               name == "FullyQualifiedName";
    }
    if (e == t.item || e == t.cls || e == t.department) {
        return name == "FullyQualifiedName";
    }
    // A form's totals and open balances come from Compute, never from the client.
    if (IsSales(e) || IsPurchase(e) || e == t.deposit || e == t.journalEntry) {
        return name == "TotalAmt" || name == "Balance" || name == "RemainingCredit";
    }
    if (e == t.payment) {
        return name == "UnappliedAmt";
    }
    // An attachment's size and download links belong to the stored file.
    if (e == t.attachable) {
        return name == "Size" || name == "FileAccessUri" || name == "TempDownloadUri" ||
               name == "ThumbnailFileAccessUri" || name == "ThumbnailTempDownloadUri";
    }
    return false;
}

// The members a client may set, in their places; reserved ones dropped, read-only ones left as
// empty places for the computed values.
BodyNode Clean(int entity, const BodyNode& sent)
{
    // A read-only member becomes a Null placeholder, so that Compute's Set puts the computed value
    // where the client put it. Compute then erases any placeholder left unfilled. For example, a
    // customer's {"Id":"5","DisplayName":"A","Balance":9} becomes
    // {"DisplayName":"A","Balance":null}.
    BodyNode out = BodyNode::Object();
    for (const auto& [name, value] : sent.members) {
        if (Reserved(name)) {
            continue;
        }
        out.members.emplace_back(name, ReadOnly(entity, name) ? BodyNode{} : value);
    }
    return out;
}

bool Cents(const BodyNode* n, long long& cents)
{
    // An amount may be sent as a JSON number or as a string. Absence, or any other kind, is false.
    if (!n || (n->kind != BodyNode::Kind::Number && n->kind != BodyNode::Kind::String)) {
        return false;
    }
    return ParseCents(n->text, cents);
}

long long CentsOf(const BodyNode* n)
{
    // 0 when the amount is absent or cannot be read, so sums simply skip it.
    long long cents = 0;
    Cents(n, cents);
    return cents;
}

// Money as Intuit's JSON writes it: 275.0, 25.5, 25.55.
BodyNode MoneyNode(long long cents)
{
    // The cents print with one decimal when they end in 0, else two. Traces: 27500 gives "275.0",
    // 2550 gives "25.5", 2555 gives "25.55", 2505 gives "25.05" and -150 gives "-1.5".
    std::string out = cents < 0 ? "-" : "";
    const long long a = cents < 0 ? -cents : cents;
    out += std::to_string(a / 100) + ".";
    const long long frac = a % 100;
    out += frac % 10 == 0 ? std::to_string(frac / 10) : (frac < 10 ? "0" : "") + std::to_string(frac);
    return BodyNode::Number(out);
}

const std::vector<BodyMember>* Lines(const BodyNode& body)
{
    // Null when Line is absent or is not an array, so callers need not check its kind.
    const BodyNode* line = body.Find("Line");
    return line && line->kind == BodyNode::Kind::Array ? &line->members : nullptr;
}

long long LineTotal(int entity, const BodyNode& body)
{
    // Subtotal lines are skipped because they repeat other lines, discounts count negative, and
    // sales add their tax. For example, lines of 100.00 and 50.00, a 10.00 discount and 8.00 tax
    // give 14800 cents.
    long long total = 0;
    if (const auto* lines = Lines(body)) {
        for (const auto& [unused, line] : *lines) {
            const std::string type = line.Text("DetailType");
            if (type == "SubTotalLineDetail") {
                continue;
            }
            const long long amount = CentsOf(line.Find("Amount"));
            total += type == "DiscountLineDetail" ? -amount : amount;
        }
    }
    if (IsSales(entity)) {
        if (const BodyNode* tax = body.Find("TxnTaxDetail")) {
            total += CentsOf(tax->Find("TotalTax"));
        }
    }
    return total;
}

// Fills in what the company computes: totals from the lines, what is still owed (an update moves
// an open balance by the change of the total, never below zero: payments already made stay
// applied), balances of name-list records (kept; 0 for a new one: opening balances are not taken
// through the API here, inferred), full names, an attachment's size. Then drops empty places.
void Compute(int entity, BodyNode& body, const BodyNode* old, long long fileSize)
{
    const Types& t = T();
    // Keeps the old record's value, or the fallback when there is no old record or its value is
    // null. Clean has already turned any balance the client sent into a placeholder, so a create
    // always gets 0.00.
    auto keep = [&](const char* name, long long fallback) {
        const BodyNode* before = old ? old->Find(name) : nullptr;
        body.Set(name, before && before->kind != BodyNode::Kind::Null ? *before : MoneyNode(fallback));
    };
    if (entity == t.customer) {
        keep("Balance", 0);
        keep("BalanceWithJobs", 0);
    } else if (entity == t.vendor) {
        keep("Balance", 0);
    } else if (entity == t.account) {
        keep("CurrentBalance", 0);
        keep("CurrentBalanceWithSubAccounts", 0);
    }
    // The full name is the name itself. Classes and departments get none here, so their
    // FullyQualifiedName placeholder is erased below.
    if (entity == t.customer || entity == t.vendor || entity == t.account || entity == t.item) {
        const std::string name = body.Text(NameField(entity));
        if (!name.empty()) {
            body.Set("FullyQualifiedName", BodyNode::String(name));
        }
    }
    if (IsSales(entity) || IsPurchase(entity) || entity == t.deposit) {
        const long long total = LineTotal(entity, body);
        const long long oldTotal = old ? CentsOf(old->Find("TotalAmt")) : 0;
        body.Set("TotalAmt", MoneyNode(total));
        // Invoices and bills keep Balance and credit memos keep RemainingCredit. The first letter
        // of the field tells the two apart.
        for (const char* open : {"Balance", "RemainingCredit"}) {
            const bool has = (open[0] == 'B' && (entity == t.invoice || entity == t.bill)) ||
                             (open[0] == 'R' && entity == t.creditMemo);
            if (has) {
                // Without an old value for the field, the old total stands in for it. For example,
                // an invoice with total 1000.00 and balance 300.00 updated to 1200.00 gets a
                // balance of 500.00. Updated to 500.00 instead, it gets max(0, 300.00 - 500.00) =
                // 0.00. On a create, the balance is the whole total.
                const long long before = old && old->Find(open) ? CentsOf(old->Find(open)) : oldTotal;
                body.Set(open, MoneyNode(old ? std::max(0LL, before + total - oldTotal) : total));
            }
        }
    }
    if (entity == t.payment) {
        long long applied = 0;
        if (const auto* lines = Lines(body)) {
            for (const auto& [unused, line] : *lines) {
                applied += CentsOf(line.Find("Amount"));
            }
        }
        // Unapplied is the total less what the lines apply. For example, a total of 100.00 with
        // lines of 60.00 and 30.00 gives 10.00. A negative result is refused later, by Validate.
        body.Set("UnappliedAmt", MoneyNode(CentsOf(body.Find("TotalAmt")) - applied));
    }
    // A negative fileSize means no file is known, and Size is then left out.
    if (entity == t.attachable && fileSize >= 0) {
        body.Set("Size", BodyNode::Number(std::to_string(fileSize)));
    }
    // Erases unfilled placeholders, and with them any null the client sent.
    auto& m = body.members;
    m.erase(std::remove_if(m.begin(), m.end(),
                           [](const auto& p) { return p.second.kind == BodyNode::Kind::Null; }),
            m.end());
}

// The entity a reference names, or -1 for references the company does not check (currencies, tax
// rates: these are read-only here and the generated records of a small company refer to rates it
// does not have, inferred).
int RefTarget(int entity, std::string_view name, const BodyNode& ref)
{
    const Types& t = T();
    // An EntityRef names its target type in its own "type" member.
    if (name == "EntityRef") {
        return EntityIndex(ref.Text("type"));
    }
    if (name == "ParentRef") {
        // A parent is of the same type as the record that refers to it.
        return entity;
    }
    // Built on first use; this is the first place a name must match exactly.
    static const std::pair<std::string_view, int> exact[] = {
        {"CustomerRef", T().customer},
        {"VendorRef", T().vendor},
        {"EmployeeRef", T().employee},
        {"ItemRef", T().item},
        {"ClassRef", T().cls},
        {"DepartmentRef", T().department},
        {"SalesTermRef", T().term},
        {"TermRef", T().term},
        {"PaymentMethodRef", T().paymentMethod},
        {"TaxCodeRef", T().taxCode},
        {"TxnTaxCodeRef", T().taxCode},
        {"DefaultTaxCodeRef", T().taxCode},
        {"SalesTaxCodeRef", T().taxCode},
        {"PurchaseTaxCodeRef", T().taxCode},
        {"CustomerTypeRef", T().customerType},
    };
    for (const auto& [n, target] : exact) {
        if (n == name) {
            return target;
        }
    }
    // Any name ending in AccountRef points to an account: AccountRef, DepositToAccountRef,
    // FromAccountRef and the like.
    if (name.size() >= 10 && name.substr(name.size() - 10) == "AccountRef") {
        return t.account;
    }
    return -1;
}

bool SameName(std::string_view a, std::string_view b)
{
    // Compares case-insensitively after trimming spaces at both ends only. For example, " Acme Co
    // " matches "acme co", but "Acme  Co" (two inner spaces) does not.
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        }
        while (!s.empty() && s.back() == ' ') {
            s.remove_suffix(1);
        }
        return s;
    };
    a = trim(a);
    b = trim(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool KeepNames(std::string_view field)
{
    // Field filter for Capture when only a generated record's name is needed.
    return field == "Name" || field == "DisplayName";
}
bool KeepParties(std::string_view field)
{
    // Field filter for Capture when only a generated record's customer or vendor reference is
    // needed.
    return field == "CustomerRef" || field == "VendorRef";
}

// Lists hold objects only: a list of plain values or of lists has no form in the XML answers.
bool ListsHoldObjects(const BodyNode& n, std::string& where, const std::string& path)
{
    for (const auto& [name, value] : n.members) {
        // Items of an array keep the array's own path, and members of an object extend it with
        // ".name". For example, {"Line":[{"X":[5]}]} is refused with where set to "Line.X".
        const std::string here = n.kind == BodyNode::Kind::Array ? path
                                 : path.empty()                  ? name
                                                                 : path + "." + name;
        if (n.kind == BodyNode::Kind::Array && !value.IsObject()) {
            where = path;
            return false;
        }
        if ((value.IsObject() || value.kind == BodyNode::Kind::Array) &&
            !ListsHoldObjects(value, where, here)) {
            return false;
        }
    }
    return true;
}

} // namespace

// What Write accepts at all: writable name lists, transactions and attachments.
bool Company::Writable(int entity)
{
    return IsWritableNameList(entity) || IsTransaction(entity) || entity == T().attachable;
}

// Name lists are not deleted; they are made inactive.
bool Company::Deletable(int entity)
{
    return IsTransaction(entity) || entity == T().attachable;
}

std::string Company::NameOf(int entity, long index) const
{
    // The written overlay, when there is one, wins over the generated record.
    if (const RecordChange* c = ChangeOf(entity, index); c && c->written) {
        return c->written->body.Text(NameField(entity));
    }
    return Capture(entity, index, KeepNames).Text(NameField(entity));
}

std::string Company::CustomerOf(int entity, long index, const char* ref) const
{
    // Returns the referenced Id (the ref's "value"), empty when the reference is absent.
    if (const RecordChange* c = ChangeOf(entity, index); c && c->written) {
        const BodyNode* r = c->written->body.Find(ref);
        return r ? r->Text("value") : std::string();
    }
    const CapturedNode captured = Capture(entity, index, KeepParties);
    const CapturedNode* r = captured.Find(ref);
    return r ? r->value : std::string();
}

bool Company::Validate(int entity, long index, const BodyNode& body, WriteOutcome& out) const
{
    const Types& t = T();
    const std::string& typeName = AllEntities()[static_cast<std::size_t>(entity)];
    // Required fields.
    std::vector<const char*> required;
    // Required fields by type. The first failing check decides the answer, so the order of the
    // checks below is the order in which a client sees its errors.
    if (IsParty(entity)) {
        required = {"DisplayName"};
    } else if (entity == t.account) {
        required = {"Name"};
        // An account needs an AccountType or an AccountSubType; this is checked before its Name.
        if (!body.Find("AccountType") && !body.Find("AccountSubType")) {
            out = Missing("AccountType");
            return false;
        }
    } else if (entity == t.item) {
        required = {"Name", "Type"};
    } else if (IsWritableNameList(entity)) {
        required = {"Name"};
    } else if (entity == t.invoice || entity == t.estimate || entity == t.creditMemo) {
        required = {"CustomerRef", "Line"};
    } else if (entity == t.salesReceipt || entity == t.refundReceipt || entity == t.journalEntry) {
        required = {"Line"};
    } else if (entity == t.payment) {
        required = {"CustomerRef", "TotalAmt"};
    } else if (entity == t.bill || entity == t.vendorCredit || entity == t.purchaseOrder) {
        required = {"VendorRef", "Line"};
    } else if (entity == t.purchase) {
        required = {"AccountRef", "PaymentType", "Line"};
    } else if (entity == t.billPayment) {
        required = {"VendorRef", "PayType", "TotalAmt"};
    } else if (entity == t.deposit) {
        required = {"DepositToAccountRef", "Line"};
    } else if (entity == t.transfer) {
        required = {"FromAccountRef", "ToAccountRef", "Amount"};
    }
    for (const char* field : required) {
        const BodyNode* n = body.Find(field);
        // Present means a non-empty string, any number, a reference object with a non-empty value,
        // or a non-empty array. A Bool or a null never counts.
        const bool present =
            n && ((n->kind == BodyNode::Kind::String && !n->text.empty()) ||
                  n->kind == BodyNode::Kind::Number || (n->IsObject() && !n->Text("value").empty()) ||
                  (n->kind == BodyNode::Kind::Array && !n->members.empty()));
        if (!present) {
            out = Missing(field);
            return false;
        }
    }
    std::string where;
    if (!ListsHoldObjects(body, where, {})) {
        out = Refusal("2010", "Request has invalid or unsupported property",
                      "Property Name:" + where +
                          " specified is unsupported or invalid: a list of objects is expected",
                      where);
        return false;
    }
    // Amounts: numbers with at most two decimals.
    for (const char* field : {"TotalAmt", "Amount"}) {
        long long cents = 0;
        // Only payments, bill payments and transfers are checked here. Other types get their
        // TotalAmt from Compute.
        if (body.Find(field) && !(entity != t.payment && entity != t.billPayment && entity != t.transfer) &&
            !Cents(body.Find(field), cents)) {
            out = Refusal("2080", "Illegal number format", std::string(field) + " must be an amount of money",
                          field);
            return false;
        }
    }
    // Every line of a transaction needs an Amount that reads as money, and a DetailType except on
    // payments and bill payments. A journal line also needs a posting side and an account.
    if (IsTransaction(entity)) {
        if (const auto* lines = Lines(body)) {
            for (const auto& [unused, line] : *lines) {
                long long cents = 0;
                if (!line.Find("Amount")) {
                    out = Missing("Line.Amount");
                    return false;
                }
                if (!Cents(line.Find("Amount"), cents)) {
                    out = Refusal("2080", "Illegal number format", "Line.Amount must be an amount of money",
                                  "Line.Amount");
                    return false;
                }
                if (entity != t.payment && entity != t.billPayment && line.Text("DetailType").empty()) {
                    out = Missing("Line.DetailType");
                    return false;
                }
                if (entity == t.journalEntry) {
                    const BodyNode* d = line.Find("JournalEntryLineDetail");
                    const std::string posting = d ? d->Text("PostingType") : std::string();
                    if (posting != "Debit" && posting != "Credit") {
                        out = Missing("Line.JournalEntryLineDetail.PostingType");
                        return false;
                    }
                    // d is not null here: without a detail, posting is empty and the check above
                    // has already returned.
                    if (!d->Find("AccountRef")) {
                        out = Missing("Line.JournalEntryLineDetail.AccountRef");
                        return false;
                    }
                }
            }
        }
    }
    // References: to records that exist and, but for an attachment's links, are active.
    bool refsOk = true;
    // A recursive generic lambda that passes itself as self. It stops at the first bad reference,
    // recording the refusal in out and clearing refsOk.
    auto checkRefs = [&](auto&& self, const BodyNode& n, bool attachableLink) -> void {
        for (const auto& [name, value] : n.members) {
            if (!refsOk) {
                return;
            }
            // Only object members whose names end in "Ref" are checked. A checked reference is not
            // descended into.
            if (value.IsObject() && name.size() > 3 && name.compare(name.size() - 3, 3, "Ref") == 0) {
                const int target = RefTarget(entity, name, value);
                const std::string id = value.Text("value");
                if (target == T().taxCode && (id == "TAX" || id == "NON")) {
                    continue; // the pseudo codes of a US company's lines
                }
                // An EntityRef of a type the company does not know gives index -1 and is refused
                // as not existing.
                if (target >= 0 || (name == "EntityRef" && !value.Text("type").empty())) {
                    const long i = target >= 0 ? IndexOfId(target, id) : -1;
                    const std::string what =
                        (target >= 0 ? AllEntities()[static_cast<std::size_t>(target)] : value.Text("type")) +
                        " " + id;
                    if (i < 0) {
                        out = NotFound("Something you're trying to use has been made inactive or deleted: " +
                                           what + " does not exist.",
                                       name);
                        refsOk = false;
                        return;
                    }
                    // Inside an AttachableRef, links may point to inactive records; every other
                    // reference must point to an active one.
                    if (!attachableLink && HasActiveField(target) && IsInactive(target, i)) {
                        out = NotFound("Something you're trying to use has been made inactive: " + what +
                                           " is inactive.",
                                       name);
                        refsOk = false;
                        return;
                    }
                    continue;
                }
            }
            // Other objects and arrays are searched further, marking the subtree of an
            // AttachableRef.
            if (value.IsObject() || value.kind == BodyNode::Kind::Array) {
                self(self, value, attachableLink || name == "AttachableRef");
            }
        }
    };
    checkRefs(checkRefs, body, false);
    if (!refsOk) {
        return false;
    }
    // Linked transactions: each must exist; a payment's must be of its own customer (a bill
    // payment's, of its vendor).
    bool linksOk = true;
    // Checks the LinkedTxn array of the record and of each line. A link of an unknown TxnType is
    // skipped.
    auto checkLinks = [&](const BodyNode& holder, bool ofPayment) {
        const BodyNode* links = holder.Find("LinkedTxn");
        if (!links || links->kind != BodyNode::Kind::Array) {
            return;
        }
        for (const auto& [unused, link] : links->members) {
            const int type = EntityIndex(link.Text("TxnType"));
            if (type < 0 || !linksOk) {
                continue;
            }
            const std::string id = link.Text("TxnId");
            const long i = IndexOfId(type, id);
            if (i < 0) {
                out = NotFound("Another user has deleted this transaction: " + link.Text("TxnType") + " " +
                                   id + " does not exist.",
                               "LinkedTxn");
                linksOk = false;
                return;
            }
            if (ofPayment) {
                const char* party = entity == t.payment ? "CustomerRef" : "VendorRef";
                const BodyNode* mine = body.Find(party);
                // On a payment's lines, the linked transaction's customer (or, for a bill payment,
                // its vendor) must equal the payment's own.
                if (CustomerOf(type, i, party) != (mine ? mine->Text("value") : std::string())) {
                    out = NotFound(link.Text("TxnType") + " " + id + " belongs to another " +
                                       (entity == t.payment ? "customer." : "vendor."),
                                   "LinkedTxn");
                    linksOk = false;
                    return;
                }
            }
        }
    };
    checkLinks(body, false);
    if (const auto* lines = Lines(body)) {
        for (const auto& [unused, line] : *lines) {
            checkLinks(line, entity == t.payment || entity == t.billPayment);
        }
    }
    if (!linksOk) {
        return false;
    }
    // Names are unique within a list; customers, vendors and employees share theirs.
    if (IsWritableNameList(entity)) {
        const std::string name = body.Text(NameField(entity));
        const std::vector<int> group =
            IsParty(entity) ? std::vector<int>{t.customer, t.vendor, t.employee} : std::vector<int>{entity};
        // Customers, vendors and employees are searched as one group, so a vendor cannot take a
        // customer's name. Every existing record is compared except the one being updated.
        for (int g : group) {
            for (long i = 0; i < IndexEnd(g); ++i) {
                if ((g == entity && i == index) || !Exists(g, i)) {
                    continue;
                }
                if (SameName(NameOf(g, i), name)) {
                    out = Refusal("6240", "Duplicate Name Exists Error",
                                  "The name supplied already exists. : Another " +
                                      AllEntities()[static_cast<std::size_t>(g)] + " (Id " + IdOf(g, i) +
                                      ") is already using this name. Please use a different name.",
                                  NameField(entity));
                    return false;
                }
            }
        }
    }
    // Invoice numbers are unique. Generated and added invoices are numbered 1000 + Id.
    if (entity == t.invoice && !body.Text("DocNumber").empty()) {
        const std::string doc = body.Text("DocNumber");
        long other = -1;
        // Leading zeros and non-digits skip the fast lookup. For example, DocNumber "1005" maps to
        // index 4, which is taken only if that invoice exists, is not the one being written, and
        // has no written overlay that could have renumbered it.
        if (doc.size() < 12 && doc[0] != '0' && doc.find_first_not_of("0123456789") == std::string::npos) {
            const long i = std::stol(doc) - 1001;
            const RecordChange* c = ChangeOf(entity, i);
            if (i != index && Exists(entity, i) && !(c && c->written)) {
                other = i;
            }
        }
        // Written invoices are searched by the DocNumber they now carry, unless the fast lookup
        // has already found one.
        for (const auto& [i, c] : m_changes[static_cast<std::size_t>(entity)]) {
            if (other < 0 && i != index && !c.deleted && c.written &&
                c.written->body.Text("DocNumber") == doc) {
                other = i;
            }
        }
        if (other >= 0) {
            out =
                Refusal("6210", "Duplicate Document Number Error",
                        "Duplicate Document Number Error : You must specify a different number. This number "
                        "has already been used. DocNumber=" +
                            doc + " is assigned to TxnType=Invoice with TxnId=" + IdOf(entity, other),
                        "DocNumber");
            return false;
        }
    }
    // Business rules.
    if (entity == t.journalEntry) {
        long long debit = 0, credit = 0;
        for (const auto& [unused, line] : *Lines(body)) {
            const bool isCredit = line.Find("JournalEntryLineDetail")->Text("PostingType") == "Credit";
            (isCredit ? credit : debit) += CentsOf(line.Find("Amount"));
        }
        if (debit != credit) {
            out = BusinessRule("Transaction is not balanced: debits and credits must be equal.");
            return false;
        }
    }
    // UnappliedAmt was filled in by Compute before Validate ran.
    if (entity == t.payment && CentsOf(body.Find("UnappliedAmt")) < 0) {
        out = BusinessRule("The amounts applied exceed the payment's total amount.");
        return false;
    }
    (void)typeName;
    return true;
}

WriteOutcome Company::Write(int entity, WriteKind kind, const BodyNode& sent, long long when,
                            std::shared_ptr<const std::string> file, const std::string& fileType)
{
    const Types& t = T();
    // Order: the type is checked, then the Id and SyncToken, then the new body is built, computed
    // and validated; only a fully valid record is stored.
    const std::string name = entity >= 0 ? AllEntities()[static_cast<std::size_t>(entity)] : std::string();
    const char* verb = kind == WriteKind::Delete ? "Delete" : kind == WriteKind::Update ? "Update" : "Create";
    if (entity < 0 || !Writable(entity)) {
        return Unsupported(verb, name.empty() ? "this entity" : name,
                           IsNameList(entity) ? "the list is read-only through the API"
                                              : "the entity is not writable");
    }
    if (kind == WriteKind::Delete && !Deletable(entity)) {
        return Unsupported(verb, name,
                           "name-list records cannot be deleted; make them inactive (Active false)");
    }
    long index = -1;
    long syncToken = 0;
    std::string createTime;
    BodyNode old;
    // Updates and deletes need an Id and a SyncToken that matches the record's current token.
    if (kind != WriteKind::Create) {
        const std::string id = sent.Text("Id");
        if (id.empty()) {
            return Missing("Id");
        }
        const std::string token = sent.Text("SyncToken");
        if (token.empty()) {
            return Missing("SyncToken");
        }
        index = IndexOfId(entity, id);
        if (index < 0) {
            return NotFound("Another user has deleted this " + name + ": Id " + id + " does not exist.",
                            "Id");
        }
        old = CurrentBody(entity, index, createTime, syncToken);
        // For example, if the current token is 3 and "3" is sent, the write goes ahead and stores
        // 4. If "2" is sent, the write is refused as stale.
        if (token != std::to_string(syncToken)) {
            return Refusal("5010", "Stale Object Error",
                           "Stale Object Error : You and another user were working on the same thing. The "
                           "other user finished before you did, so your work was not saved. (SyncToken " +
                               token + " is not the current " + std::to_string(syncToken) + ")",
                           "SyncToken");
        }
        // A delete is recorded through Touch, as a staged deletion is; the rest of its body is
        // ignored.
        if (kind == WriteKind::Delete) {
            Touch(entity, index, when, 1, true, false);
            WriteOutcome done;
            done.ok = true;
            done.status = 200;
            done.index = index;
            done.id = IdOf(entity, index);
            return done;
        }
    }
    // The record's complete new values.
    BodyNode body;
    const BodyNode* sparse = sent.Find("sparse");
    // A sparse update starts from the current record and replaces only the members sent, in their
    // places. Read-only ones are skipped, so the old value stays until Compute recomputes it. A
    // full update or a create takes only what was sent, so members left out vanish.
    if (kind == WriteKind::Update && sparse && sparse->text == "true") {
        body = old;
        for (auto& [field, value] : Clean(entity, sent).members) {
            if (!ReadOnly(entity, field)) {
                body.Set(field, value);
            }
        }
    } else {
        body = Clean(entity, sent);
    }
    // An attachment's file: uploaded now, uploaded before, or generated with the record.
    WrittenRecord record;
    long long fileSize = -1;
    if (entity == t.attachable) {
        // The file is taken in this order: a file uploaded with this call, then a file uploaded
        // earlier, then the file generated with the record.
        const RecordChange* c = index >= 0 ? ChangeOf(entity, index) : nullptr;
        if (file) {
            record.file = file;
            record.fileType = fileType;
        } else if (c && c->written) {
            record.file = c->written->file;
            record.fileType = c->written->fileType;
            record.keepsGeneratedFile = c->written->keepsGeneratedFile;
        } else if (index >= 0) {
            record.keepsGeneratedFile = true;
        }
        // A new attachment has no generated file.
        const AttachmentSpec generated = index >= 0 ? GeneratedAttachment(index) : AttachmentSpec{};
        if (record.file) {
            fileSize = static_cast<long long>(record.file->size());
            if (body.Text("ContentType").empty() && !record.fileType.empty()) {
                body.Set("ContentType", BodyNode::String(record.fileType));
            }
        } else if (record.keepsGeneratedFile && generated.hasFile) {
            fileSize = generated.size;
        }
        // An update that leaves FileName out keeps the old one, or else takes the generated file's
        // name.
        if (fileSize >= 0 && body.Text("FileName").empty()) {
            // A file keeps its name when an update leaves it out (inferred).
            if (const BodyNode* before = old.Find("FileName")) {
                body.Set("FileName", *before);
            } else if (!record.file && generated.hasFile) {
                body.Set("FileName", BodyNode::String(generated.fileName));
            }
        }
    }
    // Name lists are active unless they say otherwise; an update that leaves Active out keeps it.
    bool active = true;
    // A sent Bool decides. Otherwise a new record is active and an updated one keeps its state,
    // which is also written into the body.
    if (HasActiveField(entity)) {
        const BodyNode* a = body.Find("Active");
        if (a && a->kind == BodyNode::Kind::Bool) {
            active = a->text == "true";
        } else {
            active = index < 0 || !IsInactive(entity, index);
            body.Set("Active", BodyNode::Boolean(active));
        }
    }
    // Compute runs before Validate so that the checks see the totals and UnappliedAmt as they will
    // be stored.
    Compute(entity, body, kind == WriteKind::Update ? &old : nullptr, fileSize);
    WriteOutcome out;
    if (!Validate(entity, index, body, out)) {
        return out;
    }
    record.body = std::move(body);
    // A create starts at token 0; each update adds 1 to the current token.
    record.syncToken = kind == WriteKind::Create ? 0 : syncToken + 1;
    record.createTime = kind == WriteKind::Create ? StampText(when) : createTime;
    // A create takes the next index past the end, which Store sees as fresh.
    if (index < 0) {
        index = IndexEnd(entity);
    }
    Store(entity, index, std::move(record), when, active);
    out.ok = true;
    out.status = 200;
    out.index = index;
    out.id = IdOf(entity, index);
    return out;
}

void Company::Store(int entity, long index, WrittenRecord record, long long when, bool active)
{
    const auto e = static_cast<std::size_t>(entity);
    // An index at or past IndexEnd is a new record. It counts toward m_added, so IndexEnd moves
    // past it.
    const bool fresh = index >= IndexEnd(entity);
    const bool wasInactive = !fresh && HasActiveField(entity) && IsInactive(entity, index);
    if (fresh) {
        ++m_added[e];
    }
    RecordChange& c = m_changes[e][index];
    if (fresh) {
        c.created = when;
    }
    c.updated = when;
    // Keeps the record's edit count as of this write.
    record.editsAtWrite = c.edits;
    if (HasActiveField(entity)) {
        // A change of state through the API is reported by CDC as the record itself (inferred).
        if (!active && !wasInactive) {
            c.deactivated = true;
            c.reactivated = false;
            c.deletedStub = false;
            ++m_deactivated[e];
        } else if (active && wasInactive) {
            if (c.deactivated) {
                c.deactivated = false;
                --m_deactivated[e];
            }
            c.deletedStub = false;
            const auto& generated = m_inactive[e];
            c.reactivated = std::binary_search(generated.begin(), generated.end(), index);
        }
    }
    c.written = std::make_shared<const WrittenRecord>(std::move(record));
}

// ---- staged accidents ---------------------------------------------------------------------------

bool Company::StageDelete(int entity, long index, long long when)
{
    // Entity 0 and Preferences are never deleted.
    if (entity <= 0 || !Exists(entity, index) || entity == EntityIndex("Preferences")) {
        return false;
    }
    if (IsNameList(entity)) {
        // A name list cannot be deleted, so it is deactivated instead. One that is already
        // inactive still counts as done.
        return StageDeactivate(entity, index, when) || IsInactive(entity, index);
    }
    Touch(entity, index, when, 1, true, false);
    return true;
}

bool Company::StageDeactivate(int entity, long index, long long when)
{
    // Only an active, existing record of a name list can be deactivated.
    if (entity < 0 || !IsNameList(entity) || !Exists(entity, index) || IsInactive(entity, index)) {
        return false;
    }
    RecordChange& c = m_changes[static_cast<std::size_t>(entity)][index];
    c.reactivated = false;
    // reactivated is cleared first, so that the record reads as inactive again.
    Touch(entity, index, when, 1, false, true);
    return true;
}

bool Company::StageEdit(int entity, long index, long long when)
{
    // A staged edit skips Validate and the SyncToken check: it acts as another user, and it
    // advances the token by one.
    if (entity < 0 || !Writable(entity) || !Exists(entity, index)) {
        return false;
    }
    const Types& t = T();
    std::string createTime;
    long syncToken = 0;
    const BodyNode old = CurrentBody(entity, index, createTime, syncToken);
    BodyNode body = old;
    // A visible edit someone made in the web UI: a note, and an amount one dollar more.
    if (IsTransaction(entity)) {
        body.Set("PrivateNote",
                 BodyNode::String("Changed in the web UI (SyncToken " + std::to_string(syncToken + 1) + ")"));
        // Payments, bill payments and transfers change their total. Other transactions change
        // their first amount line that is not a subtotal.
        if (entity == t.payment || entity == t.billPayment) {
            body.Set("TotalAmt", MoneyNode(CentsOf(body.Find("TotalAmt")) + 100));
        } else if (entity == t.transfer) {
            body.Set("Amount", MoneyNode(CentsOf(body.Find("Amount")) + 100));
        } else if (BodyNode* line = body.Find("Line"); line && line->kind == BodyNode::Kind::Array) {
            for (auto& [unused, item] : line->members) {
                if (item.Find("Amount") && item.Text("DetailType") != "SubTotalLineDetail") {
                    item.Set("Amount", MoneyNode(CentsOf(item.Find("Amount")) + 100));
                    // In a journal entry, the first line on the other side also gains 100 cents.
                    if (entity == t.journalEntry) {
                        // Both sides, so that the entry still balances.
                        for (auto& [unused2, other] : line->members) {
                            const BodyNode* d = other.Find("JournalEntryLineDetail");
                            if (&other != &item && d &&
                                d->Text("PostingType") !=
                                    item.Find("JournalEntryLineDetail")->Text("PostingType")) {
                                other.Set("Amount", MoneyNode(CentsOf(other.Find("Amount")) + 100));
                                break;
                            }
                        }
                    }
                    break;
                }
            }
        }
    } else if (IsParty(entity)) {
        BodyNode phone = BodyNode::Object();
        phone.Set("FreeFormNumber",
                  BodyNode::String("(555) 010-" + std::to_string(1000 + (syncToken + 1) % 9000)));
        body.Set("PrimaryPhone", std::move(phone));
    } else if (entity == t.item || entity == t.account) {
        body.Set("Description",
                 BodyNode::String("Changed in the web UI (SyncToken " + std::to_string(syncToken + 1) + ")"));
    } else if (entity == t.attachable) {
        body.Set("Note",
                 BodyNode::String("Changed in the web UI (SyncToken " + std::to_string(syncToken + 1) + ")"));
    } else {
        body.Set("Name", BodyNode::String(body.Text("Name") + " (edited)"));
    }
    // Read-only fields become placeholders again, so that Compute recomputes them or keeps them
    // from the old record.
    for (auto& [field, value] : body.members) {
        if (ReadOnly(entity, field)) {
            value = BodyNode{};
        }
    }
    WrittenRecord record;
    long long fileSize = -1;
    if (entity == t.attachable) {
        const RecordChange* c = ChangeOf(entity, index);
        if (c && c->written) {
            record.file = c->written->file;
            record.fileType = c->written->fileType;
            record.keepsGeneratedFile = c->written->keepsGeneratedFile;
        } else {
            record.keepsGeneratedFile = true;
        }
        // The size comes from Attachment(index), whatever file the record now has.
        const AttachmentSpec a = Attachment(index);
        fileSize = a.hasFile ? a.size : -1;
    }
    Compute(entity, body, &old, fileSize);
    record.body = std::move(body);
    record.syncToken = syncToken + 1;
    record.createTime = createTime;
    // An edit never changes whether a record is active.
    Store(entity, index, std::move(record), when, !HasActiveField(entity) || !IsInactive(entity, index));
    return true;
}

} // namespace qbo::detail
