// qbo-sandbox: runs the QuickBooks Online stand-in until SIGINT or SIGTERM.

#include "QboSandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <pthread.h>

namespace {

// Printed alone for --help or -h, and after the error message for an unknown option.
const char* kUsage =
    "Usage: qbo-sandbox [options]\n"
    "Serves a local stand-in for QuickBooks Online (OAuth, Accounting API) and the maker's web site\n"
    "on 127.0.0.1 until it receives SIGINT or SIGTERM.\n"
    "\n"
    "  --port N                  listen on port N (default: a free port, printed at start)\n"
    "  --port-file FILE          write the port number to FILE once listening\n"
    "  --seed N                  seed of the generated company (default 1)\n"
    "  --size tiny|small|demo|large   company size (default demo: a few thousand records)\n"
    "  --count ENTITY=N          number of records of one entity type, e.g. Customer=10000\n"
    "  --company-name TEXT       company name (default \"Sandbox Company_US_1\")\n"
    "  --tricky-company-name     a company name with a slash, \"..\" and quotes\n"
    "  --realm ID                company id (default 9130350000000001)\n"
    "  --companies N             serve N companies (1-100, default 1): realms 9130350000000001,\n"
    "                            ...0002, ..., named \"Sandbox Company_US_1\", \"..._2\", ..., each\n"
    "                            generated from its own seed (seed, seed+1, ...) with its own limits\n"
    "  --client-id ID, --client-secret SECRET   the registered app (default: the sandbox's test app)\n"
    "  --redirect-uri URI        register another redirect address (repeatable)\n"
    "  --auto-approve            approve authorisation at once, without the consent page\n"
    "  --access-token-lifetime S seconds (default 3600)\n"
    "  --rate-limit N            Accounting API requests per realm and minute (default 500, 0: none)\n"
    "  --concurrency-limit N     concurrent requests per realm (default 10, 0: none)\n"
    "  --latency MS              delay added to every Accounting API request\n"
    "  --multicurrency           a multicurrency company (CompanyCurrency, ExchangeRate)\n"
    "  --download-url-lifetime S seconds a file-host address stays valid (default 900)\n"
    "  --extra-attachment BYTES  one more PDF attachment of exactly BYTES bytes (repeatable)\n"
    "  --unbalanced-trial-balance  the TrialBalance's total debit is 0.01 more than its credit\n"
    "  --count-skew ENTITY=N     count(*) of ENTITY answers N more records than its pages hold\n"
    "  --advance-days N          apply N days of activity (1-366) at start: the company changes and\n"
    "                            the clock starts N days on (later: POST /_sandbox/advance?days=N)\n"
    "  --changes-per-day N       changes a day of activity makes (1-20000; default by size: tiny 8,\n"
    "                            small 40, demo 120, large 300)\n"
    "  --versions-file FILE      content served as /soft/versions.txt\n"
    "  --fault-script FILE       faults to inject, one a line (see below)\n"
    "  --fault 'SPEC'            one fault line, e.g. --fault 'throttle count=3' (repeatable)\n"
    "\n"
    "Fault lines: KIND [count=N] [skip=N] [entity=NAME] [page=N]\n"
    "             [scope=api|token|revoke|discovery|website|files|writes|any] [delay=MS] [status=N]\n"
    "             [id=ATTACHABLE-OR-RECORD] [field=NAME value=TEXT (writes only)]\n"
    "Kinds: system-fault validation-fault authentication-fault throttle html-error-page\n"
    "       truncated-body malformed-body stall connection-reset latency not-found expired\n";

// Reads the whole file as raw bytes into out and returns false only when the file cannot be
// opened; on that failure out is left unchanged.
bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Accepts text only if strtol consumed at least one character, reached the terminating NUL and did
// not report overflow, so "", "12x" and out-of-range values fail while a leading sign is allowed;
// callers decide whether negatives are acceptable.
bool ToLong(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    // Size and auto-approval are set here explicitly; every other option keeps the default
    // SandboxOptions gives it unless a flag below overrides it.
    qbo::SandboxOptions options;
    options.size = qbo::CompanySize::Demo;
    options.autoApprove = false;
    std::string portFile;
    std::vector<qbo::Fault> faults;

    // Options are applied in order, so a repeated scalar option keeps its last value, while list
    // options such as --redirect-uri, --extra-attachment and the fault options accumulate.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing the loop index, so the outer loop skips it; a
        // flag at the end of the command line exits with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "qbo-sandbox: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        // Zero is accepted, and every negative or non-numeric value exits with status 2, so
        // options that need a narrower range check it again after calling this.
        auto number = [&]() {
            const char* text = value();
            long n = 0;
            if (!ToLong(text, n) || n < 0) {
                std::cerr << "qbo-sandbox: " << arg << " needs a whole number, not '" << text << "'\n";
                std::exit(2);
            }
            return n;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--port") {
            options.port = static_cast<int>(number());
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint64_t>(number());
        } else if (arg == "--size") {
            const std::string size = value();
            if (size == "tiny") {
                options.size = qbo::CompanySize::Tiny;
            } else if (size == "small") {
                options.size = qbo::CompanySize::Small;
            } else if (size == "demo") {
                options.size = qbo::CompanySize::Demo;
            } else if (size == "large") {
                options.size = qbo::CompanySize::Large;
            } else {
                std::cerr << "qbo-sandbox: unknown size '" << size << "'\n";
                return 2;
            }
        } else if (arg == "--count") {
            // Splits at the first '=', so "Customer=10000" gives entity "Customer" and 10000; the
            // entity must appear in QueryableEntities(), and giving the same entity twice keeps
            // the later count.
            const std::string spec = value();
            const auto eq = spec.find('=');
            long n = 0;
            if (eq == std::string::npos || !ToLong(spec.c_str() + eq + 1, n) || n < 0 ||
                std::find(qbo::Sandbox::QueryableEntities().begin(), qbo::Sandbox::QueryableEntities().end(),
                          spec.substr(0, eq)) == qbo::Sandbox::QueryableEntities().end()) {
                std::cerr << "qbo-sandbox: --count needs ENTITY=N with a known entity, not '" << spec
                          << "'\n";
                return 2;
            }
            // Stored per entity name, so several --count options for different entities combine.
            options.entityCounts[spec.substr(0, eq)] = n;
        } else if (arg == "--company-name") {
            options.companyName = value();
        } else if (arg == "--tricky-company-name") {
            // Overrides any earlier --company-name, and a later --company-name overrides this one.
            options.companyName = qbo::kTrickyCompanyName;
        } else if (arg == "--realm") {
            options.realmId = value();
        } else if (arg == "--companies") {
            const long companies = number();
            if (companies < 1 || companies > 100) {
                std::cerr << "qbo-sandbox: --companies needs 1 to 100 companies, not " << companies << "\n";
                return 2;
            }
            options.companies = static_cast<int>(companies);
        } else if (arg == "--client-id") {
            options.clientId = value();
        } else if (arg == "--client-secret") {
            options.clientSecret = value();
        } else if (arg == "--redirect-uri") {
            options.redirectUris.push_back(value());
        } else if (arg == "--auto-approve") {
            options.autoApprove = true;
        } else if (arg == "--access-token-lifetime") {
            options.accessTokenLifetime = std::chrono::seconds(number());
        } else if (arg == "--rate-limit") {
            options.rateLimitPerMinute = static_cast<int>(number());
        } else if (arg == "--concurrency-limit") {
            options.concurrencyLimit = static_cast<int>(number());
        } else if (arg == "--latency") {
            options.latency = std::chrono::milliseconds(number());
        } else if (arg == "--multicurrency") {
            options.multicurrency = true;
        } else if (arg == "--download-url-lifetime") {
            options.downloadUrlLifetime = std::chrono::seconds(number());
        } else if (arg == "--extra-attachment") {
            // number() has already rejected negative sizes, so each entry is a byte count of zero
            // or more.
            options.extraAttachmentSizes.push_back(number());
        } else if (arg == "--unbalanced-trial-balance") {
            options.unbalancedTrialBalance = true;
        } else if (arg == "--count-skew") {
            const std::string spec = value();
            const auto eq = spec.find('=');
            long n = 0;
            // Same form as --count, but a negative N is accepted here because the n < 0 test is
            // absent, e.g. "Invoice=-2".
            if (eq == std::string::npos || !ToLong(spec.c_str() + eq + 1, n) ||
                std::find(qbo::Sandbox::QueryableEntities().begin(), qbo::Sandbox::QueryableEntities().end(),
                          spec.substr(0, eq)) == qbo::Sandbox::QueryableEntities().end()) {
                std::cerr << "qbo-sandbox: --count-skew needs ENTITY=N with a known entity, not '" << spec
                          << "'\n";
                return 2;
            }
            options.countSkew[spec.substr(0, eq)] = n;
        } else if (arg == "--versions-file") {
            const char* path = value();
            // A later --versions-file replaces the content read by an earlier one.
            if (!ReadFile(path, options.versionsTxt)) {
                std::cerr << "qbo-sandbox: cannot read " << path << "\n";
                return 2;
            }
        } else if (arg == "--advance-days") {
            const long days = number();
            if (days < 1 || days > 366) {
                std::cerr << "qbo-sandbox: --advance-days needs 1 to 366 days, not " << days << "\n";
                return 2;
            }
            options.advanceDays = static_cast<int>(days);
        } else if (arg == "--changes-per-day") {
            const long changes = number();
            if (changes < 1 || changes > 20000) {
                std::cerr << "qbo-sandbox: --changes-per-day needs 1 to 20000 changes, not " << changes
                          << "\n";
                return 2;
            }
            options.changesPerDay = changes;
        } else if (arg == "--fault-script" || arg == "--fault") {
            // For --fault-script the string holds the path until ReadFile replaces it with the
            // file's content; the file is opened before out is assigned, so passing the same
            // string twice works. Every fault option is parsed into the one faults list.
            std::string text = value(), error;
            if (arg == "--fault-script" && !ReadFile(text, text)) {
                std::cerr << "qbo-sandbox: cannot read the fault script\n";
                return 2;
            }
            if (!qbo::ParseFaultScript(text, faults, error)) {
                std::cerr << "qbo-sandbox: " << error << "\n";
                return 2;
            }
        } else {
            std::cerr << "qbo-sandbox: unknown option '" << arg << "'\n" << kUsage;
            return 2;
        }
    }

