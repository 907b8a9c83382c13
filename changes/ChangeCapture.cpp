/*
 * Decides which record types change data capture (CDC) answers for, reads a CDC answer into
 * changed objects and the answer's time, parses the service's timestamps and picks the backup a
 * change backup can build on. XML answers go through expat callbacks in XmlReader, JSON answers
 * through nlohmann in ReadJson, both filling a CdcAnswer that ReadCdcAnswer hands out only after a
 * whole, successful read. FindIncrementalBase relies on the backups' manifests to walk each chain
 * down to a full backup, and on ParseServiceTime to measure a base's age against the CDC window.
 * AnswerTime reads the time alone, stopping the XML parser after the root tag.
 */
#include "changes/ChangeCapture.h"

#include <algorithm>
#include <map>

#include <expat.h>
#include <nlohmann/json.hpp>

#include "Common/Calendar.h"
#include "backup/BackupFiles.h"

namespace tk::changes {

namespace {

// CDC refuses these; the others a backup holds (but the company information, preferences and
// exchange rates, which are no changing records of the books) it answers for.
const char* const kNotCovered[] = {"CompanyInfo",  "Preferences", "ExchangeRate", "JournalCode",
                                   "TimeActivity", "TaxAgency",   "TaxCode",      "TaxRate"};

// Maps a form to its family by prefix: "xml" and "xml-raw" give "xml", "json" and "json-raw" give
// "json"; any other form, such as "csv", comes back unchanged and so never equals either family.
std::string Family(const std::string& form)
{
    if (form.rfind("xml", 0) == 0)
        return "xml";
    if (form.rfind("json", 0) == 0)
        return "json";
    return form;
}

// A form list with no entry or with several has no family (empty string), which
// FindIncrementalBase treats like CSV: no change backup is made, and such a backup never serves as
// a base.
std::string FamilyOf(const std::vector<std::string>& forms)
{
    if (forms.size() != 1)
        return {};
    return Family(forms.front());
}

// Reads exactly n decimal digits from position `at` into value; e.g. "2026-12" with at 0 and n 4
// gives 2026. False when the text is too short or any of those characters is not a digit, in which
// case value may hold a partial number.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& value)
{
    // The length check comes before any indexing, so callers may pass positions past the end and
    // get false instead of a read beyond the text.
    if (at + n > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Reads a CDC answer in XML: IntuitResponse > CDCResponse > QueryResponse > <Entity> > Id.
class XmlReader {
public:
    // Expat gets this object as its user data, so the static callbacks below reach the reader's
    // state; the parser is freed in the destructor, which is why copying is deleted.
    explicit XmlReader(CdcAnswer& out) : m_out(out), m_parser(XML_ParserCreate(nullptr))
    {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &XmlReader::Start, &XmlReader::End);
        XML_SetCharacterDataHandler(m_parser, &XmlReader::Text);
    }
    ~XmlReader() { XML_ParserFree(m_parser); }
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Parses the whole body in one call (final flag 1). Expat's own error is reported first, then
    // the first error a callback recorded, then the lack of a CDCResponse under an IntuitResponse
    // root; objects read before a failure stay in m_out, which ReadCdcAnswer then drops.
    bool Read(std::string_view body, std::string& error)
    {
        // XML_Parse takes an int length, so a body beyond INT32_MAX bytes is refused rather than
        // passed through a cast that would not hold its size.
        if (body.size() > static_cast<std::size_t>(INT32_MAX)) {
            error = "the answer is too large";
            return false;
        }
        if (XML_Parse(m_parser, body.data(), static_cast<int>(body.size()), 1) != XML_STATUS_OK) {
            error = std::string("XML error: ") + XML_ErrorString(XML_GetErrorCode(m_parser));
            return false;
        }
        if (!m_error.empty()) {
            error = m_error;
            return false;
        }
        if (!m_sawCdc) {
            error = "the answer holds no CDCResponse";
            return false;
        }
        return true;
    }

private:
    // Drops a namespace prefix: "qbo:Invoice" gives "Invoice", a name without a colon comes back
    // as it is. The parser is created without namespace processing, so prefixes arrive in the
    // names.
    static std::string Local(const XML_Char* name)
    {
        const std::string n(name);
        const auto colon = n.rfind(':');
        return colon == std::string::npos ? n : n.substr(colon + 1);
    }
    static void Start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto* r = static_cast<XmlReader*>(self);
        // Depth rises on every start tag and falls only at the very end of End, so inside End
        // m_depth is still the closing element's own depth; every test below keys off that depth.
        ++r->m_depth;
        const std::string local = Local(name);
        // Only the root's attributes are searched for time; expat passes them as name/value pairs
        // ending in a null name, hence the step of 2.
        if (r->m_depth == 1) {
            r->m_rootOk = local == "IntuitResponse";
            for (int i = 0; attributes[i]; i += 2)
                if (std::string(attributes[i]) == "time")
                    r->m_out.time = attributes[i + 1];
        } else if (r->m_depth == 2 && r->m_rootOk && local == "CDCResponse") {
            // m_sawCdc stays true for the rest of the parse and is what Read checks; m_inCdc is
            // true only while inside this element.
            r->m_inCdc = true;
            r->m_sawCdc = true;
        } else if (r->m_depth == 3 && r->m_inCdc) {
            // Any other child of CDCResponse clears m_inQuery, so its children are not taken for
            // changed objects.
            r->m_inQuery = local == "QueryResponse";
        } else if (r->m_depth == 4 && r->m_inQuery) {
            // Each child of a QueryResponse is one changed object named by its element: <Invoice
            // status="Deleted"> gives entity "Invoice" with deleted true. The reset clears the
            // previous object's Id before new text is appended.
            r->m_object = ChangedObject();
            r->m_object.entity = local;
            r->m_inObject = true;
            for (int i = 0; attributes[i]; i += 2)
                if (std::string(attributes[i]) == "status" && std::string(attributes[i + 1]) == "Deleted")
                    r->m_object.deleted = true;
        } else if (r->m_depth == 5 && r->m_inObject && local == "Id") {
            // Only an Id that is a direct child of the object counts; an Id element nested deeper,
            // inside a reference for instance, sits at depth 6 or more and is ignored.
            r->m_inId = true;
        }
    }
    static void End(void* self, const XML_Char*)
    {
        auto* r = static_cast<XmlReader*>(self);
        // Closing any depth-5 element ends Id capture; only an Id ever sets m_inId, so this is the
        // Id's own end.
        if (r->m_depth == 5)
            r->m_inId = false;
        if (r->m_depth == 4 && r->m_inObject) {
            // Only the first object without an Id is named in the error, but each object is still
            // pushed; Read fails on m_error after the parse.
            if (r->m_object.id.empty() && r->m_error.empty())
                r->m_error = "a changed " + r->m_object.entity + " has no Id";
            r->m_out.objects.push_back(r->m_object);
            r->m_inObject = false;
        }
        if (r->m_depth == 3)
            r->m_inQuery = false;
        if (r->m_depth == 2)
            r->m_inCdc = false;
        --r->m_depth;
    }
    static void Text(void* self, const XML_Char* text, int length)
    {
        auto* r = static_cast<XmlReader*>(self);
        // Expat may hand an element's text over in several pieces, so the Id is appended to rather
        // than assigned.
        if (r->m_inId)
            r->m_object.id.append(text, static_cast<std::size_t>(length));
    }

    CdcAnswer& m_out;
    XML_Parser m_parser;
    int m_depth = 0;
    bool m_rootOk = false;
    bool m_inCdc = false;
    bool m_sawCdc = false;
    bool m_inQuery = false;
    bool m_inObject = false;
    bool m_inId = false;
    ChangedObject m_object;
    std::string m_error;
};

// Walks CDCResponse[] > QueryResponse[] > groups whose array members are named by entity. Elements
// that are no object or lack a QueryResponse array are skipped, and so are groups that are no
// object, while any listed object without a non-empty string Id fails the whole read.
bool ReadJson(std::string_view body, CdcAnswer& out, std::string& error)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        error = std::string("JSON error: ") + e.what();
        return false;
    }
    const auto cdc = root.is_object() ? root.find("CDCResponse") : root.end();
    if (!root.is_object() || cdc == root.end() || !cdc->is_array()) {
        error = "the answer holds no CDCResponse";
        return false;
    }
    // A missing or non-string time leaves out.time empty instead of failing the read.
    if (const auto time = root.find("time"); time != root.end() && time->is_string())
        out.time = time->get<std::string>();
    for (const auto& element : *cdc) {
        const auto query = element.is_object() ? element.find("QueryResponse") : element.end();
        if (!element.is_object() || query == element.end() || !query->is_array())
            continue;
        for (const auto& group : *query) {
            if (!group.is_object())
                continue;
            // Each array member of a group is one entity's list, named by its key:
            // {"Customer":[{"Id":"7"}]} gives entity "Customer" and id "7".
            for (auto member = group.begin(); member != group.end(); ++member) {
                if (!member.value().is_array())
                    continue; // startPosition, maxResults, totalCount
                for (const auto& object : member.value()) {
                    ChangedObject o;
                    o.entity = member.key();
                    // An element that is no object yields object.end() here, so it fails as an
                    // object without an Id.
                    const auto id = object.is_object() ? object.find("Id") : object.end();
                    if (id == object.end() || !id->is_string() || id->get<std::string>().empty()) {
                        error = "a changed " + o.entity + " has no Id";
                        return false;
                    }
                    o.id = id->get<std::string>();
                    const auto status = object.find("status");
                    // Only a status that is exactly the string "Deleted" marks a deletion; a
                    // missing or other status counts as a change.
                    o.deleted = status != object.end() && status->is_string() && *status == "Deleted";
                    out.objects.push_back(std::move(o));
                }
            }
        }
    }
    return true;
}

} // namespace

