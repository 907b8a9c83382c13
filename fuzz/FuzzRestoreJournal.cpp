// The restore journal's reader on arbitrary bytes:
//  - a refused journal comes with a sentence and leaves the state alone;
//  - an accepted one ends its whole lines at wholeBytes, calls only a last line without its end
//    torn, numbers its writes in order, and maps a backup Id only to an Id a write recorded.

#include <set>

#include "FuzzSupport.h"
#include "restore/Journal.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tk::restore::JournalState;
    using tk::restore::JournalWrite;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    JournalState state;
    state.company = "untouched";
    std::string error;
    if (!tk::restore::ReadJournal(bytes, state, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(state.company == "untouched" && state.writes.empty());
        return 0;
    }
    FUZZ_CHECK(state.wholeBytes <= bytes.size());
    FUZZ_CHECK(state.wholeBytes == 0 || bytes[state.wholeBytes - 1] == '\n');
    FUZZ_CHECK(state.tornTail == (state.wholeBytes < bytes.size()));
    FUZZ_CHECK(bytes.find('\n', state.wholeBytes) == std::string::npos);
    std::int64_t previous = 0;
    std::set<std::string> ids;
    for (const JournalWrite& w : state.writes) {
        FUZZ_CHECK(w.seq > previous && w.seq <= state.lastSeq);
        previous = w.seq;
        FUZZ_CHECK(!w.entity.empty() && !w.backupId.empty() && w.match.is_object());
        FUZZ_CHECK(w.state != JournalWrite::State::Done || !w.id.empty());
        ids.insert(w.id);
        const std::string mapped = state.NewIdOf(w.entity, w.backupId);
        FUZZ_CHECK(mapped.empty() || ids.count(mapped) || mapped == w.id);
    }
    for (const JournalWrite* open : state.Open())
        FUZZ_CHECK(open->state == JournalWrite::State::Open);
    return 0;
}
