#pragma once
// File chores shared by the whole program: the file error messages shown to the user, and the
// string rules with which the program reads and writes comma-separated text (log lines, the access
// file, CSV output, the version list).
//
// CSV rules:
//  - a field may be enclosed in double quotes; inside quotes the separator is an ordinary
//    character, and two double quotes in a row stand for one double quote;
//  - a double quote anywhere switches quoting on or off and is not part of the field;
//  - a written field is always enclosed in double quotes, with inner double quotes doubled.
//
// Nothing here keeps state; every function may be called on any thread. Characters are compared
// one by one, case-sensitively. The folder chooser, which needs a window, is declared in
// app/ChooseDirectory.h.

#include <wx/arrstr.h>
#include <wx/string.h>

namespace gsFileCommon {

/// Shows "Error - Failed to open file:\n<path>" through wxLogError.
void OpenFailedMessage(const wxString& path);
/// Shows "Error - File not found:\n<path>" through wxLogError.
void FileNotFoundMessage(const wxString& path);
/// Shows "Error Writing to File:\n<path>" through wxLogError.
void FileWriteErrorMessage(const wxString& path);

/// Takes one field off the front of `text`, which keeps what followed the separator (or becomes
/// empty). The quote characters are removed from the field.
wxString NextCSVField(wxString& text, wxUniChar separator);

/// Removes characters from the front of `text` while they occur in `chars`.
void TrimLeadingChars(wxString& text, const wxString& chars);
/// Removes characters from the end of `text` while they occur in `chars`.
void TrimTrailingChars(wxString& text, const wxString& chars);

/// Quotes a field: CR LF becomes LF; with `escapeLineBreaks` every LF then becomes the two
/// characters backslash and "n"; double quotes are doubled; the result is enclosed in double
/// quotes. A lone CR is left as it is.
wxString QuoteCSVField(const wxString& text, bool escapeLineBreaks);

/// Splits text into lines with the field rule and LF as separator: line breaks inside double
/// quotes stay inside an element, blank lines give empty elements, and a final line break gives
/// no empty element at the end.
wxArrayString SplitCSVLines(const wxString& text);

} // namespace gsFileCommon
