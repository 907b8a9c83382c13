/*
 * Counts the records a saved page file holds. FormOfPath picks the form from the file's extension,
 * and PageCounter::For returns the matching counter. XML is parsed as a stream with expat, JSON is
 * buffered whole and parsed once as events, and CSV goes byte by byte through a small quoting
 * state machine; any other form gets a counter that reports -1. Each counter gives the records of
 * a query answer, 1 for a company information page, or -1 when the file is neither. A false Finish
 * with an error text means the file could not be read as its form. Feed may be called any number
 * of times before the single Finish.
 */
#include "verify/PageCount.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <expat.h>
#include <nlohmann/json.hpp>

#include "Common/JSONScanner.h"

namespace tk::verify {

namespace {

// Compares the end of text with suffix, lowering only the text's characters, so the suffix must be
// written in lower case; ".XML" matches ".xml".
bool EndsWith(const std::string& text, const char* suffix)
{
    const std::string s(suffix);
    if (text.size() < s.size())
        return false;
    return std::equal(s.rbegin(), s.rend(), text.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// XML: the document element, then QueryResponse (count its child elements) or CompanyInfo (one).
class XmlCounter : public PageCounter {
public:
    // The parser is created without namespace processing, so element names reach Start with any
    // prefix still attached.
    XmlCounter() : m_parser(XML_ParserCreate(nullptr))
    {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &XmlCounter::Start, &XmlCounter::End);
    }
    ~XmlCounter() override { XML_ParserFree(m_parser); }

    // XML_Parse takes an int length, so a large block is fed in pieces of at most 1 << 30 bytes.
    // After the first error the rest of the data is ignored, keeping the parser's first error for
    // Finish.
    void Feed(const char* data, std::size_t size) override
    {
        while (m_ok && size > 0) {
            const int piece = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
            m_ok = XML_Parse(m_parser, data, piece, 0) == XML_STATUS_OK;
            data += piece;
            size -= static_cast<std::size_t>(piece);
        }
    }

    bool Finish(std::int64_t& records, std::string& error) override
    {
        // The final call with isFinal set is the one that reports a document ending before its
        // elements are closed.
        if (m_ok)
            m_ok = XML_Parse(m_parser, nullptr, 0, 1) == XML_STATUS_OK;
        if (!m_ok) {
            error = std::string("XML error: ") + XML_ErrorString(XML_GetErrorCode(m_parser)) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(m_parser));
            return false;
        }
        // A query answer counts even when it holds no records; -1 when no second-level element was
        // a query answer or company information.
        records = m_hasQuery ? m_records : (m_hasCompanyInfo ? 1 : -1);
        return true;
    }

private:
    // Strips any namespace prefix: "ns:QueryResponse" gives "QueryResponse".
    static std::string LocalName(const XML_Char* name)
    {
        std::string n(name);
        const auto colon = n.rfind(':');
        return colon == std::string::npos ? n : n.substr(colon + 1);
    }
    // Depth 1 is the document element, depth 2 its children and depth 3 theirs. Only depth 3
    // elements inside a QueryResponse count, so fields nested in a record are not counted; two
    // Invoice elements in a QueryResponse give 2.
    static void Start(void* self, const XML_Char* name, const XML_Char**)
    {
        auto* c = static_cast<XmlCounter*>(self);
        ++c->m_depth;
        if (c->m_depth == 2) {
            const std::string local = LocalName(name);
            c->m_inQuery = local == "QueryResponse";
            c->m_hasQuery = c->m_hasQuery || c->m_inQuery;
            c->m_hasCompanyInfo = c->m_hasCompanyInfo || local == "CompanyInfo";
        } else if (c->m_depth == 3 && c->m_inQuery) {
            ++c->m_records;
        }
    }
    static void End(void* self, const XML_Char*)
    {
        auto* c = static_cast<XmlCounter*>(self);
        // Leaving a depth 2 element ends the query answer, so the children of a later sibling are
        // not counted.
        if (c->m_depth == 2)
            c->m_inQuery = false;
        --c->m_depth;
    }

    XML_Parser m_parser;
    bool m_ok = true;
    int m_depth = 0;
    bool m_inQuery = false;
    bool m_hasQuery = false;
    bool m_hasCompanyInfo = false;
    std::int64_t m_records = 0;
};

// JSON: a page is a few megabytes at most, so it is read whole and parsed once, as events: no
// document is built, which keeps verify at the speed of the disk.
class JsonCounter : public PageCounter {
public:
    void Feed(const char* data, std::size_t size) override { m_text.append(data, size); }

