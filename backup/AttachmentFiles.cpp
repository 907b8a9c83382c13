/*
 * Reads attachment lists and the multi-currency setting out of query answers, and saves attachment
 * files into a private folder. A query answer, JSON or XML, goes through one of two readers that
 * turn it into the same RecordSink calls, so each sink reads both forms alike. AttachmentFileName
 * and SafeCharacters turn an Id and a file name into one bounded path component.
 * AttachmentDownloader then takes the collected AttachmentRefs one by one: it writes each body to
 * a hidden temporary file, checks status and size, and renames it into place, asking once for a
 * fresh address when the recorded one is refused.
 */
#include "backup/AttachmentFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expat.h>
#include <nlohmann/json.hpp>
#include <wx/filename.h>
#include <wx/log.h>

#include "Common/ComLog.h"
#include "Common/EasyCurl.h"
#include "Common/PrivateFiles.h"
#include "QBCommon/QBOnline.h"
#include "backup/BackupFiles.h"

namespace tk {
namespace {

// Nesting limit shared by both readers: a deeper answer ends the JSON parse (Start returns false)
// or stops expat with `refused` set.
constexpr int kMaxDepth = 512;
// Byte limit for a whole name from AttachmentFileName, Id prefix included.
constexpr size_t kMaxComponent = 255;
constexpr size_t kMaxIdBytes = 64;
// When a long name must be cut, an extension longer than this is not kept whole but cut with the
// stem.
constexpr size_t kMaxExtension = 32;

// Receives the records of one entity type of a query answer: each record's start, each of its
// values (the path of member or element names below the record, and the value as text) and its
// end. Both readers below feed it, so the two forms are read alike.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void RecordStart() = 0;
    virtual void Value(const std::vector<std::string>& path, const std::string& text) = 0;
    virtual void RecordEnd() = 0;
};

// JSON: {"QueryResponse":{"<entity>":[{record}, ...]}}. Values of records are reported with the
// member names below the record (array elements add no name).
class JsonRecords {
public:
    using json = nlohmann::json;
    // A SAX handler for nlohmann::json::sax_parse: every callback returns true to go on, and false
    // ends the parse.
    JsonRecords(std::string entity, RecordSink& sink) : m_entity(std::move(entity)), m_sink(sink) {}

