/*
 * Runs a desktop notification server for tests on its own thread. The constructor connects to the
 * given bus from a private GLib main context, registers the Notifications interface, claims its
 * well-known name, and waits until the thread reports success or an error. Method calls then
 * arrive in OnCall on that thread, and each Notify is stored through Add under the mutex, from
 * which Received copies. The destructor stops the loop, joins the thread and only then releases
 * the connection.
 */
#include "support/NotificationService.h"

#include <condition_variable>

#include <gio/gio.h>

namespace tk::test {
namespace {

// Introspection data for the only interface served; the formats used in OnCall must match these
// signatures.
const char* const kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data)
{
    auto* service = static_cast<NotificationService*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "test", "Corvane Software", "1", "1.2"));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        // The & formats borrow strings from params, which are copied into the Notification before
        // this call returns; the @ formats hand out new references that are released below.
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                      &hints, &timeout);
        Notification n{app, icon, summary, body, -1};
        guchar urgency = 0;
        // A notification without an urgency hint keeps -1.
        if (g_variant_lookup(hints, "urgency", "y", &urgency))
            n.urgency = urgency;
        g_variant_unref(actions);
        g_variant_unref(hints);
        service->Add(std::move(n));
        // Every notification is answered with id 1, and CloseNotification above accepts any id
        // without acting on it.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

const GDBusInterfaceVTable kVTable = {OnCall, nullptr, nullptr, {nullptr}};

} // namespace

NotificationService::NotificationService(const std::string& busAddress)
{
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    std::mutex readyMutex;
    std::condition_variable readyCv;
    bool ready = false;
    // The thread makes m_context its default before connecting, so GDBus dispatches calls for the
    // registered object to the loop run below rather than to the global default context.
    m_thread = std::thread([&, this] {
        g_main_context_push_thread_default(m_context);
        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // Each step runs only if the one before succeeded, so the GError reported is the one from
        // the step that failed.
        GDBusNodeInfo* node = m_connection ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
        if (node) {
            m_registration =
                g_dbus_connection_register_object(m_connection, "/org/freedesktop/Notifications",
                                                  node->interfaces[0], &kVTable, this, nullptr, &error);
            g_dbus_node_info_unref(node);
        }
        if (m_registration) {
            // Flag 4 refuses to wait in the queue for the name. A reply of 1 means this connection
            // became its primary owner; any other reply sets an error.
            GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
                if (answer != 1)
                    m_error = "the notification service's name is taken";
            }
        }
        if (error) {
            m_error = error->message;
            g_clear_error(&error);
        }
        {
            std::lock_guard lock(readyMutex);
            ready = true;
        }
        readyCv.notify_one();
        // After an error the loop never runs and the thread ends here, so the constructor still
        // returns, with Ok() false.
        if (m_error.empty())
            g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
    // Blocking until ready keeps busAddress, captured by reference, alive while the thread
    // connects with it. It also means m_error and m_registration are settled when the constructor
    // returns.
    std::unique_lock lock(readyMutex);
    readyCv.wait(lock, [&] { return ready; });
}

NotificationService::~NotificationService()
{
    // Quit from inside the loop, so that a loop not yet running cannot miss it.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return gboolean(G_SOURCE_REMOVE);
        },
        m_loop);
    // The thread is joined before unregistering, so the loop is no longer dispatching calls into
    // this object while the connection is closed.
    if (m_thread.joinable())
        m_thread.join();
    if (m_connection) {
        if (m_registration)
            g_dbus_connection_unregister_object(m_connection, m_registration);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

// Returns a copy taken under the lock, so the caller can inspect it while further notifications
// arrive.
std::vector<Notification> NotificationService::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void NotificationService::Add(Notification n)
{
    std::lock_guard lock(m_mutex);
    m_received.push_back(std::move(n));
}

} // namespace tk::test
