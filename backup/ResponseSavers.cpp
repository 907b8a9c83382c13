#include "backup/ResponseSavers.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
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
#include "backup/JSONStyledWriter.h"

namespace tk {
namespace {

using ojson = nlohmann::ordered_json;

// Reads a JSON answer in one pass without building a document: checks that it is well-formed
// (nested at most as deep as the JSON loader accepts), picks up QueryResponse/maxResults for the
// record count, and writes the styled layout when one is wanted. Intuit's query pages are large,
// and a general document of one costs far more time and memory than the answer itself.
class AnswerReader {
public:
    explicit AnswerReader(std::string* styled) : m_writer(styled ? new StyledJSONWriter(*styled) : nullptr) {}

    /// The parts of the answer the record count is read from ({"QueryResponse":{"maxResults":v}}
    /// as far as the answer has them).
    const ojson& CountProbe() const { return m_probe; }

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
        if (m_writer)
            m_writer->Key(k);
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

    template <typename Value, typename Write> bool Scalar(Value&& value, Write&& write)
    {
        if (AtMaxResults())
            m_probe["QueryResponse"]["maxResults"] = std::forward<Value>(value);
        if (m_writer)
            write(*m_writer);
        return true;
    }
    bool Start(bool array)
    {
        if (static_cast<int>(m_open.size()) >= wxJSONFile::MaxDepth)
            return false;
        Role role = Role::Other;
        if (m_open.empty()) {
            role = Role::Root;
            if (!array)
                m_probe = ojson::object();
        } else if (m_open.size() == 1 && m_open.back() == Role::Root && m_key == "QueryResponse") {
            role = array ? Role::Other : Role::QueryResponse;
            m_probe["QueryResponse"] = array ? ojson::array() : ojson::object();
        } else if (AtMaxResults()) {
            m_probe["QueryResponse"]["maxResults"] = ojson::object(); // not a number
        }
        m_open.push_back(role);
        m_inObject.push_back(!array);
        if (m_writer)
            array ? m_writer->StartArray() : m_writer->StartObject();
        return true;
    }
    bool End()
    {
        m_open.pop_back();
        m_inObject.pop_back();
        if (m_writer)
            m_writer->End();
        return true;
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
};

// True when `file` holds one well-formed JSON document; `styled` (if given) receives its styled
// text and `probe` the parts the record count is read from. Nothing is reported.
bool ReadAnswer(const wxFileName& file, std::string* styled, ojson& probe)
{
    std::vector<char> buffer(1 << 20);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(file.GetFullPath().utf8_string(), std::ios::binary);
    if (!in)
        return false;
    AnswerReader reader(styled);
    if (!ojson::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true, true))
        return false;
    reader.Finish();
    probe = reader.CountProbe();
    return true;
}

} // namespace

bool SaveXMLResponse(const wxFileName& response, wxFileName output, int& count, bool structured)
{
    count = 0;
    const wxString responsePath = response.GetFullPath();
    if (!response.FileExists()) {
        gsFileCommon::FileNotFoundMessage(responsePath);
        return false;
    }
    wxXmlDocument doc;
    if (!doc.Load(responsePath, "UTF-8", 0) || !doc.GetRoot()) {
        ComLog().LogError("Error loading XML response file:\n" + responsePath);
        return false;
    }
    int found = 0;
    if (QBOnline::ReadQueryNumResults(doc, found))
        count = found;

    output.SetExt("xml");
    const wxString path = output.GetFullPath();
    const bool ok = structured ? doc.Save(path, 2) : wxCopyFile(responsePath, path, true);
    if (!ok)
        ComLog().LogError("Error saving to XML file:\n" + path);
    return ok;
}

bool SaveJSONResponse(const wxFileName& response, wxFileName output, int& count, bool structured)
{
    const wxString responsePath = response.GetFullPath();
    if (!response.FileExists()) {
        ComLog().LogError("Error - File not found: " + responsePath);
        return false;
    }
    std::string styled;
    ojson probe;
    if (!ReadAnswer(response, structured ? &styled : nullptr, probe)) {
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
    bool ok;
    if (structured) {
        UniqueFile out(std::fopen(path.utf8_string().c_str(), "w"));
        ok = out && std::fwrite(styled.data(), 1, styled.size(), out.get()) == styled.size() &&
             std::fflush(out.get()) == 0;
        if (out && std::fclose(out.release()) != 0)
            ok = false;
        if (!ok)
            ComLog().LogError("Error Writing to File: " + path);
    } else {
        ok = wxCopyFile(responsePath, path, true);
    }
    if (!ok)
        ComLog().LogError("Error saving to JSON file:\n" + path);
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
    wxString maxResults;
    long number = 0;
    if (store.GetFirstRowValue("QueryResponse/maxResults", maxResults) && !maxResults.empty() &&
        maxResults.ToLong(&number, 10))
        count = static_cast<int>(number);

    output.SetExt("csv");
    const wxString path = output.GetFullPath();
    bool ok = false;
    UniqueFile out(std::fopen(path.utf8_string().c_str(), "w"));
    if (!out) {
        gsFileCommon::OpenFailedMessage(path);
    } else {
        ok = store.SaveCSVFile(out.get());
        ok = std::fflush(out.get()) == 0 && ok;
        ok = std::fclose(out.release()) == 0 && ok;
        if (!ok)
            gsFileCommon::FileWriteErrorMessage(path);
    }
    if (!ok)
        ComLog().LogError("Error saving to CSV file:\n" + path);
    return ok;
}

} // namespace tk
