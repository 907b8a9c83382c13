#include "backup/ResponseSavers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/ffile.h>
#include <wx/xml/xml.h>

#include "Common/CSVStore.h"
#include "Common/ComLog.h"
#include "Common/PrivateFiles.h"
#include "Common/gwxFileCommon.h"
#include "Common/JSONValue.h"
#include "QBCommon/QBOnline.h"
#include "Common/JSONScanner.h"
#include "backup/JSONStyledWriter.h"
#include "backup/XMLAnswer.h"

namespace tk {
namespace {

using ojson = nlohmann::ordered_json;

// Reads a JSON answer in one pass without building a document: checks that it is well-formed
// (nested at most as deep as the JSON loader accepts), picks up QueryResponse/maxResults for the
// record count, and writes the styled layout when one is wanted. Intuit's query pages are large,
// and a general document of one costs far more time and memory than the answer itself.
// An object that names a member twice keeps one member in the document (in the place of the
// first, with the later value), which a writer that streams cannot do: the reader then stops, and
// the answer is read as a document instead.
class AnswerReader {
public:
    explicit AnswerReader(std::string* styled) : m_writer(styled ? new StyledJSONWriter(*styled) : nullptr) {}

    /// The parts of the answer the record count is read from ({"QueryResponse":{"maxResults":v}}
    /// as far as the answer has them).
    const ojson& CountProbe() const { return m_probe; }
    /// The reader stopped at a member name repeated within one object (styled text only).
    bool StoppedAtRepeatedMember() const { return m_repeated; }

