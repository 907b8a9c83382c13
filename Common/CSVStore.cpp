#include "Common/CSVStore.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Common/gwxFileCommon.h"
#include "Common/JSONScanner.h"
#include "Common/JSONValue.h"

using ojson = nlohmann::ordered_json;

namespace {

// The CSV quoting of a text (gsFileCommon::QuoteCSVField without line-break escaping) on UTF-8
// bytes: CR LF becomes LF, double quotes are doubled, the whole is enclosed in double quotes.
// Every cell of a page goes through here, so it works on bytes without converting the text.
void AppendQuotedCSVField(std::string& out, std::string_view text)
{
    out.push_back('"');
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            out.append(text.substr(start, i + 1 - start));
            out.push_back('"');
            start = i + 1;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.append(text.substr(start, i - start));
            start = i + 1; // the LF that follows is kept
        }
    }
    out.append(text.substr(start));
    out.push_back('"');
}

} // namespace

// Builds the compact tree from parse events, for the streaming reader and for a loaded document.
class CSVStore::TreeBuilder {
public:
    TreeBuilder(CSVStore& store, int maxDepth) : m_store(store), m_maxDepth(maxDepth) {}

    bool Start(Node::Type type)
    {
        if (static_cast<int>(m_open.size()) >= m_maxDepth)
            return false;
        Node node;
        node.type = type;
        const std::uint32_t id = Add(node);
        m_open.push_back({id, 0, ++m_serial});
        return true;
    }
    void End() { m_open.pop_back(); }
    void Key(std::string_view key) { m_key = m_store.InternKey(key); }
    void Scalar(std::uint32_t cell)
    {
        Node node;
        node.cell = cell;
        Add(node);
    }
    void Number(double value)
    {
        // %.10g, independent of the process locale.
        char text[32];
        auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10);
        Scalar(m_store.StoreCell(std::string_view(text, r.ptr - text)));
    }
    template <typename Whole> void Integer(Whole value)
    {
        char text[32];
        auto r = std::to_chars(text, text + sizeof text, value);
        Scalar(m_store.StoreCell(std::string_view(text, r.ptr - text)));
    }

private:
    struct Open {
        std::uint32_t node;
        std::uint32_t last;   // last child so far (0: none)
        std::uint32_t serial; // tells this object from an earlier value of the same node
    };

    std::uint32_t Add(Node node)
    {
        std::vector<Node>& nodes = m_store.m_nodes;
        node.key = m_key;
        m_key = 0;
        if (!m_open.empty() && nodes[m_open.back().node].type == Node::Object) {
            // A member name met twice in one object: the later value replaces the earlier one in
            // its place, as the JSON document does, so both readers give the same table.
            const std::uint64_t member = (std::uint64_t(m_open.back().serial) << 32) | node.key;
            const auto [it, added] = m_members.emplace(member, static_cast<std::uint32_t>(nodes.size()));
            if (!added) {
                const std::uint32_t id = it->second;
                node.next = nodes[id].next;
                nodes[id] = node;
                return id;
            }
        }
        const auto id = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(node);
        if (!m_open.empty()) {
            Open& parent = m_open.back();
            if (parent.last)
                nodes[parent.last].next = id;
            else
                nodes[parent.node].first = id;
            parent.last = id;
        }
        return id;
    }

    CSVStore& m_store;
    int m_maxDepth;
    std::vector<Open> m_open;
    std::uint32_t m_key = 0;
    std::uint32_t m_serial = 0;                                 // objects and arrays started so far
    std::unordered_map<std::uint64_t, std::uint32_t> m_members; // (object serial, key) -> member node
};

// Parse events of the streaming reader, straight into the tree.
struct CSVStore::TreeSax {
    CSVStore& store;
    TreeBuilder& builder;

