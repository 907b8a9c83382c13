#include "backup/XMLAnswer.h"

#include <cstring>
#include <vector>

#include <expat.h>

namespace tk {
namespace {

// --- the saved layout ----------------------------------------------------------------------------

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool WhiteOnly(std::string_view text)
{
    for (char c : text) {
        if (!IsXmlSpace(c))
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Builds the loader's tree as a stream of events and writes what saving that tree with an
// indentation step of 2 gives, without keeping the tree:
//  - a text node begins with a piece of text that is not white space only, when no text node or
//    CDATA section is open; the following pieces are appended to it whatever they hold; any markup
//    closes it;
//  - an element without children is written "<name/>"; before every child that is not a text node
//    comes a line break and the child's indentation, and before the end tag the same at the
//    element's own indentation unless its last child is a text node;
//  - every node at the document level is followed by a line break.
// It also picks up the record count's facts. With no output string it only does the latter.
class TreeWriter {
public:
    struct Attribute {
        std::string_view name;
        std::string_view value;
    };

    TreeWriter(XMLAnswerFacts& facts, std::string* out) : m_facts(facts), m_out(out)
    {
        m_facts = XMLAnswerFacts();
        m_levels.push_back({}); // the document
    }

    /// The text of the XML declaration (`<?xml ... ?>`). False for an encoding whose saved text
    /// would not be UTF-8.
    bool Declaration(std::string_view text)
    {
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        }
        // The loader takes each value from after its "name=" up to the next quote of the same kind.
        const auto value = [text](std::string_view name, std::string& into) {
            const size_t at = text.find(name);
            if (at == std::string_view::npos || at + name.size() >= text.size())
                return;
            const char quote = text[at + name.size()];
            const std::string_view rest = text.substr(at + name.size() + 1);
            into = std::string(rest.substr(0, rest.find(quote)));
        };
        std::string version, encoding;
        value("encoding=", encoding);
        value("version=", version);
        if (!version.empty())
            m_version = version;
        if (!encoding.empty())
            m_encoding = encoding;
        return EqualsNoCase(m_encoding, "UTF-8");
    }

    /// The declaration line the saved file starts with.
    std::string Head() const
    {
        return "<?xml version=\"" + m_version + "\" encoding=\"" + m_encoding + "\"?>\n";
    }

    void StartElement(std::string_view name, const Attribute* attributes, size_t count)
    {
        const size_t depth = m_levels.size() - 1;
        if (depth == 0 && m_facts.rootName.empty()) {
            m_facts.rootName = name;
        } else if (depth == 1 && !m_seenResponse) {
            m_seenResponse = true;
            m_facts.responseName = name;
            for (size_t i = 0; i < count; ++i) {
                if (attributes[i].name == "maxResults") {
                    m_facts.hasMaxResults = true;
                    m_facts.maxResults = attributes[i].value;
                    break;
                }
            }
        }
        m_textOpen = false;
        if (!m_out) {
            m_levels.push_back({});
            return;
        }
        BeforeChild(false);
        std::string& out = *m_out;
        out.push_back('<');
        out.append(name);
        for (size_t i = 0; i < count; ++i) {
            out.push_back(' ');
            out.append(attributes[i].name);
            out.append("=\"");
            Escape(attributes[i].value, true);
            out.push_back('"');
        }
        m_levels.push_back({});
    }

    void EndElement(std::string_view name)
    {
        const Level level = m_levels.back();
        m_levels.pop_back();
        m_textOpen = false;
        if (!m_out)
            return;
        std::string& out = *m_out;
        if (!level.hasChildren) {
            out.append("/>");
        } else {
            if (!level.lastIsText)
                Indent(m_levels.size() - 1);
            out.append("</");
            out.append(name);
            out.push_back('>');
        }
        AfterNode();
    }

    /// One piece of character data as the parser reports it.
    void Text(std::string_view piece)
    {
        if (!m_textOpen) {
            if (WhiteOnly(piece))
                return;
            m_textOpen = true;
            if (m_out)
                BeforeChild(true);
        }
        if (!m_out)
            return;
        if (m_inCdata)
            m_out->append(piece);
        else
            Escape(piece, false);
    }

    void StartCdata()
    {
        if (m_out) {
            BeforeChild(false);
            m_out->append("<![CDATA[");
        }
        m_textOpen = true;
        m_inCdata = true;
    }

    void EndCdata()
    {
        if (m_out)
            m_out->append("]]>");
        m_textOpen = false;
        m_inCdata = false;
    }

    void Comment(std::string_view text)
    {
        m_textOpen = false;
        if (!m_out)
            return;
        BeforeChild(false);
        m_out->append("<!--");
        m_out->append(text);
        m_out->append("-->");
        AfterNode();
    }

    void ProcessingInstruction(std::string_view target, std::string_view data)
    {
        m_textOpen = false;
        if (!m_out)
            return;
        BeforeChild(false);
        m_out->append("<?");
        m_out->append(target);
        m_out->push_back(' ');
        m_out->append(data);
        m_out->append("?>");
        AfterNode();
    }

    /// The root element has been closed (the document is complete).
    bool Complete() const { return m_levels.size() == 1 && !m_facts.rootName.empty(); }

private:
    struct Level {
        bool hasChildren = false;
        bool lastIsText = false;
    };

    // Opens the parent's start tag and places a new child. Nodes at the document level start where
    // the previous one's line ended.
    void BeforeChild(bool text)
    {
        if (!m_headWritten) {
            // The declaration, if any, came before the first node.
            m_out->append(Head());
            m_headWritten = true;
        }
        if (m_levels.size() == 1)
            return;
        Level& parent = m_levels.back();
        if (!parent.hasChildren) {
            m_out->push_back('>');
            parent.hasChildren = true;
        }
        parent.lastIsText = text;
        if (!text)
            Indent(m_levels.size() - 1);
    }

    void AfterNode()
    {
        if (m_levels.size() == 1)
            m_out->push_back('\n');
    }

    void Indent(size_t level)
    {
        m_out->push_back('\n');
        m_out->append(2 * level, ' ');
    }

    void Escape(std::string_view text, bool attribute)
    {
        std::string& out = *m_out;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char* replacement;
            switch (text[i]) {
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            case '\r':
                replacement = "&#xD;";
                break;
            case '"':
                if (!attribute)
                    continue;
                replacement = "&quot;";
                break;
            case '\t':
                if (!attribute)
                    continue;
                replacement = "&#x9;";
                break;
            case '\n':
                if (!attribute)
                    continue;
                replacement = "&#xA;";
                break;
            default:
                continue;
            }
            out.append(text.substr(start, i - start));
            out.append(replacement);
            start = i + 1;
        }
        out.append(text.substr(start));
    }

    XMLAnswerFacts& m_facts;
    std::string* m_out;
    std::vector<Level> m_levels;
    std::string m_version = "1.0";
    std::string m_encoding = "UTF-8";
    bool m_seenResponse = false;
    bool m_headWritten = false;
    bool m_textOpen = false; // a text node or CDATA section takes further text
    bool m_inCdata = false;
};

// --- the plain scanner -----------------------------------------------------------------------------

bool IsNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsXmlChar(unsigned long c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendUtf8(std::string& out, unsigned long c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A strict reader of the subset of XML that the service's answers use. It never refuses a
// document: anything it is not certain expat reads the same way makes it give up (false), and the
// caller asks expat instead. In particular it gives up on comments, CDATA sections, processing
// instructions, document types, a byte-order mark, names outside ASCII, entities other than the
// five predefined ones, and text that starts with white space but holds more (where the loader's
// result depends on how expat splits the text).
class PlainScanner {
public:
    PlainScanner(std::string_view bytes, TreeWriter& writer)
        : m_p(bytes.data()), m_end(bytes.data() + bytes.size()), m_writer(writer)
    {
    }

    bool Run()
    {
        if (!Declaration())
            return false;
        SkipSpace();
        if (m_p == m_end || *m_p != '<')
            return false;
        while (m_p < m_end) {
            if (*m_p == '<') {
                if (m_end - m_p < 2)
                    return false;
                if (m_p[1] == '/') {
                    if (!EndTag())
                        return false;
                    if (m_open.empty())
                        break;
                } else if (!StartTag()) {
                    return false;
                } else if (m_open.empty()) {
                    break; // the root element was empty
                }
            } else if (!Text()) {
                return false;
            }
        }
        if (!m_open.empty())
            return false;
        SkipSpace();
        return m_p == m_end && m_writer.Complete();
    }

private:
    bool AtSpace() const { return m_p < m_end && IsXmlSpace(*m_p); }
    bool SkipSpace()
    {
        const char* start = m_p;
        while (AtSpace())
            ++m_p;
        return m_p != start;
    }
    bool Take(std::string_view text)
    {
        if (static_cast<size_t>(m_end - m_p) < text.size() || std::memcmp(m_p, text.data(), text.size()) != 0)
            return false;
        m_p += text.size();
        return true;
    }

    // Eq and a quoted value made of the characters `allowed` accepts; the value is returned.
    template <typename Allowed> bool QuotedValue(std::string_view& value, Allowed allowed)
    {
        SkipSpace();
        if (!Take("="))
            return false;
        SkipSpace();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const char quote = *m_p++;
        const char* start = m_p;
        while (m_p < m_end && *m_p != quote) {
            if (!allowed(static_cast<unsigned char>(*m_p)))
                return false;
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        value = std::string_view(start, static_cast<size_t>(m_p - start));
        ++m_p;
        return true;
    }

    // Optional: <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"] ?>
    bool Declaration()
    {
        if (m_end - m_p >= 3 && static_cast<unsigned char>(m_p[0]) == 0xEF)
            return false; // a byte-order mark
        const char* start = m_p;
        if (!Take("<?xml"))
            return true;
        std::string_view value;
        const auto versionChar = [](unsigned char c) { return c == '1' || c == '.' || c == '0'; };
        if (!SkipSpace() || !Take("version") || !QuotedValue(value, versionChar) || value != "1.0")
            return false;
        bool space = SkipSpace();
        if (space && Take("encoding")) {
            const auto nameChar = [](unsigned char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
            };
            if (!QuotedValue(value, nameChar) || !EqualsNoCase(value, "UTF-8"))
                return false;
            space = SkipSpace();
        }
        if (space && Take("standalone")) {
            const auto yesNo = [](unsigned char c) {
                return c == 'y' || c == 'e' || c == 's' || c == 'n' || c == 'o';
            };
            if (!QuotedValue(value, yesNo) || (value != "yes" && value != "no"))
                return false;
            SkipSpace();
        }
        if (!Take("?>"))
            return false;
        // The loader reads the declaration's values only when a blank follows "<?xml"; after a
        // line break or a tab it keeps its defaults (1.0, UTF-8), and saves those.
        const std::string_view text(start, static_cast<size_t>(m_p - start));
        if (text.substr(0, 6) != "<?xml ")
            return true;
        return m_writer.Declaration(text);
    }

    bool Name(std::string_view& name)
    {
        const char* start = m_p;
        if (m_p == m_end || !IsNameStart(static_cast<unsigned char>(*m_p)))
            return false;
        ++m_p;
        while (m_p < m_end && IsNameChar(static_cast<unsigned char>(*m_p)))
            ++m_p;
        if (m_p < m_end && static_cast<unsigned char>(*m_p) >= 0x80)
            return false; // a name going on outside ASCII
        name = std::string_view(start, static_cast<size_t>(m_p - start));
        return true;
    }

    // A reference after its "&", decoded into `out`.
    bool Reference(std::string& out)
    {
        if (m_p < m_end && *m_p == '#') {
            ++m_p;
            const bool hex = m_p < m_end && *m_p == 'x';
            if (hex)
                ++m_p;
            unsigned long value = 0;
            int digits = 0;
            for (; m_p < m_end && *m_p != ';'; ++m_p, ++digits) {
                const char c = *m_p;
                int digit;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    return false;
                if (digits >= 8)
                    return false;
                value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            if (m_p == m_end || digits == 0 || !IsXmlChar(value))
                return false;
            ++m_p;
            AppendUtf8(out, value);
            return true;
        }
        static const struct {
            std::string_view name;
            char value;
        } entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        for (const auto& entity : entities) {
            if (Take(entity.name)) {
                out.push_back(entity.value);
                return true;
            }
        }
        return false;
    }

    // One character at m_p that is not ASCII: a well-formed UTF-8 sequence of an XML character.
    bool MultiByte(std::string& out)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_p);
        const auto left = static_cast<size_t>(m_end - m_p);
        const unsigned char c = p[0];
        size_t length;
        unsigned long value;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07;
        } else {
            return false;
        }
        if (left < length)
            return false;
        for (size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF.
        if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
            !IsXmlChar(value))
            return false;
        out.append(m_p, length);
        m_p += length;
        return true;
    }

    bool StartTag()
    {
        ++m_p; // '<'
        if (m_p < m_end && (*m_p == '!' || *m_p == '?'))
            return false;
        std::string_view name;
        if (!Name(name))
            return false;
        size_t count = 0;
        bool empty = false;
        for (;;) {
            const bool space = SkipSpace();
            if (m_p == m_end)
                return false;
            if (*m_p == '>') {
                ++m_p;
                break;
            }
            if (*m_p == '/') {
                ++m_p;
                if (!Take(">"))
                    return false;
                empty = true;
                break;
            }
            std::string_view attribute;
            if (!space || !Name(attribute))
                return false;
            for (size_t i = 0; i < count; ++i) {
                if (m_attributes[i].name == attribute)
                    return false;
            }
            if (m_values.size() <= count)
                m_values.resize(count + 1);
            if (!AttributeValue(m_values[count]))
                return false;
            if (m_attributes.size() <= count)
                m_attributes.resize(count + 1);
            m_attributes[count].name = attribute;
            ++count;
        }
        for (size_t i = 0; i < count; ++i)
            m_attributes[i].value = m_values[i];
        m_writer.StartElement(name, m_attributes.data(), count);
        if (empty)
            m_writer.EndElement(name);
        else
            m_open.push_back(name);
        return true;
    }

    // Eq and a quoted value, normalised as an attribute value (each line end, tab or line feed
    // becomes one space; references are decoded).
    bool AttributeValue(std::string& value)
    {
        value.clear();
        SkipSpace();
        if (!Take("="))
            return false;
        SkipSpace();
        if (m_p == m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const char quote = *m_p++;
        for (;;) {
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == static_cast<unsigned char>(quote)) {
                ++m_p;
                return true;
            }
            if (c >= 0x80) {
                if (!MultiByte(value))
                    return false;
                continue;
            }
            ++m_p;
            if (c == '<') {
                return false;
            } else if (c == '&') {
                if (!Reference(value))
                    return false;
            } else if (c == '\t' || c == '\n') {
                value.push_back(' ');
            } else if (c == '\r') {
                value.push_back(' ');
                if (m_p < m_end && *m_p == '\n')
                    ++m_p;
            } else if (c < 0x20) {
                return false;
            } else {
                value.push_back(static_cast<char>(c));
            }
        }
    }

    bool EndTag()
    {
        m_p += 2; // "</"
        std::string_view name;
        if (!Name(name) || m_open.empty() || name != m_open.back())
            return false;
        SkipSpace();
        if (!Take(">"))
            return false;
        m_open.pop_back();
        m_writer.EndElement(name);
        return true;
    }

    // Character data up to the next '<'. Line ends become line feeds and references are decoded.
    // Only a text that is white space only (dropped) or starts with something else (kept whole) is
    // certain; expat splits a text at line ends, references and its input pieces, and the loader
    // drops leading pieces of white space only.
    bool Text()
    {
        if (m_open.empty())
            return false; // only white space may stand outside the root element
        const char* start = m_p;
        const char* stop = static_cast<const char*>(std::memchr(m_p, '<', static_cast<size_t>(m_end - m_p)));
        if (!stop)
            return false;
        m_text.clear();
        bool plain = true;
        for (const char* q = m_p; q < stop; ++q) {
            const auto c = static_cast<unsigned char>(*q);
            if (c < 0x20 || c >= 0x80 || c == '&' || c == ']') {
                plain = c == '\n' || c == '\t';
                if (!plain)
                    break;
            }
        }
        if (plain) {
            m_p = stop;
            m_text.assign(start, static_cast<size_t>(stop - start));
        } else {
            while (m_p < stop) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c >= 0x80) {
                    if (!MultiByte(m_text))
                        return false;
                    continue;
                }
                ++m_p;
                if (c == '&') {
                    if (!Reference(m_text))
                        return false;
                } else if (c == '\r') {
                    m_text.push_back('\n');
                    if (m_p < stop && *m_p == '\n')
                        ++m_p;
                } else if (c < 0x20 && c != '\n' && c != '\t') {
                    return false;
                } else if (c == ']' && stop - m_p >= 2 && m_p[0] == ']' && m_p[1] == '>') {
                    return false; // "]]>" is not allowed in text
                } else {
                    m_text.push_back(static_cast<char>(c));
                }
            }
            if (m_p != stop)
                return false; // a reference ran into the markup
        }
        if (WhiteOnly(m_text))
            return true;
        if (IsXmlSpace(m_text[0]))
            return false;
        m_writer.Text(m_text);
        return true;
    }