// True for any name outside the eight in kNotCovered, including names that are not backup types at
// all.
bool IsCoveredByCdc(const std::string& entity)
{
    return std::none_of(std::begin(kNotCovered), std::end(kNotCovered),
                        [&](const char* name) { return entity == name; });
}

// Filters BackupEntities, so the covered types keep the backup's order.
std::vector<std::string> CdcEntities()
{
    std::vector<std::string> entities;
    for (const char* entity : BackupEntities)
        if (IsCoveredByCdc(entity))
            entities.emplace_back(entity);
    return entities;
}

// Reads into a local answer and moves it into out only on success, so a failed read leaves out as
// it was and error holds the reason.
bool ReadCdcAnswer(std::string_view body, bool json, CdcAnswer& out, std::string& error)
{
    CdcAnswer answer;
    if (json ? !ReadJson(body, answer, error) : !XmlReader(answer).Read(body, error))
        return false;
    out = std::move(answer);
    return true;
}

// Never fails: a parse error, a root that is no object or a missing or non-string time gives an
// empty string in either form.
std::string AnswerTime(std::string_view body, bool json)
{
    if (json) {
        try {
            const nlohmann::json root = nlohmann::json::parse(body);
            const auto time = root.is_object() ? root.find("time") : root.end();
            return time != root.end() && time->is_string() ? time->get<std::string>() : std::string();
        } catch (const nlohmann::json::exception&) {
            return {};
        }
    }
    // The root element's time attribute: read with the parser, which stops after the first tag.
    struct Root {
        std::string time;
        XML_Parser parser;
    } root{{}, XML_ParserCreate(nullptr)};
    XML_SetUserData(root.parser, &root);
    // The lambda captures nothing, so it converts to the plain function pointer expat expects; it
    // stops the parser at the first start tag, so only the root's attributes are ever seen. Text
    // that is not XML leaves the time empty.
    XML_SetStartElementHandler(root.parser, [](void* self, const XML_Char*, const XML_Char** attributes) {
        auto* r = static_cast<Root*>(self);
        for (int i = 0; attributes[i]; i += 2)
            if (std::string(attributes[i]) == "time")
                r->time = attributes[i + 1];
        XML_StopParser(r->parser, XML_FALSE);
    });
    // At most INT32_MAX bytes are handed to expat; the root tag comes first in the text, and
    // parsing stops there anyway.
    const int size = static_cast<int>(std::min<std::size_t>(body.size(), INT32_MAX));
    XML_Parse(root.parser, body.data(), size, 1);
    XML_ParserFree(root.parser);
    return root.time;
}

