// Attachment downloads: GET /v3/company/{realm}/download/{id} (a fresh file-host address as bare
// text), and the file host that serves attachment bytes by pre-signed, expiring addresses
// (/files/{realm}/{id}?Expires=<epoch seconds>&Signature=<hex>) without a token, as an object
// store does: 404 for an unknown file, 403 for a bad signature or an expired address.

#include "SandboxImpl.h"

#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

namespace qbo {

using namespace detail;

namespace {

// FileUrl builds addresses with this prefix and FileHostService strips it again, so the two always
// agree.
constexpr const char* kFilesPrefix = "/files/";
// The largest read per Write call, and the size of each feed's buffer (64 KiB).
constexpr std::size_t kChunk = 64 * 1024;

// Feeds a file to the server's content provider in order. A provider asked for another offset
// (it should not be) starts over and skips to it.
struct FileFeed {
    // The stream being sent; its position is the offset of the next byte Write will read.
    FileStream stream;
    // A second, unread stream of the same file; SeekTo assigns it over stream to start again from
    // byte 0.
    FileStream fresh;
    std::vector<char> buffer = std::vector<char>(kChunk);
    // Set by the Stall provider once it has paused, so a repeated call at the same offset does not
    // pause again.
    bool stalled = false;

    // Moves stream to offset. An earlier offset restarts from fresh; then whole chunks are read
    // and discarded until the position reaches offset. For example, from position 0 to 100000 it
    // reads 65536 bytes, then 34464. Returns false if the file ends first.
    bool SeekTo(long long offset)
    {
        if (offset < stream.Position()) {
            stream = fresh;
        }
        while (stream.Position() < offset) {
            const auto n = stream.Read(buffer.data(), static_cast<std::size_t>(std::min<long long>(
                                                          kChunk, offset - stream.Position())));
            // A zero read means the file is shorter than the offset asked for.
            if (n == 0) {
                return false;
            }
        }
        return true;
    }
    // Writes up to `limit` (exclusive end offset) from `offset`; false when nothing was left.
    bool Write(long long offset, long long limit, httplib::DataSink& sink)
    {
        // Returning false ends the content provider. offset >= limit is how the half-file faults
        // stop at size/2.
        if (!SeekTo(offset) || offset >= limit) {
            return false;
        }
        // Reads one chunk at most and never past limit, so each call sends up to 64 KiB; httplib
        // calls again with the offset moved on.
        const auto n =
            stream.Read(buffer.data(), static_cast<std::size_t>(std::min<long long>(kChunk, limit - offset)));
        // False at end of file or when the sink refuses the bytes, and either one stops the
        // transfer.
        return n > 0 && sink.write(buffer.data(), n);
    }
};

} // namespace

// Whole seconds rounded up from milliseconds, plus the clock offset: 1000.001 s gives 1001, and
// exactly 1000.000 s stays 1000.
long long Sandbox::Impl::EpochNowCeil() const
{
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // clockOffsetSeconds shifts every sandbox time that is derived here by that many seconds.
    return (ms + 999) / 1000 + clockOffsetSeconds.load();
}

// Truncated seconds plus the same offset. FileUrl sets expiry with this value and FileHostService
// checks expiry against it, so the two use the same clock.
long long Sandbox::Impl::EpochNow() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           clockOffsetSeconds.load();
}