    bool Finish(std::int64_t& records, std::string& error) override
    {
        // The fast scanner reads what a backup writes; anything it is unsure of goes to the strict
        // parser, which also says what is wrong.
        Events fast;
        if (tk::JSONScanner<Events>(m_text, fast).Run()) {
            records = fast.hasQuery ? fast.records : fast.hasCompanyInfo ? 1 : -1;
            return true;
        }
        // A fresh set of events, so nothing the fast scan counted carries over into the strict
        // parse.
        Events events;
        try {
            // sax_parse returns false when parse_error stopped it, with the message kept in
            // events.error; exceptions from the library are caught as well.
            if (!nlohmann::json::sax_parse(m_text, &events)) {
                error = "JSON error: " + events.error;
                return false;
            }
        } catch (const nlohmann::json::exception& e) {
            error = std::string("JSON error: ") + e.what();
            return false;
        }
        records = events.hasQuery ? events.records : events.hasCompanyInfo ? 1 : -1;
        return true;
    }

private:
    // Counts the values directly inside the arrays of the root object's QueryResponse object.
    struct Events : nlohmann::json_sax<nlohmann::json> {
        std::vector<char> open; // 'o' or 'a' for each container the parser is in
        std::string rootKey;    // the member of the root object being read
        bool hasQuery = false;
        bool hasCompanyInfo = false;
        std::int64_t records = 0;
        std::string error;

        // The three open containers must be the root object, the QueryResponse object and an array
        // inside it. For {"QueryResponse":{"Invoice":[{...},{...}]}} each of the two objects is a
        // value at this depth, giving 2, while their members lie deeper and are not counted.
        bool InQueryArray() const
        {
            return open.size() == 3 && open[0] == 'o' && open[1] == 'o' && open[2] == 'a' &&
                   rootKey == "QueryResponse";
        }
        bool Value()
        {
            records += InQueryArray();
            return true;
        }
        // An opened container is itself a value of its parent, so it is counted before being
        // pushed; hasQuery is set only when the value of QueryResponse is an object.
        bool Open(char kind)
        {
            Value();
            if (open.size() == 1 && open[0] == 'o' && kind == 'o' && rootKey == "QueryResponse")
                hasQuery = true;
            open.push_back(kind);
            return true;
        }
        bool Close()
        {
            open.pop_back();
            return true;
        }

        bool null() override { return Value(); }
        bool boolean(bool) override { return Value(); }
        bool number_integer(number_integer_t) override { return Value(); }
        bool number_unsigned(number_unsigned_t) override { return Value(); }
        bool number_float(number_float_t, const string_t&) override { return Value(); }
        bool string(string_t&) override { return Value(); }
        bool binary(binary_t&) override { return Value(); }
        bool start_object(std::size_t) override { return Open('o'); }
        bool end_object() override { return Close(); }
        bool start_array(std::size_t) override { return Open('a'); }
        bool end_array() override { return Close(); }
        bool key(string_t& name) override
        {
            // Only keys of the root object are kept; a later root key replaces rootKey, so arrays
            // under other root members are not counted.
            if (open.size() == 1) {
                rootKey = name;
                hasCompanyInfo = hasCompanyInfo || name == "CompanyInfo";
            }
            return true;
        }
        // Returning false stops the parse, and the message is kept for Finish.
        bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override
        {
            error = e.what();
            return false;
        }
    };