    bool null() { return builder.Scalar(store.StoreCell("null")), true; }
    bool boolean(bool value) { return builder.Scalar(store.StoreCell(value ? "true" : "false")), true; }
    bool number_integer(std::int64_t value) { return builder.Integer(value), true; }
    bool number_unsigned(std::uint64_t value) { return builder.Integer(value), true; }
    bool number_float(double value, const std::string&) { return builder.Number(value), true; }
    bool string(std::string& value) { return builder.Scalar(store.StoreQuotedCell(value)), true; }
    bool binary(ojson::binary_t&) { return builder.Scalar(store.StoreCell("<binary>")), true; }
    bool start_object(std::size_t) { return builder.Start(Node::Object); }
    bool key(std::string& key) { return builder.Key(key), true; }
    bool end_object() { return builder.End(), true; }
    bool start_array(std::size_t) { return builder.Start(Node::Array); }
    bool end_array() { return builder.End(), true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

CSVStore::CSVStore()
{
    Clear();
}

void CSVStore::Clear()
{
    m_columns.clear();
    m_columnIndex.clear();
    m_rows.clear();
    m_hasData = false;
    m_width = 0;
    m_rowDone = true;
    m_cellText.clear();
    m_cellStart.assign(2, 0); // cell 0: the empty text
    m_positionCells.clear();
    ClearTree();
}

void CSVStore::ClearTree()
{
    std::vector<Node>().swap(m_nodes);
    m_keys.assign(1, std::string());
    m_keyIndex.clear();
    m_paths.assign(1, std::string());
    m_pathColumn.assign(1, -1);
    m_childPath.clear();
}

std::uint32_t CSVStore::AddColumnUtf8(std::string_view name)
{
    auto it = m_columnIndex.find(name);
    if (it != m_columnIndex.end())
        return it->second;
    const auto position = static_cast<std::uint32_t>(m_columns.size());
    m_columns.emplace_back(name);
    m_columnIndex.emplace(m_columns.back(), position);
    return position;
}

void CSVStore::AddColumn(const wxString& name)
{
    AddColumnUtf8(name.utf8_string());
}

bool CSVStore::HasColumn(const wxString& name) const
{
    return m_hasData && !m_columns.empty() && m_columnIndex.find(name.utf8_string()) != m_columnIndex.end();
}

bool CSVStore::GetFirstRowValue(const wxString& name, wxString& value) const
{
    value.clear();
    if (!HasColumn(name) || m_rows.empty())
        return false;
    const std::uint32_t column = m_columnIndex.find(name.utf8_string())->second;
    if (column >= m_rows.front().size())
        return false;
    value = wxString::FromUTF8(std::string(GetCell(0, column)));
    return true;
}

std::string_view CSVStore::GetCell(size_t row, size_t column) const
{
    if (row >= m_rows.size() || column >= m_rows[row].size())
        return {};
    const std::uint32_t id = m_rows[row][column];
    return std::string_view(m_cellText).substr(m_cellStart[id], m_cellStart[id + 1] - m_cellStart[id]);
}

std::uint32_t CSVStore::StoreCell(std::string_view text)
{
    m_cellText.append(text);
    m_cellStart.push_back(static_cast<std::uint32_t>(m_cellText.size()));
    return static_cast<std::uint32_t>(m_cellStart.size() - 2);
}

std::uint32_t CSVStore::StoreQuotedCell(std::string_view text)
{
    AppendQuotedCSVField(m_cellText, text);
    m_cellStart.push_back(static_cast<std::uint32_t>(m_cellText.size()));
    return static_cast<std::uint32_t>(m_cellStart.size() - 2);
}

std::uint32_t CSVStore::InternKey(std::string_view key)
{
    auto it = m_keyIndex.find(key);
    if (it != m_keyIndex.end())
        return it->second;
    const auto id = static_cast<std::uint32_t>(m_keys.size());
    m_keys.emplace_back(key);
    m_keyIndex.emplace(m_keys.back(), id);
    return id;
}

// The name of member `key` of the value named by `parent`: the key alone at the top level,
// otherwise the parent's name, "/" and the key.
std::uint32_t CSVStore::MemberPath(std::uint32_t parent, std::uint32_t key)
{
    const std::uint64_t pair = (std::uint64_t(parent) << 32) | key;
    auto it = m_childPath.find(pair);
    if (it != m_childPath.end())
        return it->second;
    std::string text = m_paths[parent];
    if (!text.empty())
        text += '/';
    text += m_keys[key];
    const auto id = static_cast<std::uint32_t>(m_paths.size());
    m_paths.push_back(std::move(text));
    m_pathColumn.push_back(-1);
    m_childPath.emplace(pair, id);
    return id;
}

// The name of the elements of the array named by `path`: its key followed by "[]".
std::uint32_t CSVStore::ElementPath(std::uint32_t path)
{
    const std::uint64_t pair = (std::uint64_t(path) << 32) | 0xFFFFFFFFu;
    auto it = m_childPath.find(pair);
    if (it != m_childPath.end())
        return it->second;
    std::string text = m_paths[path].empty() ? std::string("/") : m_paths[path];
    text += "[]";
    const auto id = static_cast<std::uint32_t>(m_paths.size());
    m_paths.push_back(std::move(text));
    m_pathColumn.push_back(-1);
    m_childPath.emplace(pair, id);
    return id;
}

// The column of the values named by `path` ("/" for the empty name), added when first met.
std::uint32_t CSVStore::PathColumn(std::uint32_t path)
{
    if (m_pathColumn[path] < 0)
        m_pathColumn[path] = AddColumnUtf8(m_paths[path].empty() ? std::string_view("/") : m_paths[path]);
    return static_cast<std::uint32_t>(m_pathColumn[path]);
}

void CSVStore::ExtendRow(Row& row) const
{
    if (row.size() < m_columns.size())
        row.resize(m_columns.size(), 0);
}

bool CSVStore::Flatten()
{
    if (!m_nodes.empty()) {
        Row top;
        m_rowDone = true;
        LoadJSONRecursive(0, 0, top);
        if (!top.empty()) {
            m_width = std::max<unsigned>(m_width, static_cast<unsigned>(top.size()));
            if (!m_rowDone)
                m_rows.push_back(std::move(top));
            m_hasData = true;
        }
    }
    ClearTree();
    return true;
}

void CSVStore::LoadJSONRecursive(std::uint32_t nodeId, std::uint32_t path, Row& row)
{
    const Node node = m_nodes[nodeId];
    if (node.type == Node::Scalar) {
        const std::uint32_t column = PathColumn(path);
        // A top-level scalar names its column "/" only now, so the row may lack that cell.
        if (row.size() <= column)
            row.resize(std::max<size_t>(column + 1, m_columns.size()), 0);
        row[column] = node.cell;
        m_rowDone = false;
        return;
    }

    ExtendRow(row);
    if (!node.first)
        return; // an empty array or object adds nothing

    if (node.type == Node::Array) {
        const std::uint32_t positionColumn = PathColumn(path);
        ExtendRow(row);
        const std::uint32_t elementPath = ElementPath(path);
        size_t position = 0;
        for (std::uint32_t child = node.first; child; child = m_nodes[child].next) {
            Row elementRow = row;
            elementRow[positionColumn] = PositionCell(++position);
            m_rowDone = false;
            LoadJSONRecursive(child, elementPath, elementRow);
            if (!m_rowDone)
                m_rows.push_back(std::move(elementRow));
            m_rowDone = true;
        }
        ExtendRow(row);
        return;
    }

    // Scalars first, then objects, then arrays: every value of an object is in the row before
    // the row is copied for the elements of its arrays.
    for (const Node::Type pass : {Node::Scalar, Node::Object, Node::Array})
        for (std::uint32_t child = node.first; child; child = m_nodes[child].next)
            if (m_nodes[child].type == pass)
                LoadJSONRecursive(child, MemberPath(path, m_nodes[child].key), row);
}

std::uint32_t CSVStore::PositionCell(size_t position)
{
    while (m_positionCells.size() < position) {
        char text[24];
        auto r = std::to_chars(text, text + sizeof text, m_positionCells.size() + 1);
        m_positionCells.push_back(StoreCell(std::string_view(text, r.ptr - text)));
    }
    return m_positionCells[position - 1];
}

// Feeds a loaded document to the tree builder. An invalid value is reported and left out.
bool CSVStore::AddDocument(TreeBuilder& builder, const ojson& value)
{
    using vt = ojson::value_t;
    switch (value.type()) {
    case vt::object:
        builder.Start(Node::Object);
        for (const auto& [key, member] : value.items()) {
            builder.Key(key);
            AddDocument(builder, member);
        }
        builder.End();
        return true;
    case vt::array:
        builder.Start(Node::Array);
        for (const ojson& element : value)
            AddDocument(builder, element);
        builder.End();
        return true;
    case vt::string:
        builder.Scalar(StoreQuotedCell(value.get_ref<const std::string&>()));
        return true;
    case vt::null:
        builder.Scalar(StoreCell("null"));
        return true;
    case vt::boolean:
        builder.Scalar(StoreCell(value.get<bool>() ? "true" : "false"));
        return true;
    case vt::number_integer:
        builder.Integer(value.get<std::int64_t>());
        return true;
    case vt::number_unsigned:
        builder.Integer(value.get<std::uint64_t>());
        return true;
    case vt::number_float:
        builder.Number(value.get<double>());
        return true;
    case vt::binary:
        builder.Scalar(StoreCell("<binary>"));
        return true;
    default:
        wxLogError("%s", "Invalid JSON Type\n");
        return false;
    }
}

bool CSVStore::LoadJSONDocument(const ojson& root)
{
    Clear();
    TreeBuilder builder(*this, std::numeric_limits<int>::max());
    if (!AddDocument(builder, root)) {
        Clear();
        return false;
    }
    return Flatten();
}

bool CSVStore::LoadJSONValue(const wxJSONValue& root)
{
    return LoadJSONDocument(root.Node());
}

bool CSVStore::LoadJSONStream(std::istream& in, int maxDepth)
{
    Clear();
    TreeBuilder builder(*this, maxDepth);
    TreeSax sax{*this, builder};
    if (!ojson::sax_parse(in, &sax, nlohmann::detail::input_format_t::json, true, true)) {
        Clear();
        return false;
    }
    return Flatten();
}

bool CSVStore::LoadPlainJSON(std::string_view text, int maxDepth)
{
    Clear();
    TreeBuilder builder(*this, maxDepth);
    TreeSax sax{*this, builder};
    if (!tk::ScanPlainJSON(text, sax)) {
        Clear();
        return false;
    }
    return Flatten();
}

bool CSVStore::LoadJSONFile(const wxString& path)
{
    Clear();
    if (!wxFileName::FileExists(path)) {
        gsFileCommon::FileNotFoundMessage(path);
        return false;
    }
    // The usual answer is plain JSON, read at once and scanned in memory.
    {
        std::ifstream whole(path.utf8_string(), std::ios::binary | std::ios::ate);
        const std::streamoff size = whole ? static_cast<std::streamoff>(whole.tellg()) : -1;
        if (size >= 0) {
            thread_local std::string bytes; // pages of one backup are alike: the memory is kept
            bytes.resize(static_cast<size_t>(size));
            whole.seekg(0);
            if (whole.read(bytes.data(), size) && whole.gcount() == size && whole.peek() == EOF &&
                LoadPlainJSON(bytes, wxJSONFile::MaxDepth))
                return true;
        }
    }

    // The stream's buffer is only filled as far as the file goes: no need to clear it first.
    constexpr std::size_t bufferSize = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(bufferSize));
    in.open(path.utf8_string(), std::ios::binary);
    if (!in) {
        gsFileCommon::OpenFailedMessage(path);
        return false;
    }

    // The answer is read straight into the compact tree, never held whole as text or as a
    // general document. A text the streaming reader refuses goes to the JSON loader, which
    // either accepts it or reports the reasons in its own words.
    bool ok = LoadJSONStream(in, wxJSONFile::MaxDepth);
    in.close();
    if (!ok) {
        wxJSONValue root;
        if (wxJSONFile::LoadFromFile(wxFileName(path), root))
            ok = LoadJSONValue(root);
    }
    if (!ok) {
        Clear();
        wxLogError("Error Reading JSON File:\n%s", path);
    }
    return ok;
}

bool CSVStore::SaveCSVFile(wxFFile& file)
{
    if (!m_hasData)
        return false;
    if (!file.IsOpened()) {
        gsFileCommon::OpenFailedMessage("SaveCSVFile");
        return false;
    }
    return SaveCSVFile(file.fp());
}

bool CSVStore::SaveCSVFile(std::FILE* file)
{
    if (!m_hasData)
        return false;
    if (!file) {
        gsFileCommon::OpenFailedMessage("SaveCSVFile");
        return false;
    }

    // Lines are built in a buffer and written in large blocks; every line feed, including one
    // inside a quoted cell, goes out as CR LF.
    std::string out;
    constexpr size_t flushAt = 1 << 18;
    out.reserve(flushAt + 4096);
    bool writeOk = true;
    auto flush = [&] {
        if (writeOk && !out.empty() && std::fwrite(out.data(), 1, out.size(), file) != out.size())
            writeOk = false;
        out.clear();
        return writeOk;
    };
    auto appendText = [&out](std::string_view text) {
        size_t lf;
        while ((lf = text.find('\n')) != std::string_view::npos) {
            out.append(text.substr(0, lf));
            out.append("\r\n");
            text.remove_prefix(lf + 1);
        }
        out.append(text);
    };

    out.append("\xEF\xBB\xBF");
    if (!m_columns.empty()) {
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (i)
                out.push_back(',');
            std::string quoted;
            AppendQuotedCSVField(quoted, m_columns[i]);
            appendText(quoted);
        }
        for (size_t i = m_columns.size(); i < m_width; ++i)
            out.push_back(',');
        out.append("\r\n");
    }
    const std::string_view cells(m_cellText);
    for (const Row& row : m_rows) {
        if (out.size() >= flushAt && !flush())
            break;
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                out.push_back(',');
            const std::uint32_t id = row[i];
            appendText(cells.substr(m_cellStart[id], m_cellStart[id + 1] - m_cellStart[id]));
        }
        for (size_t i = row.size(); i < m_width; ++i)
            out.push_back(',');
        out.append("\r\n");
    }
    flush();
    if (!writeOk) {
        gsFileCommon::FileWriteErrorMessage("SaveCSVFile");
        return false;
    }
    return true;
}
