#pragma once
// CSVStore: flattens one JSON document into one table and writes it as a CSV file.
//
// Every path to a value becomes a column and every element of an array becomes a row that repeats
// the values of its enclosing objects, so a query answer with N records and their nested lists
// gives one flat table:
// - a member of the top-level object is named by its key, a nested member by its parent's name,
//   "/" and its key (QueryResponse/maxResults);
// - an array with elements gives a column named by its own path that holds the element's position
//   (from 1); its elements are named by the path followed by "[]" (QueryResponse/Customer[]/Id);
// - a value with an empty path (a top-level array or scalar) is named "/".
// Within an object, members holding scalars are visited first, then members holding objects, then
// members holding arrays, each pass in document order. Columns are numbered in the order in which
// they are first met.
//
// Cells hold the exact text of the file: strings quoted (inner quotes doubled, CR LF turned into
// LF), numbers, booleans and null bare (floating point as "%.10g"), array positions as decimal
// numbers, a binary buffer as <binary>. Missing cells are empty fields.
//
// The file is UTF-8 with a byte-order mark and CR LF line ends (also inside quoted cells); the
// first line holds the quoted column names, and every line has the same number of fields.
//
// A CSVStore is used by one thread at a time. Errors are reported through the wx error log.

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <wx/string.h>

class wxFFile;
class wxJSONValue;

class CSVStore {
public:
    CSVStore();

    /// Forgets every column and row.
    void Clear();

    /// Loads and flattens a JSON file. Reports the file's problems (not found, cannot be opened,
    /// the loader's parse messages, then "Error Reading JSON File:\n<path>") and returns false
    /// when it cannot be loaded or holds an invalid value.
    bool LoadJSONFile(const wxString& path);
    /// Flattens a loaded document (replacing anything loaded before). False for an invalid value.
    bool LoadJSONDocument(const nlohmann::ordered_json& root);
    /// Parses and flattens JSON text from a stream. False, with nothing reported, when the text
    /// is not one well-formed JSON document (comments allowed) nested at most `maxDepth` deep.
    bool LoadJSONStream(std::istream& in, int maxDepth);
    /// The same for a text in memory that the fast scanner reads whole (see Common/JSONScanner.h);
    /// false, with the store cleared, for anything else, which LoadJSONStream must then judge.
    bool LoadPlainJSON(std::string_view text, int maxDepth);
    bool LoadJSONValue(const wxJSONValue& root);

    /// Appends a column unless one of that name exists.
    void AddColumn(const wxString& name);
    /// True when the last document gave data and has a column of that name.
    bool HasColumn(const wxString& name) const;
    /// The first row's cell in that column, as stored (quoted for strings). False (and an empty
    /// value) when there is no such column, no row, or the first row has no such cell.
    bool GetFirstRowValue(const wxString& name, wxString& value) const;

    /// Writes the table to an open file: byte-order mark, header, rows. Returns false without
    /// writing when there is no data; reports a file that is not open or a failed write.
    bool SaveCSVFile(wxFFile& file);
    /// The same on a C stream (not closed here).
    bool SaveCSVFile(std::FILE* file);

    /// The last document loaded produced at least one column.
    bool HasData() const { return m_hasData; }
    /// Number of fields on every line of the file.
    unsigned GetWidth() const { return m_width; }
    const std::vector<std::string>& GetColumns() const { return m_columns; }
    size_t GetRowCount() const { return m_rows.size(); }
    /// Cell text of a row (empty for a missing cell), UTF-8.
    std::string_view GetCell(size_t row, size_t column) const;

private:
    // A row holds cell ids; 0 is the empty cell. Repeating an enclosing value on many rows costs
    // one id per row instead of a copy of its text.
    using Row = std::vector<std::uint32_t>;

    // The document is first read into a compact tree (values already rendered as cell texts,
    // member names interned), which takes a fraction of the memory of a general JSON document.
    struct Node {
        enum Type : std::uint8_t { Scalar, Object, Array };
        Type type = Scalar;
        std::uint32_t key = 0;   // interned member name (members of objects)
        std::uint32_t cell = 0;  // scalars: the cell
        std::uint32_t first = 0; // containers: first child (0: none)
        std::uint32_t next = 0;  // next sibling (0: none)
    };
    class TreeBuilder; // builds the tree from parse events
    struct TreeSax;    // the streaming reader's events

    bool AddDocument(TreeBuilder& builder, const nlohmann::ordered_json& value);
    std::uint32_t PositionCell(size_t position);

    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using NameIndex = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

    std::uint32_t AddColumnUtf8(std::string_view name);
    std::uint32_t StoreCell(std::string_view text);
    std::uint32_t StoreQuotedCell(std::string_view text);
    std::uint32_t InternKey(std::string_view key);
    std::uint32_t MemberPath(std::uint32_t parent, std::uint32_t key);
    std::uint32_t ElementPath(std::uint32_t path);
    std::uint32_t PathColumn(std::uint32_t path);
    bool Flatten();
    void LoadJSONRecursive(std::uint32_t node, std::uint32_t path, Row& row);
    void ExtendRow(Row& row) const;
    void ClearTree();

    std::vector<std::string> m_columns;
    NameIndex m_columnIndex;
    std::vector<Row> m_rows;
    bool m_hasData = false;
    unsigned m_width = 0;
    bool m_rowDone = true;

    // Cell texts, back to back; cell id i spans [m_cellStart[i], m_cellStart[i + 1]).
    std::string m_cellText;
    std::vector<std::uint32_t> m_cellStart;
    std::vector<std::uint32_t> m_positionCells; // cells "1", "2", ... of array positions

    // The tree of the document being flattened (node 0 is the root), and the names met in it.
    std::vector<Node> m_nodes;
    std::vector<std::string> m_keys;
    NameIndex m_keyIndex;
    // Paths: id 0 is the empty path; each path's text and, once needed, its column.
    std::vector<std::string> m_paths;
    std::vector<std::int64_t> m_pathColumn;
    std::unordered_map<std::uint64_t, std::uint32_t> m_childPath;
};
