#include "keyring/Keyring.h"

#include <cstring>

#include <libsecret/secret.h>

namespace tk::keyring {
namespace {

const SecretSchema* Schema()
{
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "com.corvanesoftware.Tallykeep.AccessFile";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "file";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// A failure of libsecret as a result: no service to talk to, or a refusal by it.
Result FromError(GError* error, const char* doing)
{
    Result r;
    const std::string text = error && error->message ? error->message : "unknown error";
    // Without a session bus (or nothing on it owning the Secret Service) libsecret fails in
    // GDBus or GIO's domains; the service's own refusals come in its domain.
    const bool unavailable = error && error->domain != SECRET_ERROR;
    r.status = unavailable ? Status::Unavailable : Status::Failed;
    r.message = unavailable ? std::string("the desktop keyring cannot be reached (") + text +
                                  "): is there a desktop session with a keyring running?"
                            : std::string("the desktop keyring refused to ") + doing + ": " + text;
    if (error)
        g_error_free(error);
    return r;
}

} // namespace

Result StorePassword(const std::string& accessFile, const SecretString& password)
{
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, "Tallykeep access-file password", password.Reveal().c_str(),
        nullptr, &error, "file", accessFile.c_str(), nullptr);
    if (!stored || error)
        return FromError(error, "store the password");
    return {Status::Ok, {}};
}

Result LookupPassword(const std::string& accessFile, SecretString& password)
{
    password = SecretString();
    GError* error = nullptr;
    // Kept in memory that is not swapped out, and wiped when it is freed.
    gchar* found = secret_password_lookup_nonpageable_sync(Schema(), nullptr, &error, "file",
                                                           accessFile.c_str(), nullptr);
    if (error) {
        if (found)
            secret_password_free(found);
        return FromError(error, "give the password");
    }
    if (!found)
        return {Status::NotFound, "the desktop keyring holds no access-file password for " + accessFile};
    password = SecretString(std::string(found));
    secret_password_free(found);
    return {Status::Ok, {}};
}

Result ForgetPassword(const std::string& accessFile)
{
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(Schema(), nullptr, &error, "file", accessFile.c_str(), nullptr);
    if (error)
        return FromError(error, "remove the password");
    if (!removed)
        return {Status::NotFound, "the desktop keyring holds no access-file password for " + accessFile};
    return {Status::Ok, {}};
}

} // namespace tk::keyring
