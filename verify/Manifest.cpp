/*
 * Reads a backup's manifest from JSON text into a Manifest and writes a Manifest back out as JSON.
 * ReadManifest parses the text, then hands the tree to Parse. Parse reads each member through
 * small typed readers, and each reader throws Refused at the first problem, naming where it was
 * found. ReadManifest turns that into a sentence for the user and leaves its output untouched.
 * ManifestToText writes the members Parse reads, in a fixed order, and IsSafeRelativePath guards
 * every file path that Parse accepts.
 */
#include "verify/Manifest.h"

#include <nlohmann/json.hpp>

#include "verify/BackupNames.h"

namespace tk::verify {

namespace {

using Json = nlohmann::ordered_json;

// Thrown only inside this file, to leave the nested readers with the first problem found.
struct Refused {
    // The sentence for the user, already prefixed with where the problem was found.
    std::string what;
};

// Builds "where: what" and unwinds every nested reader at once; ReadManifest catches it, so a
// partly read manifest never reaches the caller's output.
[[noreturn]] void Refuse(const std::string& where, const std::string& what)
{
    throw Refused{where + ": " + what};
}

// Finds a required member; a missing one is refused rather than given a default, which is why
// Parse reads optional members only after a contains check.
const Json& Member(const Json& object, const char* name, const std::string& where)
{
    const auto it = object.find(name);
    if (it == object.end())
        Refuse(where, std::string("the member \"") + name + "\" is missing");
    return *it;
}

std::string String(const Json& object, const char* name, const std::string& where)
{
    const Json& v = Member(object, name, where);
    if (!v.is_string())
        Refuse(where, std::string("\"") + name + "\" is not a text");
    return v.get<std::string>();
}

// Reads a whole number no smaller than min. Non-negative JSON numbers arrive as unsigned, so
// values above INT64_MAX are refused before the cast, and floats and texts are refused as not
// whole. For example a size of -1 with min 0 is out of range, while a records of -1 with min -1 is
// accepted.
std::int64_t Integer(const Json& object, const char* name, const std::string& where, std::int64_t min)
{
    const Json& v = Member(object, name, where);
    std::int64_t n = 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            Refuse(where, std::string("\"") + name + "\" is out of range");
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else {
        Refuse(where, std::string("\"") + name + "\" is not a whole number");
    }
    if (n < min)
        Refuse(where, std::string("\"") + name + "\" is out of range");
    return n;
}

bool Boolean(const Json& object, const char* name, const std::string& where)
{
    const Json& v = Member(object, name, where);
    if (!v.is_boolean())
        Refuse(where, std::string("\"") + name + "\" is not true or false");
    return v.get<bool>();
}

const Json& Array(const Json& object, const char* name, const std::string& where)
{
    const Json& v = Member(object, name, where);
    if (!v.is_array())
        Refuse(where, std::string("\"") + name + "\" is not a list");
    return v;
}

// Every element must be a text; a single number in the list refuses the whole manifest.
std::vector<std::string> Strings(const Json& object, const char* name, const std::string& where)
{
    std::vector<std::string> out;
    for (const Json& v : Array(object, name, where)) {
        if (!v.is_string())
            Refuse(where, std::string("\"") + name + "\" holds something that is not a text");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Only lower-case hex digits are accepted, so an upper-case digest of the right length is refused.
bool IsSha256(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A path that passes String's type check is still refused if it is absolute or could leave the
// backup folder, as IsSafeRelativePath decides.
std::string SafePath(const Json& object, const char* name, const std::string& where)
{
    std::string path = String(object, name, where);
    if (!IsSafeRelativePath(path))
        Refuse(where, "the path \"" + path + "\" leaves the backup folder or is not a plain relative path");
    return path;
}

std::string Hash(const Json& object, const std::string& where)
{
    std::string hash = String(object, "sha256", where);
    if (!IsSha256(hash))
        Refuse(where, "\"sha256\" is not 64 hexadecimal digits");
    return hash;
}

// Reads the members in the order they are written, and the first failed check throws, so later
// members are never looked at. The where text names the list and the one-based position, for
// example "file 3" for the third element of files.
Manifest Parse(const Json& root)
{
    if (!root.is_object())
        Refuse("the manifest", "it is not a JSON object");
    const std::string top = "the manifest";
    Manifest m;
    // Versions 0 and below fail the minimum of 1; versions above what this program writes are
    // refused next, before any member whose meaning could have changed.
    m.formatVersion = static_cast<int>(Integer(root, "formatVersion", top, 1));
    if (m.formatVersion > Manifest::kFormatVersion) {
        Refuse(top, "it was written by a newer version of Tallykeep (format " +
                        std::to_string(m.formatVersion) + "; this version reads up to " +
                        std::to_string(Manifest::kFormatVersion) + ")");
    }
    m.program = String(root, "program", top);
    m.companyName = String(root, "companyName", top);
    m.realmId = String(root, "realmId", top);
    m.stamp = String(root, "stamp", top);
    // kind, base and serviceTime are optional: when missing they keep the Manifest defaults, so a
    // manifest without kind is read as a full backup with no base.
    if (root.contains("kind"))
        m.kind = String(root, "kind", top);
    if (root.contains("base"))
        m.base = String(root, "base", top);
    if (root.contains("serviceTime"))
        m.serviceTime = String(root, "serviceTime", top);
    // kind is compared as text against the two constants; any other value, an empty one included,
    // is refused.
    if (m.kind == Manifest::kFull) {
        if (!m.base.empty())
            Refuse(top, "a full backup builds on no other, yet \"base\" names one");
    } else if (m.kind == Manifest::kChanges) {
        if (m.base.empty())
            Refuse(top, "it is a change backup without the \"base\" it builds on");
        if (!IsBackupStamp(m.base))
            Refuse(top, "\"base\" is not a backup's time stamp");
        // Stamps sort as times: a base that is not earlier could make a chain loop.
        if (m.base >= m.stamp)
            Refuse(top, "\"base\" is not an earlier backup than this one");
    } else {
        Refuse(top, "\"kind\" is neither \"full\" nor \"changes\"");
    }
    m.started = String(root, "started", top);
    m.ended = String(root, "ended", top);
    m.forms = Strings(root, "forms", top);

    std::size_t i = 0;
    // entities, files and attachments may be empty lists but must be present, and each element
    // must be an object.
    for (const Json& e : Array(root, "entities", top)) {
        const std::string where = "entity " + std::to_string(++i);
        if (!e.is_object())
            Refuse(where, "it is not an object");
        ManifestEntity entity;
        entity.name = String(e, "name", where);
        entity.pages = static_cast<int>(Integer(e, "pages", where, 0));
        entity.records = Integer(e, "records", where, 0);
        // serviceCount allows -1 for a count that was not asked or not answered, while pages and
        // records must be zero or more.
        entity.serviceCount = Integer(e, "serviceCount", where, -1);
        entity.countNote = String(e, "countNote", where);
        m.entities.push_back(std::move(entity));
    }
    i = 0;
    for (const Json& f : Array(root, "files", top)) {
        const std::string where = "file " + std::to_string(++i);
        if (!f.is_object())
            Refuse(where, "it is not an object");
        ManifestFile file;
        file.path = SafePath(f, "path", where);
        // size is read as a signed number no smaller than 0 and then widened, so sizes above
        // INT64_MAX are refused even though the field is unsigned.
        file.size = static_cast<std::uint64_t>(Integer(f, "size", where, 0));
        file.sha256 = Hash(f, where);
        file.entity = String(f, "entity", where);
        file.records = Integer(f, "records", where, -1);
        m.files.push_back(std::move(file));
    }
    i = 0;
    for (const Json& a : Array(root, "attachments", top)) {
        const std::string where = "attachment " + std::to_string(++i);
        if (!a.is_object())
            Refuse(where, "it is not an object");
        ManifestAttachment att;
        att.id = String(a, "id", where);
        att.file = String(a, "file", where);
        // An empty file means the attachment was not saved and needs no path check; a non-empty
        // one is checked like every other file path.
        if (!att.file.empty() && !IsSafeRelativePath(att.file))
            Refuse(where,
                   "the path \"" + att.file + "\" leaves the backup folder or is not a plain relative path");
        att.size = static_cast<std::uint64_t>(Integer(a, "size", where, 0));
        att.sha256 = String(a, "sha256", where);
        // file and sha256 must be both empty or both present: a saved file without its hash, or a
        // hash for nothing saved, is refused.
        if (att.file.empty() != att.sha256.empty())
            Refuse(where, "a saved file needs its \"sha256\", and a missing one has none");
        if (!att.sha256.empty() && !IsSha256(att.sha256))
            Refuse(where, "\"sha256\" is not 64 hexadecimal digits");
        att.contentType = String(a, "contentType", where);
        m.attachments.push_back(std::move(att));
    }
    m.messages = Strings(root, "messages", top);
    m.complete = Boolean(root, "complete", top);
    m.reasons = Strings(root, "reasons", top);
    // The verdict must agree with its reasons; an incomplete manifest that gives no reasons is
    // still accepted.
    if (m.complete && !m.reasons.empty())
        Refuse(top, "it is marked complete and yet gives reasons why it is not");
    return m;
}

} // namespace

// Joins the parts without checking them; for example "Shop" and stamp S give
// "Shop-Manifest-S.json".
std::string ManifestFileName(const std::string& safeCompanyName, const std::string& stamp)
{
    return safeCompanyName + "-Manifest-" + stamp + ".json";
}

// Splits on "/" and checks each component: "a//b", "a/" and "./x" each hold an empty or dot
// component and are refused, and so is a leading "/". Bytes from 0x80 up are allowed, so UTF-8
// names pass, while control characters, DEL and backslashes are refused anywhere in the path.
bool IsSafeRelativePath(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        // When no further "/" is found, the component runs to the end of the path, and this is the
        // last pass of the loop.
        const std::string component =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    }
    return true;
}

// ordered_json keeps members in insertion order, so the output follows the order of these
// assignments. kind and base are always written; a full backup's base is written as an empty text,
// which Parse reads back as no base.
std::string ManifestToText(const Manifest& m)
{
    Json root;
    root["formatVersion"] = m.formatVersion;
    root["program"] = m.program;
    root["companyName"] = m.companyName;
    root["realmId"] = m.realmId;
    root["stamp"] = m.stamp;
    root["kind"] = m.kind;
    root["base"] = m.base;
    root["serviceTime"] = m.serviceTime;
    root["started"] = m.started;
    root["ended"] = m.ended;
    root["forms"] = m.forms;
    Json entities = Json::array();
    for (const ManifestEntity& e : m.entities) {
        entities.push_back({{"name", e.name},
                            {"pages", e.pages},
                            {"records", e.records},
                            {"serviceCount", e.serviceCount},
                            {"countNote", e.countNote}});
    }
    root["entities"] = std::move(entities);
    Json files = Json::array();
    for (const ManifestFile& f : m.files)
        files.push_back({{"path", f.path},
                         {"size", f.size},
                         {"sha256", f.sha256},
                         {"entity", f.entity},
                         {"records", f.records}});
    root["files"] = std::move(files);
    Json attachments = Json::array();
    for (const ManifestAttachment& a : m.attachments) {
        attachments.push_back({{"id", a.id},
                               {"file", a.file},
                               {"size", a.size},
                               {"sha256", a.sha256},
                               {"contentType", a.contentType}});
    }
    root["attachments"] = std::move(attachments);
    root["messages"] = m.messages;
    root["complete"] = m.complete;
    root["reasons"] = m.reasons;
    // Texts from the service may hold bytes that are not UTF-8; they are replaced, never a reason
    // to lose the manifest.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Parses into a local tree first and assigns out only after Parse has returned, so on any failure
// out keeps what it held.
bool ReadManifest(const std::string& text, Manifest& out, std::string& error)
{
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& e) {
        // Empty text gets its own sentence, since the parser's message for it would not say that
        // the file is empty.
        error = text.empty()
                    ? "The manifest is empty."
                    : "The manifest is damaged or cut short (it is not valid JSON: " + std::string(e.what()) +
                          ").";
        return false;
    }
    try {
        out = Parse(root);
    } catch (const Refused& r) {
        error = "The manifest cannot be trusted: " + r.what + ".";
        return false;
    } catch (const Json::exception& e) {
        error = "The manifest cannot be trusted: " + std::string(e.what()) + ".";
        return false;
    }
    return true;
}

} // namespace tk::verify