// Accepts YYYY-MM-DDTHH:MM:SS, an optional dot with one or more digits, then Z or a sign with
// HH:MM, and nothing after. The fraction is skipped, so seconds are whole; e.g.
// "...T10:00:00.5+02:00" gives the moment 08:00:00 UTC of that day.
bool ParseServiceTime(std::string_view s, std::int64_t& seconds)
{
    int y, mo, d, h, mi, se;
    // Digits checks the year's four characters, then the size test of 19 makes every fixed
    // position up to index 18 readable before s[4], s[7] and the other separators are compared.
    if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' ||
        !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
        return false;
    // Fields are checked against fixed ranges only; seconds up to 60 admit a leap second.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return false;
    std::size_t at = 19;
    // A dot must be followed by at least one digit; the digits are passed over and not used.
    if (at < s.size() && s[at] == '.') {
        ++at;
        const std::size_t digits = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
        if (at == digits)
            return false;
    }
    int offset = 0;
    if (at < s.size() && s[at] == 'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        // at + 3 >= s.size() is tested before s[at + 3] is read, and the offset must be exactly
        // sign, two digits, colon, two digits.
        if (!Digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
            !Digits(s, at + 4, 2, om) || oh > 23 || om > 59)
            return false;
        // The offset is subtracted below to reach UTC: "+05:30" gives 19800, "-08:00" gives
        // -28800, so a time at -08:00 gains eight hours.
        offset = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        at += 6;
    } else {
        return false; // QuickBooks always says which zone its times are in
    }
    // Any text after the zone, such as a trailing space, rejects the whole time.
    if (at != s.size())
        return false;
    // Whole days from the calendar date times 86400, plus the time of day, less the zone offset.
    seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
              mi * 60 + se - offset;
    return true;
}

