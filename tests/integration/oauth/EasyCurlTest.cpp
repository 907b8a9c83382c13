/*
 * Exercises EasyCurl against a local HTTP server that records every request it receives. The
 * checks cover capped and stoppable downloads, GET and POST into files and strings, Accept and
 * Authorization headers, and output files being fully replaced with mode 0600. They also cover
 * connection reuse, a trace file with masked credentials, timeouts on stalled or unanswered
 * servers, and refusal of a self-signed TLS certificate. The fixture registers fixed routes and
 * starts the server before each test, so a test only adds routes of its own and inspects
 * `server.Requests()` afterwards.
 */
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Common/EasyCurl.h"
#include "Common/PrivateFiles.h"
#include "LocalHttpServer.h"
#include "support/TestHome.h"

using tk::test::FileExists;
using tk::test::FileMode;
using tk::test::LocalHttpServer;
using tk::test::ReadFileBytes;
using tk::test::TempDir;

namespace {

// Credentials used in requests; the trace test requires that none of them, nor the expected Basic
// credential text, ever appears in the trace file.
const char kToken[] = "eyJlbmMiOiJBMTI4Q0JDLUhTMjU2Iiwi.bearer-token-under-test";
const char kUser[] = "client-id-under-test";
const char kPassword[] = "client-secret-under-test";
const char kUserPwdB64[] = "Y2xpZW50LWlkLXVuZGVyLXRlc3Q6Y2xpZW50LXNlY3JldC11bmRlci10ZXN0";

// Each test gets a fresh temporary folder, a started server with four routes and one EasyCurl.
// Because members are destroyed in reverse order, the client goes first.
class EasyCurlTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite, not per test.
    static void SetUpTestSuite() { tk::test::BypassProxies(); }

    void SetUp() override
    {
        // The /missing route answers 404 with a body, so the tests can show that an HTTP error
        // status is still a completed transfer.
        httplib::Server& s = server.server();
        s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello body\n", "text/plain");
        });
        s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"a\":1}", "application/json");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<error>not here</error>", "application/xml");
        });
        s.Post("/token", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ok\":true}", "application/json");
        });
        // A failed ASSERT in SetUp stops the test, so no test body runs without a listening
        // server.
        ASSERT_TRUE(server.Start());
    }

    // Every request in a test writes to this same path, which is why the tests check that older
    // content does not survive.
    std::string Out() const { return dir.file("response.txt"); }

    TempDir dir;
    LocalHttpServer server;
    // Declared after the server, so its connection closes before the server stops.
    std::unique_ptr<EasyCurl> curl = std::make_unique<EasyCurl>("Mozilla/5.0");
};

