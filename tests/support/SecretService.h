#pragma once
// A real Secret Service for tests: a private D-Bus session bus and GNOME Keyring's daemon (its
// secrets component) on it, with the keyrings in a folder of the test's, the login keyring
// created and unlocked. Nothing of the user's own session is touched.

#include <string>
#include <sys/types.h>

namespace tk::test {

class SecretServiceSession {
public:
    /// Starts both in `home` (keyrings under home/.local/share/keyrings). Check Ok().
    explicit SecretServiceSession(const std::string& home);
    /// Stops the keyring daemon and the bus.
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    bool Ok() const { return m_error.empty(); }
    /// Why it could not start.
    const std::string& Error() const { return m_error; }
    /// The bus address for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_address; }

private:
    std::string m_error;
    std::string m_address;
    pid_t m_busPid = -1;
    pid_t m_keyringPid = -1;
};

} // namespace tk::test
