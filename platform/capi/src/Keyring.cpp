/*
 * Looks up and stores one binary secret per root folder through libsecret's blocking calls. Both
 * functions give up before calling libsecret when there is no session bus, and both use the same
 * schema and "root" attribute, so a lookup finds what a store wrote. A lookup tells a missing item
 * from a keyring that could not be asked, while a store reports both kinds of failure as false.
 */
#include "Keyring.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace qvt::capi {
namespace {

const SecretSchema* ProtectionKeySchema() {
    // Items are matched by schema name and attribute, so changing either would leave stored keys
    // unfound.
    static const SecretSchema schema = {
        "org.quenda.qvt.ProtectionKey",
        SECRET_SCHEMA_NONE,
        {{"root", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Without a session bus libsecret would try to start one; there is no keyring then.
bool HaveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != '\0';
}

}  // namespace

KeyringAnswer KeyringLookup(const std::string& root, win::SecretBytes* key) {
    if (!HaveSessionBus()) return KeyringAnswer::Unavailable;
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(ProtectionKeySchema(), nullptr, &error,
                                                            "root", root.c_str(), nullptr);
    // The value is null on failure and for a missing item alike; only the error tells them apart.
    if (error != nullptr) {
        g_error_free(error);
        if (value != nullptr) secret_value_unref(value);
        return KeyringAnswer::Unavailable;
    }
    if (value == nullptr) return KeyringAnswer::NotFound;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before it is released.
    key->assign(bytes, length);
    secret_value_unref(value);  // libsecret wipes the value's memory
    return KeyringAnswer::Found;
}

bool KeyringStore(const std::string& root, const win::SecretBytes& key) {
    if (!HaveSessionBus()) return false;
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                         static_cast<gssize>(key.size()), "application/octet-stream");
    GError* error = nullptr;
    const std::string label = "QVT key containers (" + root + ")";
    // An item already stored for this root is replaced.
    const gboolean stored = secret_password_store_binary_sync(
        ProtectionKeySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
        "root", root.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr) g_error_free(error);
    return stored == TRUE;
}

}  // namespace qvt::capi
