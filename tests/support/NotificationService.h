#pragma once
// A desktop notification service for tests: it owns org.freedesktop.Notifications on a given bus
// (a private session bus of the test's, see SecretService.h) and records every notification a
// program sends it, as a desktop's notification daemon would receive it.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace tk::test {

struct Notification {
    std::string app, icon, summary, body;
    int urgency = -1; ///< the "urgency" hint (0 low, 1 normal, 2 critical), -1 without one
};

class NotificationService {
public:
    /// Connects to the bus at `busAddress` and takes the service's name. Check Ok().
    explicit NotificationService(const std::string& busAddress);
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    /// The notifications received so far, oldest first.
    std::vector<Notification> Received() const;

    /// Called on the service's own thread for each Notify call.
    void Add(Notification n);

private:
    std::string m_error;
    mutable std::mutex m_mutex;
    std::vector<Notification> m_received;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    unsigned m_registration = 0;
    std::thread m_thread;
};

} // namespace tk::test
