#pragma once
// The savers of a backup: each turns the answer left in the response file by the latest request
// into one output file. All of them run on the backup worker thread, report their problems
// themselves (wx error log and, where the message is theirs, the log file) and return whether the
// output file was written. A failed save may leave a partly written file behind.
//
// `output` names the folder and base name; the saver sets the extension (xml, json, csv) and
// writes over an existing file. `count` receives the number of records the answer reports (the
// query answer's maxResults), which decides whether the worker asks for another page.

#include <wx/filename.h>

namespace tk {

/// XML: the answer must parse as an XML document. Structured: written again with two spaces of
/// indentation per level; raw: copied byte for byte. `count` is 0 unless the answer is a query
/// answer with a maxResults attribute.
bool SaveXMLResponse(const wxFileName& response, wxFileName output, int& count, bool structured);

/// JSON: the answer must parse as JSON. Structured: written in the styled layout (see
/// JSONStyledWriter.h); raw: copied byte for byte. `count` is changed only when the answer is a
/// query answer with maxResults.
bool SaveJSONResponse(const wxFileName& response, wxFileName output, int& count, bool structured);

/// CSV: the JSON answer flattened into one table (see Common/CSVStore.h). `count` is 0 unless
/// the table's first row has a whole number in QueryResponse/maxResults.
bool SaveCSVResponse(const wxFileName& response, wxFileName output, int& count);

} // namespace tk