// A download streams into the file it is given, stops a body past its cap or when told to, and
// fetches nothing but http and https addresses.
TEST_F(EasyCurlTest, DownloadIsCappedStoppableAndWebOnly)
{
    // 300000 bytes lets the cases sit exactly at the cap, one byte under the body size, and far
    // above it.
    const std::string big(300000, 'b');
    server.server().Get("/big", [&big](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    TempDir local;
    tk::test::WriteFileBytes(local.file("secret.txt"), "local secret");
    struct Case {
        const char* name;
        std::string url;
        long long cap;
        long long stopAfter; // -1: never
        int rc;
        std::string body;
    };
    const Case cases[] = {
        {"under the cap", server.Url("/big"), 1LL << 40, -1, 0, big},
        {"cap exactly met", server.Url("/big"), 300000, -1, 0, big},
        {"one byte over the cap", server.Url("/big"), 299999, -1, CURLE_WRITE_ERROR, ""},
        {"stopped", server.Url("/big"), 300000, 0, CURLE_ABORTED_BY_CALLBACK, ""},
        {"file address", "file://" + local.file("secret.txt"), 1000, -1, CURLE_UNSUPPORTED_PROTOCOL, ""},
    };
    for (const Case& c : cases) {
        // The file is reopened with "wb" for each case, so one case's body cannot leak into the
        // next.
        tk::UniqueFile out(std::fopen(Out().c_str(), "wb"));
        ASSERT_TRUE(out);
        const int rc =
            curl->Download(wxString::FromUTF8(c.url), out.get(), wxArrayString(), c.cap,
                           [&c](long long received) { return c.stopAfter < 0 || received < c.stopAfter; });
        // Closing before reading flushes the stdio buffer; otherwise the file could look shorter
        // than what was written.
        out.reset();
        EXPECT_EQ(rc, c.rc) << c.name;
        if (rc == 0)
            EXPECT_EQ(ReadFileBytes(Out()), c.body) << c.name;
        else
            EXPECT_EQ(ReadFileBytes(Out()).find("local secret"), std::string::npos) << c.name;
    }
}

TEST_F(EasyCurlTest, ErrorStatusIsNoFailure)
{
    // A 404 still returns 0; the status is read separately and the error body is kept in the file.
    EXPECT_EQ(curl->GetToFileAccept(server.Url("/missing"), Out(), ""), 0);
    EXPECT_EQ(curl->GetResponseCode(), 404);
    EXPECT_EQ(ReadFileBytes(Out()), "<error>not here</error>");
    EXPECT_EQ(FileMode(Out()), 0600);
}

TEST_F(EasyCurlTest, GetToFileReplacesTheOutputAndSendsTheUserAgent)
{
    // An older, longer file with mode 0644 shows that the output is replaced in full and its mode
    // is reset to 0600.
    tk::test::WriteFileBytes(Out(), "an older and much longer answer that must go away");
    ::chmod(Out().c_str(), 0644);
    ASSERT_EQ(curl->GetToFileAccept(server.Url("/hello"), Out(), "text/plain"), 0);
    EXPECT_EQ(curl->GetResponseCode(), 200);
    EXPECT_EQ(ReadFileBytes(Out()), "hello body\n");
    EXPECT_EQ(FileMode(Out()), 0600);
    // Exactly one request proves the call did not retry or send a preflight.
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("user-agent"), "Mozilla/5.0");
}

TEST_F(EasyCurlTest, AcceptAndAuthorizationLinesFollowTheArguments)
{
    // Each case names the call to make and the Accept and Authorization values the server must
    // have seen.
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* accept;        // expected Accept value
        const char* authorization; // expected Authorization value, nullptr: no such line
    };
    const std::string bearer = std::string("Bearer ") + kToken;
    const std::string basic = std::string("Basic ") + kUserPwdB64;
    const Case cases[] = {
        {"no accept type", [&] { return curl->GetToFileAccept(server.Url("/json"), Out(), ""); }, "*/*",
         nullptr},
        {"accept type", [&] { return curl->GetToFileAccept(server.Url("/json"), Out(), "application/json"); },
         "application/json", nullptr},
        {"bearer without token",
         [&] { return curl->GetToFile(server.Url("/json"), Out(), {}, EasyCurl::AuthBearer, ""); }, "*/*",
         nullptr},
        {"bearer token",
         [&] { return curl->GetToFile(server.Url("/json"), Out(), {}, EasyCurl::AuthBearer, kToken); }, "*/*",
         bearer.c_str()},
        {"basic credential",
         [&] {
             return curl->GetToFile(server.Url("/json"), Out(), {}, EasyCurl::AuthBasic,
                                    std::string(kUser) + ":" + kPassword);
         },
         "*/*", basic.c_str()},
        {"caller's header lines",
         [&] {
             wxArrayString lines;
             lines.Add("Accept: application/xml");
             return curl->GetToFile(server.Url("/json"), Out(), lines, EasyCurl::AuthNone, kToken);
         },
         "application/xml", nullptr},
    };
    // The server keeps every request from earlier cases, so index locates this case's request and
    // the size check proves each call sent exactly one.
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.call(), 0);
        const auto seen = server.Requests();
        ASSERT_EQ(seen.size(), index + 1);
        const tk::test::SeenRequest& r = seen[index++];
        // A count of one shows the caller's Accept line replaced the default instead of adding a
        // second one.
        EXPECT_EQ(r.headers.count("accept"), 1u);
        EXPECT_EQ(r.Header("accept"), c.accept);
        if (c.authorization)
            EXPECT_EQ(r.Header("authorization"), c.authorization);
        else
            EXPECT_FALSE(r.HasHeader("authorization"));
        EXPECT_EQ(ReadFileBytes(Out()), "{\"a\":1}");
    }
}

TEST_F(EasyCurlTest, OutputInMissingFolderSendsNothing)
{
    // An output path in a missing folder makes both calls return -1 before any request is sent,
    // and no file is created.
    const std::string out = dir.file("no-such-folder/response.txt");
    EXPECT_EQ(curl->GetToFileAccept(server.Url("/hello"), out, ""), -1);
    EXPECT_EQ(curl->PostToFile(server.Url("/token"), "a=b", out, {}, ""), -1);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(FileExists(out));
}

