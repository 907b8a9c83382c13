#pragma once
// JSON documents: a read-only value type over nlohmann::ordered_json and the loader that reports
// parse errors to the user.
//
// Usage:
//     wxJSONValue root;
//     if (!wxJSONFile::LoadFromFile(wxFileName(path), root))
//         return false;                        // the loader has shown its messages already
//     const wxJSONValue qr = root["QueryResponse"];
//     int max = 0;
//     if (qr["maxResults"].AsInt(max)) ...
//     for (const auto& [key, member] : qr.GetMembers())   // members in document order
//         if (member.IsArray())
//             for (int i = 0; i < member.Size(); ++i)
//                 Visit(member.ItemAt(i));
//     wxString text = value.AsString();        // strings as they are, other scalars as text
//
// A wxJSONValue is a cheap handle to a node of an immutable document: copying one, taking a
// member or an element never copies the tree, and a value keeps its document alive by itself.
// To build a document, compose a nlohmann::ordered_json and wrap it: wxJSONValue(json). For a
// fast walk of a large document, Node() gives the nlohmann node itself.
//
// Missing members, elements out of range and member access on a non-object give an invalid value
// (IsValid() false, type wxJSONTYPE_INVALID) instead of failing. Nothing here throws.
//
// Integers: a whole number that fits a signed 64-bit integer is wxJSONTYPE_INT, a larger positive
// one wxJSONTYPE_UINT; whole numbers beyond 64 bits are read as doubles.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

class wxInputStream;

enum wxJSONType {
    wxJSONTYPE_INVALID,
    wxJSONTYPE_NULL,
    wxJSONTYPE_INT,  // signed 64-bit
    wxJSONTYPE_UINT, // unsigned 64-bit, above the signed range
    wxJSONTYPE_DOUBLE,
    wxJSONTYPE_STRING,
    wxJSONTYPE_BOOL,
    wxJSONTYPE_ARRAY,
    wxJSONTYPE_OBJECT,
    wxJSONTYPE_MEMORYBUFF, // binary buffer (never produced by parsing JSON text)
};

class wxJSONValue {
public:
    using Json = nlohmann::ordered_json;

    /// A null value.
    wxJSONValue();
    /// Takes `json` as a new document.
    explicit wxJSONValue(Json json);

    wxJSONType GetType() const;
    bool IsValid() const { return m_node != nullptr; }
    bool IsNull() const { return GetType() == wxJSONTYPE_NULL; }
    bool IsInt() const { return GetType() == wxJSONTYPE_INT; }
    bool IsUInt() const { return GetType() == wxJSONTYPE_UINT; }
    bool IsDouble() const { return GetType() == wxJSONTYPE_DOUBLE; }
    bool IsString() const { return GetType() == wxJSONTYPE_STRING; }
    bool IsBool() const { return GetType() == wxJSONTYPE_BOOL; }
    bool IsArray() const { return GetType() == wxJSONTYPE_ARRAY; }
    bool IsObject() const { return GetType() == wxJSONTYPE_OBJECT; }
    bool IsMemoryBuff() const { return GetType() == wxJSONTYPE_MEMORYBUFF; }

    /// Number of elements of an array or members of an object; -1 for any other type.
    int Size() const;

    bool HasMember(const wxString& key) const;
    /// The member `key` of an object; an invalid value if there is none.
    wxJSONValue operator[](const wxString& key) const;
    wxJSONValue operator[](const char* key) const;
    /// Element `index` of an array; an invalid value if there is none.
    wxJSONValue ItemAt(size_t index) const;

    /// The member names of an object in document order (empty for other types).
    wxArrayString GetMemberNames() const;
    /// The members of an object in document order, as (name, value) pairs.
    std::vector<std::pair<wxString, wxJSONValue>> GetMembers() const;

    /// Strings: the text itself. Other scalars: their text form, that is integers in decimal,
    /// doubles as "%.10g" (always with a '.' decimal point), true, false, null; a binary buffer
    /// gives "<binary>". Arrays, objects and invalid values give an empty text.
    wxString AsString() const;
    /// The integer value if the value is a whole number in the int range.
    bool AsInt(int& out) const;
    /// The integer value, or 0 when AsInt(int&) would fail.
    int AsInt() const;
    /// The value of an integer in the signed 64-bit range, else 0.
    std::int64_t AsInt64() const;
    /// The value of a non-negative integer, else 0.
    std::uint64_t AsUInt64() const;
    /// The value of any number, else 0.
    double AsDouble() const;
    /// The value of a boolean, else false.
    bool AsBool() const;
    /// The bytes of a binary buffer, else empty.
    std::vector<std::uint8_t> AsMemoryBuff() const;

    /// The nlohmann node (a null node for an invalid value). Valid as long as this value or any
    /// other value of the same document lives.
    const Json& Node() const;

private:
    wxJSONValue(std::shared_ptr<const Json> document, const Json* node);
    wxJSONValue Child(const Json* node) const { return wxJSONValue(m_document, node); }

    std::shared_ptr<const Json> m_document;
    const Json* m_node;
};

/// Loads JSON files and streams into a wxJSONValue. On success `root` becomes the document; on any
/// failure `root` is left as it was, the reasons are shown through wxLogError, and the result is
/// false. The reader accepts comments and a UTF-8 byte-order mark; any other departure from JSON
/// (including invalid UTF-8 and nesting deeper than MaxDepth levels) is an error. Error texts name
/// the place of the error but never repeat the document's content, which may hold secrets.
/// Any thread may call these; on a worker thread the messages go to that thread's wx log.
namespace wxJSONFile {

/// Deepest nesting of arrays and objects accepted. Deeper documents are refused, so no code that
/// walks a loaded document recursively can run out of stack.
constexpr int MaxDepth = 512;

/// "Error - File not found:\n<path>" if the file does not exist, "Error - Failed to open file:\n
/// <path>" if it cannot be opened; otherwise reads and parses it like the stream form.
bool LoadFromFile(const wxFileName& file, wxJSONValue& root);

/// "JSON file input stream error!" if the stream is not ready or fails while being read. A
/// document that does not parse gives the reader's error text, then "ERROR: the JSON document is
/// not well-formed".
bool LoadFromFile(wxInputStream& input, wxJSONValue& root);

/// Parses JSON text held in memory, reporting like the stream form.
bool LoadFromText(const std::string& text, wxJSONValue& root);

} // namespace wxJSONFile
