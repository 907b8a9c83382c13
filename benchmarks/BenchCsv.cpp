// CSV conversion benchmark.
//   bench_csv generate <page.json> [invoices=1000] [lines=20]
//       writes one JSON query page of invoices shaped like Intuit's answers
//   bench_csv convert <page.json> <out.csv> [runs=5]
//       converts it file to file as a backup does, and prints the best time, the input and
//       output throughput and the process's peak memory

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "backup/ResponseSavers.h"

using ojson = nlohmann::ordered_json;

namespace {

// Builds the {"value","name"} reference object that the invoice uses for currency, items,
// accounts, customer and terms.
ojson Ref(const std::string& value, const std::string& name)
{
    return ojson{{"value", value}, {"name", name}};
}

// The fields vary with the seed: the house number runs 100 to 999, the city follows the seed's
// parity, and the postal code runs 94000 to 94998.
ojson Address(int id, unsigned seed)
{
    return ojson{{"Id", std::to_string(id)},
                 {"Line1", std::to_string(100 + seed % 900) + " Main Street"},
                 {"City", seed % 2 ? "Bayshore" : "Middlefield"},
                 {"CountrySubDivisionCode", "CA"},
                 {"PostalCode", std::to_string(94000 + seed % 999)},
                 {"Lat", "37.4530553"},
                 {"Long", "-122.1178261"}};
}

ojson Invoice(int n, int lines)
{
    // The unsigned product wraps, scattering values across invoices while staying the same from
    // run to run; n = 1 gives seed 2654435761, so SyncToken is "1".
    const unsigned seed = static_cast<unsigned>(n) * 2654435761u;
    ojson inv;
    inv["AllowIPNPayment"] = false;
    inv["AllowOnlinePayment"] = false;
    inv["AllowOnlineCreditCardPayment"] = false;
    inv["AllowOnlineACHPayment"] = false;
    inv["domain"] = "QBO";
    inv["sparse"] = false;
    inv["Id"] = std::to_string(n);
    inv["SyncToken"] = std::to_string(seed % 4);
    inv["MetaData"] = {{"CreateTime", "2020-09-17T13:12:41-07:00"},
                       {"LastUpdatedTime", "2020-10-05T14:30:05-07:00"}};
    inv["CustomField"] =
        ojson::array({{{"DefinitionId", "1"},
                       {"Name", "Crew #"},
                       {"Type", "StringType"},
                       {"StringValue", std::to_string(seed % 97)}},
                      {{"DefinitionId", "2"}, {"Name", "Sales Rep"}, {"Type", "StringType"}}});
    inv["DocNumber"] = std::to_string(1000 + n);
    inv["TxnDate"] = "2020-10-05";
    inv["CurrencyRef"] = Ref("USD", "United States Dollar");
    inv["LinkedTxn"] = ojson::array();
    ojson lineArray = ojson::array();
    double total = 0;
    // The loop starts at 1 and stops before `lines`, so `lines` counts the subtotal line too: 20
    // gives 19 sales lines and one SubTotalLineDetail; 1 or less gives only the subtotal, with
    // amount 0.
    for (int l = 1; l < lines; ++l) {
        // Quantity runs 1 to 9 and price 12.5 to 211.5, so a line amount lies between 12.5 and
        // 1903.5.
        const double qty = 1 + (seed + l) % 9;
        const double price = 12.5 + ((seed >> 3) + 7 * l) % 200;
        const double amount = qty * price;
        total += amount;
        lineArray.push_back(
            {{"Id", std::to_string(l)},
             {"LineNum", l},
             {"Description", "Rock Fountain, \"large\" – weekly service " + std::to_string(l)},
             {"Amount", amount},
             {"DetailType", "SalesItemLineDetail"},
             {"SalesItemLineDetail",
              {{"ItemRef", Ref(std::to_string(1 + l % 20), "Rock Fountain")},
               {"UnitPrice", price},
               {"Qty", qty},
               {"ItemAccountRef", Ref("79", "Sales of Product Income")},
               {"TaxCodeRef", {{"value", l % 3 ? "TAX" : "NON"}}}}}});
    }
    // The subtotal line, TotalAmt and Balance all hold the same sum of line amounts.
    lineArray.push_back(
        {{"Amount", total}, {"DetailType", "SubTotalLineDetail"}, {"SubTotalLineDetail", ojson::object()}});
    inv["Line"] = lineArray;
    inv["TxnTaxDetail"] = {{"TotalTax", 0}};
    inv["CustomerRef"] = Ref(std::to_string(1 + seed % 500), "Customer " + std::to_string(1 + seed % 500));
    inv["CustomerMemo"] = {{"value", "Thank you for your business and have a great day!"}};
    inv["BillAddr"] = Address(2 * n, seed);
    inv["ShipAddr"] = Address(2 * n + 1, seed >> 5);
    inv["FreeFormAddress"] = true;
    inv["SalesTermRef"] = Ref("3", "Net 30");
    inv["DueDate"] = "2020-11-04";
    inv["TotalAmt"] = total;
    inv["ApplyTaxAfterDiscount"] = false;
    inv["PrintStatus"] = "NeedToPrint";
    inv["EmailStatus"] = "NotSet";
    inv["BillEmail"] = {{"Address", "customer" + std::to_string(seed % 500) + "@example.com"}};
    inv["Balance"] = total;
    return inv;
}

// ru_maxrss is the process's highest resident size so far, in kilobytes on Linux; it never falls,
// so later reads minus an earlier one give the growth.
long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long FileSize(const std::string& path)
{
    // Opening at the end makes tellg the file size; -1 means the file could not be opened.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : -1;
}

// The whole page is built in memory and written in one compact line, with startPosition 1 and
// maxResults equal to the invoice count.
int Generate(const std::string& path, int invoices, int lines)
{
    ojson page;
    page["QueryResponse"]["Invoice"] = ojson::array();
    for (int n = 1; n <= invoices; ++n)
        page["QueryResponse"]["Invoice"].push_back(Invoice(n, lines));
    page["QueryResponse"]["startPosition"] = 1;
    page["QueryResponse"]["maxResults"] = invoices;
    page["time"] = "2020-10-05T14:30:05.123-07:00";
    std::ofstream(path, std::ios::binary) << page.dump();
    std::printf("wrote %s: %d invoices with %d lines, %.2f MB\n", path.c_str(), invoices, lines,
                FileSize(path) / 1e6);
    return 0;
}

// The conversion runs `runs` times to the same output and keeps the fastest; with runs of 0 or
// less, best stays 1e9 and count stays 0.
int Convert(const std::string& in, const std::string& out, int runs)
{
    const long baseKb = PeakRssKb();
    double best = 1e9;
    int count = 0;
    for (int r = 0; r < runs; ++r) {
        wxFileName output;
        // The output name gets only the folder and base name of `out`, without its extension.
        output.AssignDir(wxFileName(out).GetPath());
        output.SetName(wxFileName(out).GetName());
        const auto t0 = std::chrono::steady_clock::now();
        // `count` is passed in on every run and ends as the record count of the last one.
        if (!tk::SaveCSVResponse(wxFileName(in), output, count)) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double inMb = FileSize(in) / 1e6;
    const double outMb = FileSize(out) / 1e6;
    // The last figure divides the process's whole peak, start-up included, by the CSV size in MB.
    const double peakMb = PeakRssKb() / 1024.0;
    std::printf("tallykeep: %d records, input %.2f MB, CSV %.2f MB, best of %d: %.3f s\n", count, inMb, outMb,
                runs, best);
    std::printf("tallykeep: input %.1f MB/s, output %.1f MB/s\n", inMb / best, outMb / best);
    std::printf("tallykeep: peak memory %.1f MB (process), %.1f MB above start-up; %.2f x the CSV size\n",
                peakMb, (PeakRssKb() - baseKb) / 1024.0, peakMb / outMb);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init(argc, argv);
    // The old log target returned by SetActiveTarget is deleted, and messages now go to standard
    // error.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const std::string mode = argc > 1 ? argv[1] : "";
    // Missing counts default to 1000 invoices of 20 lines and to 5 runs; any other mode or too few
    // arguments prints the usage and returns 2.
    if (mode == "generate" && argc >= 3)
        return Generate(argv[2], argc > 3 ? std::atoi(argv[3]) : 1000, argc > 4 ? std::atoi(argv[4]) : 20);
    if (mode == "convert" && argc >= 4)
        return Convert(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
    std::fprintf(stderr, "usage: bench_csv generate <page.json> [invoices] [lines]\n"
                         "       bench_csv convert <page.json> <out.csv> [runs]\n");
    return 2;
}