    std::string m_text;
};

// CSV as the backup writes it: byte-order mark, a header of quoted names, rows of the same width,
// quoted cells may hold line ends. The records are the highest position in the column that
// numbers the query's records ("QueryResponse/<Entity>").
class CsvCounter : public PageCounter {
public:
    // Stops taking bytes at the first failure, so the error and its line number stay those of the
    // first problem.
    void Feed(const char* data, std::size_t size) override
    {
        for (std::size_t i = 0; i < size && m_ok; ++i)
            Put(data[i]);
    }

    // The records are the highest position in the count column. A page whose rows number 1 to 250
    // gives 250, and a header-only page gives 0. Company information gives 1 when a row follows
    // its header, a header of only time gives 0, and anything else gives -1.
    bool Finish(std::int64_t& records, std::string& error) override
    {
        // End of input inside quotes means the last cell was never closed.
        if (m_ok && m_state == State::InQuotes) {
            m_ok = false;
            m_error = "a quoted cell is not closed";
        }
        // A last line without a line end still counts as a line and is checked for its width.
        if (m_ok && m_lineHasContent)
            EndLine();
        if (m_ok && m_lines == 0) {
            m_ok = false;
            m_error = "the file has no header";
        }
        if (!m_ok) {
            // m_lines counts the lines already finished, so the line named is the one being read
            // when the problem was found.
            error = "CSV error: " + m_error + " (line " + std::to_string(m_lines + 1) + ")";
            return false;
        }
        // An answer without records, {"QueryResponse":{},"time":...}, flattens to its time alone.
        if (m_countColumn >= 0)
            records = m_maxPosition;
        else if (m_companyInfo)
            records = m_lines > 1 ? 1 : 0;
        else
            records = m_onlyTime ? 0 : -1;
        return true;
    }

private:
    // Holds back the first bytes while they still match the UTF-8 byte-order mark. A complete mark
    // is dropped, and anything else is replayed through PutChar, so a file without the mark loses
    // nothing. A file starting with a quote mismatches at its first byte, and that byte is
    // replayed at once.
    void Put(char c)
    {
        if (m_atStart) {
            m_bom.push_back(c);
            if (m_bom.size() < 3 && std::string("\xEF\xBB\xBF", m_bom.size()) == m_bom)
                return;
            m_atStart = false;
            const std::string pending = m_bom == "\xEF\xBB\xBF" ? std::string() : m_bom;
            for (char p : pending)
                PutChar(p);
            return;
        }
        PutChar(c);
    }

    // A quote opens a cell only at its start. Inside quotes every byte, line ends included, is
    // kept until a quote. That quote either doubles into one literal quote or closes the cell, and
    // the byte after a closing quote falls through as an ordinary one, where only a comma or line
    // end is allowed.
    void PutChar(char c)
    {
        switch (m_state) {
        case State::InQuotes:
            if (c == '"')
                m_state = State::QuoteSeen;
            else
                m_field.push_back(c);
            return;
        case State::QuoteSeen:
            if (c == '"') {
                m_field.push_back('"');
                m_state = State::InQuotes;
                return;
            }
            m_state = State::AfterClose;
            break;
        default:
            break;
        }
        m_lineHasContent = true;
        switch (c) {
        case '"':
            if (m_state == State::AfterClose || !m_field.empty()) {
                Fail("a quote inside a cell");
                return;
            }
            m_state = State::InQuotes;
            return;
        case ',':
            EndField();
            return;
        // Carriage returns outside quotes are dropped, so CRLF and LF line ends read the same.
        case '\r':
            return;
        case '\n':
            EndLine();
            return;
        default:
            if (m_state == State::AfterClose) {
                Fail("text after a closing quote");
                return;
            }
            m_field.push_back(c);
        }
    }

    void Fail(const std::string& why)
    {
        if (m_ok) {
            m_ok = false;
            m_error = why;
        }
    }

