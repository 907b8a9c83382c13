/*
 * Gives read-only access to a parsed nlohmann JSON tree and loads such trees from files, streams
 * or text. Each wxJSONValue holds a shared pointer to the whole parsed document and a pointer to
 * one node inside it. Lookups never throw: a missing member, wrong type or index past the end
 * yields a value with a null node, whose type is INVALID and whose accessors answer 0, false or
 * empty. The loaders read the whole input into memory, then Parse limits nesting depth, allows
 * comments, and reports failures through wxLogError with the quoted input stripped out.
 */
#include "Common/JSONValue.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/stream.h>

#include "Common/gwxFileCommon.h"

using Json = wxJSONValue::Json;

namespace {

// One shared static null node, so a default value points at a real null rather than at nothing.
const Json& NullNode()
{
    static const Json null;
    return null;
}

wxString FromUtf8(const std::string& s)
{
    return wxString::FromUTF8(s.data(), s.size());
}

} // namespace

// With no document and the shared null as its node, a default value's type is NULL, not INVALID.
wxJSONValue::wxJSONValue() : m_node(&NullNode()) {}

wxJSONValue::wxJSONValue(Json json)
    : m_document(std::make_shared<const Json>(std::move(json))), m_node(m_document.get())
{
}

// `node` is expected to lie inside `document`; holding the shared pointer keeps that node alive as
// long as this value.
wxJSONValue::wxJSONValue(std::shared_ptr<const Json> document, const Json* node)
    : m_document(std::move(document)), m_node(node)
{
}

wxJSONType wxJSONValue::GetType() const
{
    // A null node is what lookups produce for a missing member or element.
    if (!m_node)
        return wxJSONTYPE_INVALID;
    switch (m_node->type()) {
    case Json::value_t::null:
        return wxJSONTYPE_NULL;
    case Json::value_t::number_integer:
        return wxJSONTYPE_INT;
    case Json::value_t::number_unsigned:
        // nlohmann stores non-negative integers as unsigned; those up to INT64_MAX report as INT,
        // so 5 is INT while 9223372036854775808 is UINT.
        return m_node->get_ref<const Json::number_unsigned_t&>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? wxJSONTYPE_INT
                   : wxJSONTYPE_UINT;
    case Json::value_t::number_float:
        return wxJSONTYPE_DOUBLE;
    case Json::value_t::string:
        return wxJSONTYPE_STRING;
    case Json::value_t::boolean:
        return wxJSONTYPE_BOOL;
    case Json::value_t::array:
        return wxJSONTYPE_ARRAY;
    case Json::value_t::object:
        return wxJSONTYPE_OBJECT;
    case Json::value_t::binary:
        return wxJSONTYPE_MEMORYBUFF;
    case Json::value_t::discarded:
        break;
    }
    return wxJSONTYPE_INVALID;
}

int wxJSONValue::Size() const
{
    // -1 tells a scalar or missing value apart from an empty container, which gives 0.
    if (!m_node || !(m_node->is_array() || m_node->is_object()))
        return -1;
    return static_cast<int>(m_node->size());
}

bool wxJSONValue::HasMember(const wxString& key) const
{
    // Presence comes from the lookup, so a member whose value is JSON null still counts.
    return (*this)[key].IsValid();
}

wxJSONValue wxJSONValue::operator[](const wxString& key) const
{
    // The whole name: a member name may hold "\u0000", which a C string would cut short.
    if (!m_node || !m_node->is_object())
        return Child(nullptr);
    const auto it = m_node->find(key.utf8_string());
    return Child(it == m_node->end() ? nullptr : &*it);
}

wxJSONValue wxJSONValue::operator[](const char* key) const
{
    if (!m_node || !m_node->is_object())
        return Child(nullptr);
    // The key is taken only up to its first NUL byte.
    const auto it = m_node->find(key);
    return Child(it == m_node->end() ? nullptr : &*it);
}

wxJSONValue wxJSONValue::ItemAt(size_t index) const
{
    // The range test comes first, so the indexing below is only reached with a valid index.
    if (!m_node || !m_node->is_array() || index >= m_node->size())
        return Child(nullptr);
    return Child(&(*m_node)[index]);
}

wxArrayString wxJSONValue::GetMemberNames() const
{
    wxArrayString names;
    if (m_node && m_node->is_object()) {
        names.reserve(m_node->size());
        for (auto it = m_node->begin(); it != m_node->end(); ++it)
            names.Add(FromUtf8(it.key()));
    }
    return names;
}

