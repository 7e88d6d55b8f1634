// Test helper: locks the Secret Service's default collection, as a user's screen lock
// or "lock keyring" would. Returns an error text, or empty on success.
#pragma once

#include <libsecret/secret.h>

#include <string>

namespace credstore_test {

inline std::string lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return error ? error->message : "no Secret Service";
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    std::string failure;
    if (!collection) {
        failure = error ? error->message : "no default collection";
    } else {
        GList* objects = g_list_append(nullptr, collection);
        if (secret_service_lock_sync(service, objects, nullptr, nullptr, &error) != 1)
            failure = error ? error->message : "nothing was locked";
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (error) g_error_free(error);
    g_object_unref(service);
    return failure;
}

}  // namespace credstore_test