    const char* m_p;
    const char* m_end;
    TreeWriter& m_writer;
    std::vector<std::string_view> m_open;
    std::vector<TreeWriter::Attribute> m_attributes;
    std::vector<std::string> m_values;
    std::string m_text;
};

// --- expat, driven as the document loader drives it ---------------------------------------------

// The loader hands expat its input in pieces of this size, and where a piece ends decides how the
// text is split.
constexpr size_t kLoaderPiece = 1024;

struct ExpatContext {
    XML_Parser parser = nullptr;
    TreeWriter* writer = nullptr;
    bool unsure = false;
    std::vector<TreeWriter::Attribute> attributes;

    void GiveUp()
    {
        unsure = true;
        XML_StopParser(parser, XML_FALSE);
    }
};

ExpatContext& Context(void* data)
{
    return *static_cast<ExpatContext*>(data);
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    ExpatContext& ctx = Context(data);
    ctx.attributes.clear();
    for (const XML_Char** a = attributes; *a; a += 2)
        ctx.attributes.push_back({a[0], a[1]});
    ctx.writer->StartElement(name, ctx.attributes.data(), ctx.attributes.size());
}

void OnEnd(void* data, const XML_Char* name)
{
    Context(data).writer->EndElement(name);
}

void OnText(void* data, const XML_Char* text, int length)
{
    Context(data).writer->Text(std::string_view(text, static_cast<size_t>(length)));
}

void OnStartCdata(void* data)
{
    Context(data).writer->StartCdata();
}

void OnEndCdata(void* data)
{
    Context(data).writer->EndCdata();
}

void OnComment(void* data, const XML_Char* text)
{
    Context(data).writer->Comment(text);
}

void OnProcessingInstruction(void* data, const XML_Char* target, const XML_Char* text)
{
    Context(data).writer->ProcessingInstruction(target, text);
}

void OnDefault(void* data, const XML_Char* text, int length)
{
    const std::string_view piece(text, static_cast<size_t>(length));
    if (piece.size() > 6 && piece.substr(0, 6) == "<?xml ") {
        ExpatContext& ctx = Context(data);
        if (!ctx.writer->Declaration(piece))
            ctx.GiveUp();
    }
}

void OnStartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    Context(data).GiveUp(); // the loader keeps and saves the document type: not reproduced here
}