std::vector<std::pair<wxString, wxJSONValue>> wxJSONValue::GetMembers() const
{
    std::vector<std::pair<wxString, wxJSONValue>> members;
    if (m_node && m_node->is_object()) {
        members.reserve(m_node->size());
        for (auto it = m_node->begin(); it != m_node->end(); ++it)
            members.emplace_back(FromUtf8(it.key()), Child(&it.value()));
    }
    return members;
}

wxString wxJSONValue::AsString() const
{
    // Containers and invalid values give an empty string; scalars give their text, e.g. a boolean
    // gives "true".
    switch (GetType()) {
    case wxJSONTYPE_STRING:
        return FromUtf8(m_node->get_ref<const Json::string_t&>());
    case wxJSONTYPE_NULL:
        return "null";
    case wxJSONTYPE_BOOL:
        return AsBool() ? "true" : "false";
    case wxJSONTYPE_INT:
        return wxString::Format("%lld", static_cast<long long>(AsInt64()));
    case wxJSONTYPE_UINT:
        return wxString::Format("%llu", static_cast<unsigned long long>(AsUInt64()));
    case wxJSONTYPE_DOUBLE: {
        // As "%.10g" would print it, but independent of the C locale's decimal point.
        char buffer[64];
        // With general format and precision 10 this matches "%.10g": 0.1 gives "0.1" and 1e20
        // gives "1e+20"; 64 bytes hold any such result.
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, AsDouble(), std::chars_format::general, 10);
        return wxString::FromAscii(buffer, static_cast<size_t>(result.ptr - buffer));
    }
    case wxJSONTYPE_MEMORYBUFF:
        return "<binary>";
    case wxJSONTYPE_ARRAY:
    case wxJSONTYPE_OBJECT:
    case wxJSONTYPE_INVALID:
        break;
    }
    return wxString();
}

bool wxJSONValue::AsInt(int& out) const
{
    if (!m_node)
        return false;
    // is_number_integer is also true for unsigned numbers, hence the second test; `out` is left
    // untouched on failure.
    if (m_node->is_number_integer() && !m_node->is_number_unsigned()) {
        const auto v = m_node->get_ref<const Json::number_integer_t&>();
        // Only negative numbers are stored signed, so this refuses values such as -3000000000
        // below INT_MIN.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return false;
        out = static_cast<int>(v);
        return true;
    }
    if (m_node->is_number_unsigned()) {
        const auto v = m_node->get_ref<const Json::number_unsigned_t&>();
        // 2147483648 and above are refused.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return false;
        out = static_cast<int>(v);
        return true;
    }
    return false;
}

int wxJSONValue::AsInt() const
{
    int v = 0;
    // Any failure gives 0; callers that must tell 0 from a failure use the bool overload.
    return AsInt(v) ? v : 0;
}

std::int64_t wxJSONValue::AsInt64() const
{
    if (!m_node)
        return 0;
    if (m_node->is_number_unsigned())
        return IsInt() ? static_cast<std::int64_t>(m_node->get_ref<const Json::number_unsigned_t&>()) : 0;
    if (m_node->is_number_integer())
        return m_node->get_ref<const Json::number_integer_t&>();
    return 0;
}

