// The write body reader keeps numbers as their digits: nlohmann's SAX interface hands over the text
// of every non-integer number, and an integer's digits are its decimal value (JSON has no leading
// zeros), so nothing a client sent is rounded on its way back.

#include "WriteBody.h"

#include <nlohmann/json.hpp>

#include <map>

namespace qbo::detail {

// Returns the first member with that name, scanning members in order. Arrays are refused because
// their items are stored with empty names, so without this check Find("") would match an array
// item.
const BodyNode* BodyNode::Find(std::string_view name) const
{
    if (kind != Kind::Object) {
        return nullptr;
    }
    for (const auto& [key, value] : members) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

BodyNode* BodyNode::Find(std::string_view name)
{
    // The non-const overload reuses the const lookup and removes the constness, which is valid
    // because *this is itself non-const here.
    return const_cast<BodyNode*>(static_cast<const BodyNode&>(*this).Find(name));
}

// Returns an empty string when the member is missing, null, an object or an array, so a caller
// cannot tell these cases from an empty string value.
std::string BodyNode::Text(std::string_view name) const
{
    const BodyNode* n = Find(name);
    return n && (n->kind == Kind::String || n->kind == Kind::Number || n->kind == Kind::Bool) ? n->text
                                                                                              : std::string();
}

// An existing member is replaced in place and keeps its position; a new one is appended, so
// written output follows first-insertion order.
void BodyNode::Set(std::string_view name, BodyNode value)
{
    if (BodyNode* n = Find(name)) {
        *n = std::move(value);
        return;
    }
    members.emplace_back(std::string(name), std::move(value));
}

// Only the first member with that name is erased.
void BodyNode::Remove(std::string_view name)
{
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == name) {
            members.erase(it);
            return;
        }
    }
}

BodyNode BodyNode::String(std::string text)
{
    BodyNode n;
    n.kind = Kind::String;
    n.text = std::move(text);
    return n;
}

BodyNode BodyNode::Number(std::string digits)
{
    BodyNode n;
    n.kind = Kind::Number;
    n.text = std::move(digits);
    return n;
}

BodyNode BodyNode::Boolean(bool value)
{
    BodyNode n;
    n.kind = Kind::Bool;
    // Booleans are stored as their JSON literal, so Write can emit Bool and Number text unchanged.
    n.text = value ? "true" : "false";
    return n;
}

BodyNode BodyNode::Object()
{
    BodyNode n;
    n.kind = Kind::Object;
    return n;
}

namespace {

using Json = nlohmann::json;

// Builds the BodyNode tree under m_root as nlohmann's SAX parser reports events. m_stack holds one
// frame per open container, and any handler returning false stops the parse.
class TreeBuilder : public nlohmann::json_sax<Json> {
public:
    explicit TreeBuilder(BodyNode& root) : m_root(root) {}

    bool null() override { return Value(BodyNode{}); }
    bool boolean(bool v) override { return Value(BodyNode::Boolean(v)); }
    bool number_integer(number_integer_t v) override { return Value(BodyNode::Number(std::to_string(v))); }
    bool number_unsigned(number_unsigned_t v) override { return Value(BodyNode::Number(std::to_string(v))); }
    // The raw text s is used instead of the parsed double, so 1.10 is kept as "1.10" rather than
    // becoming 1.1.
    bool number_float(number_float_t, const string_t& s) override { return Value(BodyNode::Number(s)); }
    bool string(string_t& s) override { return Value(BodyNode::String(std::move(s))); }
    bool binary(binary_t&) override { return Fail("binary values are not JSON"); }
    bool start_object(std::size_t) override
    {
        BodyNode n;
        n.kind = BodyNode::Kind::Object;
        return Open(std::move(n));
    }
    bool key(string_t& k) override
    {
        Frame& f = m_stack.back();
        // keys maps each name to its index in members. Example: {"a":1,"b":2,"a":3} gives a→0 and
        // b→1, and the third key resets slot 0, so the result is {"a":3,"b":2} with "a" still
        // first.
        const auto [it, fresh] = f.keys.emplace(k, f.node->members.size());
        if (fresh) {
            f.node->members.emplace_back(std::move(k), BodyNode{});
        } else {
            f.node->members[it->second].second = BodyNode{}; // a repeated name: the last value wins
        }
        // slot tells Place which member receives the value that follows this key.
        f.slot = it->second;
        return true;
    }
    bool end_object() override
    {
        // The finished container already sits in its parent, so closing it only drops its frame.
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        BodyNode n;
        n.kind = BodyNode::Kind::Array;
        return Open(std::move(n));
    }
    bool end_array() override
    {
        m_stack.pop_back();
        return true;
    }
    // Only the first error message is kept. Returning false makes sax_parse return false.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override
    {
        if (m_error.empty()) {
            m_error = "malformed JSON at byte " + std::to_string(position) + ": " + ex.what();
        }
        return false;
    }