    // The server's threads inherit this mask, so the signals reach only sigwait below.
    sigset_t signals;
    // The mask is set before the Sandbox is constructed or started, so any thread it creates is
    // already covered.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    qbo::Sandbox sandbox(options);
    // Faults are injected before Start, so they are in place when the first request can arrive.
    for (const auto& fault : faults) {
        sandbox.InjectFault(fault);
    }
    const int port = sandbox.Start();
    // Start returns 0 when it cannot listen; the message names the requested port only when one
    // was given, since 0 means any free port.
    if (port == 0) {
        std::cerr << "qbo-sandbox: cannot listen on 127.0.0.1"
                  << (options.port ? ":" + std::to_string(options.port) : std::string()) << "\n";
        return 1;
    }
    if (!portFile.empty()) {
        // The number is written to a temporary name and then renamed, so a reader waiting for the
        // port file never sees it half written; a failed rename only warns and the server keeps
        // running.
        const std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << port << "\n";
        if (std::rename(tmp.c_str(), portFile.c_str()) != 0) {
            std::cerr << "qbo-sandbox: cannot write " << portFile << "\n";
        }
    }
    std::cout << "qbo-sandbox listening on " << sandbox.BaseUrl() << " (port " << port << ")\n"
              << "  discovery document: " << sandbox.DiscoveryUrl() << "\n"
              << "  company: " << sandbox.RealmId() << ", client id: " << sandbox.ClientId() << std::endl;
    // The loop starts at index 1, leaving the first entry to the line above that prints RealmId()
    // and the client id; with one company nothing more is printed.
    const std::vector<std::string> realms = sandbox.RealmIds();
    for (std::size_t n = 1; n < realms.size(); ++n) {
        std::cout << "  company: " << realms[n] << " (" << sandbox.CompanyName(realms[n]) << ")" << std::endl;
    }

    int received = 0;
    // Because both signals are blocked, neither one ends the process; sigwait returns with the
    // signal's number, and shutdown goes through Stop.
    sigwait(&signals, &received);
    // Only SIGINT and SIGTERM are in the set, so anything other than SIGINT is SIGTERM.
    std::cout << "qbo-sandbox: " << (received == SIGINT ? "SIGINT" : "SIGTERM") << ", stopping" << std::endl;
    sandbox.Stop();
    return 0;
}