// HMAC-SHA256 with signingKey over "realm/id", a newline and the expiry, as lowercase hex. For
// realm "123", id "7" and expiry 1700, the message is "123/7\n1700". Changing any of the three in
// an address makes the check in FileHostService fail.
std::string Sandbox::Impl::Sign(const std::string& realm, const std::string& id, long long expires) const
{
    const std::string message = realm + "/" + id + "\n" + std::to_string(expires);
    CryptoPP::HMAC<CryptoPP::SHA256> mac(reinterpret_cast<const CryptoPP::byte*>(signingKey.data()),
                                         signingKey.size());
    std::string hex;
    // With pumpAll true the source runs the whole pipeline at once; Crypto++ gives the source
    // ownership of the chained filters, and it deletes them.
    CryptoPP::StringSource source(
        message, true,
        new CryptoPP::HashFilter(mac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
    return hex;
}

std::string Sandbox::Impl::FileUrl(const std::string& realm, const std::string& id) const
{
    // The lifetime's count is added to epoch seconds, so it is read as seconds.
    const long long expires = EpochNow() + options.downloadUrlLifetime.count();
    // Realm and id go into the path as they are; FileHostService splits them again at the first
    // slash after the prefix.
    return BaseUrl() + kFilesPrefix + realm + "/" + id + "?Expires=" + std::to_string(expires) +
           "&Signature=" + Sign(realm, id, expires);
}

// Writes an XML error body in the style of an object store. The message is XML-escaped; the code
// is inserted as it is.
void Sandbox::Impl::FileHostError(httplib::Response& res, int status, const std::string& code,
                                  const std::string& message) const
{
    res.status = status;
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>";
    AppendXmlEscaped(body, message);
    // The RequestId comes from EpochNow through a fixed multiply and modulo, so it is the same
    // within one second and changes from second to second.
    body += "</Message><RequestId>" +
            std::to_string(static_cast<unsigned long long>(EpochNow()) * 7919ull % 1000000007ull) +
            "</RequestId></Error>";
    res.set_content(body, "application/xml");
}

// A ConnectionReset fault takes the place of the whole answer. Any other fault drawn here is
// applied after the success body is set, so it acts on that response. An attachment with no file
// gives 400 ValidationFault 610.
void Sandbox::Impl::DownloadService(const httplib::Request& req, httplib::Response& res, Realm& co,
                                    const std::string& id, bool json)
{
    Fault fault;
    // The fault is drawn before the lookup, under the Api scope for the Attachable entity.
    const bool faulty = TakeFault(FaultScope::Api, EntityIndex("Attachable"), 0, fault, id);
    if (faulty && fault.kind == FaultKind::ConnectionReset) {
        ApplyFault(fault, req, res, json);
        return;
    }
    // The address uses the id from the snapshot's spec and the company's own id.
    const AttachmentSpec spec = co.Snapshot()->AttachmentById(id);
    if (!spec.hasFile) {
        ApiFault(res, json, 400, "ValidationFault", "610", "Object Not Found",
                 "Object Not Found : Something you're trying to use has been made inactive or deleted.");
        return;
    }
    // The bare address, whatever the Accept header says.
    res.status = 200;
    // The body is always text/plain; the json flag only affects the fault paths.
    res.set_content(FileUrl(co.id, spec.id), "text/plain;charset=UTF-8");
    if (faulty) {
        ApplyFault(fault, req, res, json);
    }
}

// Checks run in a fixed order: fault, method, existence (404), parameter shape (403), signature
// (403), expiry (403). Because the signature is checked before expiry, a changed Expires is
// reported as SignatureDoesNotMatch even when it lies in the past.
void Sandbox::Impl::FileHostService(const httplib::Request& req, httplib::Response& res)
{
    // /files/{realm}/{id}
    const std::string rest = req.path.substr(std::strlen(kFilesPrefix));
    // "/files/9130/42" gives realm "9130" and id "42". With no slash the id is empty, and the
    // lookup then gives 404.
    const auto slash = rest.find('/');
    const std::string realm = rest.substr(0, slash);
    const std::string id = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

    Fault fault;
    // FileHost scope, with -1 in place of an entity index.
    const bool faulty = TakeFault(FaultScope::FileHost, -1, 0, fault, id);
    // Only the four kinds that shape the body or its timing go on to serve the file; every other
    // kind answers in its place.
    if (faulty && fault.kind != FaultKind::TruncatedBody && fault.kind != FaultKind::Stall &&
        fault.kind != FaultKind::MalformedBody && fault.kind != FaultKind::Latency) {
        ApplyFault(fault, req, res, false); // a refusal in place of the file
        return;
    }
    if (faulty && fault.kind == FaultKind::Latency) {
        // After the pause the file is served as usual.
        Pause(fault.delay);
    }
    if (req.method != "GET" && req.method != "HEAD") {
        FileHostError(res, 405, "MethodNotAllowed",
                      "The specified method is not allowed against this resource.");
        return;
    }
    // An unknown company gives a null snapshot and an empty spec, so it gets the same 404 as an
    // unknown file.
    const Realm* co = FindRealm(realm);
    const std::shared_ptr<const Company> snapshot = co ? co->Snapshot() : nullptr;
    const AttachmentSpec spec = snapshot ? snapshot->AttachmentById(id) : AttachmentSpec{};
    if (!spec.hasFile) {
        FileHostError(res, 404, "NoSuchKey", "The specified key does not exist.");
        return;
    }
    const std::string expiresText = req.get_param_value("Expires"),
                      signature = req.get_param_value("Signature");
    // Digits only and at most 18 of them, so std::stoll below can neither throw nor overflow.
    if (expiresText.empty() || signature.empty() || expiresText.size() > 18 ||
        expiresText.find_first_not_of("0123456789") != std::string::npos) {
        FileHostError(res, 403, "AccessDenied",
                      "Query-string authentication requires the Signature and Expires parameters");
        return;
    }
    const long long expires = std::stoll(expiresText);
    // A plain string compare against lowercase hex, so uppercase hex fails.
    if (signature != Sign(realm, spec.id, expires)) {
        FileHostError(res, 403, "SignatureDoesNotMatch",
                      "The request signature we calculated does not match the signature you provided.");
        return;
    }
    // An expiry equal to the current second already counts as expired.
    if (expires <= EpochNow()) {
        FileHostError(res, 403, "AccessDenied", "Request has expired");
        return;
    }

    // Two streams of the same file: one to read, one kept unread for restarts. The shared_ptr
    // keeps the feed alive across provider calls.
    auto feed = std::make_shared<FileFeed>(FileFeed{snapshot->OpenFile(spec), snapshot->OpenFile(spec)});
    const long long size = spec.size;
    res.status = 200;
    res.set_header("Content-Disposition", "attachment");
    const std::string type = spec.ContentType();
    if (!faulty) {
        // The length argument is ignored; Write bounds each read by size itself.
        res.set_content_provider(static_cast<std::size_t>(size), type,
                                 [feed, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return feed->Write(static_cast<long long>(offset), size, sink);
                                 });
        return;
    }
    switch (fault.kind) {
    case FaultKind::MalformedBody: // a complete transfer of half the file
        // Announces and sends size/2 bytes; a 1001-byte file gives 500.
        res.set_content_provider(static_cast<std::size_t>(size / 2), type,
                                 [feed, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return feed->Write(static_cast<long long>(offset), size / 2, sink);
                                 });
        break;
    case FaultKind::TruncatedBody: // the full length announced, half sent, the connection closed
        // Announces the full size, but Write returns false at size/2, so the body ends early.
        res.set_content_provider(static_cast<std::size_t>(size), type,
                                 [feed, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return feed->Write(static_cast<long long>(offset), size / 2, sink);
                                 });
        break;
    default: { // Stall: part of the file, silence, then the rest
        // part is min(size/2, 4096): a 100000-byte file sends 4096 bytes, pauses, then sends the
        // rest. For a file under 2 bytes part is 0, and there is no pause.
        const long long part = std::min<long long>(size / 2, 4096);
        const auto delay = fault.delay;
        res.set_content_provider(
            static_cast<std::size_t>(size), type,
            [this, feed, size, part, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const auto at = static_cast<long long>(offset);
                // Limiting this Write to part makes the first stretch end exactly at part, so the
                // next call arrives with offset == part.
                if (at < part) {
                    return feed->Write(at, part, sink);
                }
                // The pause happens once. If Pause returns false, the transfer is abandoned.
                if (at == part && part > 0 && !feed->stalled) {
                    feed->stalled = true;
                    if (!Pause(delay)) {
                        return false;
                    }
                }
                return feed->Write(at, size, sink);
            });
        break;
    }
    }
}

} // namespace qbo
