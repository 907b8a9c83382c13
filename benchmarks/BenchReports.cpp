// How long the sandbox takes to answer reports of the Large company (120 000 invoices): the first
// report derives every transaction's postings, later ones read the cached sums.
//
//   build/release/benchmarks/bench_reports

#include "QboSandbox.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>

int main()
{
    qbo::SandboxOptions options;
    // The Large preset with rate limit 0, as the other benchmarks on this company set it.
    options.size = qbo::CompanySize::Large;
    options.rateLimitPerMinute = 0;
    qbo::Sandbox sandbox(options);
    if (sandbox.Start() == 0) {
        std::fprintf(stderr, "bench_reports: the sandbox did not start\n");
        return 1;
    }
    httplib::Client client("127.0.0.1", sandbox.Port());
    // The 120-second read timeout leaves room for the first report, which derives every
    // transaction's postings.
    client.set_read_timeout(120);
    const httplib::Headers headers{{"Authorization", "Bearer " + sandbox.IssueTokensFor().accessToken},
                                   {"Accept", "application/json"}};
    const std::string base = "/v3/company/" + sandbox.RealmId() + "/reports/";
    // The order matters: the first TrialBalance pays for the derivation, and the reports after it
    // read the cached sums, for accrual and cash alike.
    for (const char* request :
         {"TrialBalance?accounting_method=Accrual&end_date=2025-12-31",
          "BalanceSheet?accounting_method=Accrual&end_date=2025-12-31",
          "ProfitAndLoss?accounting_method=Accrual&start_date=2025-01-01&end_date=2025-12-31",
          "TrialBalance?accounting_method=Cash&end_date=2025-12-31",
          "ProfitAndLoss?accounting_method=Cash&start_date=2025-01-01&end_date=2025-12-31"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = client.Get(base + request, headers);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Any failed or non-200 request stops the benchmark with exit code 1.
        if (!result || result->status != 200) {
            std::fprintf(stderr, "bench_reports: %s failed\n", request);
            return 1;
        }
        // Each line shows the request padded to 90 columns, the time in ms and the body size.
        std::printf("%-90s %9.1f ms %8zu bytes\n", request, ms, result->body.size());
    }
    return 0;
}