    // Scalars are reported as text, so sinks compare words such as "true" rather than typed
    // values.
    bool null() { return Scalar("null"); }
    bool boolean(bool v) { return Scalar(v ? "true" : "false"); }
    bool number_integer(json::number_integer_t v) { return Scalar(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return Scalar(std::to_string(v)); }
    // Example: 1234.0 gives "1234", while 12.5, -1.0 or infinity give "?", which ReadSize turns
    // into -1.
    bool number_float(json::number_float_t v, const std::string&)
    {
        // A size written as 1234.0 is still a whole number of bytes.
        if (std::isfinite(v) && v >= 0 && v < 9.0e15 && std::floor(v) == v)
            return Scalar(std::to_string(static_cast<long long>(v)));
        return Scalar("?");
    }
    bool string(std::string& v) { return Scalar(v); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Start(false); }
    bool start_array(std::size_t) { return Start(true); }
    bool end_object() { return End(); }
    bool end_array() { return End(); }
    // A key always comes inside an object, so a frame exists; the key stays in that frame until
    // the next one and names the value now open.
    bool key(std::string& k)
    {
        m_frames.back().key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // `key` is the last member name read in this object; it stays empty for arrays.
    struct Frame {
        bool array;
        std::string key;
    };
    // The answer's record array is frame 2: root object, QueryResponse object, array.
    bool AtRecordArray() const
    {
        // For {"QueryResponse":{"Attachable":[...]}} the frames are root object (key
        // "QueryResponse"), QueryResponse object (key "Attachable") and the array; other members
        // at either level never match.
        return m_frames.size() == 3 && !m_frames[0].array && m_frames[0].key == "QueryResponse" &&
               !m_frames[1].array && m_frames[1].key == m_entity && m_frames[2].array;
    }
    bool InRecord() const
    {
        // A fourth frame that is an object is a record; scalars placed straight in the record
        // array are not.
        return m_frames.size() > 3 && !m_frames[0].array && m_frames[0].key == "QueryResponse" &&
               !m_frames[1].array && m_frames[1].key == m_entity && m_frames[2].array && !m_frames[3].array;
    }
    // Array frames are skipped, so {"Line":[{"Amount":1}]} in a record reports the path Line,
    // Amount.
    std::vector<std::string> PathInRecord() const
    {
        std::vector<std::string> path;
        for (size_t i = 3; i < m_frames.size(); ++i)
            if (!m_frames[i].array)
                path.push_back(m_frames[i].key);
        return path;
    }
    bool Scalar(const std::string& text)
    {
        if (InRecord())
            m_sink.Value(PathInRecord(), text);
        return true;
    }
    bool Start(bool array)
    {
        // The depth is checked before pushing, so at most kMaxDepth frames are ever open.
        if (static_cast<int>(m_frames.size()) >= kMaxDepth)
            return false;
        // RecordStart is sent before the record's own frame is pushed, while the stack still
        // stands at the record array.
        if (!array && AtRecordArray())
            m_sink.RecordStart();
        m_frames.push_back(Frame{array, std::string()});
        return true;
    }
    bool End()
    {
        // Popping first means that closing a record object leaves three frames, which is when
        // RecordEnd is sent.
        m_frames.pop_back();
        if (AtRecordArray())
            m_sink.RecordEnd();
        return true;
    }

    std::string m_entity;
    RecordSink& m_sink;
    std::vector<Frame> m_frames;
};

bool ReadJsonRecords(std::string_view answer, const std::string& entity, RecordSink& sink)
{
    JsonRecords reader(entity, sink);
    // Returns false on a syntax error or a refused callback; by then the sink may have had some
    // records, so callers collect into a local list first.
    return nlohmann::json::sax_parse(answer.begin(), answer.end(), &reader);
}

// XML: <IntuitResponse><QueryResponse><entity>record</entity>...; a prefix on an element name
// is ignored. Values are the texts of the elements below a record, with the element names
// below the record as path.
struct XmlRecords {
    std::string entity;
    RecordSink* sink = nullptr;
    XML_Parser parser = nullptr;
    // Stack of local names of the open elements; `texts` runs in parallel with each element's own
    // text.
    std::vector<std::string> names;
    std::vector<std::string> texts;
    // Set when the depth limit or a document type stopped the parser, so a stop is never taken for
    // success.
    bool refused = false;

    static std::string LocalName(const XML_Char* name)
    {
        // The last colon counts, so "ns:Attachable" gives "Attachable".
        const char* colon = std::strrchr(name, ':');
        return colon ? std::string(colon + 1) : std::string(name);
    }
    bool AtRecordLevel() const
    {
        return names.size() == 3 && names[0] == "IntuitResponse" && names[1] == "QueryResponse" &&
               names[2] == entity;
    }
    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**)
    {
        auto* self = static_cast<XmlRecords*>(data);
        // XML_FALSE makes the stop final, so the pending XML_Parse call returns an error.
        if (static_cast<int>(self->names.size()) >= kMaxDepth) {
            self->refused = true;
            XML_StopParser(self->parser, XML_FALSE);
            return;
        }
        self->names.push_back(LocalName(name));
        self->texts.emplace_back();
        // Checked after pushing: the record starts once the entity element itself is open.
        if (self->AtRecordLevel())
            self->sink->RecordStart();
    }
    static void XMLCALL OnEnd(void* data, const XML_Char*)
    {
        auto* self = static_cast<XmlRecords*>(data);
        // Every element below a record is reported, parents too, each with only its own direct
        // text, whitespace included; so <Line><Amount>1</Amount></Line> gives (Line, Amount, "1")
        // and then Line with its own text.
        if (self->names.size() > 3 && self->names[0] == "IntuitResponse" &&
            self->names[1] == "QueryResponse" && self->names[2] == self->entity)
            self->sink->Value(std::vector<std::string>(self->names.begin() + 3, self->names.end()),
                              self->texts.back());
        // Checked before popping, while the entity element is still on the stack.
        if (self->AtRecordLevel())
            self->sink->RecordEnd();
        self->names.pop_back();
        self->texts.pop_back();
    }
    static void XMLCALL OnText(void* data, const XML_Char* text, int length)
    {
        auto* self = static_cast<XmlRecords*>(data);
        // Text arriving while no element is open is dropped.
        if (!self->texts.empty())
            self->texts.back().append(text, static_cast<size_t>(length));
    }
    // Intuit's answers have no document type; one in an answer could only declare entities.
    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        // Any document type ends the parse as refused.
        auto* self = static_cast<XmlRecords*>(data);
        self->refused = true;
        XML_StopParser(self->parser, XML_FALSE);
    }
};

bool ReadXmlRecords(std::string_view answer, const std::string& entity, RecordSink& sink)
{
    // The answer is read as UTF-8 whatever it declares.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return false;
    XmlRecords state;
    state.entity = entity;
    state.sink = &sink;
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &XmlRecords::OnStart, &XmlRecords::OnEnd);
    XML_SetCharacterDataHandler(parser, &XmlRecords::OnText);
    XML_SetStartDoctypeDeclHandler(parser, &XmlRecords::OnDoctype);
    bool ok = true;
    // Fed in pieces, since expat takes an int length.
    constexpr size_t kPiece = 1 << 20;
    while (ok && !answer.empty()) {
        const size_t n = std::min(answer.size(), kPiece);
        // XML_FALSE tells expat more input follows.
        ok = XML_Parse(parser, answer.data(), static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
        answer.remove_prefix(n);
    }
    // The closing call lets expat check that the document is complete; a refusal fails the read
    // even where the parse itself succeeded.
    ok = ok && XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_OK && !state.refused;
    XML_ParserFree(parser);
    return ok;
}

bool ReadRecords(std::string_view answer, bool json, const std::string& entity, RecordSink& sink)
{
    return json ? ReadJsonRecords(answer, entity, sink) : ReadXmlRecords(answer, entity, sink);
}

// Only ASCII space, tab, CR and LF count as blank.
std::string_view Trimmed(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

long long ReadSize(std::string_view text)
{
    text = Trimmed(text);
    // At most 18 digits, so value * 10 + 9 stays under the long long limit; an empty text, a sign,
    // a point or "?" gives -1, meaning the size is unknown.
    if (text.empty() || text.size() > 18)
        return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

class AttachableSink : public RecordSink {
public:
    explicit AttachableSink(std::vector<AttachmentRef>& out) : m_out(out) {}
    void RecordStart() override
    {
        // Cleared at each record so no value leaks from the record before.
        m_ref = AttachmentRef();
        m_hasFile = false;
    }
    void Value(const std::vector<std::string>& path, const std::string& text) override
    {
        // Only members right under the record count; nested ones such as MetaData.CreateTime are
        // ignored.
        if (path.size() != 1)
            return;
        const std::string& name = path[0];
        if (name == "Id") {
            m_ref.id = text;
        } else if (name == "FileName") {
            m_ref.fileName = text;
            m_hasFile = true;
        } else if (name == "ContentType") {
            m_ref.contentType = text;
        } else if (name == "Size") {
            // An unreadable size still marks a file, with size -1.
            m_ref.size = ReadSize(text);
            m_hasFile = true;
        } else if (name == "TempDownloadUri") {
            m_ref.tempDownloadUri = std::string(Trimmed(text));
            m_hasFile = true;
        } else if (name == "FileAccessUri") {
            // FileAccessUri only marks the record as having a file; with no TempDownloadUri the
            // download asks for a fresh address.
            m_hasFile = true;
        }
    }
    void RecordEnd() override
    {
        // Records with none of FileName, Size, TempDownloadUri or FileAccessUri are left out.
        if (m_hasFile)
            m_out.push_back(m_ref);
    }

private:
    std::vector<AttachmentRef>& m_out;
    AttachmentRef m_ref;
    bool m_hasFile = false;
};

class CurrencySink : public RecordSink {
public:
    void RecordStart() override { ++m_records; }
    void Value(const std::vector<std::string>& path, const std::string& text) override
    {
        // Only the first Preferences record is read; later ones are counted and ignored.
        if (m_records != 1 || path.size() != 2 || path[0] != "CurrencyPrefs" ||
            path[1] != "MultiCurrencyEnabled")
            return;
        const std::string_view value = Trimmed(text);
        if (value == "true")
            m_value = true;
        else if (value == "false")
            m_value = false;
        else
            m_value.reset();
    }
    void RecordEnd() override {}
    std::optional<bool> Result() const { return m_value; }

private:
    int m_records = 0;
    std::optional<bool> m_value;
};

// Length in bytes of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one (overlong
// forms, surrogates and values past U+10FFFF included).
size_t Utf8Length(const std::string& s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (c < 0x80)
        return 1;
    // The lead byte sets the length, the smallest value allowed for it and its payload bits; a
    // lone continuation byte such as 0x80 matches none and gives 0.
    if ((c & 0xE0) == 0xC0)
        n = 2, min = 0x80, value = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, min = 0x800, value = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, min = 0x10000, value = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b(i + k) & 0x3F);
    }
    // Example: C3 A9 gives 0xE9 and length 2; C0 80 gives 0, under the minimum 0x80; ED A0 80
    // gives 0xD800, a surrogate, so 0.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

// Valid UTF-8 with every separator, control character and invalid byte replaced by "_", as a
// list of characters, so that a cut can only fall between them.
std::vector<std::string> SafeCharacters(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8Length(text, i);
        // Only one byte is skipped, so the byte after a bad lead byte is looked at afresh.
        if (n == 0) {
            out.emplace_back("_");
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        // Slash, backslash, C0 controls and DEL become "_".
        const bool unsafe = n == 1 && (c < 0x20 || c == 0x7F || c == '/' || c == '\\');
        // C1 control characters (U+0080 to U+009F) are as unwelcome in a name as C0 ones.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // Each element holds exactly one character's bytes.
        out.push_back(unsafe || c1 ? std::string("_") : text.substr(i, n));
        i += n;
    }
    return out;
}

// ASCII letters, digits and "_" are kept, every other byte becomes "_", and at most 64 bytes are
// kept: "12-3" gives "12_3", an empty Id gives "0".
std::string SafeId(const std::string& id)
{
    std::string out;
    for (const char c : id) {
        if (out.size() >= kMaxIdBytes)
            break;
        const bool keep =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        out += keep ? c : '_';
    }
    return out.empty() ? std::string("0") : out;
}

std::string Join(const std::vector<std::string>& chars, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += chars[i];
    return out;
}

} // namespace

bool ReadAttachablePage(std::string_view answer, bool json, std::vector<AttachmentRef>& out)
{
    // Records go into a local list so `out` is unchanged when the answer cannot be read; a good
    // page is appended, so pages add up.
    std::vector<AttachmentRef> found;
    AttachableSink sink(found);
    if (!ReadRecords(answer, json, "Attachable", sink))
        return false;
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

std::optional<bool> ReadMultiCurrencyEnabled(std::string_view answer, bool json)
{
    CurrencySink sink;
    // No answer both when the answer cannot be read and when the value is missing or neither
    // "true" nor "false".
    if (!ReadRecords(answer, json, "Preferences", sink))
        return std::nullopt;
    return sink.Result();
}

wxString AttachmentsFolderName(const wxString& companyName, const wxString& stamp)
{
    // The stamp is appended unchanged.
    return SafeNameComponent(companyName) + "-Attachments-" + stamp;
}

// Example: Id "42" and "report.pdf" give "42-report.pdf"; an empty name gives "42-attachment".
std::string AttachmentFileName(const std::string& id, const std::string& fileName)
{
    const std::string prefix = SafeId(id) + "-";
    std::vector<std::string> chars = SafeCharacters(fileName);
    if (chars.empty())
        chars = SafeCharacters("attachment");
    size_t bytes = prefix.size();
    for (const std::string& c : chars)
        bytes += c.size();
    if (bytes <= kMaxComponent)
        return prefix + Join(chars, 0, chars.size());

    // Too long: keep a short extension whole and cut the stem before it.
    size_t dot = chars.size();
    // The search stops before index 0, so a leading dot as in ".profile" is never taken for an
    // extension.
    for (size_t i = chars.size(); i-- > 1;) {
        if (chars[i] == ".") {
            dot = i;
            break;
        }
    }
    std::string extension = Join(chars, dot, chars.size());
    if (extension.size() > kMaxExtension) {
        dot = chars.size();
        extension.clear();
    }
    std::string stem;
    // The prefix is at most 65 bytes and the extension at most 32, so room is at least 158 and
    // cannot wrap; example: prefix "42-" and ".pdf" leave 248 bytes of stem.
    const size_t room = kMaxComponent - prefix.size() - extension.size();
    // Whole characters are added until one no longer fits, so a cut never splits a UTF-8 sequence
    // and may leave a few bytes unused.
    for (size_t i = 0; i < dot && stem.size() + chars[i].size() <= room; ++i)
        stem += chars[i];
    return prefix + stem + extension;
}

// One HTTP client is made here and used for every download.
AttachmentDownloader::AttachmentDownloader(const wxString& folder, const wxString& userAgent, Hooks hooks)
    : m_folder(folder), m_userAgent(userAgent), m_hooks(std::move(hooks)),
      m_http(std::make_unique<EasyCurl>(userAgent))
{
}

AttachmentDownloader::~AttachmentDownloader() = default;

bool AttachmentDownloader::EnsureFolder(std::string& reason)
{
    // Success is remembered; after a failure the folder is tried again for the next attachment.
    if (m_folderReady)
        return true;
    m_folderReady = EnsurePrivateDir(m_folder);
    if (!m_folderReady)
        reason = "the folder " + m_folder.utf8_string() + " cannot be created: " + std::strerror(errno);
    return m_folderReady;
}

AttachmentDownloader::Result AttachmentDownloader::DownloadAll(const std::vector<AttachmentRef>& attachments)
{
    Result result;
    result.total = attachments.size();
    for (size_t i = 0; i < attachments.size(); ++i) {
        // A stop is checked before each attachment; the rest are then neither saved nor listed as
        // failed.
        if (m_hooks.stopRequested && m_hooks.stopRequested()) {
            result.stopped = true;
            break;
        }
        if (m_hooks.progress)
            m_hooks.progress(i, attachments.size());
        const AttachmentRef& ref = attachments[i];
        std::string reason;
        Outcome outcome = Outcome::Failed;
        if (EnsureFolder(reason)) {
            const std::string finalPath =
                m_folder.utf8_string() + "/" + AttachmentFileName(ref.id, ref.fileName);
            std::string address;
            // An address that cannot be parsed is handled like a refused one, so a fresh one is
            // asked for.
            const bool usable = QBOnline::ParseDownloadAddress(ref.tempDownloadUri, address);
            outcome = usable ? DownloadOne(ref, address, finalPath, reason) : Outcome::Refused;
            if (outcome == Outcome::Refused) {
                // The recorded address has expired, was refused or is missing: a fresh one is
                // asked for once.
                std::string fresh;
                if (m_hooks.renewAddress && m_hooks.renewAddress(ref.id, fresh)) {
                    // The fresh address is tried once; a second refusal is counted as a failure
                    // below.
                    outcome = DownloadOne(ref, fresh, finalPath, reason);
                } else if (m_hooks.stopRequested && m_hooks.stopRequested()) {
                    outcome = Outcome::Stopped;
                } else {
                    outcome = Outcome::Failed;
                    reason = usable ? reason + "; no new address could be had"
                                    : std::string("no download address could be had");
                }
            }
        }
        if (outcome == Outcome::Saved) {
            ++result.saved;
            if (m_hooks.saved)
                m_hooks.saved(ref, m_folder.utf8_string() + "/" + AttachmentFileName(ref.id, ref.fileName));
            continue;
        }
        if (outcome == Outcome::Stopped) {
            result.stopped = true;
            break;
        }
        // A refusal left after the retry is counted as failed; the name is listed and logged, and
        // the loop goes on.
        if (outcome == Outcome::Refused)
            outcome = Outcome::Failed;
        result.failed.push_back(ref.fileName);
        ComLog().LogError(
            wxString::FromUTF8("Attachment file not saved: " + ref.fileName + " (" + reason + ")"));
    }
    // The closing report (total, total) is sent only when the run was not stopped.
    if (m_hooks.progress && !result.stopped)
        m_hooks.progress(attachments.size(), attachments.size());
    return result;
}

// Writes the body to a hidden per-Id temporary file and renames it to finalPath only once every
// check passes, so finalPath only ever receives a complete file.
AttachmentDownloader::Outcome AttachmentDownloader::DownloadOne(const AttachmentRef& ref,
                                                                const std::string& address,
                                                                const std::string& finalPath,
                                                                std::string& reason)
{
    // The Id prefix of final names never starts with ".", so the temporary name cannot be one.
    const std::string tempPath =
        m_folder.utf8_string() + "/.tk-" + AttachmentFileName(ref.id, "").substr(0, 70) + ".partial";
    ::unlink(tempPath.c_str());
    // A leftover from an earlier attempt is removed first; O_EXCL and O_NOFOLLOW then make the
    // open fail if the path exists again or is a symbolic link, and 0600 keeps it to the owner.
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::string("cannot create a file: ") + std::strerror(errno);
        return Outcome::Failed;
    }
    // UniqueFile owns the stream from here; when fdopen fails the descriptor is closed by hand.
    UniqueFile out(::fdopen(fd, "wb"));
    if (!out) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        reason = "cannot create a file";
        return Outcome::Failed;
    }
    // A body is never longer than the recorded size; without one, any length is taken.
    const long long cap = ref.size >= 0 ? ref.size : (1LL << 62);
    bool stopped = false;
    EasyCurl& http = *m_http;
    const int rc =
        http.Download(wxString::FromUTF8(address), out.get(), wxArrayString(), cap, [&](long long) {
            stopped = m_hooks.stopRequested && m_hooks.stopRequested();
            return !stopped;
        });
    const int status = http.GetResponseCode();
    // Flush and error check before fstat, and fstat before fclose, since fstat needs the open
    // descriptor; fclose is still counted after an earlier failure.
    bool written = std::fflush(out.get()) == 0 && !std::ferror(out.get());
    struct stat info {};
    written = written && ::fstat(::fileno(out.get()), &info) == 0;
    written = std::fclose(out.release()) == 0 && written;

