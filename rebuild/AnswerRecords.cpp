/*
 * Reads the records of a service answer, JSON or XML, into AnswerRecord values: entity name, the
 * record's text without layout white space, its Id when it has one, and whether it is marked
 * deleted. ReadAnswerRecords first has a full parser accept the bytes (nlohmann's accept, or
 * ReadXMLAnswer), then walks them with a light cursor. JsonWalker reads QueryResponse, CDCResponse
 * and CompanyInfo members in place. XmlWalker builds an XmlNode tree of views into the bytes,
 * which ReadXml, XmlQueryResponse and XmlRecord read. Both paths end each record in FinishRecord,
 * and records reach the caller's vector only when the whole answer has been read.
 */
#include "rebuild/AnswerRecords.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "backup/XMLAnswer.h"

namespace tk::rebuild {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// An Id as the service writes it: decimal digits that fit 64 bits.
std::optional<std::uint64_t> WholeNumber(std::string_view text)
{
    // Nineteen digits at most keeps the sum below 2^64 (9,999,999,999,999,999,999 <
    // 18,446,744,073,709,551,615), so the loop cannot overflow; a twenty-digit Id is refused even
    // when it would fit. Empty text is refused too.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// A record without an Id passes unless it is marked deleted. An Id that was present but gave empty
// text, such as an XML Id element with no text or with markup inside, fails in WholeNumber and
// refuses the record.
bool FinishRecord(AnswerRecord& record, bool hasId, std::string_view idText, std::string_view status,
                  std::string& error)
{
    if (hasId) {
        record.id = WholeNumber(idText);
        if (!record.id) {
            error = "a " + record.entity + " record has an Id that is not a whole number";
            return false;
        }
    }
    // Only the exact, case-sensitive status "Deleted" marks a record deleted; any other value or
    // no status leaves it live.
    record.deleted = status == "Deleted";
    if (record.deleted && !record.id) {
        error = "a deleted " + record.entity + " record has no Id";
        return false;
    }
    return true;
}

// ---- JSON ------------------------------------------------------------------------------------
// The text has been accepted by a strict parser before it is walked, so the walker only finds the
// extent of values; it still checks every bound, so a wrong assumption ends in a refusal.
class JsonWalker {
public:
    // Holds a view only: the text must outlive the walker, and every record's text is copied out
    // by Compact before the walker goes.
    explicit JsonWalker(std::string_view text) : m_s(text) {}

    // Walks the top-level object once. A Fault member ends the read with an error wherever it
    // stands. Unknown members are skipped, and a repeated QueryResponse is read again and its
    // records appended as well.
    bool Read(std::vector<AnswerRecord>& out, std::string& error)
    {
        Space();
        if (!At('{'))
            return Fail("the answer is not a JSON object", error);
        bool found = false;
        bool ok = Members([&](std::string_view key) {
            if (key == "Fault") {
                error = "the answer is a fault, not data";
                return false;
            }
            if (key == "QueryResponse") {
                found = true;
                return QueryResponse(out, error);
            }
            if (key == "CDCResponse") {
                found = true;
                return CdcResponse(out, error);
            }
            // CompanyInfo counts only as an object; in any other form it is skipped like an
            // unknown member.
            if (key == "CompanyInfo" && Peek() == '{') {
                found = true;
                return Record("CompanyInfo", out, error);
            }
            return SkipValue();
        });
        // A structural failure deep in the walk returns false without a message, so a generic one
        // is given; a specific message set by a callback is kept.
        if (!ok)
            return error.empty() ? Fail("the answer cannot be read", error) : false;
        if (!found)
            return Fail("the answer holds no query, change or company information answer", error);
        return true;
    }

private:
    static bool Fail(const char* text, std::string& error)
    {
        error = text;
        return false;
    }
    // Past the end Peek gives '\0', so At and the callers' checks never match beyond the text.
    char Peek() const { return m_p < m_s.size() ? m_s[m_p] : '\0'; }
    bool At(char c) const { return Peek() == c; }
    void Space()
    {
        while (m_p < m_s.size() && IsSpace(m_s[m_p]))
            ++m_p;
    }
    // At a quote: the raw text up to the closing quote, escapes left as they are.
    bool String(std::string_view& raw)
    {
        if (!At('"'))
            return false;
        const std::size_t start = ++m_p;
        while (m_p < m_s.size() && m_s[m_p] != '"')
            m_p += m_s[m_p] == '\\' ? 2 : 1;
        if (m_p >= m_s.size())
            return false;
        raw = m_s.substr(start, m_p - start);
        ++m_p;
        return true;
    }
    bool SkipValue()
    {
        Space();
        if (At('"')) {
            std::string_view ignored;
            return String(ignored);
        }
        // Counts brackets from depth 0 until the one that opened the value closes. Strings are
        // jumped over whole, so brackets inside them do not count. Mismatched bracket kinds are
        // not checked here; the earlier accept has already ruled them out.
        if (At('{') || At('[')) {
            int depth = 0;
            while (m_p < m_s.size()) {
                const char c = m_s[m_p];
                if (c == '"') {
                    std::string_view ignored;
                    if (!String(ignored))
                        return false;
                    continue;
                }
                ++m_p;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        // A number, true, false or null runs to the next delimiter; a value of no characters is
        // refused.
        const std::size_t start = m_p;
        while (m_p < m_s.size() && !IsSpace(m_s[m_p]) && m_s[m_p] != ',' && m_s[m_p] != '}' &&
               m_s[m_p] != ']')
            ++m_p;
        return m_p > start;
    }
    // At '{': calls `member` with each key, positioned at its value, which it must consume.
    template <typename Member> bool Members(Member&& member)
    {
        if (!At('{'))
            return false;
        ++m_p;
        Space();
        if (At('}')) {
            ++m_p;
            return true;
        }
        for (;;) {
            Space();
            std::string_view key;
            if (!String(key))
                return false;
            Space();
            if (!At(':'))
                return false;
            ++m_p;
            Space();
            if (!member(key))
                return false;
            Space();
            if (At(',')) {
                ++m_p;
                continue;
            }
            if (At('}')) {
                ++m_p;
                return true;
            }
            return false;
        }
    }
    // At '[': calls `element` positioned at each element, which it must consume.
    template <typename Element> bool Elements(Element&& element)
    {
        if (!At('['))
            return false;
        ++m_p;
        Space();
        if (At(']')) {
            ++m_p;
            return true;
        }
        for (;;) {
            Space();
            if (!element())
                return false;
            Space();
            if (At(',')) {
                ++m_p;
                continue;
            }
            if (At(']')) {
                ++m_p;
                return true;
            }
            return false;
        }
    }
    // Every array member is taken as a list of records whose entity is the member's key; for
    // example {"Customer":[{...},{...}],"maxResults":2} gives two Customer records and skips
    // maxResults.
    bool QueryResponse(std::vector<AnswerRecord>& out, std::string& error)
    {
        if (!At('{'))
            return Fail("QueryResponse is not an object", error);
        return Members([&](std::string_view key) {
            if (!At('['))
                return SkipValue(); // startPosition, maxResults, totalCount
            const std::string entity(key);
            return Elements([&] { return Record(entity, out, error); });
        });
    }
    // Each element must be an object; its QueryResponse may be one object or an array of them, and
    // any other member is skipped.
    bool CdcResponse(std::vector<AnswerRecord>& out, std::string& error)
    {
        if (!At('['))
            return Fail("CDCResponse is not an array", error);
        return Elements([&] {
            if (!At('{'))
                return Fail("an element of CDCResponse is not an object", error);
            return Members([&](std::string_view key) {
                if (key != "QueryResponse")
                    return SkipValue();
                if (At('{'))
                    return QueryResponse(out, error);
                if (!At('['))
                    return Fail("a QueryResponse of CDCResponse is neither an object nor an array", error);
                return Elements([&] { return QueryResponse(out, error); });
            });
        });
    }
    bool Record(const std::string& entity, std::vector<AnswerRecord>& out, std::string& error)
    {
        if (!At('{')) {
            error = "an element of " + entity + " is not an object";
            return false;
        }
        // The position of '{' is kept so the record's own text can be cut out once Members has
        // consumed the closing '}'.
        const std::size_t start = m_p;
        bool hasId = false;
        std::string_view idText, status;
        const bool ok = Members([&](std::string_view key) {
            // Only string Ids and statuses are read. If a key repeats, the later value wins.
            if ((key == "Id" || key == "status") && At('"')) {
                std::string_view value;
                if (!String(value))
                    return false;
                (key == "Id" ? idText : status) = value;
                hasId = hasId || key == "Id";
                return true;
            }
            // An Id in any other form, such as a bare number, refuses the record rather than being
            // skipped.
            if (key == "Id") {
                error = "a " + entity + " record has an Id that is not a whole number";
                return false;
            }
            return SkipValue();
        });
        if (!ok)
            return false;
        AnswerRecord record;
        record.entity = entity;
        record.text = Compact(m_s.substr(start, m_p - start));
        if (!FinishRecord(record, hasId, idText, status, error))
            return false;
        out.push_back(std::move(record));
        return true;
    }
    // The value without the white space between its tokens.
    static std::string Compact(std::string_view value)
    {
        std::string out;
        out.reserve(value.size());
        bool inString = false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (inString) {
                out += c;
                if (c == '\\' && i + 1 < value.size())
                    out += value[++i];
                else if (c == '"')
                    inString = false;
            } else if (!IsSpace(c)) {
                out += c;
                inString = c == '"';
            }
        }
        return out;
    }

    std::string_view m_s;
    std::size_t m_p = 0;
};

// ---- XML -------------------------------------------------------------------------------------
// A document the answer reader has found well-formed, walked into a light tree of views. Layout
// white space (text of white space only between elements), comments and processing instructions
// are left out of a record's text, as the toolkit's document loader leaves them out of a
// re-indented backup file.
struct XmlNode {
    // Every view points into the walked text, which must outlive the tree.
    std::string_view name;
    std::string_view tag; ///< the start tag without its closing ">" or "/>"
    bool empty = false;
    struct Item {
        std::string_view text; ///< when child < 0
        int child = -1;
    };
    // Text and child elements in document order; a child item holds its index into children.
    std::vector<Item> items;
    std::vector<XmlNode> children;
};

class XmlWalker {
public:
    explicit XmlWalker(std::string_view text) : m_s(text) {}

    // Skips leading white space, processing instructions and comments. A document type or any
    // other "<!" start is refused. Anything after the root element is not looked at.
    bool Document(XmlNode& root)
    {
        for (;;) {
            while (m_p < m_s.size() && IsSpace(m_s[m_p]))
                ++m_p;
            if (Starts("<?")) {
                if (!SkipPast("?>"))
                    return false;
            } else if (Starts("<!--")) {
                if (!SkipPast("-->"))
                    return false;
            } else {
                break;
            }
        }
        return Starts("<") && !Starts("<!") && Element(root, 0);
    }

private:
    // Bounds the recursion of Element: the root is depth 0, and an element deeper than 256 is
    // refused.
    static constexpr int kMaxDepth = 256;

    bool Starts(std::string_view what) const { return m_s.substr(m_p, what.size()) == what; }
    bool SkipPast(std::string_view what)
    {
        const std::size_t at = m_s.find(what, m_p);
        if (at == std::string_view::npos)
            return false;
        m_p = at + what.size();
        return true;
    }
    bool Element(XmlNode& node, int depth)
    {
        if (depth > kMaxDepth || !Starts("<"))
            return false;
        const std::size_t start = m_p++;
        const std::size_t nameStart = m_p;
        while (m_p < m_s.size() && !IsSpace(m_s[m_p]) && m_s[m_p] != '/' && m_s[m_p] != '>')
            ++m_p;
        node.name = m_s.substr(nameStart, m_p - nameStart);
        if (node.name.empty())
            return false;
        char quote = 0;
        // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
        for (; m_p < m_s.size(); ++m_p) {
            const char c = m_s[m_p];
            if (quote) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (m_p >= m_s.size())
            return false;
        // A '/' just before '>' makes the element empty; for example <Id/> keeps the tag "<Id" and
        // gets no content.
        node.empty = m_p > start && m_s[m_p - 1] == '/';
        node.tag = m_s.substr(start, m_p - start - (node.empty ? 1 : 0));
        ++m_p;
        if (node.empty)
            return true;
        for (;;) {
            if (m_p >= m_s.size())
                return false;
            // The end tag must repeat the name exactly; white space is allowed only before its
            // '>'.
            if (Starts("</")) {
                m_p += 2;
                if (m_s.substr(m_p, node.name.size()) != node.name)
                    return false;
                m_p += node.name.size();
                while (m_p < m_s.size() && IsSpace(m_s[m_p]))
                    ++m_p;
                if (!Starts(">"))
                    return false;
                ++m_p;
                return true;
            }
            // Comments and processing instructions inside an element are dropped, so they never
            // reach a record's text.
            if (Starts("<!--") || Starts("<?")) {
                if (!SkipPast(Starts("<?") ? "?>" : "-->"))
                    return false;
                continue;
            }
            // A CDATA section is kept whole as a text item, with its markers.
            if (Starts("<![CDATA[")) {
                const std::size_t begin = m_p;
                if (!SkipPast("]]>"))
                    return false;
                node.items.push_back({m_s.substr(begin, m_p - begin), -1});
                continue;
            }
            if (Starts("<")) {
                node.children.emplace_back();
                // The item is added before the recursion so its index matches the child being
                // filled.
                node.items.push_back({{}, static_cast<int>(node.children.size() - 1)});
                if (!Element(node.children.back(), depth + 1))
                    return false;
                continue;
            }
            // A text run lasts up to the next '<'; entities are left as they are written.
            const std::size_t begin = m_p;
            while (m_p < m_s.size() && m_s[m_p] != '<')
                ++m_p;
            node.items.push_back({m_s.substr(begin, m_p - begin), -1});
        }
    }

    std::string_view m_s;
    std::size_t m_p = 0;
};

bool WhiteOnly(std::string_view text)
{
    for (const char c : text)
        if (!IsSpace(c))
            return false;
    return true;
}

// Rebuilds the element without layout: a text item of white space only is dropped, any other text
// is kept exactly. For example <A>\n  <Id>5</Id>\n</A> becomes <A><Id>5</Id></A>.
void AppendCompact(const XmlNode& node, std::string& out)
{
    out += node.tag;
    if (node.empty) {
        out += "/>";
        return;
    }
    out += '>';
    for (const XmlNode::Item& item : node.items) {
        if (item.child >= 0)
            AppendCompact(node.children[static_cast<std::size_t>(item.child)], out);
        else if (!WhiteOnly(item.text))
            out += item.text;
    }
    out += "</";
    out += node.name;
    out += '>';
}

// The value of attribute `name` in a start tag, or nothing.
std::optional<std::string_view> Attribute(std::string_view tag, std::string_view name)
{
    // The search starts at the first white space, past the element name; a tag with no white space
    // has no attributes. An attribute without a quoted value ends the search with nothing.
    std::size_t p = tag.find_first_of(" \t\r\n");
    while (p != std::string_view::npos && p < tag.size()) {
        while (p < tag.size() && IsSpace(tag[p]))
            ++p;
        const std::size_t nameStart = p;
        while (p < tag.size() && tag[p] != '=' && !IsSpace(tag[p]))
            ++p;
        const std::string_view attr = tag.substr(nameStart, p - nameStart);
        while (p < tag.size() && (IsSpace(tag[p]) || tag[p] == '='))
            ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\''))
            return std::nullopt;
        const char quote = tag[p++];
        const std::size_t end = tag.find(quote, p);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (attr == name)
            return tag.substr(p, end - p);
        p = end + 1;
    }
    return std::nullopt;
}

// Only the first Id child is looked at. Its text is taken only when it holds one text item and no
// element, so <Id> 5 </Id>, <Id/> or a CDATA Id all refuse the record in FinishRecord.
bool XmlRecord(const XmlNode& node, std::vector<AnswerRecord>& out, std::string& error)
{
    AnswerRecord record;
    record.entity = std::string(node.name);
    bool hasId = false;
    std::string_view idText;
    for (const XmlNode& child : node.children) {
        if (child.name != "Id")
            continue;
        hasId = true;
        if (child.children.empty() && child.items.size() == 1)
            idText = child.items.front().text;
        break;
    }
    // Without a status attribute the status is empty, and the record is not deleted.
    const std::string_view status = Attribute(node.tag, "status").value_or(std::string_view());
    AppendCompact(node, record.text);
    if (!FinishRecord(record, hasId, idText, status, error))
        return false;
    out.push_back(std::move(record));
    return true;
}

// Every child element is taken as a record named by its element; text between them is ignored.
bool XmlQueryResponse(const XmlNode& node, std::vector<AnswerRecord>& out, std::string& error)
{
    for (const XmlNode& child : node.children)
        if (!XmlRecord(child, out, error))
            return false;
    return true;
}

bool ReadXml(std::string_view bytes, std::vector<AnswerRecord>& out, std::string& error)
{
    XMLAnswerFacts facts;
    // ReadXMLAnswer decides whether the document is taken; the walker that follows only finds its
    // structure.
    if (!ReadXMLAnswer(bytes, facts, nullptr)) {
        error = "the answer is not a plain, well-formed XML document";
        return false;
    }
    XmlNode root;
    if (!XmlWalker(bytes).Document(root)) {
        error = "the XML answer cannot be read";
        return false;
    }
    if (root.name == "Fault") {
        error = "the answer is a fault, not data";
        return false;
    }
    if (root.name != "IntuitResponse") {
        error = "the answer's root element is " + std::string(root.name) + ", not IntuitResponse";
        return false;
    }
    bool found = false;
    // Children of the root other than QueryResponse, CDCResponse, CompanyInfo and Fault are passed
    // over.
    for (const XmlNode& child : root.children) {
        if (child.name == "Fault") {
            error = "the answer is a fault, not data";
            return false;
        }
        if (child.name == "QueryResponse") {
            found = true;
            if (!XmlQueryResponse(child, out, error))
                return false;
        } else if (child.name == "CDCResponse") {
            found = true;
            for (const XmlNode& response : child.children) {
                // Unlike the JSON side, where such members are skipped, any child of CDCResponse
                // other than QueryResponse refuses the whole answer.
                if (response.name != "QueryResponse") {
                    error = "CDCResponse holds " + std::string(response.name) + ", not QueryResponse";
                    return false;
                }
                if (!XmlQueryResponse(response, out, error))
                    return false;
            }
        } else if (child.name == "CompanyInfo") {
            found = true;
            if (!XmlRecord(child, out, error))
                return false;
        }
    }
    if (!found) {
        error = "the answer holds no query, change or company information answer";
        return false;
    }
    return true;
}

} // namespace

bool ReadAnswerRecords(std::string_view bytes, bool json, std::vector<AnswerRecord>& out, std::string& error)
{
    std::vector<AnswerRecord> records;
    // The error is cleared first, so it is empty whenever the call succeeds.
    error.clear();
    if (json) {
        // The strict check first guarantees the balanced brackets and closed strings that the
        // walker relies on.
        if (!nlohmann::json::accept(bytes)) {
            error = "the answer is not well-formed JSON";
            return false;
        }
        if (!JsonWalker(bytes).Read(records, error))
            return false;
    } else if (!ReadXml(bytes, records, error)) {
        return false;
    }
    // Records are appended, not assigned: earlier contents of `out` stay, and a failing answer
    // adds none of its records.
    out.insert(out.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    return true;
}

} // namespace tk::rebuild
