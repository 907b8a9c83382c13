/*
 * Reads the record total from a QuickBooks count query answer, either as JSON through
 * nlohmann::json or as XML through wxXmlDocument. Both paths return false and leave `total`
 * untouched when the shape or the number is unexpected. ReadDecimal gives the XML attribute the
 * same 2^53 ceiling the JSON path applies to unsigned numbers.
 */
#include "QBCommon/CountAnswer.h"

#include <nlohmann/json.hpp>
#include <wx/log.h>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

namespace tk {

namespace {

// Counts beyond what a double holds exactly are not counts any company has.
const std::int64_t kLargestCount = std::int64_t(1) << 53;

// Only plain ASCII digits pass, with no sign or spaces. At most 16 digits keep n below 10^16, so
// the sum cannot overflow int64 before the 2^53 test. Example: "9007199254740993" has 16 digits
// but exceeds 2^53 and is refused, and an empty text is refused at once.
bool ReadDecimal(const wxString& text, std::int64_t& value)
{
    if (text.empty() || text.size() > 16)
        return false;
    std::int64_t n = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<int>(c.GetValue() - '0');
    }
    if (n > kLargestCount)
        return false;
    value = n;
    return true;
}

} // namespace

bool ReadCountAnswer(const std::string& body, bool json, std::int64_t& total)
{
    if (json) {
        nlohmann::json root;
        try {
            root = nlohmann::json::parse(body);
        } catch (const nlohmann::json::exception&) {
            return false;
        }
        if (!root.is_object())
            return false;
        const auto query = root.find("QueryResponse");
        if (query == root.end() || !query->is_object())
            return false;
        const auto count = query->find("totalCount");
        // A float token such as 31.0 is refused, because only integer tokens are counts.
        if (count == query->end() || !count->is_number_integer() || count->is_number_float())
            return false;
        if (count->is_number_unsigned()) {
            const auto n = count->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(kLargestCount))
                return false;
            total = static_cast<std::int64_t>(n);
            return true;
        }
        const auto n = count->get<std::int64_t>();
        if (n < 0)
            return false;
        total = n;
        return true;
    }
    wxStringInputStream in(wxString::FromUTF8(body.data(), body.size()));
    wxXmlDocument doc;
    // wxLogNull silences wx's own log messages while damaged XML loads, so a failed parse only
    // yields false.
    wxLogNull quiet;
    if (body.empty() || !doc.Load(in) || !doc.GetRoot() || doc.GetRoot()->GetName() != "IntuitResponse")
        return false;
    // Only the first QueryResponse element under IntuitResponse is examined; a missing or bad
    // totalCount there gives false.
    for (const wxXmlNode* c = doc.GetRoot()->GetChildren(); c; c = c->GetNext()) {
        if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == "QueryResponse") {
            wxString text;
            return c->GetAttribute("totalCount", &text) && ReadDecimal(text, total);
        }
    }
    return false;
}

} // namespace tk
