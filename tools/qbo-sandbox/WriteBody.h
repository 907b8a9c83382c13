#pragma once
// The reader of what a client writes to the sandbox: the JSON body of a create, update or delete
// (and the metadata part of an upload), kept as an ordered tree whose numbers keep the digits they
// were sent with, so that a record comes back as it was written, in JSON and in XML. It does not
// depend on the server, so the fuzz target links it alone. (Multipart bodies of uploads are split
// by cpp-httplib.)

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbo::detail {

struct BodyMember;

/// One JSON value. Objects keep their members in the order sent (a repeated name: the last one
/// wins, in the place of the first); arrays keep their items with empty names.
struct BodyNode {
    enum class Kind { Null, Bool, Number, String, Object, Array };
    Kind kind = Kind::Null;
    std::string text; ///< String: the text; Number: the digits as sent; Bool: "true" or "false"
    std::vector<BodyMember> members; ///< Object members, Array items

    bool IsObject() const { return kind == Kind::Object; }
    /// The member of that name, or nullptr (also when this is not an object).
    const BodyNode* Find(std::string_view name) const;
    BodyNode* Find(std::string_view name);
    /// Text of a String, Number or Bool member; empty when absent or of another kind.
    std::string Text(std::string_view name) const;
    /// Replaces the member of that name in its place, or appends it.
    void Set(std::string_view name, BodyNode value);
    /// Removes the member of that name, if any.
    void Remove(std::string_view name);

    static BodyNode String(std::string text);
    static BodyNode Number(std::string digits);
    static BodyNode Boolean(bool value);
    static BodyNode Object();
};

/// A member of an object (named) or an item of an array (unnamed).
struct BodyMember {
    BodyMember(std::string name, BodyNode value) : first(std::move(name)), second(std::move(value)) {}
    std::string first;
    BodyNode second;
};

/// Nesting deeper than this is refused (no record of Intuit's nests half as deep).
inline constexpr int kMaxBodyDepth = 32;

/// Reads a JSON document whose root is an object. On failure returns false and sets `error` to a
/// short English text (where and why).
bool ParseWriteBody(std::string_view text, BodyNode& out, std::string& error);

/// Writes the tree back as compact JSON (numbers with their digits as sent).
std::string WriteJson(const BodyNode& node);

} // namespace qbo::detail