    // On the header line, the first column named "QueryResponse/<name>" with no further "/", and
    // not one of the paging members, becomes the count column: "QueryResponse/Invoice" qualifies,
    // while "QueryResponse/Invoice/Id" does not. m_onlyTime is rewritten for every header cell, so
    // it stays true only when the header is the single column "time".
    void EndField()
    {
        if (m_lines == 0) {
            const std::string& name = m_field;
            const std::string prefix = "QueryResponse/";
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                name.find('/', prefix.size()) == std::string::npos && name != "QueryResponse/startPosition" &&
                name != "QueryResponse/maxResults" && name != "QueryResponse/totalCount" &&
                m_countColumn < 0) {
                m_countColumn = static_cast<int>(m_fieldIndex);
            }
            if (name.compare(0, 12, "CompanyInfo/") == 0)
                m_companyInfo = true;
            m_onlyTime = m_fieldIndex == 0 && name == "time";
        } else if (static_cast<int>(m_fieldIndex) == m_countColumn && !m_field.empty()) {
            // Each non-empty cell in the count column must be plain digits, and the guard refuses
            // a value before n * 10 + 9 could pass INT64_MAX; empty cells are skipped.
            std::int64_t n = 0;
            for (char d : m_field) {
                if (d < '0' || d > '9' || n > (INT64_MAX - 9) / 10) {
                    Fail("a record position that is not a number");
                    return;
                }
                n = n * 10 + (d - '0');
            }
            m_maxPosition = std::max(m_maxPosition, n);
        }
        m_field.clear();
        m_state = State::Plain;
        ++m_fieldIndex;
    }

    // The header fixes the width; every later line must have the same number of fields, and the
    // first mismatch is the error kept.
    void EndLine()
    {
        EndField();
        if (m_lines == 0)
            m_width = m_fieldIndex;
        else if (m_fieldIndex != m_width)
            Fail("a line with " + std::to_string(m_fieldIndex) + " fields where the header has " +
                 std::to_string(m_width));
        m_fieldIndex = 0;
        m_lineHasContent = false;
        ++m_lines;
    }

    bool m_ok = true;
    std::string m_error;
    bool m_atStart = true;
    std::string m_bom;
    enum class State { Plain, InQuotes, QuoteSeen, AfterClose };
    State m_state = State::Plain;
    bool m_lineHasContent = false;
    std::string m_field;
    std::size_t m_fieldIndex = 0;
    std::size_t m_width = 0;
    std::int64_t m_lines = 0;
    int m_countColumn = -1;
    bool m_companyInfo = false;
    bool m_onlyTime = false; // the header is the one column "time"
    std::int64_t m_maxPosition = 0;
};

// For files that are not pages: it takes nothing and reports -1, never an error.
class AnyCounter : public PageCounter {
public:
    void Feed(const char*, std::size_t) override {}
    bool Finish(std::int64_t& records, std::string&) override
    {
        records = -1;
        return true;
    }
};

} // namespace

// Decided by the extension alone, in any letter case; a name ending in none of the three is Other.
FileForm FormOfPath(const std::string& path)
{
    if (EndsWith(path, ".xml"))
        return FileForm::Xml;
    if (EndsWith(path, ".json"))
        return FileForm::Json;
    if (EndsWith(path, ".csv"))
        return FileForm::Csv;
    return FileForm::Other;
}

// Each call returns a new counter, since a counter keeps its state until Finish; forms without a
// counter of their own get the one that reports -1.
std::unique_ptr<PageCounter> PageCounter::For(FileForm form)
{
    switch (form) {
    case FileForm::Xml:
        return std::make_unique<XmlCounter>();
    case FileForm::Json:
        return std::make_unique<JsonCounter>();
    case FileForm::Csv:
        return std::make_unique<CsvCounter>();
    case FileForm::Other:
        break;
    }
    return std::make_unique<AnyCounter>();
}

} // namespace tk::verify