    auto discard = [&](Outcome outcome, std::string why) {
        ::unlink(tempPath.c_str());
        reason = std::move(why);
        return outcome;
    };
    // Checks run in order: stop, transfer error, HTTP status, write, then size.
    if (stopped)
        return discard(Outcome::Stopped, "stopped");
    if (rc != 0) {
        // Example: recorded size 1000 and a longer body that ends in a write error with 1000 bytes
        // on disk give "sent more than the recorded size".
        if (rc == CURLE_WRITE_ERROR && ref.size >= 0 && info.st_size >= ref.size)
            return discard(Outcome::Failed, "the file host sent more than the recorded size of " +
                                                std::to_string(ref.size) + " bytes");
        const char* text = rc > 0 ? curl_easy_strerror(static_cast<CURLcode>(rc)) : "no HTTP handle";
        return discard(Outcome::Failed, std::string("transfer failed: ") + text);
    }
    // 403 and 404 are Refused, so DownloadAll asks once for a fresh address.
    if (status == 403 || status == 404)
        return discard(Outcome::Refused, "the file host answered HTTP " + std::to_string(status));
    if (status != 200)
        return discard(Outcome::Failed, "the file host answered HTTP " + std::to_string(status));
    if (!written)
        return discard(Outcome::Failed, std::string("the file cannot be written: ") + std::strerror(errno));
    // Example: 900 bytes on disk against a recorded 1000 gives "received 900 of 1000 bytes".
    if (ref.size >= 0 && info.st_size != ref.size)
        return discard(Outcome::Failed, "received " + std::to_string(info.st_size) + " of " +
                                            std::to_string(ref.size) + " bytes");
    // rename replaces any file already at finalPath.
    if (::rename(tempPath.c_str(), finalPath.c_str()) != 0)
        return discard(Outcome::Failed, std::string("the file cannot be renamed: ") + std::strerror(errno));
    return Outcome::Saved;
}

} // namespace tk
