#pragma once
// A fast reader of JSON text held in memory that reports what it reads with the events of
// nlohmann's SAX interface (null, boolean, number_integer, number_unsigned, number_float, string,
// start_object, key, end_object, start_array, end_array), exactly as nlohmann's strict parser would
// report them for the same text.
//
// It reads plain RFC 8259 JSON only and never refuses a text: when it meets anything it is not
// certain nlohmann reads the same way - a byte-order mark, a comment, an integer that does not fit
// 64 bits, a number out of a double's range, a broken string or any syntax error - it gives up and
// answers false, and the caller lets nlohmann's parser (and its error reporting) judge the text.
// A handler event that answers false also ends the scan with false.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace tk {

template <typename Handler> class JSONScanner {
public:
    JSONScanner(std::string_view text, Handler& handler)
        : m_p(text.data()), m_end(text.data() + text.size()), m_handler(handler)
    {
    }

    /// True when the text is one JSON value (with white space around it) and every event was
    /// accepted.
    bool Run()
    {
        if (m_end - m_p >= 3 && static_cast<unsigned char>(m_p[0]) == 0xEF)
            return false; // a byte-order mark
        if (!Value())
            return false;
        SkipSpace();
        return m_p == m_end;
    }

private:
    static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
    // ASCII bytes that stand for themselves inside a string.
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x80; ++c)
            plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return plain;
    }();

    void SkipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool Literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_p) < word.size() ||
            std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        return true;
    }

    // Values are read without recursion: `stack` holds 'o' or 'a' for each open object or array.
    bool Value()
    {
        std::string stack;
        for (;;) {
            SkipSpace();
            if (m_p == m_end)
                return false;
            // A value.
            bool opened = false;
            switch (*m_p) {
            case '{':
                ++m_p;
                if (!m_handler.start_object(kUnknownSize))
                    return false;
                SkipSpace();
                if (m_p < m_end && *m_p == '}') {
                    ++m_p;
                    if (!m_handler.end_object())
                        return false;
                    break;
                }
                stack.push_back('o');
                if (!Key())
                    return false;
                opened = true;
                break;
            case '[':
                ++m_p;
                if (!m_handler.start_array(kUnknownSize))
                    return false;
                SkipSpace();
                if (m_p < m_end && *m_p == ']') {
                    ++m_p;
                    if (!m_handler.end_array())
                        return false;
                    break;
                }
                stack.push_back('a');
                opened = true;
                break;
            case '"':
                if (!String() || !m_handler.string(m_string))
                    return false;
                break;
            case 't':
                if (!Literal("true") || !m_handler.boolean(true))
                    return false;
                break;
            case 'f':
                if (!Literal("false") || !m_handler.boolean(false))
                    return false;
                break;
            case 'n':
                if (!Literal("null") || !m_handler.null())
                    return false;
                break;
            default:
                if (!Number())
                    return false;
                break;
            }
            if (opened)
                continue; // the container's first value comes next
            // After a value: close containers or go on to the next member or element.
            for (;;) {
                if (stack.empty())
                    return true;
                SkipSpace();
                if (m_p == m_end)
                    return false;
                const char c = *m_p++;
                if (c == ',') {
                    if (stack.back() == 'o' && !Key())
                        return false;
                    break;
                }
                if (c == (stack.back() == 'o' ? '}' : ']')) {
                    const bool object = stack.back() == 'o';
                    stack.pop_back();
                    if (!(object ? m_handler.end_object() : m_handler.end_array()))
                        return false;
                    continue;
                }
                return false;
            }
        }
    }

    // A member's key and its colon.
    bool Key()
    {
        SkipSpace();
        if (m_p == m_end || *m_p != '"' || !String() || !m_handler.key(m_string))
            return false;
        SkipSpace();
        if (m_p == m_end || *m_p != ':')
            return false;
        ++m_p;
        return true;
    }

    static int Hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool Hex4(unsigned& value)
    {
        if (m_end - m_p < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = Hex(m_p[i]);
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        m_p += 4;
        return true;
    }

    void AppendUtf8(unsigned long c)
    {
        if (c < 0x80) {
            m_string.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            m_string.push_back(static_cast<char>(0xC0 | (c >> 6)));
            m_string.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            m_string.push_back(static_cast<char>(0xE0 | (c >> 12)));
            m_string.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            m_string.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            m_string.push_back(static_cast<char>(0xF0 | (c >> 18)));
            m_string.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            m_string.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            m_string.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // A well-formed UTF-8 sequence at m_p (not ASCII), copied.
    bool MultiByte()
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_p);
        const auto left = static_cast<std::size_t>(m_end - m_p);
        const unsigned char c = p[0];
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (left < length || p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        m_string.append(m_p, length);
        m_p += length;
        return true;
    }

    // A string at its opening quote, decoded into m_string.
    bool String()
    {
        ++m_p;
        m_string.clear();
        for (;;) {
            const char* run = m_p;
            while (m_p < m_end && kPlain[static_cast<unsigned char>(*m_p)])
                ++m_p;
            m_string.append(run, static_cast<std::size_t>(m_p - run));
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!MultiByte())
                    return false;
                continue;
            }
            // A backslash.
            ++m_p;
            if (m_p == m_end)
                return false;
            const char e = *m_p++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                m_string.push_back(e);
                break;
            case 'b':
                m_string.push_back('\b');
                break;
            case 'f':
                m_string.push_back('\f');
                break;
            case 'n':
                m_string.push_back('\n');
                break;
            case 'r':
                m_string.push_back('\r');
                break;
            case 't':
                m_string.push_back('\t');
                break;
            case 'u': {
                unsigned first = 0;
                if (!Hex4(first))
                    return false;
                unsigned long code = first;
                if (first >= 0xDC00 && first <= 0xDFFF)
                    return false; // a low surrogate alone
                if (first >= 0xD800 && first <= 0xDBFF) {
                    unsigned second = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!Hex4(second) || second < 0xDC00 || second > 0xDFFF)
                        return false;
                    code = 0x10000 + ((static_cast<unsigned long>(first) - 0xD800) << 10) + (second - 0xDC00);
                }
                AppendUtf8(code);
                break;
            }
            default:
                return false;
            }
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool Number()
    {
        const char* start = m_p;
        const bool negative = m_p < m_end && *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end || *m_p < '0' || *m_p > '9')
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        bool integer = true;
        if (m_p < m_end && *m_p == '.') {
            integer = false;
            ++m_p;
            if (m_p == m_end || *m_p < '0' || *m_p > '9')
                return false;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integer = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || *m_p < '0' || *m_p > '9')
                return false;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (integer) {
            std::uint64_t magnitude = 0;
            const char* digits = start + (negative ? 1 : 0);
            const auto [end, error] = std::from_chars(digits, m_p, magnitude);
            if (error != std::errc() || end != m_p)
                return false; // does not fit 64 bits: nlohmann makes it a double
            if (!negative)
                return m_handler.number_unsigned(magnitude);
            if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
                return false;
            const std::int64_t value = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1
                                           ? INT64_MIN
                                           : -static_cast<std::int64_t>(magnitude);
            return m_handler.number_integer(value);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, m_p, value);
        if (error != std::errc() || end != m_p)
            return false;
        m_number.assign(start, static_cast<std::size_t>(m_p - start));
        return m_handler.number_float(value, m_number);
    }

    const char* m_p;
    const char* m_end;
    Handler& m_handler;
    std::string m_string;
    std::string m_number;
};

/// Scans `text` with `handler`; see JSONScanner.
template <typename Handler> bool ScanPlainJSON(std::string_view text, Handler& handler)
{
    return JSONScanner<Handler>(text, handler).Run();
}

} // namespace tk
