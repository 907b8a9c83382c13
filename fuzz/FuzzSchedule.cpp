// The readers of the schedule's stored files on arbitrary bytes (the first byte chooses: even a
// unit file, odd a last-run record):
//  - a unit file that is read holds a schedule that can be written, and writing it again and
//    reading that back gives the same schedule;
//  - a record that is read names a company and a finishing time, and describing it works.

#include "FuzzSupport.h"
#include "schedule/Schedule.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

namespace {

bool Same(const tk::schedule::Nightly& a, const tk::schedule::Nightly& b)
{
    return a.company == b.company && a.format == b.format && a.raw == b.raw && a.hour == b.hour &&
           a.minute == b.minute && a.changesOnly == b.changesOnly && a.keepDaily == b.keepDaily &&
           a.keepWeekly == b.keepWeekly && a.keepMonthly == b.keepMonthly && a.outputDir == b.outputDir &&
           a.attachments == b.attachments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const auto read = tk::schedule::ReadService(text);
        if (!read)
            return 0;
        FUZZ_CHECK(tk::schedule::Problem(*read).empty());
        const auto units = tk::schedule::MakeUnits(*read, "/usr/bin/tallykeep-cli");
        const auto again = tk::schedule::ReadService(units.service);
        FUZZ_CHECK(again && Same(*read, *again));
        FUZZ_CHECK(units.serviceName == tk::schedule::UnitBase(read->company) + ".service");
    } else {
        const auto run = tk::schedule::ReadRun(text);
        if (!run)
            return 0;
        FUZZ_CHECK(!run->company.empty() && run->finished >= 0);
        FUZZ_CHECK(!run->ok || run->exitCode == 0);
        FUZZ_CHECK(!tk::schedule::Describe(*run).empty());
    }
    return 0;
}