    bool null()
    {
        return Scalar(nullptr, [](StyledJSONWriter& w) { w.Null(); });
    }
    bool boolean(bool v)
    {
        return Scalar(v, [v](StyledJSONWriter& w) { w.Bool(v); });
    }
    bool number_integer(std::int64_t v)
    {
        return Scalar(v, [v](StyledJSONWriter& w) { w.Integer(v); });
    }
    bool number_unsigned(std::uint64_t v)
    {
        return Scalar(v, [v](StyledJSONWriter& w) { w.Unsigned(v); });
    }
    bool number_float(double v, const std::string&)
    {
        return Scalar(v, [v](StyledJSONWriter& w) { w.Float(v); });
    }
    bool string(std::string& v)
    {
        return Scalar(v, [&v](StyledJSONWriter& w) { w.String(v); });
    }
    bool binary(ojson::binary_t&) { return false; } // never in JSON text
    bool start_object(std::size_t) { return Start(false); }
    bool start_array(std::size_t) { return Start(true); }
    bool end_object() { return End(); }
    bool end_array() { return End(); }
    bool key(std::string& k)
    {
        m_key = k;
        if (m_writer) {
            if (!m_names.Add(k)) {
                m_repeated = true;
                return false;
            }
            m_writer->Key(k);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    void Finish()
    {
        if (m_writer)
            m_writer->Finish();
    }

private:
    enum class Role { Root, QueryResponse, Other };

    // The member names of every open object, as hashes: a name whose hash was seen before in the
    // same object counts as repeated (a collision only costs the detour through the document).
    // Small objects are searched in a flat list; an object with many members gets a hash set, so
    // that no answer costs time quadratic in its size.
    class MemberNames {
    public:
        void Open() { m_levels.push_back({m_flat.size(), {}}); }
        void Close()
        {
            m_flat.resize(m_levels.back().start);
            m_levels.pop_back();
        }
        /// False when the current object has a member of this name already.
        bool Add(std::string_view name)
        {
            const std::uint64_t hash = std::hash<std::string_view>{}(name);
            Level& level = m_levels.back();
            if (!level.many.empty())
                return level.many.insert(hash).second;
            const auto first = m_flat.begin() + static_cast<std::ptrdiff_t>(level.start);
            if (std::find(first, m_flat.end(), hash) != m_flat.end())
                return false;
            m_flat.push_back(hash);
            if (m_flat.size() - level.start > kFlatLimit) {
                level.many.insert(m_flat.begin() + static_cast<std::ptrdiff_t>(level.start), m_flat.end());
                m_flat.resize(level.start);
            }
            return true;
        }

    private:
        static constexpr size_t kFlatLimit = 32;
        struct Level {
            size_t start; // this object's names in m_flat start here (while `many` is empty)
            std::unordered_set<std::uint64_t> many;
        };
        std::vector<std::uint64_t> m_flat;
        std::vector<Level> m_levels;
    };

    template <typename Value, typename Write> bool Scalar(Value&& value, Write&& write)
    {
        if (AtMaxResults())
            m_probe["QueryResponse"]["maxResults"] = std::forward<Value>(value);
        else if (AtRootQueryResponse())
            m_probe["QueryResponse"] = std::forward<Value>(value); // a repeated member's later value
        if (m_writer)
            write(*m_writer);
        return true;
    }
    bool Start(bool array)
    {
        if (static_cast<int>(m_open.size()) >= wxJSONFile::MaxDepth)
            return false;
        // Only a root object has the members the count is read from; in a root array, m_key is
        // whatever name an element last used.
        Role role = Role::Other;
        if (m_open.empty()) {
            if (!array) {
                role = Role::Root;
                m_probe = ojson::object();
            }
        } else if (AtRootQueryResponse()) {
            role = array ? Role::Other : Role::QueryResponse;
            m_probe["QueryResponse"] = array ? ojson::array() : ojson::object();
        } else if (AtMaxResults()) {
            m_probe["QueryResponse"]["maxResults"] = ojson::object(); // not a number
        }
        m_open.push_back(role);
        m_inObject.push_back(!array);
        if (m_writer) {
            m_names.Open();
            array ? m_writer->StartArray() : m_writer->StartObject();
        }
        return true;
    }
    bool End()
    {
        m_open.pop_back();
        m_inObject.pop_back();
        if (m_writer) {
            m_names.Close();
            m_writer->End();
        }
        return true;
    }
    bool AtRootQueryResponse() const
    {
        return m_open.size() == 1 && m_open.back() == Role::Root && m_key == "QueryResponse";
    }
    bool AtMaxResults() const
    {
        return m_open.size() == 2 && m_open.back() == Role::QueryResponse && m_inObject.back() &&
               m_key == "maxResults";
    }

    std::unique_ptr<StyledJSONWriter> m_writer;
    std::vector<Role> m_open;
    std::vector<bool> m_inObject;
    std::string m_key;
    ojson m_probe; // null unless the answer is an object
    MemberNames m_names;
    bool m_repeated = false;
};

// True when `bytes` hold one well-formed JSON document; `styled` (if given) receives its styled
// text and `probe` the parts the record count is read from. Nothing is reported. Plain JSON is read
// by the fast scanner; whatever it is not sure of goes to nlohmann's parser. False also for a
// styled text of an object with a repeated member name: the caller takes the document path.
bool ReadAnswer(const std::string& bytes, std::string* styled, ojson& probe)
{
    if (styled) {
        styled->clear();
        styled->reserve(2 * bytes.size() + 65536);
    }
    {
        AnswerReader reader(styled);
        if (ScanPlainJSON(bytes, reader)) {
            reader.Finish();
            probe = reader.CountProbe();
            return true;
        }
        if (reader.StoppedAtRepeatedMember())
            return false;
    }
    if (styled)
        styled->clear();
    AnswerReader reader(styled);
    if (!ojson::sax_parse(bytes, &reader, nlohmann::detail::input_format_t::json, true, true))
        return false;
    reader.Finish();
    probe = reader.CountProbe();
    return true;
}

// The whole content of a file; false if it cannot be read.
bool ReadWholeFile(const wxString& path, std::string& bytes, struct stat& info)
{
    const int fd = ::open(path.utf8_string().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok) {
            if (done == bytes.size())
                bytes.resize(done + 65536); // the file grew
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ok = false;
            else if (got == 0)
                break;
            else
                done += static_cast<size_t>(got);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// Writes `parts` as the new content of `path`, a private file (see Common/PrivateFiles.h). False on
// any failure; the caller then takes the toolkit's way, which reports the failure in its own words.
bool WriteWholeFile(const wxString& path, std::initializer_list<std::string_view> parts)
{
    UniqueFile file(OpenPrivateFile(path, "wb"));
    if (!file)
        return false;
    // Written past the stream's buffer: the parts are large and already in memory.
    bool ok = true;
    for (std::string_view part : parts)
        ok = ok && WriteAll(::fileno(file.get()), part);
    return std::fclose(file.release()) == 0 && ok;
}

// The toolkit's own file functions, for the cases the savers leave to them, create files as the
// umask allows. A backup file is made private before they write it: an empty private file left
// for them to fill, or, for the copy (which replaces the file), the permissions set after it.
void MakePrivateFileFor(const wxString& path)
{
    UniqueFile file(OpenPrivateFile(path, "ab"));
}

bool CopyToPrivateFile(const wxString& from, const wxString& to)
{
    if (!wxCopyFile(from, to, true))
        return false;
    ::chmod(to.utf8_string().c_str(), 0600);
    return true;
}

// A page whose file could not be written completely leaves no file behind: a file cut short would
// sit in the backup folder looking like a page of the backup. Only a file this attempt created is
// removed; anything that was at the path before is not the saver's to delete.
class OutputFile {
public:
    explicit OutputFile(const wxString& path) : m_path(path.utf8_string())
    {
        struct stat st {};
        m_existed = ::lstat(m_path.c_str(), &st) == 0;
    }
    void RemoveIncomplete() const
    {
        if (!m_existed)
            ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    bool m_existed = false;
};

} // namespace

bool SaveXMLResponse(const wxFileName& response, wxFileName output, int& count, bool structured)
{
    count = 0;
    const wxString responsePath = response.GetFullPath();
    if (!response.FileExists()) {
        gsFileCommon::FileNotFoundMessage(responsePath);
        return false;
    }
    output.SetExt("xml");
    const wxString path = output.GetFullPath();
    const OutputFile target(path);

    // The answer is read once; the document loader is needed only for what the fast readers leave
    // to it, and the toolkit's file functions only to report a failed write.
    // Pages of one backup are alike in size: the buffers are kept by the worker thread between
    // them, so that their memory is not mapped and touched anew for every page.
    thread_local std::string bytes, indented;
    struct stat info {};
    XMLAnswerFacts facts;
    if (ReadWholeFile(responsePath, bytes, info) &&
        ReadXMLAnswer(bytes, facts, structured ? &indented : nullptr)) {
        int found = 0;
        if (QBOnline::ReadQueryNumResults(wxString::FromUTF8(facts.rootName),
                                          wxString::FromUTF8(facts.responseName),
                                          wxString::FromUTF8(facts.maxResults), found))
            count = found;
        if (WriteWholeFile(path, {std::string_view(structured ? indented : bytes)}))
            return true;
        if (!structured) {
            const bool ok = CopyToPrivateFile(responsePath, path);
            if (!ok) {
                target.RemoveIncomplete();
                ComLog().LogError("Error saving to XML file:\n" + path);
            }
            return ok;
        }
    }

    wxXmlDocument doc;
    if (!doc.Load(responsePath, "UTF-8", 0) || !doc.GetRoot()) {
        target.RemoveIncomplete();
        ComLog().LogError("Error loading XML response file:\n" + responsePath);
        return false;
    }
    int found = 0;
    if (QBOnline::ReadQueryNumResults(doc, found))
        count = found;

    if (structured)
        MakePrivateFileFor(path);
    const bool ok = structured ? doc.Save(path, 2) : CopyToPrivateFile(responsePath, path);
    if (!ok) {
        target.RemoveIncomplete();
        ComLog().LogError("Error saving to XML file:\n" + path);
    }
    return ok;
}

bool SaveJSONResponse(const wxFileName& response, wxFileName output, int& count, bool structured)
{
    const wxString responsePath = response.GetFullPath();
    if (!response.FileExists()) {
        ComLog().LogError("Error - File not found: " + responsePath);
        return false;
    }
    thread_local std::string bytes, styled;
    struct stat info {};
    ojson probe;
    const bool read = ReadWholeFile(responsePath, bytes, info);
    if (!read || !ReadAnswer(bytes, structured ? &styled : nullptr, probe)) {
        // Let the JSON loader judge the answer: it reports why it refuses it, or reads it after all.
        wxJSONValue root;
        if (!wxJSONFile::LoadFromFile(response, root)) {
            ComLog().LogError("Error loading JSON response file:\n" + responsePath);
            return false;
        }
        styled.clear();
        if (structured)
            AppendStyledJSON(root.Node(), styled);
        probe = root.Node();
    }
    int found = 0;
    if (QBOnline::ReadQueryNumResults(wxJSONValue(std::move(probe)), found))
        count = found;

    output.SetExt("json");
    const wxString path = output.GetFullPath();
    const OutputFile target(path);
    bool ok;
    if (structured) {
        UniqueFile out(OpenPrivateFile(path, "w"));
        ok = out && std::fwrite(styled.data(), 1, styled.size(), out.get()) == styled.size() &&
             std::fflush(out.get()) == 0;
        if (out && std::fclose(out.release()) != 0)
            ok = false;
        if (!ok)
            ComLog().LogError("Error Writing to File: " + path);
    } else {
        ok = (read && WriteWholeFile(path, {std::string_view(bytes)})) ||
             CopyToPrivateFile(responsePath, path);
    }
    if (!ok) {
        target.RemoveIncomplete();
        ComLog().LogError("Error saving to JSON file:\n" + path);
    }
    return ok;
}

bool SaveCSVResponse(const wxFileName& response, wxFileName output, int& count)
{
    count = 0;
    const wxString responsePath = response.GetFullPath();
    if (!response.FileExists()) {
        gsFileCommon::FileNotFoundMessage(responsePath);
        return false;
    }
    CSVStore store;
    if (!store.LoadJSONFile(responsePath)) {
        ComLog().LogError("Error loading JSON response file:\n" + responsePath);
        return false;
    }
    if (!store.HasData()) {
        ComLog().LogError("No data contents to save:\n" + responsePath);
        return false;
    }
    // A number beyond the int range is no count, as for the other savers.
    wxString maxResults;
    long number = 0;
    if (store.GetFirstRowValue("QueryResponse/maxResults", maxResults) && !maxResults.empty() &&
        maxResults.ToLong(&number, 10) && number >= INT_MIN && number <= INT_MAX)
        count = static_cast<int>(number);

    output.SetExt("csv");
    const wxString path = output.GetFullPath();
    const OutputFile target(path);
    bool ok = false;
    UniqueFile out(OpenPrivateFile(path, "w"));
    if (!out) {
        gsFileCommon::OpenFailedMessage(path);
    } else {
        ok = store.SaveCSVFile(out.get());
        ok = std::fflush(out.get()) == 0 && ok;
        ok = std::fclose(out.release()) == 0 && ok;
        if (!ok)
            gsFileCommon::FileWriteErrorMessage(path);
    }
    if (!ok) {
        target.RemoveIncomplete();
        ComLog().LogError("Error saving to CSV file:\n" + path);
    }
    return ok;
}

} // namespace tk
