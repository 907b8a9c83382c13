// The readers of Accounting API answers on arbitrary bytes: CheckFormat and the XML and JSON fault
// readers on the response file, ReadCompanyInfo and ReadQueryNumResults on the XML document and
// the JSON value parsed from the same bytes.
//  - CheckFormat accepts an answer only when its head (the first 200 bytes, leading blanks
//    skipped) starts like an answer of the requested form and names the expected element;
//  - the throttle flag is set only by an answer that names code 3001 or ThrottleExceeded;
//  - ReadQueryNumResults gives 0 whenever it finds no count.

#include <string>

#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include "Common/ComLog.h"
#include "Common/JSONValue.h"
#include "FuzzSupport.h"
#include "QBCommon/QBOnline.h"

namespace {

QBOnline& Connection()
{
    // Nothing here goes to the network: the readers only look at the response file.
    static QBOnline* connection = [] {
        QBOnline::Endpoints endpoints;
        endpoints.discoveryUrl = "http://127.0.0.1:9/discovery";
        endpoints.apiBaseUrl = "http://127.0.0.1:9/v3/company/";
        endpoints.redirectUrl = "http://127.0.0.1:9/soft/Tallykeep/authorised2.html";
        auto* q = new QBOnline(endpoints);
        wxFileName::Mkdir(q->GetDataFolder(), 0700, wxPATH_MKDIR_FULL);
        return q;
    }();
    return *connection;
}

std::string Head(const std::string& bytes)
{
    std::string head = bytes.substr(0, 200);
    head.erase(0, head.find_first_not_of(" \t") == std::string::npos ? head.size()
                                                                     : head.find_first_not_of(" \t"));
    return head;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    tk::fuzz::Init(argc, argv);
    Connection();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QBOnline& q = Connection();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tk::fuzz::WriteFile(q.GetResponseFile().utf8_string(), data, size);
    const std::string head = Head(bytes);
    const bool mayThrottle =
        bytes.find("3001") != std::string::npos || bytes.find("ThrottleExceeded") != std::string::npos;

    for (const bool json : {false, true}) {
        for (const int kind : {QBOnline::KindCompanyInfo, QBOnline::KindQuery}) {
            for (const bool report : {false, true}) {
                const bool ok = q.CheckFormat(kind, report, json);
                if (ok) {
                    FUZZ_CHECK(!head.empty() && head[0] == (json ? '{' : '<'));
                    if (kind == QBOnline::KindQuery)
                        FUZZ_CHECK(head.find(json ? "\"QueryResponse\"" : "<QueryResponse") !=
                                   std::string::npos);
                }
                FUZZ_CHECK(!q.throttled || mayThrottle);
            }
        }
    }
    q.throttled = false;
    q.ReadXMLFault();
    FUZZ_CHECK(!q.throttled || mayThrottle);
    q.throttled = false;
    q.ReadJSONFault();
    FUZZ_CHECK(!q.throttled);

    wxString name;
    wxString country;
    int count = -1;
    {
        wxMemoryInputStream stream(data, size);
        wxXmlDocument doc;
        doc.Load(stream, "UTF-8");
        QBOnline::ReadCompanyInfo(doc, name, country);
        if (!QBOnline::ReadQueryNumResults(doc, count))
            FUZZ_CHECK(count == 0);
    }
    {
        wxJSONValue root;
        if (wxJSONFile::LoadFromText(bytes, root)) {
            QBOnline::ReadCompanyInfo(root, name, country);
            count = -1;
            if (!QBOnline::ReadQueryNumResults(root, count))
                FUZZ_CHECK(count == 0);
        }
    }

    // The fault readers log what they found; keep the log from growing over the run.
    ComLog().RestartLog();
    return 0;
}
