// How fast the sandbox serves 1000-record pages of a company with a million invoices, to one
// client and to 10 clients at once (client and server share this process).
//
//   build/release/benchmarks/sandbox_benchmark

#include "QboSandbox.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>

namespace {

// One sandbox for the whole run: a million invoices and the larger preset for the rest.
struct Shared {
    Shared()
    {
        qbo::SandboxOptions o;
        o.size = qbo::CompanySize::Large;
        o.entityCounts = {{"Invoice", 1000000}};
        o.rateLimitPerMinute = 0;
        sandbox = std::make_unique<qbo::Sandbox>(o);
        sandbox->Start();
        token = sandbox->IssueTokensFor().accessToken;
    }
    std::unique_ptr<qbo::Sandbox> sandbox;
    std::string token;
};

Shared& Sandbox()
{
    static Shared shared;
    return shared;
}

void ServePage(benchmark::State& state, const char* entity, bool json)
{
    Shared& s = Sandbox();
    httplib::Client client("127.0.0.1", s.sandbox->Port());
    client.set_keep_alive(true);
    httplib::Headers headers{{"Authorization", "Bearer " + s.token}};
    if (json) {
        headers.emplace("Accept", "application/json");
    }
    const long count = s.sandbox->EntityCount(entity);
    long page = state.thread_index(); // threads start on different pages
    std::size_t bytes = 0;
    for (auto _ : state) {
        const long start = 1 + (page++ * 1000) % std::max(1L, count - 999);
        const auto result =
            client.Get("/v3/company/" + s.sandbox->RealmId() + "/query?query=select%20*%20from%20" + entity +
                           "%20STARTPOSITION%20" + std::to_string(start) + "%20MAXRESULTS%201000",
                       headers);
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        bytes += result->body.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["page_KiB"] = benchmark::Counter(
        static_cast<double>(bytes) / 1024.0 / static_cast<double>(std::max<int64_t>(1, state.iterations())));
}

} // namespace

BENCHMARK_CAPTURE(ServePage, InvoiceJson, "Invoice", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ServePage, InvoiceXml, "Invoice", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ServePage, CustomerJson, "Customer", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ServePage, JournalEntryJson, "JournalEntry", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Ten clients at once (the per-realm concurrency limit): time per page as each client sees it.
BENCHMARK_CAPTURE(ServePage, InvoiceJson10Clients, "Invoice", true)
    ->Threads(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
