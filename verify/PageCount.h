#pragma once
// Reading a saved backup file back: does it parse in its form, and how many records does it hold?
// Used by verify, which feeds each file through a PageCounter in the same pass that hashes it.
//
// Records of a file:
// - a query page: the records inside QueryResponse (XML: its child elements; JSON: the elements of
//   the arrays directly inside it; CSV: the highest position in the column "QueryResponse/<Entity>",
//   and 0 for the flattened answer without records, whose only column is "time");
// - the company information file: 1;
// - anything else that parses (a report, for example): no count (-1).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tk::verify {

enum class FileForm { Xml, Json, Csv, Other };

/// The form of a backup file by its extension (".xml", ".json", ".csv"; anything else: Other).
FileForm FormOfPath(const std::string& path);

class PageCounter {
public:
    virtual ~PageCounter() = default;
    /// The next piece of the file, in order.
    virtual void Feed(const char* data, std::size_t size) = 0;
    /// After the last piece: true when the file parsed; `records` as described above. False with
    /// a short reason in `error` when it does not parse.
    virtual bool Finish(std::int64_t& records, std::string& error) = 0;

    /// A counter for the form; Other gives one that accepts anything and counts nothing.
    static std::unique_ptr<PageCounter> For(FileForm form);
};

} // namespace tk::verify
