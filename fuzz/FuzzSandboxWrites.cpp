// The sandbox's reader of write bodies, on arbitrary bytes, then the write it leads to. A body that
// reads must write back as JSON that reads to the same tree; the write of it (create, update or
// delete of a type chosen by the first byte) must either be refused with a fault code, leaving the
// record counts as they were, or leave a record that exists and whose answer reads again.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Company.h"
#include "FuzzSupport.h"

namespace {

using qbo::detail::BodyNode;

bool Same(const BodyNode& a, const BodyNode& b)
{
    if (a.kind != b.kind || a.text != b.text || a.members.size() != b.members.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second)) {
            return false;
        }
    }
    return true;
}

const qbo::detail::Company& Base()
{
    static const qbo::detail::Company company = [] {
        qbo::SandboxOptions options;
        options.size = qbo::CompanySize::Tiny;
        qbo::detail::Company c(options);
        c.ApplyDay(1767225600LL, 20);
        return c;
    }();
    return company;
}

constexpr const char* kTypes[] = {"Customer", "Vendor", "Invoice",       "Payment",     "JournalEntry",
                                  "Bill",     "Item",   "Account",       "Attachable",  "Transfer",
                                  "Deposit",  "Class",  "PurchaseOrder", "BillPayment", "TaxCode"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    BodyNode body;
    std::string error;
    if (!qbo::detail::ParseWriteBody(text, body, error)) {
        if (error.empty() || !body.members.empty()) {
            std::abort(); // a refusal says why and leaves nothing half read
        }
        return 0;
    }
    BodyNode again;
    if (!qbo::detail::ParseWriteBody(qbo::detail::WriteJson(body), again, error) || !Same(body, again)) {
        std::abort();
    }
    const std::string type = kTypes[choice % (sizeof kTypes / sizeof kTypes[0])];
    const int entity = qbo::detail::EntityIndex(type);
    const qbo::detail::WriteKind kind = choice & 0x80   ? qbo::detail::WriteKind::Delete
                                        : choice & 0x40 ? qbo::detail::WriteKind::Update
                                                        : qbo::detail::WriteKind::Create;
    qbo::detail::Company company(Base());
    const long before = company.Count(entity);
    const qbo::detail::WriteOutcome out = company.Write(entity, kind, body, 1767312000LL);
    if (!out.ok) {
        if (out.code.empty() || company.Count(entity) != before) {
            std::abort();
        }
        return 0;
    }
    if (kind == qbo::detail::WriteKind::Delete) {
        if (company.Exists(entity, out.index) || company.Count(entity) != before - 1) {
            std::abort();
        }
        return 0;
    }
    if (!company.Exists(entity, out.index)) {
        std::abort();
    }
    qbo::detail::AnswerContext context;
    context.time = "2026-01-02T00:00:00.000-08:00";
    context.realm = "1";
    BodyNode answer;
    if (!qbo::detail::ParseWriteBody(company.RecordAnswer(true, entity, out.index, context), answer, error) ||
        !answer.Find(qbo::detail::ResponseName(entity))) {
        std::abort();
    }
    return 0;
}
