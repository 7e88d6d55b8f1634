// The credential store over the Secret Service (libsecret). Each call runs libsecret's
// asynchronous operations in a private main context on the calling thread, so that one
// deadline (a timer in that context cancelling the operations) bounds the whole call
// instead of libsecret's 25 s per D-Bus message. Nothing here ever prompts the user: a
// locked collection is reported, not unlocked.
#include "platform/credstore.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform::credstore {

namespace {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const noexcept {
        if (e) g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* v) const noexcept {
        if (v) secret_value_unref(v);
    }
};

// Items addressed by service and account, like a generic password.
const SecretSchema* generic_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        // Matched by service and account alone, whichever program stored the item.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

Failure platform_failure(FailureKind kind, std::string domain, int code, std::string message) {
    Failure f;
    f.kind = kind;
    f.platform = PlatformError{std::move(domain), code, std::move(message)};
    return f;
}

Failure no_entry() { return Failure{.kind = FailureKind::no_entry}; }

bool is_timeout(const GError* e) {
    return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// The service is not there, refuses us, or keeps its secrets locked.
bool is_no_access(const GError* e) {
    if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return true;
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_ACCESS_DENIED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
    }
}

// One call at a time in this process: libsecret and the crypto library under its
// sessions are not known to be safe on several threads at once. Waiting for the turn
// counts against the call's deadline. (A condition variable rather than a timed mutex:
// the sanitizers see through it.)
class Turn {
public:
    explicit Turn(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex());
        m_owned = cv().wait_until(lock, deadline, [] { return !busy(); });
        if (m_owned) busy() = true;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (!m_owned) return;
        {
            std::lock_guard lock(mutex());
            busy() = false;
        }
        cv().notify_one();
    }
    bool owned() const { return m_owned; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static bool& busy() {
        static bool b = false;
        return b;
    }
    bool m_owned = false;
};

// One call: its turn, a private main context pushed on this thread, a cancellable for
// every operation of the call, and the deadline that cancels it.
class Call {
public:
    explicit Call(std::chrono::milliseconds timeout)
        : m_timeout(timeout), m_deadline(std::chrono::steady_clock::now() + timeout), m_turn(m_deadline),
          m_context(g_main_context_new()), m_cancel(g_cancellable_new()) {
        g_main_context_push_thread_default(m_context);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
        m_timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 1)));
        g_source_set_callback(m_timer, &Call::on_deadline, this, nullptr);
        g_source_attach(m_timer, m_context);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        for (GSource* timer : {m_timer, m_grace}) {
            if (!timer) continue;
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        // Cancel whatever libsecret still has in flight and let it finish here, so no
        // completion is left queued in a context nobody iterates.
        g_cancellable_cancel(m_cancel);
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_object_unref(m_cancel);
        g_main_context_unref(m_context);
    }

    // False when another call kept the turn past this call's deadline.
    bool has_turn() const { return m_turn.owned(); }
    Failure busy() const {
        return platform_failure(FailureKind::platform_failure, "g-io-error-quark", G_IO_ERROR_TIMED_OUT,
                                fmt::format("another call to the Secret Service did not finish within {} ms",
                                            m_timeout.count()));
    }

    // Starts an operation with (cancellable, callback, user data) and runs the context
    // until it completes. Null when it has not completed a grace period after the
    // deadline (cancelled operations normally complete at once): the call then fails
    // instead of waiting for a completion that may never come.
    template <class Start>
    GPtr<GAsyncResult> await(Start&& start) {
        auto* slot = new Slot;
        start(m_cancel, &Call::on_done, slot);
        while (!slot->result && !m_abandoned) g_main_context_iteration(m_context, TRUE);
        if (!slot->result) {
            slot->abandoned = true;  // a late completion frees it
            return nullptr;
        }
        GPtr<GAsyncResult> result(slot->result);
        delete slot;
        return result;
    }

    // The failure an operation's error stands for.
    Failure failure(ErrorPtr error, bool connecting) const {
        if (m_timed_out)
            return platform_failure(FailureKind::platform_failure, "g-io-error-quark", G_IO_ERROR_TIMED_OUT,
                                    fmt::format("the Secret Service did not answer within {} ms", m_timeout.count()));
        if (!error)
            return platform_failure(FailureKind::platform_failure, "secret-error", SECRET_ERROR_PROTOCOL,
                                    "the operation failed without an error");
        if (g_dbus_error_is_remote_error(error.get())) g_dbus_error_strip_remote_error(error.get());
        std::string domain = g_quark_to_string(error->domain);
        std::string message = error->message ? error->message : "";
        FailureKind kind = FailureKind::platform_failure;
        // A bus that cannot be reached at all is no access; a hung one is a failure.
        if (!is_timeout(error.get()) && (connecting || is_no_access(error.get()))) kind = FailureKind::no_storage_access;
        return platform_failure(kind, std::move(domain), error->code, std::move(message));
    }