TEST_F(EasyCurlTest, PostSendsFormBodyHeadersAndBasicCredential)
{
    wxArrayString lines;
    lines.Add("Accept: application/json");
    lines.Add("Content-Type: application/x-www-form-urlencoded");
    // The body carries non-ASCII UTF-8 bytes, and the server must receive them unchanged.
    const wxString body = wxString::FromUTF8("grant_type=authorization_code&code=c\xC3\xA9&x=1");
    ASSERT_EQ(
        curl->PostToFile(server.Url("/token"), body, Out(), lines, std::string(kUser) + ":" + kPassword), 0);
    EXPECT_EQ(curl->GetResponseCode(), 200);
    EXPECT_EQ(ReadFileBytes(Out()), "{\"ok\":true}");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "grant_type=authorization_code&code=c\xC3\xA9&x=1");
    EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].Header("accept"), "application/json");
    EXPECT_EQ(seen[0].Header("authorization"), std::string("Basic ") + kUserPwdB64);
}

TEST_F(EasyCurlTest, PostWithoutHeaderLinesUsesLibcurlsFormType)
{
    // With no header lines the content type comes from libcurl's default for a POST body. An empty
    // credential adds no Authorization line.
    ASSERT_EQ(curl->PostToFile(server.Url("/token"), "token=abc", Out(), {}, ""), 0);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(seen[0].HasHeader("authorization"));
}

TEST_F(EasyCurlTest, GetToStringCollectsTheBody)
{
    // Starting from "stale" shows the string is replaced rather than appended to.
    wxString body = "stale";
    EXPECT_EQ(curl->GetToString(server.Url("/hello"), body), 0);
    EXPECT_EQ(body, "hello body\n");
    // As with files, a 404 returns 0 and the error body is delivered.
    EXPECT_EQ(curl->GetToString(server.Url("/missing"), body), 0);
    EXPECT_EQ(curl->GetResponseCode(), 404);
    EXPECT_EQ(body, "<error>not here</error>");
}

