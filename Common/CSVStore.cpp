#include "Common/CSVStore.h"

#include <charconv>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "Common/gwxFileCommon.h"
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

void CSVStore::ExtendRow(Row& row) const
{
    if (row.size() < m_columns.size())
        row.resize(m_columns.size(), 0);
}

void CSVStore::StoreScalar(std::uint32_t column, std::uint32_t cell, Row& row)
{
    // A top-level scalar names its column "/" only now, so the row may still lack that cell.
    if (row.size() <= column)
        row.resize(column + 1, 0);
    row[column] = cell;
    m_rowDone = false;
}

bool CSVStore::LoadJSONDocument(const ojson& root)
{
    Clear();
    Row top;
    m_rowDone = true;
    std::string path;
    const bool ok = LoadJSONRecursive(root, path, top);
    if (ok && !top.empty()) {
        m_width = std::max<unsigned>(m_width, static_cast<unsigned>(top.size()));
        if (!m_rowDone)
            m_rows.push_back(std::move(top));
        m_hasData = true;
    }
    return ok;
}

bool CSVStore::LoadJSONValue(const wxJSONValue& root)
{
    return LoadJSONDocument(root.Node());
}

bool CSVStore::LoadJSONRecursive(const ojson& value, std::string& path, Row& row)
{
    using vt = ojson::value_t;
    const vt type = value.type();
    const bool isContainer = type == vt::array || type == vt::object;
    if (type == vt::discarded) {
        wxLogError("%s", "Invalid JSON Type\n");
        return false;
    }

    // Scalars get their column here; containers add theirs below.
    if (!isContainer && !path.empty())
        AddColumnUtf8(path);
    const std::string_view key = path.empty() ? std::string_view("/") : std::string_view(path);
    ExtendRow(row);

    char number[64];
    switch (type) {
    case vt::string:
        StoreScalar(AddColumnUtf8(key), StoreQuotedCell(value.get_ref<const std::string&>()), row);
        break;
    case vt::null:
        StoreScalar(AddColumnUtf8(key), StoreCell("null"), row);
        break;
    case vt::boolean:
        StoreScalar(AddColumnUtf8(key), StoreCell(value.get<bool>() ? "true" : "false"), row);
        break;
    case vt::number_integer: {
        auto r = std::to_chars(number, number + sizeof number, value.get<std::int64_t>());
        StoreScalar(AddColumnUtf8(key), StoreCell(std::string_view(number, r.ptr - number)), row);
        break;
    }
    case vt::number_unsigned: {
        auto r = std::to_chars(number, number + sizeof number, value.get<std::uint64_t>());
        StoreScalar(AddColumnUtf8(key), StoreCell(std::string_view(number, r.ptr - number)), row);
        break;
    }
    case vt::number_float: {
        // %.10g, independent of the process locale.
        auto r = std::to_chars(number, number + sizeof number, value.get<double>(), std::chars_format::general, 10);
        StoreScalar(AddColumnUtf8(key), StoreCell(std::string_view(number, r.ptr - number)), row);
        break;
    }
    case vt::binary:
        StoreScalar(AddColumnUtf8(key), StoreCell("<binary>"), row);
        break;
    case vt::array: {
        if (value.empty())
            break;
        const std::uint32_t positionColumn = AddColumnUtf8(key);
        ExtendRow(row);
        std::string elementPath(key);
        elementPath += "[]";
        std::uint32_t position = 0;
        for (const ojson& element : value) {
            Row elementRow = row;
            auto r = std::to_chars(number, number + sizeof number, ++position);
            elementRow[positionColumn] = StoreCell(std::string_view(number, r.ptr - number));
            m_rowDone = false;
            LoadJSONRecursive(element, elementPath, elementRow);
            if (!m_rowDone)
                m_rows.push_back(std::move(elementRow));
            m_rowDone = true;
        }
        ExtendRow(row);
        break;
    }
    case vt::object: {
        if (value.empty())
            break;
        const size_t base = path.size();
        auto visit = [&](const std::string& memberKey, const ojson& member) {
            if (base != 0)
                path += '/';
            path += memberKey;
            LoadJSONRecursive(member, path, row);
            path.resize(base);
        };
        for (const auto& [memberKey, member] : value.items())
            if (!member.is_object() && !member.is_array())
                visit(memberKey, member);
        for (const auto& [memberKey, member] : value.items())
            if (member.is_object())
                visit(memberKey, member);
        for (const auto& [memberKey, member] : value.items())
            if (member.is_array())
                visit(memberKey, member);
        break;
    }
    default:
        break;
    }
    return true;
}

bool CSVStore::LoadJSONFile(const wxString& path)
{
    Clear();
    if (!wxFileName::FileExists(path)) {
        gsFileCommon::FileNotFoundMessage(path);
        return false;
    }
    if (std::FILE* in = std::fopen(path.utf8_string().c_str(), "rb"))
        std::fclose(in);
    else {
        gsFileCommon::OpenFailedMessage(path);
        return false;
    }

    bool ok = false;
    {
        // The document lives only while it is flattened; the table keeps what the file needs.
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