void OnEndDoctype(void*) {}

} // namespace

namespace detail {

bool ScanPlainXML(std::string_view bytes, XMLAnswerFacts& facts, std::string* indented)
{
    if (indented)
        indented->clear();
    TreeWriter writer(facts, indented);
    return PlainScanner(bytes, writer).Run();
}

bool ParseXMLWithExpat(std::string_view bytes, XMLAnswerFacts& facts, std::string* indented)
{
    if (indented)
        indented->clear();
    TreeWriter writer(facts, indented);
    ExpatContext ctx;
    ctx.parser = XML_ParserCreate(nullptr);
    if (!ctx.parser)
        return false;
    ctx.writer = &writer;
    XML_SetUserData(ctx.parser, &ctx);
    XML_SetElementHandler(ctx.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(ctx.parser, OnText);
    XML_SetCdataSectionHandler(ctx.parser, OnStartCdata, OnEndCdata);
    XML_SetCommentHandler(ctx.parser, OnComment);
    XML_SetProcessingInstructionHandler(ctx.parser, OnProcessingInstruction);
    XML_SetDefaultHandler(ctx.parser, OnDefault);
    XML_SetDoctypeDeclHandler(ctx.parser, OnStartDoctype, OnEndDoctype);
    bool ok = true;
    for (size_t at = 0;;) {
        const size_t length = std::min(kLoaderPiece, bytes.size() - at);
        const bool last = length < kLoaderPiece;
        if (XML_Parse(ctx.parser, bytes.data() + at, static_cast<int>(length), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        at += length;
        if (last)
            break;
    }
    XML_ParserFree(ctx.parser);
    return ok && !ctx.unsure && writer.Complete();
}

} // namespace detail

bool ReadXMLAnswer(std::string_view bytes, XMLAnswerFacts& facts, std::string* indented)
{
    return detail::ScanPlainXML(bytes, facts, indented) || detail::ParseXMLWithExpat(bytes, facts, indented);
}

} // namespace tk
