// The keyring through libsecret and the Secret Service (GNOME Keyring, KWallet): the blocking calls,
// built as a module of their own that the program loads when it first saves a secret (see
// Keyring.cpp), so that libsecret and the GLib object stack it needs are not loaded at every start.

// glib names a struct member "signals", which Qt defines as a keyword: include it first.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "LibsecretKeyring.h"

#include <expected>
#include <memory>

namespace platform {

namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

const SecretSchema* schema()
{
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "com.talvecor.Orvanta.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN};
        s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// The one place where libsecret's failures become the keychain's status codes and texts.
KeychainStatus status(int code)
{
    switch (code) {
    case keychainStatus::userCanceled:
        return {code, QStringLiteral("The keyring was not unlocked.")};
    case keychainStatus::notAvailable:
        return {code, QStringLiteral("No keyring service is available.")};
    case keychainStatus::interactionNotAllowed:
        return {code, QStringLiteral("The keyring is locked.")};
    case keychainStatus::missingEntitlement:
        return {code, QStringLiteral("The keyring cannot synchronise items across devices.")};
    default:
        return {code, std::nullopt};
    }
}

KeychainStatus statusFor(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return status(keychainStatus::notAvailable); // no session bus at all
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED))
        return status(keychainStatus::notAvailable);
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return status(keychainStatus::interactionNotAllowed);
    return {keychainStatus::internalError, QString::fromUtf8(error->message)};
}

HashTablePtr attributes(const QByteArray& service, const QByteArray& account, std::optional<bool> synchronizable)
{
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), g_strdup(service.constData()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strdup(account.constData()));
    if (synchronizable)
        g_hash_table_insert(table.get(), const_cast<char*>("synchronizable"),
                            g_strdup(*synchronizable ? "true" : "false"));
    return table;
}

// A fresh connection per call: nothing of a keyring that went away is cached between saves. The
// Secret Service keeps every item on this device only, so a synchronised one is refused first.
std::expected<ObjectPtr<SecretService>, KeychainStatus> openService(bool synchronizable)
{
    if (synchronizable)
        return std::unexpected(status(keychainStatus::missingEntitlement));
    GError* raw = nullptr;
    ObjectPtr<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                              SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(statusFor(error.get()));
    if (!service)
        return std::unexpected(status(keychainStatus::notAvailable));
    return service;
}

// Unlocks what is locked among `objects` (items or collections), prompting the user if the keyring
// wants to. A dismissed prompt unlocks nothing and reports no error.
std::optional<KeychainStatus> unlock(SecretService* service, GList* locked)
{
    if (!locked)
        return std::nullopt;
    GError* raw = nullptr;
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service, locked, nullptr, &unlocked, &raw);
    ErrorPtr error(raw);
    const guint count = g_list_length(unlocked);
    g_list_free_full(unlocked, g_object_unref);
    if (error) {
        if (error->domain == SECRET_ERROR || error->domain == G_DBUS_ERROR)
            return status(keychainStatus::interactionNotAllowed);
        return statusFor(error.get());
    }
    if (count == 0)
        return status(keychainStatus::userCanceled);
    return std::nullopt;
}

KeychainStatus updateNow(const QByteArray& serviceName, const QByteArray& account, const QByteArray& value,
                         bool synchronizable)
{
    auto service = openService(synchronizable);
    if (!service)
        return service.error();

    GError* raw = nullptr;
    ItemList found;
    HashTablePtr search = attributes(serviceName, account, std::nullopt);
    found.items = secret_service_search_sync(service->get(), schema(), search.get(), SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    if (error)
        return statusFor(error.get());
    if (!found.items)
        return status(keychainStatus::itemNotFound);

    GList* locked = nullptr;
    for (GList* l = found.items; l; l = l->next) {
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            locked = g_list_append(locked, l->data);
    }
    const std::optional<KeychainStatus> unlockFailure = unlock(service->get(), locked);
    g_list_free(locked);
    if (unlockFailure)
        return *unlockFailure;

    // The first item is rewritten in place; any further one (a copy with another synchronizable
    // value, say) would become its twin, so it goes.
    SecretItem* item = SECRET_ITEM(found.items->data);
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    const gboolean stored = secret_item_set_secret_sync(item, secret, nullptr, &raw);
    secret_value_unref(secret);
    error.reset(raw);
    if (!stored || error)
        return error ? statusFor(error.get()) : status(keychainStatus::internalError);
    HashTablePtr updated = attributes(serviceName, account, synchronizable);
    if (!secret_item_set_attributes_sync(item, schema(), updated.get(), nullptr, &raw)) {
        error.reset(raw);
        return error ? statusFor(error.get()) : status(keychainStatus::internalError);
    }
    for (GList* l = found.items->next; l; l = l->next) {
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &raw)) {
            error.reset(raw);
            return error ? statusFor(error.get()) : status(keychainStatus::internalError);
        }
    }
    return status(keychainStatus::success);
}

KeychainStatus addNow(const QByteArray& serviceName, const QByteArray& account, const QByteArray& label,
                      const QByteArray& value, bool synchronizable)
{
    auto service = openService(synchronizable);
    if (!service)
        return service.error();

    // Unlock the default keyring ourselves first: libsecret's own store would retry after a
    // dismissed prompt and report it as merely locked.
    GError* raw = nullptr;
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error)
        return statusFor(error.get());
    if (collection && secret_collection_get_locked(collection.get())) {
        GList* locked = g_list_append(nullptr, collection.get());
        const std::optional<KeychainStatus> unlockFailure = unlock(service->get(), locked);
        g_list_free(locked);
        if (unlockFailure)
            return *unlockFailure;
    }

    HashTablePtr table = attributes(serviceName, account, synchronizable);
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    // Without a default keyring the service creates one (and may ask the user for its password).
    const gboolean stored = secret_service_store_sync(service->get(), schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.constData(), secret, nullptr, &raw);
    secret_value_unref(secret);
    error.reset(raw);
    if (error)
        return statusFor(error.get());
    if (!stored)
        return status(keychainStatus::internalError);
    return status(keychainStatus::success);
}

} // namespace

} // namespace platform

extern "C" Q_DECL_EXPORT const platform::LibsecretKeyringCalls* orvanta_libsecret_keyring_calls()
{
    static const platform::LibsecretKeyringCalls calls{&platform::updateNow, &platform::addNow};
    return &calls;
}