private:
    // Where one operation's completion lands; runs on this thread, in this context.
    struct Slot {
        GAsyncResult* result = nullptr;
        bool abandoned = false;
    };
    static void on_done(GObject*, GAsyncResult* result, gpointer data) {
        auto* slot = static_cast<Slot*>(data);
        if (slot->abandoned) {
            delete slot;
            return;
        }
        slot->result = G_ASYNC_RESULT(g_object_ref(result));
    }
    static gboolean on_deadline(gpointer self) {
        auto* call = static_cast<Call*>(self);
        call->m_timed_out = true;
        g_cancellable_cancel(call->m_cancel);
        call->m_grace = g_timeout_source_new(grace_ms);
        g_source_set_callback(call->m_grace, &Call::on_grace_over, call, nullptr);
        g_source_attach(call->m_grace, call->m_context);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_grace_over(gpointer self) {
        static_cast<Call*>(self)->m_abandoned = true;
        return G_SOURCE_REMOVE;
    }

    static constexpr guint grace_ms = 500;

    std::chrono::milliseconds m_timeout;
    std::chrono::steady_clock::time_point m_deadline;
    Turn m_turn;  // given back last, after the context is drained
    GMainContext* m_context;
    GCancellable* m_cancel;
    GSource* m_timer = nullptr;
    GSource* m_grace = nullptr;
    bool m_timed_out = false;
    bool m_abandoned = false;
};

struct Attributes {
    Attributes(const std::string& service, const std::string& account) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
    GHashTable* table;
};

// The service and its default collection, checked to be unlocked. A missing default
// collection is a null pointer: nothing can be stored in it, so nothing is there.
struct Store {
    GPtr<SecretService> service;
    GPtr<SecretCollection> collection;
};

std::expected<Store, Failure> open_store(Call& call, bool with_session) {
    const auto flags = with_session ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE;
    auto opened = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, flags, c, cb, data);
    });
    if (!opened) return std::unexpected(call.failure(ErrorPtr(), false));
    GError* raw = nullptr;
    Store store;
    store.service.reset(secret_service_open_finish(opened.get(), &raw));
    if (!store.service) return std::unexpected(call.failure(ErrorPtr(raw), true));

    auto found = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_collection_for_alias(store.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
    });
    if (!found) return std::unexpected(call.failure(ErrorPtr(), false));
    store.collection.reset(secret_collection_for_alias_finish(found.get(), &raw));
    if (raw) return std::unexpected(call.failure(ErrorPtr(raw), false));
    if (store.collection && secret_collection_get_locked(store.collection.get()))
        return std::unexpected(platform_failure(FailureKind::no_storage_access, "secret-error", SECRET_ERROR_IS_LOCKED,
                                                "the default collection is locked"));
    return store;
}

// Every item of the collection for this service and account.
std::expected<std::vector<GPtr<SecretItem>>, Failure> find_items(Call& call, SecretCollection* collection,
                                                                 const Attributes& attributes, bool load_secrets) {
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    auto searched = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_collection_search(collection, generic_schema(), attributes.table, flags, c, cb, data);
    });
    if (!searched) return std::unexpected(call.failure(ErrorPtr(), false));
    GError* raw = nullptr;
    GList* list = secret_collection_search_finish(collection, searched.get(), &raw);
    if (raw) return std::unexpected(call.failure(ErrorPtr(raw), false));
    std::vector<GPtr<SecretItem>> items;
    for (GList* l = list; l; l = l->next) items.emplace_back(static_cast<SecretItem*>(l->data));
    g_list_free(list);
    return items;
}

Failure ambiguous(const std::vector<GPtr<SecretItem>>& items) {
    Failure f{.kind = FailureKind::ambiguous};
    for (const auto& item : items) f.credentials.emplace_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())));
    return f;
}

Failure locked_item() {
    return platform_failure(FailureKind::no_storage_access, "secret-error", SECRET_ERROR_IS_LOCKED, "the item is locked");
}

