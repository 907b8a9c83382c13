// Days of activity on the Large company (120 000 invoices): how long advancing takes, what the
// first answers after it cost (a CDC answer over 30 days, the last page of invoices, count(*), the
// first report, which derives the postings of the changed company anew), and the peak memory.
//
//   build/release/benchmarks/bench_activity [days=30]

#include "QboSandbox.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Times one call of work on the steady clock and returns the elapsed time in milliseconds as a
// fraction, so short steps still show below one millisecond.
double Milliseconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory of this process in MiB (VmHWM), or -1.
double PeakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The rfind at position 0 only matches a line that starts with VmHWM:, so no other field
        // is read by mistake.
        if (line.rfind("VmHWM:", 0) == 0) {
            // atof skips the blanks after the six-character prefix and stops at the kB unit; for
            // example "VmHWM:  204800 kB" gives 204800 / 1024 = 200 MiB.
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int days = argc > 1 ? std::atoi(argv[1]) : 30;
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Large;
    options.rateLimitPerMinute = 0;
    qbo::Sandbox sandbox(options);
    // A port of 0 from Start means the sandbox is not listening, so every later request would
    // fail.
    if (sandbox.Start() == 0) {
        std::fprintf(stderr, "bench_activity: the sandbox did not start\n");
        return 1;
    }
    httplib::Client client("127.0.0.1", sandbox.Port());
    client.set_read_timeout(120);
    // Each request carries a freshly issued access token. Any transport failure or non-200 status
    // ends the whole run with exit code 1, so a printed time always belongs to a successful
    // answer. The body size is written back through bytes.
    auto get = [&](const std::string& relative, std::size_t& bytes) {
        const httplib::Headers headers{{"Authorization", "Bearer " + sandbox.IssueTokensFor().accessToken},
                                       {"Accept", "application/json"}};
        const auto result = client.Get("/v3/company/" + sandbox.RealmId() + "/" + relative, headers);
        if (!result || result->status != 200) {
            std::fprintf(stderr, "bench_activity: %s failed\n", relative.c_str());
            std::exit(1);
        }
        bytes = result->body.size();
    };
    // This count of Term is sent untimed, before the clock advances, so no timed request below
    // pays for the first connection.
    std::size_t bytes = 0;
    get("query?query=select%20count(*)%20from%20Term", bytes);

    // The first day is timed apart from the remaining days - 1, so its cost can be compared with
    // theirs.
    const double first = Milliseconds([&] { sandbox.AdvanceDays(1); });
    std::printf("%-60s %9.1f ms\n", "advance 1 day (300 changes)", first);
    const double rest = Milliseconds([&] { sandbox.AdvanceDays(days - 1); });
    std::printf("%-60s %9.1f ms\n", ("advance " + std::to_string(days - 1) + " more days").c_str(), rest);

    // Back 29 days from the advanced clock, as a date: inside the 30-day window.
    const auto when = std::chrono::system_clock::now() + std::chrono::hours(24 * (days - 29));
    // With days = 30 the offset is 24 hours ahead of now; gmtime formats that instant as a UTC
    // date, which needs 11 of the 16 bytes.
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&t));
    const std::string types =
        "Customer,Vendor,Employee,Account,Class,Department,Item,PaymentMethod,Term,Invoice,"
        "Payment,Bill,BillPayment,Purchase,SalesReceipt,JournalEntry,Deposit,Estimate,"
        "CreditMemo,Transfer,Attachable";
    double ms = Milliseconds([&] { get("cdc?entities=" + types + "&changedSince=" + date, bytes); });
    std::printf("%-60s %9.1f ms %8zu bytes\n", "CDC of 21 types over 29 days (1000-object cap)", ms, bytes);
    // The literal needs an explicit std::string here because a string literal plus a char array
    // does not concatenate.
    ms = Milliseconds([&] { get("cdc?entities=Customer&changedSince=" + std::string(date), bytes); });
    std::printf("%-60s %9.1f ms %8zu bytes\n", "CDC of Customer over 29 days", ms, bytes);
    const long invoices = sandbox.EntityCount("Invoice");
    // Starting at invoices - 999 and taking 1000 rows ends exactly at the last invoice; for
    // example, 120000 invoices gives positions 119001 through 120000.
    ms = Milliseconds([&] {
        get("query?query=select%20*%20from%20Invoice%20STARTPOSITION%20" + std::to_string(invoices - 999) +
                "%20MAXRESULTS%201000",
            bytes);
    });
    std::printf("%-60s %9.1f ms %8zu bytes\n", "last page of 1000 invoices", ms, bytes);
    ms = Milliseconds([&] { get("query?query=select%20count(*)%20from%20Invoice", bytes); });
    std::printf("%-60s %9.1f ms\n", "count(*) of Invoice", ms);
    ms = Milliseconds([&] { get("reports/TrialBalance?accounting_method=Accrual", bytes); });
    std::printf("%-60s %9.1f ms\n", "first TrialBalance after the days (derives the postings)", ms);
    // PeakMiB prints -1 when the status file or its VmHWM line cannot be read.
    std::printf("%-60s %9.1f MiB\n", "peak memory", PeakMiB());
    return 0;
}
