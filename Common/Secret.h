#pragma once
// Secrets held in memory (client credentials, tokens, passwords, passphrases, decrypted records)
// are overwritten with spaces before they are emptied or released.

#include <string>

#include <wx/string.h>

namespace tk {

/// Overwrites every character with a space, then empties the string.
void WipeString(wxString& s);
void WipeString(std::string& s);

/// Wipes the string it guards when it goes out of scope.
template <class S> class WipeOnExit {
public:
    explicit WipeOnExit(S& s) : m_s(s) {}
    ~WipeOnExit() { WipeString(m_s); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    S& m_s;
};

} // namespace tk
