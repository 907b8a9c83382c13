// The restore's requests over a connected QBOnline: every answer is read back from the
// connection's response file whole (answers to Id queries and writes are small).

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>

#include "Common/EasyCurl.h"
#include "QBCommon/QBOnline.h"
#include "restore/Restore.h"

namespace tk::restore {

namespace {

class ConnectionService : public RestoreService {
public:
    ConnectionService(QBOnline& connection, const std::atomic<bool>* cancel)
        : m_connection(connection), m_cancel(cancel)
    {
    }

    // Sends the statement as one UTF-8 query parameter to the realm's query endpoint; the answer
    // comes back through Get and Reply like every other request.
    ServiceReply Query(const std::string& statement) override
    {
        return Get(m_connection.GetRealmId() +
                   "/query?query=" + URLEncode(wxString::FromUTF8(statement), true));
    }

    // Asks the realm's change data capture endpoint for the listed entities changed since the
    // given time, each value URL-encoded as UTF-8.
    ServiceReply Changes(const std::string& entities, const std::string& changedSince) override
    {
        return Get(m_connection.GetRealmId() +
                   "/cdc?entities=" + URLEncode(wxString::FromUTF8(entities), false) +
                   "&changedSince=" + URLEncode(wxString::FromUTF8(changedSince), false));
    }

    ServiceReply Post(const std::string& entity, const std::string& jsonBody,
                      const std::string& operation) override
    {
        // The entity is lowered for the path, so "Invoice" is posted to "<realm>/invoice".
        std::string resource = entity;
        std::transform(resource.begin(), resource.end(), resource.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        wxString path = m_connection.GetRealmId() + "/" + wxString::FromUTF8(resource);
        // Only a non-empty operation adds a query string, e.g. "?operation=" followed by the
        // encoded value.
        if (!operation.empty())
            path += "?operation=" + URLEncode(wxString::FromUTF8(operation), false);
        return Reply(m_connection.PostJsonToFile(path, jsonBody));
    }

    ServiceReply Upload(const std::string& attachableJson, const std::string& filePath,
                        const std::string& fileName, const std::string& contentType) override
    {
        return Reply(m_connection.UploadToFile(attachableJson, filePath, fileName, contentType));
    }

    // Sleeps in steps of at most 200 ms, checking the cancel flag before each one: a 1000 ms wait
    // is five steps. Returns false as soon as a cancel is seen.
    bool Wait(std::chrono::milliseconds duration) override
    {
        // In short steps, so that cancelling does not wait out a minute of throttling.
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            if (m_cancel && m_cancel->load())
                return false;
            // The last step is cut to the time left, so the wait does not run past its end.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(200), end - std::chrono::steady_clock::now()));
        }
        // Checked once more, so a cancel made during the last step is still reported.
        return !(m_cancel && m_cancel->load());
    }

private:
    ServiceReply Get(const wxString& path) { return Reply(m_connection.GetRequestToFile(path, true)); }

    // On a failed transfer only the error is set, and its wording depends on whether the
    // connection is still up. Otherwise the HTTP status is taken and the response file is read
    // whole, in binary, into the body. An unreadable or empty file leaves the body empty.
    ServiceReply Reply(bool transferred)
    {
        ServiceReply reply;
        reply.transferred = transferred;
        if (!transferred) {
            reply.error = m_connection.IsConnected()
                              ? "the request could not be sent or its answer was cut off"
                              : "not connected to QuickBooks Online";
            return reply;
        }
        reply.httpStatus = m_connection.GetLastHttpStatus();
        std::ifstream in(m_connection.GetResponseFile().utf8_string(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        reply.body = bytes.str();
        return reply;
    }

    QBOnline& m_connection;
    // May be null: Wait then runs its full time and always returns true.
    const std::atomic<bool>* m_cancel;
};

} // namespace

// The connection is held by reference, so it must outlive the returned service.
std::unique_ptr<RestoreService> MakeConnectionService(QBOnline& connection, const std::atomic<bool>* cancel)
{
    return std::make_unique<ConnectionService>(connection, cancel);
}

} // namespace tk::restore