    const std::string& Error() const { return m_error; }

private:
    struct Frame {
        BodyNode* node;
        std::map<std::string, std::size_t> keys;
        std::size_t slot = 0;
    };

    bool Fail(const std::string& why)
    {
        if (m_error.empty()) {
            m_error = why;
        }
        return false;
    }
    // Where the next value goes: the root, the member just named, or a new array item.
    BodyNode* Place()
    {
        if (m_stack.empty()) {
            // At the top level, the first request gets the root and marks it as started; a later
            // request gets nullptr.
            return m_started ? nullptr : (m_started = true, &m_root);
        }
        Frame& f = m_stack.back();
        if (f.node->kind == BodyNode::Kind::Array) {
            // Each array item is appended with an empty name.
            f.node->members.emplace_back(std::string(), BodyNode{});
            return &f.node->members.back().second;
        }
        return &f.node->members[f.slot].second;
    }
    bool Value(BodyNode&& v)
    {
        if (m_stack.empty()) {
            // A bare scalar as the whole body is rejected.
            return Fail("the body must be a JSON object");
        }
        BodyNode* place = Place();
        *place = std::move(v);
        return true;
    }
    bool Open(BodyNode&& n)
    {
        // The top level accepts exactly one object; an array, or any second top-level container,
        // fails.
        if (m_stack.empty() && (m_started || n.kind != BodyNode::Kind::Object)) {
            return Fail("the body must be a JSON object");
        }
        // m_stack.size() counts the containers already open. With a limit of N, opening the
        // (N+1)th nested container fails.
        if (static_cast<int>(m_stack.size()) >= kMaxBodyDepth) {
            return Fail("the body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels");
        }
        BodyNode* place = Place();
        *place = std::move(n);
        // The stored pointer stays valid because the parent's members vector does not grow while
        // this child is open; only the innermost frame gets new members.
        m_stack.push_back({place, {}, 0});
        return true;
    }

    BodyNode& m_root;
    std::vector<Frame> m_stack;
    bool m_started = false;
    std::string m_error;
};

void AppendJsonText(std::string& out, std::string_view text)
{
    // nlohmann's dump escapes the text. With ensure_ascii set to false, non-ASCII characters are
    // written as they are, and the replace handler substitutes invalid UTF-8 instead of throwing.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes compact JSON with no whitespace, keeping member order.
void Write(std::string& out, const BodyNode& n)
{
    switch (n.kind) {
    case BodyNode::Kind::Null:
        out += "null";
        return;
    case BodyNode::Kind::Bool:
    case BodyNode::Kind::Number:
        out += n.text;
        return;
    case BodyNode::Kind::String:
        AppendJsonText(out, n.text);
        return;
    case BodyNode::Kind::Object:
    case BodyNode::Kind::Array: {
        const bool object = n.kind == BodyNode::Kind::Object;
        out += object ? '{' : '[';
        bool first = true;
        for (const auto& [key, value] : n.members) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (object) {
                AppendJsonText(out, key);
                out += ':';
            }
            Write(out, value);
        }
        out += object ? '}' : ']';
        return;
    }
    }
}

} // namespace

bool ParseWriteBody(std::string_view text, BodyNode& out, std::string& error)
{
    // out is cleared before parsing and again on every failure, so a caller never sees a partial
    // tree.
    out = BodyNode{};
    TreeBuilder builder(out);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& ex) {
        // This catches exceptions thrown during the parse, which are reported separately from the
        // errors recorded by the builder.
        error = std::string("malformed JSON: ") + ex.what();
        out = BodyNode{};
        return false;
    }
    if (!ok || !out.IsObject()) {
        // Uses the builder's first recorded error when there is one, and falls back to the generic
        // message otherwise.
        error = builder.Error().empty() ? "the body must be a JSON object" : builder.Error();
        out = BodyNode{};
        return false;
    }
    return true;
}

std::string WriteJson(const BodyNode& node)
{
    std::string out;
    Write(out, node);
    return out;
}

} // namespace qbo::detail