TEST_F(EasyCurlTest, RefusedConnectionGivesTheLibcurlCode)
{
    // The URL is taken before stopping so the port is known. The stopped server then refuses,
    // which yields CURLE_COULDNT_CONNECT and a response code of 0.
    const std::string url = server.Url("/hello");
    server.Stop();
    wxString body;
    EXPECT_EQ(curl->GetToString(url, body), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(curl->GetToFileAccept(url, Out(), ""), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(curl->GetResponseCode(), 0);
}

// The output file is written over rather than emptied first; whatever the request, nothing of an
// older, longer answer may remain after it.
TEST_F(EasyCurlTest, NothingOfALongerOlderAnswerRemains)
{
    // 100000 bytes is far longer than any answer here, so output that was not cut at the answer's
    // end would keep a visible tail of 'o'.
    const std::string older(100000, 'o');
    tk::test::WriteFileBytes(Out(), older);
    ASSERT_EQ(curl->PostToFile(server.Url("/token"), "a=b", Out(), {}, ""), 0);
    EXPECT_EQ(ReadFileBytes(Out()), "{\"ok\":true}");

    tk::test::WriteFileBytes(Out(), older);
    ASSERT_EQ(curl->GetToFile(server.Url("/json"), Out(), {}, EasyCurl::AuthBearer, kToken), 0);
    EXPECT_EQ(ReadFileBytes(Out()), "{\"a\":1}");

    tk::test::WriteFileBytes(Out(), older);
    const std::string url = server.Url("/hello");
    server.Stop();
    EXPECT_EQ(curl->GetToFileAccept(url, Out(), ""), CURLE_COULDNT_CONNECT);
    // Even a request that never gets an answer leaves the file empty rather than holding the older
    // bytes.
    EXPECT_EQ(ReadFileBytes(Out()), "") << "a request without an answer leaves an empty file";
}

// An output that cannot be cut where the answer ends keeps an older answer's tail after the new
// one: the transfer fails. Here the older answer lies in a memory file sealed against shrinking.
TEST_F(EasyCurlTest, AnOutputThatCannotBeCutFailsTheTransfer)
{
    // F_SEAL_SHRINK still allows writes but makes truncation fail. Opening the /proc/self/fd path
    // reaches the same memory file, so the new answer lands over the old bytes and cannot be cut.
    const int older = ::memfd_create("older answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(older, 0);
    const std::string tail(100000, 'o');
    ASSERT_EQ(::write(older, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(::fcntl(older, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(older);

    // The write error is reported even though the 200 answer arrived, because the file could not
    // be cut where the answer ends.
    EXPECT_EQ(curl->GetToFile(server.Url("/json"), path, {}, EasyCurl::AuthNone, ""), CURLE_WRITE_ERROR);
    EXPECT_EQ(curl->GetResponseCode(), 200) << "the answer itself came";
    EXPECT_EQ(curl->PostToFile(server.Url("/token"), "a=b", path, {}, ""), CURLE_WRITE_ERROR);
    // The first 11 bytes are the new answer and the 12th is still an 'o' from the older content.
    EXPECT_EQ(ReadFileBytes(path).substr(0, 12), "{\"ok\":true}o") << "the older tail is still there";
    ::close(older);
}

// Equal remote ports on all three requests mean GET, POST and GET travelled over one TCP
// connection.
TEST_F(EasyCurlTest, ConsecutiveRequestsReuseOneConnection)
{
    ASSERT_EQ(curl->GetToFileAccept(server.Url("/hello"), Out(), ""), 0);
    ASSERT_EQ(curl->PostToFile(server.Url("/token"), "a=b", Out(), {}, ""), 0);
    ASSERT_EQ(curl->GetToFile(server.Url("/json"), Out(), {}, EasyCurl::AuthBearer, kToken), 0);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].remotePort, seen[0].remotePort);
    EXPECT_EQ(seen[2].remotePort, seen[0].remotePort);
}

TEST_F(EasyCurlTest, TraceHoldsOnlyTheLatestRequestWithCredentialsMasked)
{
    // Pointing the trace at an existing file deletes it at once, before any request is made.
    const std::string trace = dir.file("curlog.txt");
    tk::test::WriteFileBytes(trace, "left over");
    curl->SetTraceFile(trace);
    EXPECT_FALSE(FileExists(trace));
    EXPECT_EQ(curl->GetTraceFile(), wxString(trace));

    // The refresh token travels in the POST body and the client credential in Basic
    // authentication. The trace must show the request and status lines, with the credential masked
    // as ****.
    ASSERT_EQ(curl->PostToFile(server.Url("/token"), std::string("refresh_token=") + kToken, Out(), {},
                               std::string(kUser) + ":" + kPassword),
              0);
    const std::string first = ReadFileBytes(trace);
    EXPECT_NE(first.find("> POST /token HTTP/1.1"), std::string::npos) << first;
    EXPECT_NE(first.find("< HTTP/1.1 200 OK"), std::string::npos) << first;
    EXPECT_NE(first.find("> Authorization: Basic ****"), std::string::npos) << first;

    // The second request replaces the trace, so nothing of the earlier /token request remains.
    ASSERT_EQ(curl->GetToFile(server.Url("/json"), Out(), {}, EasyCurl::AuthBearer, kToken), 0);
    const std::string second = ReadFileBytes(trace);
    EXPECT_EQ(second.find("/token"), std::string::npos) << second;
    EXPECT_NE(second.find("> GET /json HTTP/1.1"), std::string::npos) << second;
    EXPECT_NE(second.find("> Authorization: Bearer ****"), std::string::npos) << second;
    // The trace file is private to the owner, like the output files.
    EXPECT_EQ(FileMode(trace), 0600);

    // Neither trace may hold any credential, the Basic credential text, or either response body.
    for (const std::string& text : {first, second}) {
        for (const char* secret : {kToken, kUser, kPassword, kUserPwdB64}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << "a credential is in the trace";
        }
        EXPECT_EQ(text.find("{\"a\":1}"), std::string::npos) << "bodies stay out of the trace";
        EXPECT_EQ(text.find("{\"ok\":true}"), std::string::npos) << "bodies stay out of the trace";
    }
}

TEST_F(EasyCurlTest, TraceFileInUnusableFolderSwitchesTracingOff)
{
    // A trace path in a missing folder clears the setting, and requests still succeed without
    // creating the file.
    curl->SetTraceFile(dir.file("no-such-folder/curlog.txt"));
    EXPECT_TRUE(curl->GetTraceFile().empty());
    EXPECT_EQ(curl->GetToFileAccept(server.Url("/hello"), Out(), ""), 0);
    EXPECT_FALSE(FileExists(dir.file("no-such-folder/curlog.txt")));

    // Setting an empty path after a valid one switches tracing off, so no trace file appears.
    curl->SetTraceFile(dir.file("curlog.txt"));
    curl->SetTraceFile("");
    EXPECT_EQ(curl->GetToFileAccept(server.Url("/hello"), Out(), ""), 0);
    EXPECT_FALSE(FileExists(dir.file("curlog.txt")));
}

TEST(EasyCurlStall, StalledServerEndsInTimeoutInsteadOfHanging)
{
    tk::test::BypassProxies();
    TempDir dir;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    LocalHttpServer server;
    // The handler blocks for up to 20 seconds until released, so any answer comes far later than
    // the limits set below allow.
    server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        res.set_content("too late", "text/plain");
    });
    ASSERT_TRUE(server.Start());
    {
        EasyCurl curl("Mozilla/5.0");
        // With these limits both the file and the string request end in CURLE_OPERATION_TIMEDOUT
        // instead of waiting for the handler.
        curl.SetLimits({2, 1});
        EXPECT_EQ(curl.GetToFileAccept(server.Url("/stall"), dir.file("response.txt"), ""),
                  CURLE_OPERATION_TIMEDOUT);
        wxString body;
        EXPECT_EQ(curl.GetToString(server.Url("/stall"), body), CURLE_OPERATION_TIMEDOUT);
    }
    {
        // The flag is set under the mutex and then notified, so blocked handlers return at once
        // instead of after the full 20 seconds.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
}

TEST(EasyCurlStall, UnansweredConnectEndsInTimeout)
{
    tk::test::BypassProxies();
    TempDir dir;
    // A listening socket that never accepts: once its queue is full, the kernel drops further
    // connection attempts, so a new connect neither succeeds nor is refused.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 keeps the accept queue as small as possible, so a few pending connections are
    // enough to fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // The connects are non-blocking and their results are ignored; they only need to occupy
        // the queue.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(s);
    }
    {
        EasyCurl curl("Mozilla/5.0");
        // With these limits the connect to the full queue ends in CURLE_OPERATION_TIMEDOUT instead
        // of hanging.
        curl.SetLimits({1, 60});
        const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
        EXPECT_EQ(curl.GetToFileAccept(url, dir.file("response.txt"), ""), CURLE_OPERATION_TIMEDOUT);
    }
    // The filler sockets and the listener are closed only after the client's scope ends, so its
    // attempt really met a full queue.
    for (int s : fillers)
        ::close(s);
    ::close(listener);
}

// A self-signed certificate for 127.0.0.1, made for this test run only.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    SelfSigned()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert)
            return;
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The subject alternative name matches the address, so the client's refusal rests on the
        // certificate not being trusted rather than on a name mismatch.
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
    }
    // Both frees run even after a failed construction, when a member may still be null.
    ~SelfSigned()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;
};

TEST(EasyCurlTls, SelfSignedCertificateIsRefused)
{
    tk::test::BypassProxies();
    TempDir dir;
    SelfSigned pair;
    ASSERT_TRUE(pair.key && pair.cert);
    // The HTTPS server is built from the generated certificate and key, and is_valid confirms it
    // accepted them.
    auto ssl = std::make_unique<httplib::SSLServer>(pair.cert, pair.key);
    ASSERT_TRUE(ssl->is_valid());
    LocalHttpServer server(std::move(ssl));
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secret page", "text/plain");
    });
    ASSERT_TRUE(server.Start());

    // The server itself works for a client that skips verification ...
    {
        // A client with verification switched off gets the page, which shows the server itself
        // works.
        httplib::SSLClient probe("127.0.0.1", server.port());
        probe.enable_server_certificate_verification(false);
        auto res = probe.Get("/hello");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "secret page");
    }
    // ... and the program's client refuses it.
    {
        EasyCurl curl("Mozilla/5.0");
        const std::string out = dir.file("response.txt");
        // EasyCurl refuses the handshake with CURLE_PEER_FAILED_VERIFICATION, and both the output
        // file and the string stay empty.
        EXPECT_EQ(curl.GetToFileAccept(server.Url("/hello", "https"), out, ""),
                  CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_EQ(ReadFileBytes(out), "");
        wxString body;
        EXPECT_EQ(curl.GetToString(server.Url("/hello", "https"), body), CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_TRUE(body.empty());
    }
    // Only the probe's request reached a handler, since EasyCurl's attempts stopped at the TLS
    // handshake.
    EXPECT_EQ(server.Requests().size(), 1u); // only the probe's
}

} // namespace
