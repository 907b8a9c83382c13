#include "backup/ResponseSavers.h"

#include <cstdio>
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
    wxJSONValue root;
    if (!wxJSONFile::LoadFromFile(response, root)) {
        ComLog().LogError("Error loading JSON response file:\n" + responsePath);
        return false;
    }
    int found = 0;
    if (QBOnline::ReadQueryNumResults(root, found))
        count = found;

    output.SetExt("json");
    const wxString path = output.GetFullPath();
    bool ok;
    if (structured) {
        UniqueFile out(std::fopen(path.utf8_string().c_str(), "w"));
        ok = out && WriteStyledJSON(root.Node(), out.get()) && std::fflush(out.get()) == 0;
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
