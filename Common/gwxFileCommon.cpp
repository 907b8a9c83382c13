/*
 * Shows the file error messages through wxLogError and carries out the CSV field rules.
 * NextCSVField and SplitCSVLines both go through TakeField, which advances an iterator the caller
 * owns, so each character is read once. None of the functions keep state between calls.
 */
#include "Common/gwxFileCommon.h"

#include <wx/log.h>

namespace gsFileCommon {
namespace {

// Reads one field of `text` starting at `pos` and leaves `pos` after the separator (or at the
// end). Working on a position keeps splitting a long text linear.
wxString TakeField(const wxString& text, wxString::const_iterator& pos, wxUniChar separator)
{
    wxString field;
    bool quoting = false;
    // Starting at a blank means a leading quote is never taken as a doubled one.
    wxUniChar previous = ' ';
    const auto end = text.end();
    while (pos != end) {
        const wxUniChar c = *pos;
        ++pos;
        if (c == '"') {
            // A quote right after a closing quote adds a literal quote and reopens quoting. So
            // "a""b" gives a"b: the quote opens, a, the quote closes, the third quote adds '"' and
            // reopens, b, the quote closes.
            if (!quoting && previous == '"')
                field += '"';
            quoting = !quoting;
            previous = c;
        } else if (c == separator && !quoting) {
            break;
        } else {
            field += c;
            previous = c;
        }
    }
    return field;
}

} // namespace

void OpenFailedMessage(const wxString& path)
{
    wxLogError("Error - Failed to open file:\n%s", path);
}

void FileNotFoundMessage(const wxString& path)
{
    wxLogError("Error - File not found:\n%s", path);
}

void FileWriteErrorMessage(const wxString& path)
{
    wxLogError("Error Writing to File:\n%s", path);
}

wxString NextCSVField(wxString& text, wxUniChar separator)
{
    wxString::const_iterator pos = text.begin();
    wxString field = TakeField(text, pos, separator);
    // With no separator, pos is at the end and text becomes empty.
    text = wxString(pos, text.end());
    return field;
}

void TrimLeadingChars(wxString& text, const wxString& chars)
{
    if (chars.empty())
        return;
    auto it = text.begin();
    while (it != text.end() && chars.Find(*it) != wxNOT_FOUND)
        ++it;
    if (it != text.begin())
        text = wxString(it, text.end());
}

void TrimTrailingChars(wxString& text, const wxString& chars)
{
    if (chars.empty())
        return;
    size_t keep = text.length();
    // Counts back from the end, so Truncate runs only once.
    while (keep > 0 && chars.Find(text[keep - 1]) != wxNOT_FOUND)
        --keep;
    text.Truncate(keep);
}

wxString QuoteCSVField(const wxString& text, bool escapeLineBreaks)
{
    wxString field = text;
    // CR LF is folded first, so with escaping a Windows break becomes one backslash-n rather than
    // keeping its CR.
    field.Replace("\r\n", "\n");
    if (escapeLineBreaks)
        field.Replace("\n", "\\n");
    field.Replace("\"", "\"\"");
    return "\"" + field + "\"";
}

wxArrayString SplitCSVLines(const wxString& text)
{
    wxArrayString lines;
    wxString::const_iterator pos = text.begin();
    // The loop stops as soon as pos reaches the end. So "a\n\nb\n" gives "a", "" and "b".
    while (pos != text.end())
        lines.Add(TakeField(text, pos, '\n'));
    return lines;
}

} // namespace gsFileCommon