std::uint64_t wxJSONValue::AsUInt64() const
{
    if (!m_node)
        return 0;
    if (m_node->is_number_unsigned())
        return m_node->get_ref<const Json::number_unsigned_t&>();
    if (m_node->is_number_integer()) {
        const auto v = m_node->get_ref<const Json::number_integer_t&>();
        // Negative values give 0.
        return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    return 0;
}

double wxJSONValue::AsDouble() const
{
    if (!m_node)
        return 0;
    if (m_node->is_number_float())
        return m_node->get_ref<const Json::number_float_t&>();
    // Values above 2^53 may lose precision in this conversion.
    if (m_node->is_number_unsigned())
        return static_cast<double>(m_node->get_ref<const Json::number_unsigned_t&>());
    if (m_node->is_number_integer())
        return static_cast<double>(m_node->get_ref<const Json::number_integer_t&>());
    return 0;
}

bool wxJSONValue::AsBool() const
{
    // False for every non-boolean, including the string "true".
    return m_node && m_node->is_boolean() && m_node->get_ref<const Json::boolean_t&>();
}

std::vector<std::uint8_t> wxJSONValue::AsMemoryBuff() const
{
    if (!m_node || !m_node->is_binary())
        return {};
    // Copies the bytes into a plain vector; the subtype nlohmann keeps with binary data is not
    // returned.
    return m_node->get_binary();
}

const Json& wxJSONValue::Node() const
{
    // Lets callers use the nlohmann node directly without a null check; a missing value appears as
    // null.
    return m_node ? *m_node : NullNode();
}

namespace wxJSONFile {
namespace {

// Thrown from the parser callback to stop parsing at once; only Parse catches it.
struct TooDeep {};

// nlohmann's texts start with an identifier in brackets and may quote the text last read, which
// can be part of a token or a password: keep only the place and the kind of the error.
wxString ReaderErrorText(const std::string& what)
{
    std::string text = what;
    if (text.rfind("[json.exception.", 0) == 0) {
        const size_t close = text.find("] ");
        if (close != std::string::npos)
            text.erase(0, close + 2);
    }
    // "…invalid literal; last read: 'tru'" becomes "…invalid literal"; "A; last read: 'x';
    // expected B" becomes "A; expected B", because the erase runs through the closing quote before
    // "; expected".
    const std::string lastRead = "; last read: '";
    if (const size_t start = text.find(lastRead); start != std::string::npos) {
        const size_t expected = text.rfind("'; expected ");
        if (expected != std::string::npos && expected >= start + lastRead.size() - 1)
            text.erase(start, expected + 1 - start);
        else
            text.erase(start);
    }
    // FromUTF8 gives an empty string for text that is not valid UTF-8; the 8-bit copy keeps the
    // message from being lost.
    wxString result = FromUtf8(text);
    if (result.empty() && !text.empty())
        result = wxString::From8BitData(text.data(), text.size());
    return result;
}

bool Parse(const std::string& text, wxJSONValue& root)
{
    wxString error;
    try {
        // Refuse deep nesting while parsing, before anything can recurse over the tree.
        const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json&) {
            // A top-level container arrives with depth 0, so were MaxDepth 2, [[1]] would pass and
            // [[[1]]] would be refused.
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= MaxDepth)
                throw TooDeep{};
            return true;
        };
        // Comments in either C style are accepted; any parse failure throws and is handled below.
        Json json = Json::parse(text, limitDepth, /*allow_exceptions=*/true, /*ignore_comments=*/true);
        // `root` is replaced only on success and keeps its former value on failure.
        root = wxJSONValue(std::move(json));
        return true;
    } catch (const TooDeep&) {
        error = wxString::Format("parse error: arrays and objects nested deeper than %d levels", MaxDepth);
    } catch (const Json::exception& e) {
        error = ReaderErrorText(e.what());
    } catch (const std::exception& e) {
        error = wxString::Format("parse error: %s", e.what());
    }
    // The detailed reason is logged first, then the general message.
    wxLogError("%s", error);
    wxLogError("ERROR: the JSON document is not well-formed");
    return false;
}

} // namespace

bool LoadFromFile(const wxFileName& file, wxJSONValue& root)
{
    const wxString path = file.GetFullPath();
    // A missing file gets its own message, distinct from one that exists but cannot be opened.
    if (!wxFileExists(path)) {
        gsFileCommon::FileNotFoundMessage(path);
        return false;
    }
    // Read here rather than through wxFFile, which would add messages of its own.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.utf8_string().c_str(), "r"),
                                                      &std::fclose);
    if (!f) {
        gsFileCommon::OpenFailedMessage(path);
        return false;
    }
    std::string text;
    char buffer[64 * 1024];
    size_t n;
    // The whole file is read in 64 KiB chunks; the loop ends on end of file or on error, and
    // ferror tells which.
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        text.append(buffer, n);
    if (std::ferror(f.get())) {
        wxLogError("JSON file input stream error!");
        return false;
    }
    // The file is closed before parsing, so it is not held open while a large text is parsed.
    f.reset();
    return Parse(text, root);
}

bool LoadFromFile(wxInputStream& input, wxJSONValue& root)
{
    if (!input.IsOk()) {
        wxLogError("JSON file input stream error!");
        return false;
    }
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        input.Read(buffer, sizeof buffer);
        // The bytes of each read are kept before the end-of-file test, so a short final chunk is
        // not lost.
        text.append(buffer, input.LastRead());
        if (input.GetLastError() == wxSTREAM_EOF)
            break;
        // A read that brings nothing without reaching end of file would loop forever, so it counts
        // as an error.
        if (!input.IsOk() || input.LastRead() == 0) {
            wxLogError("JSON file input stream error!");
            return false;
        }
    }
    return Parse(text, root);
}

bool LoadFromText(const std::string& text, wxJSONValue& root)
{
    // Text takes the same path as files: comments allowed, depth limited, errors logged.
    return Parse(text, root);
}

} // namespace wxJSONFile
