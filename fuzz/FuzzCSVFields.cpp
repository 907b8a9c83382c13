// The CSV string helpers on arbitrary text:
//  - NextCSVField always terminates, and what it leaves is the tail of the text it was given;
//  - QuoteCSVField followed by NextCSVField gives back the text (CR LF having become LF, and LF
//    having become backslash-n when line breaks are escaped) and leaves exactly what followed;
//  - lines quoted and joined with LF come back from SplitCSVLines one for one;
//  - the trimming helpers leave no character of the set at their end of the text.
//
// Input layout: byte 0 chooses the options, byte 1 the separator (as a code point), the rest is the text
// (read as UTF-8 when it is valid, otherwise one character per byte, so NUL, CR, LF, quotes and separators
// all occur).

#include <vector>

#include "Common/gwxFileCommon.h"
#include "FuzzSupport.h"

namespace {

wxString Decode(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    wxString text = wxString::FromUTF8(bytes, size);
    if (text.empty() && size > 0)
        text = wxString(bytes, wxConvISO8859_1, size);
    return text;
}

wxString Expected(const wxString& text, bool escape)
{
    wxString expected = text;
    expected.Replace("\r\n", "\n");
    if (escape)
        expected.Replace("\n", "\\n");
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool escape = data[0] & 1;
    static const wxUniChar kSeparators[] = {',', '\n', '\t', ';'};
    wxUniChar separator =
        (data[0] & 2) ? wxUniChar(static_cast<unsigned>(data[1])) : kSeparators[data[1] % 4];
    if (separator == '"')
        separator = ',';
    const wxString text = Decode(data + 2, size - 2);

    // Arbitrary text is consumed field by field, each call leaving a tail of what it was given.
    {
        wxString rest = text;
        size_t fields = 0;
        while (!rest.empty()) {
            const size_t before = rest.length();
            const wxString field = gsFileCommon::NextCSVField(rest, separator);
            FUZZ_CHECK(rest.length() < before);
            FUZZ_CHECK(field.length() <= before);
            FUZZ_CHECK(text.EndsWith(rest));
            FUZZ_CHECK(++fields <= text.length());
        }
    }

    // Quote, then read back, with the text itself as what follows the separator.
    {
        const wxString quoted = gsFileCommon::QuoteCSVField(text, escape);
        FUZZ_CHECK(quoted.StartsWith("\"") && quoted.EndsWith("\"") && quoted.length() >= 2);
        if (escape)
            FUZZ_CHECK(quoted.Find('\n') == wxNOT_FOUND);
        wxString line = quoted + wxString(separator) + text;
        const wxString field = gsFileCommon::NextCSVField(line, separator);
        FUZZ_CHECK(field == Expected(text, escape));
        FUZZ_CHECK(line == text);
    }

    // The text cut into lines at every separator character, quoted, joined with LF and split again.
    {
        std::vector<wxString> parts;
        wxString current;
        for (wxUniChar c : text) {
            if (c == separator) {
                parts.push_back(current);
                current.clear();
            } else {
                current += c;
            }
        }
        parts.push_back(current);
        wxString joined;
        for (size_t i = 0; i < parts.size(); ++i)
            joined += (i ? "\n" : "") + gsFileCommon::QuoteCSVField(parts[i], escape);
        if (data[0] & 4)
            joined += "\n";
        const wxArrayString lines = gsFileCommon::SplitCSVLines(joined);
        FUZZ_CHECK(lines.size() == parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
            FUZZ_CHECK(lines[i] == Expected(parts[i], escape));
    }

    // Trimming by a set taken from the first characters of the text.
    {
        const wxString set = text.Left(3);
        wxString leading = text;
        gsFileCommon::TrimLeadingChars(leading, set);
        FUZZ_CHECK(text.EndsWith(leading));
        FUZZ_CHECK(set.empty() ? leading == text : (leading.empty() || set.Find(leading[0]) == wxNOT_FOUND));
        wxString trailing = text;
        gsFileCommon::TrimTrailingChars(trailing, set);
        FUZZ_CHECK(text.StartsWith(trailing));
        FUZZ_CHECK(set.empty() ? trailing == text
                               : (trailing.empty() || set.Find(trailing.Last()) == wxNOT_FOUND));
    }
    return 0;
}
