// A restore's readers of the service's answers and records on arbitrary bytes (the first byte
// picks the HTTP status):
//  - an answer is classified without fault; a fault's text is never empty;
//  - a record's references all map: after mapping every Id through a function, References finds
//    the mapped Ids in the same places, and a record compared with itself differs in nothing.

#include "FuzzSupport.h"
#include "restore/Records.h"
#include "restore/Replies.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tk::restore;
    if (size == 0)
        return 0;
    static const int statuses[] = {200, 400, 401, 403, 429, 500, 503, 404};
    ServiceReply reply;
    reply.transferred = true;
    reply.httpStatus = statuses[data[0] % 8];
    reply.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    Fault fault;
    const ReplyKind kind = Classify(reply, fault);
    FUZZ_CHECK(!fault.Text().empty());
    FUZZ_CHECK(kind != ReplyKind::Ok || reply.httpStatus == 200);
    FUZZ_CHECK(kind != ReplyKind::Network);

    const Json record = Json::parse(reply.body, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return 0;
    for (const std::string entity : {"Invoice", "Customer", "Attachable"}) {
        const std::vector<Reference> refs = References(entity, record);
        const Json mapped =
            MapReferences(entity, record, [](const std::string&, const std::string& id) { return id + "x"; });
        const std::vector<Reference> again = References(entity, mapped);
        FUZZ_CHECK(again.size() == refs.size());
        for (std::size_t i = 0; i < refs.size() && i < again.size(); ++i)
            FUZZ_CHECK(again[i].entity == refs[i].entity && again[i].id == refs[i].id + "x" &&
                       again[i].field == refs[i].field);
        const Json wanted = WritableFields(entity, record);
        FUZZ_CHECK(DifferingFields(wanted, record).empty());
        FUZZ_CHECK(!Label(entity, record).empty());
    }
    return 0;
}