// Returns the newest backup in the list that is restorable and of the same family. The first such
// candidate decides: if its service time is missing, unreadable or beyond the CDC window, the
// search ends there with a reason, and older backups are not tried.
IncrementalBase FindIncrementalBase(const std::vector<verify::BackupInfo>& backups,
                                    const std::vector<std::string>& forms, std::int64_t serviceNow)
{
    IncrementalBase base;
    const std::string family = FamilyOf(forms);
    // An empty family from several forms also ends here, with the CSV reason.
    if (family != "xml" && family != "json") {
        base.reason = "changes-only backups are made in XML or JSON; a CSV backup is always full";
        return base;
    }
    // Indexes the backups by stamp so the chain walk can follow each manifest's base; with a
    // repeated stamp the later entry wins.
    std::map<std::string, const verify::BackupInfo*> byStamp;
    for (const verify::BackupInfo& b : backups)
        byStamp[b.stamp] = &b;
    // Whether the backup and everything it builds on is there and complete.
    auto restorable = [&](const verify::BackupInfo& b) {
        // Follows the bases from this backup until a full one: every link needs a complete
        // manifest and a base present in the list, or the backup is not restorable. The step limit
        // of backups.size() + 1 ends the walk on a loop of bases, such as A based on B based on A.
        const verify::BackupInfo* at = &b;
        for (std::size_t steps = 0; at && steps <= backups.size(); ++steps) {
            if (!at->manifest || !at->manifest->complete)
                return false;
            if (at->manifest->kind == verify::Manifest::kFull)
                return true;
            const auto it = byStamp.find(at->manifest->base);
            at = it == byStamp.end() ? nullptr : it->second;
        }
        return false;
    };
    for (const verify::BackupInfo& b : backups) { // newest first
        // A backup that fails either test is skipped and the search goes on to the next, older
        // one.
        if (!restorable(b) || FamilyOf(b.manifest->forms) != family)
            continue;
        std::int64_t then = 0;
        if (b.manifest->serviceTime.empty() || !ParseServiceTime(b.manifest->serviceTime, then)) {
            base.reason = "the last complete " + family + " backup (" + b.stamp +
                          ") does not say from when QuickBooks' changes would follow it";
            return base;
        }
        // kCdcWindowSeconds is 2,588,400 s; a base 29 days old (2,505,600 s) passes, one of 30
        // days fails, and the days in the reason are rounded down.
        if (serviceNow - then > kCdcWindowSeconds) {
            base.reason = "the last complete " + family + " backup (" + b.stamp + ") is " +
                          std::to_string((serviceNow - then) / 86400) +
                          " days old, and QuickBooks keeps changes for 30 days only";
            return base;
        }
        base.usable = true;
        base.stamp = b.stamp;
        // The base's service time is kept as text; it becomes the changedSince of the change
        // request.
        base.since = b.manifest->serviceTime;
        return base;
    }
    // Reached when no backup is both restorable and of this family, including when the list is
    // empty.
    base.reason = "there is no complete " + family + " backup of this company to build on yet";
    return base;
}

} // namespace tk::changes
