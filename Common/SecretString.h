#pragma once
// A narrow text that holds a secret (token, client credential, authorisation code). It wipes its
// characters before they are released, and printing it by accident shows asterisks, never the text.
// The text is reached only through the deliberately named Reveal().

#include <ostream>
#include <string>
#include <utility>

#include "Common/Secret.h"

namespace tk {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) : m_text(std::move(text)) {}
    SecretString(const SecretString& other) : m_text(other.m_text) {}
    SecretString(SecretString&& other) noexcept : m_text(std::move(other.m_text))
    {
        WipeString(other.m_text);
    }
    SecretString& operator=(const SecretString& other)
    {
        if (this != &other) {
            WipeString(m_text);
            m_text = other.m_text;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept
    {
        if (this != &other) {
            WipeString(m_text);
            m_text = std::move(other.m_text);
            WipeString(other.m_text);
        }
        return *this;
    }
    ~SecretString() { WipeString(m_text); }

    /// Replaces the text, wiping the previous one.
    void Assign(std::string text)
    {
        WipeString(m_text);
        m_text = std::move(text);
    }
    /// Overwrites the text with spaces and empties it.
    void Wipe() { WipeString(m_text); }

    bool empty() const { return m_text.empty(); }
    size_t size() const { return m_text.size(); }
    /// The secret itself: use it only to hand it to the transfer that needs it.
    const std::string& Reveal() const { return m_text; }

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.m_text == b.m_text; }

    friend std::ostream& operator<<(std::ostream& os, const SecretString&) { return os << "********"; }

private:
    std::string m_text;
};

} // namespace tk
