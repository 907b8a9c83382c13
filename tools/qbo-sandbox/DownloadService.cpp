// Attachment downloads: GET /v3/company/{realm}/download/{id} (a fresh file-host address as bare
// text), and the file host that serves attachment bytes by pre-signed, expiring addresses
// (/files/{realm}/{id}?Expires=<epoch seconds>&Signature=<hex>) without a token, as an object store does.

#include "SandboxImpl.h"

namespace qbo {

using namespace detail;

void Sandbox::Impl::FileHostError(httplib::Response& res, int status, const std::string& code,
                                  const std::string& message) const
{
    res.status = status;
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>";
    AppendXmlEscaped(body, message);
    body += "</Message><RequestId>" + std::to_string(std::hash<std::string>{}(Time()) % 100000000000ull) +
            "</RequestId></Error>";
    res.set_content(body, "application/xml");
}

} // namespace qbo
