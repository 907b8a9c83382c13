// CSVStore on arbitrary bytes, loaded the way the CSV saver loads a response file:
//  - a file that loads gives the same table as the document the JSON loader reads from the same
//    text (the store's own streaming reader and the general document must agree);
//  - every line of the CSV written has exactly GetWidth() fields, the header holds the column
//    names, each data line holds its row's cells, and the file starts with a byte-order mark.

#include <cstdio>
#include <string>
#include <vector>

#include "Common/CSVStore.h"
#include "Common/JSONValue.h"
#include "FuzzSupport.h"

namespace {

// A CSV file split into records and fields: fields are separated by commas and records by CR LF
// outside double quotes. A quoted field is given without its quotes, "" read as ", and CR LF read
// as LF (the file's line ends inside quoted cells). `quoted` tells which fields were quoted.
struct Field {
    std::string text;
    bool quoted = false;
};
using Record = std::vector<Field>;

std::vector<Record> ParseCsv(const std::string& bytes, size_t pos)
{
    std::vector<Record> records;
    Record record;
    Field field;
    bool quoting = false;
    bool fieldStarted = false;
    while (pos < bytes.size()) {
        const char c = bytes[pos];
        if (quoting) {
            if (c == '"') {
                if (pos + 1 < bytes.size() && bytes[pos + 1] == '"') {
                    field.text += '"';
                    pos += 2;
                    continue;
                }
                quoting = false;
            } else if (c == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') {
                field.text += '\n';
                ++pos;
            } else {
                field.text += c;
            }
            ++pos;
            continue;
        }
        if (c == '"') {
            FUZZ_CHECK(!fieldStarted); // quotes only around a whole field
            quoting = true;
            field.quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            record.push_back(field);
            field = Field();
            fieldStarted = false;
        } else if (c == '\r') {
            FUZZ_CHECK(pos + 1 < bytes.size() && bytes[pos + 1] == '\n');
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field = Field();
            fieldStarted = false;
            ++pos;
        } else {
            FUZZ_CHECK(!field.quoted); // nothing after the closing quote
            FUZZ_CHECK(c != '\n');
            field.text += c;
            fieldStarted = true;
        }
        ++pos;
    }
    FUZZ_CHECK(!quoting);
    FUZZ_CHECK(record.empty() && !fieldStarted); // the file ends with a line end
    return records;
}

// What a cell or column name reads as in the file: CR LF has become LF (and so stays).
std::string Normalised(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

// A stored cell as the parser gives it back: quoted cells without their quotes.
Field CellAsRead(std::string_view cell)
{
    Field f;
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
        f.quoted = true;
        std::string inner(cell.substr(1, cell.size() - 2));
        for (size_t i = 0; i < inner.size(); ++i) {
            f.text += inner[i];
            if (inner[i] == '"')
                ++i; // doubled quote
        }
    } else {
        f.text = std::string(cell);
    }
    f.text = Normalised(f.text);
    return f;
}

bool SameTable(const CSVStore& a, const CSVStore& b)
{
    if (a.HasData() != b.HasData() || a.GetWidth() != b.GetWidth() || a.GetColumns() != b.GetColumns() ||
        a.GetRowCount() != b.GetRowCount())
        return false;
    for (size_t r = 0; r < a.GetRowCount(); ++r)
        for (size_t c = 0; c < a.GetColumns().size(); ++c)
            if (a.GetCell(r, c) != b.GetCell(r, c))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = tk::fuzz::Home() + "/response.txt";
    tk::fuzz::WriteFile(path, data, size);

    CSVStore store;
    const bool loaded = store.LoadJSONFile(wxString::FromUTF8(path));

    wxJSONValue root;
    const bool parsed =
        wxJSONFile::LoadFromText(std::string(reinterpret_cast<const char*>(data), size), root);
    FUZZ_CHECK(loaded == parsed);
    if (!loaded) {
        FUZZ_CHECK(!store.HasData() && store.GetColumns().empty() && store.GetRowCount() == 0);
        return 0;
    }
    CSVStore fromDocument;
    FUZZ_CHECK(fromDocument.LoadJSONValue(root));
    FUZZ_CHECK(SameTable(store, fromDocument));

    const auto& columns = store.GetColumns();
    FUZZ_CHECK(store.HasData() == !columns.empty());
    if (!store.HasData())
        return 0;
    FUZZ_CHECK(store.GetWidth() == columns.size());

    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = ::open_memstream(&buffer, &length);
    FUZZ_CHECK(out);
    const bool saved = store.SaveCSVFile(out);
    std::fclose(out);
    const std::string csv(buffer, length);
    std::free(buffer);
    FUZZ_CHECK(saved);

    FUZZ_CHECK(csv.compare(0, 3, "\xEF\xBB\xBF") == 0);
    const std::vector<Record> records = ParseCsv(csv, 3);
    FUZZ_CHECK(records.size() == store.GetRowCount() + 1);
    for (const Record& record : records)
        FUZZ_CHECK(record.size() == store.GetWidth());
    for (size_t c = 0; c < columns.size(); ++c) {
        FUZZ_CHECK(records[0][c].quoted);
        FUZZ_CHECK(records[0][c].text == Normalised(columns[c]));
    }
    for (size_t r = 0; r < store.GetRowCount(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const Field expected = CellAsRead(store.GetCell(r, c));
            FUZZ_CHECK(records[r + 1][c].quoted == expected.quoted);
            FUZZ_CHECK(records[r + 1][c].text == expected.text);
        }
    }
    return 0;
}