// D-Bus strings must be UTF-8, and a C string ends at the first NUL: anything else
// would address another item than the one asked for.
std::optional<Failure> check_attribute(const char* name, const std::string& value) {
    if (value.find('\0') != std::string::npos)
        return Failure{.kind = FailureKind::invalid, .attribute = name, .reason = "it contains a NUL character"};
    if (!g_utf8_validate_len(value.data(), value.size(), nullptr))
        return Failure{.kind = FailureKind::invalid, .attribute = name, .reason = "it is not UTF-8"};
    return std::nullopt;
}

// The one item for a service and account: no_entry when there is none (or no default
// collection to hold one), ambiguous when there are several.
struct FoundItem {
    Store store;  // the item's proxy does not keep its service alive
    GPtr<SecretItem> item;
};

std::expected<FoundItem, Failure> find_item(Call& call, const std::string& service, const std::string& account,
                                            bool load_secret) {
    auto store = open_store(call, load_secret);
    if (!store) return std::unexpected(std::move(store.error()));
    if (!store->collection) return std::unexpected(no_entry());
    const Attributes attributes(service, account);
    auto items = find_items(call, store->collection.get(), attributes, load_secret);
    if (!items) return std::unexpected(std::move(items.error()));
    if (items->empty()) return std::unexpected(no_entry());
    if (items->size() > 1) return std::unexpected(ambiguous(*items));
    return FoundItem{std::move(*store), std::move(items->front())};
}

}  // namespace

std::expected<Entry, Failure> Entry::open(std::string service, std::string account, Options options) {
    if (auto bad = check_attribute("service", service)) return std::unexpected(std::move(*bad));
    if (auto bad = check_attribute("account", account)) return std::unexpected(std::move(*bad));
    if (options.timeout <= std::chrono::milliseconds::zero()) options.timeout = default_timeout;
    return Entry(std::move(service), std::move(account), options);
}

std::expected<void, Failure> Entry::set_password(std::string_view password) const {
    Call call(m_options.timeout);
    if (!call.has_turn()) return std::unexpected(call.busy());
    auto store = open_store(call, true);
    if (!store) return std::unexpected(std::move(store.error()));
    if (!store->collection)
        return std::unexpected(platform_failure(FailureKind::no_storage_access, "secret-error", SECRET_ERROR_NO_SUCH_OBJECT,
                                                "there is no default collection"));

    const Attributes attributes(m_service, m_account);
    const std::string label = fmt::format("Password for '{}' on '{}'", m_account, m_service);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    auto created = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_item_create(store->collection.get(), generic_schema(), attributes.table, label.c_str(), value.get(),
                           SECRET_ITEM_CREATE_REPLACE, c, cb, data);
    });
    if (!created) return std::unexpected(call.failure(ErrorPtr(), false));
    GError* raw = nullptr;
    GPtr<SecretItem> item(secret_item_create_finish(created.get(), &raw));
    if (!item) return std::unexpected(call.failure(ErrorPtr(raw), false));
    return {};
}

std::expected<std::string, Failure> Entry::get_password() const {
    Call call(m_options.timeout);
    if (!call.has_turn()) return std::unexpected(call.busy());
    auto found = find_item(call, m_service, m_account, true);
    if (!found) return std::unexpected(std::move(found.error()));
    SecretItem* item = found->item.get();
    if (secret_item_get_locked(item)) return std::unexpected(locked_item());
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return std::unexpected(platform_failure(FailureKind::platform_failure, "secret-error", SECRET_ERROR_PROTOCOL,
                                                "the service sent no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate_len(bytes, length, nullptr)) return std::unexpected(Failure{.kind = FailureKind::bad_encoding});
    return std::string(bytes, length);
}

std::expected<void, Failure> Entry::delete_credential() const {
    Call call(m_options.timeout);
    if (!call.has_turn()) return std::unexpected(call.busy());
    auto found = find_item(call, m_service, m_account, false);
    if (!found) return std::unexpected(std::move(found.error()));
    SecretItem* item = found->item.get();
    auto deleted = call.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_item_delete(item, c, cb, data);
    });
    if (!deleted) return std::unexpected(call.failure(ErrorPtr(), false));
    GError* raw = nullptr;
    if (!secret_item_delete_finish(item, deleted.get(), &raw)) {
        ErrorPtr error(raw);
        // Gone in the meantime: what was asked for is done, and the caller hears so.
        if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
            g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
            return std::unexpected(no_entry());
        return std::unexpected(call.failure(std::move(error), false));
    }
    return {};
}

}  // namespace platform::credstore
