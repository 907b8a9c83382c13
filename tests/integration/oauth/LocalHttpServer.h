#pragma once
// A small HTTP(S) server on 127.0.0.1 for the transfer tests: it records every request it sees.

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tk::test {

/// Loopback requests must never go to a proxy named in the environment.
inline void BypassProxies()
{
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
}

struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers; // names in lower case
    int remotePort = -1;

    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class LocalHttpServer {
public:
    /// A plain HTTP server.
    LocalHttpServer() : m_server(std::make_unique<httplib::Server>()) { Setup(); }
    /// Takes an already configured server (for example an httplib::SSLServer).
    explicit LocalHttpServer(std::unique_ptr<httplib::Server> server) : m_server(std::move(server))
    {
        Setup();
    }

    ~LocalHttpServer() { Stop(); }

    httplib::Server& server() { return *m_server; }

    /// Starts listening on an ephemeral port of 127.0.0.1; register handlers before.
    bool Start()
    {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            return false;
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        for (int i = 0; i < 500 && !m_server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return m_server->is_running();
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    std::string Url(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

    std::vector<SeenRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void Setup()
    {
        m_server->set_keep_alive_timeout(1);
        // Runs after the request body has been read and before the answer is written.
        m_server->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            SeenRequest seen;
            seen.method = req.method;
            seen.path = req.path;
            seen.body = req.body;
            seen.remotePort = req.remote_port;
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                seen.headers.emplace(lower, value);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(std::move(seen));
        });
    }

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;
};

} // namespace tk::test
