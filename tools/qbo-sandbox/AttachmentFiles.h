#pragma once
// Attachment files of the sandbox's company: PDF, JPEG, PNG, CSV and XLSX files of an exact size,
// generated from a key (seed and record) and read in order, so that a file of hundreds of
// megabytes is never held in memory. Each is a valid file of its type: a one-page PDF with a
// cross-reference table, a JPEG and a PNG that decode to a small grey picture (the size is made up
// with comment segments and a text chunk), a CSV of text lines, and an XLSX as a stored
// (uncompressed) zip with the minimal parts of a workbook.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qbo::detail {

enum class FileType { Pdf, Jpeg, Png, Csv, Xlsx };

const char* ContentTypeOf(FileType type);
/// A size from which on a file of this type can have any size (CSV: 0).
long long MinimumFileSize(FileType type);

/// The bytes of one file, read front to back.
class FileStream {
public:
    /// A file of `type` and exactly `size` bytes; `size` must be at least MinimumFileSize(type).
    /// `label` is written where the format has room for text (the PDF's page, the sheet's first cell).
    FileStream(FileType type, long long size, std::uint64_t key, const std::string& label);
    /// A file that was uploaded: these bytes, shared, not copied.
    explicit FileStream(std::shared_ptr<const std::string> bytes);

    long long Size() const { return m_size; }
    long long Position() const { return m_position; }
    /// Copies up to `n` following bytes to `out`; returns how many (0 at the end).
    std::size_t Read(char* out, std::size_t n);

    /// One stretch of the file: literal bytes, or generated filler of a length.
    struct Part {
        std::string literal;
        long long filler = 0;
        enum class Kind { Text, PdfComment, CsvRows } kind = Kind::Text;
        std::uint64_t key = 0;
        long long Size() const { return literal.empty() ? filler : static_cast<long long>(literal.size()); }
    };

private:
    std::vector<Part> m_parts;
    std::shared_ptr<const std::string> m_bytes; // an uploaded file instead of the parts
    long long m_size = 0;
    long long m_position = 0;
    std::size_t m_part = 0;
    long long m_within = 0;
};

} // namespace qbo::detail
