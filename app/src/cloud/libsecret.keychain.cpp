// The session item in the Secret Service through libsecret: one item of the
// schema below in the default collection.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/keychain.hpp"

namespace qv::cloud {
namespace {

// Every read, write and delete finds the item by these two attribute values; an item stored under
// other values is never seen.
constexpr const char* kService = "com.quirevale.app";
constexpr const char* kAccount = "cloud-session";
constexpr const char* kLabel = "Quirevale cloud session";
// A missing or stuck service must not hold the window for long.
constexpr auto kDeadline = std::chrono::seconds(5);

// Built once. The value-initialised struct leaves the unused attribute entries zeroed, which ends
// libsecret's attribute list.
const SecretSchema& schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.quirevale.app.CloudSession";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return s;
}

// Deleters for unique_ptr, so every early return releases the GLib objects it holds; the list
// deleter also unrefs each item in the list.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct HashUnref {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
struct ListFree {
  void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};
struct ErrorFree {
  void operator()(GError* p) const { g_error_free(p); }
};
struct ValueUnref {
  void operator()(SecretValue* p) const { secret_value_unref(p); }
};

// Cancels the calls it is handed to once the deadline has passed.
class Deadline {
 public:
  // The predicate is never true, so the watcher wakes only when the deadline passes or a stop is
  // requested. Only a timeout cancels, and that makes any blocking call still holding the
  // cancellable fail.
  Deadline() : cancellable_(g_cancellable_new()) {
    watch_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, stop, kDeadline, [] { return false; }) && !stop.stop_requested())
        g_cancellable_cancel(cancellable_.get());
    });
  }
  // Joined here, before any member is destroyed, so the watcher never touches a freed cancellable.
  ~Deadline() {
    watch_.request_stop();
    watch_.join();
  }
  GCancellable* get() const { return cancellable_.get(); }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  Owned<GCancellable> cancellable_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread watch_;
};

// Takes ownership of the error, which may be null, and frees it. Once the deadline has passed, the
// timeout text replaces the service's own message.
Error failure(GError* raw, const Deadline& deadline) {
  std::unique_ptr<GError, ErrorFree> e(raw);
  if (deadline.passed()) return fail("The Secret Service did not answer in time");
  return fail(std::string("Secret Service: ") + (e && e->message ? e->message : "unknown failure"));
}

Error locked() { return fail("The keyring holding the cloud session is locked; unlock it and try again"); }

std::unique_ptr<GHashTable, HashUnref> attributes() {
  return std::unique_ptr<GHashTable, HashUnref>(
      secret_attributes_build(&schema(), "service", kService, "account", kAccount, nullptr));
}

// One deadline per keychain operation: the five seconds cover the connection and every later call
// together, not each call on its own.
struct Session {
  Deadline deadline;
  Owned<SecretService> service;
};

Result<void> connect(Session& s) {
  GError* e = nullptr;
  s.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, s.deadline.get(), &e));
  if (!s.service) return failure(e, s.deadline);
  return {};
}

// Every matching item, locked or not: a locked one must never pass for none.
Result<std::unique_ptr<GList, ListFree>> find_items(Session& s) {
  GError* e = nullptr;
  auto attrs = attributes();
  // SECRET_SEARCH_ALL returns every match instead of only the first. A null list with no error
  // means no item.
  GList* found = secret_service_search_sync(s.service.get(), &schema(), attrs.get(), SECRET_SEARCH_ALL,
                                            s.deadline.get(), &e);
  if (e) return failure(e, s.deadline);
  std::unique_ptr<GList, ListFree> items(found);
  for (GList* l = items.get(); l; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data))) return locked();
  return items;
}

}  // namespace

Result<std::optional<std::string>> keychain_read() {
  Session s;
  if (auto r = connect(s); !r) return std::move(r).take_error();
  auto items = find_items(s);
  if (!items) return std::move(items).take_error();
  // No match reads as none; when there are several matches, only the first entry in the list is
  // read.
  if (!*items) return std::optional<std::string>{};
  SecretItem* item = SECRET_ITEM(items->get()->data);
  GError* e = nullptr;
  // The search did not ask for secrets to be loaded, so this call fetches the secret before
  // get_secret can return it. The copy keeps the stated size, so embedded zero bytes stay.
  if (!secret_item_load_secret_sync(item, s.deadline.get(), &e)) return failure(e, s.deadline);
  std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
  if (!value) return fail("Secret Service: the cloud session item holds no secret");
  gsize size = 0;
  const gchar* data = secret_value_get(value.get(), &size);
  return std::optional<std::string>(std::string(data, size));
}

Result<void> keychain_write(std::string_view data) {
  Session s;
  if (auto r = connect(s); !r) return std::move(r).take_error();
  // Searching first makes a locked existing item fail with the locked text before anything is
  // written.
  if (auto items = find_items(s); !items) return std::move(items).take_error();
  GError* e = nullptr;
  Owned<SecretCollection> collection(secret_collection_for_alias_sync(
      s.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, s.deadline.get(), &e));
  if (e) return failure(e, s.deadline);
  // No error but no collection means the default alias names no keyring.
  if (!collection) return fail("Secret Service: there is no default keyring to hold the cloud session");
  // Storing into a locked collection would wait for a prompt no one may answer.
  if (secret_collection_get_locked(collection.get())) return locked();
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  auto attrs = attributes();
  // The item is stored under the same attributes the search uses, so the service updates a
  // matching item rather than adding a second one.
  if (!secret_service_store_sync(s.service.get(), &schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, kLabel,
                                 value.get(), s.deadline.get(), &e))
    return failure(e, s.deadline);
  return {};
}

Result<void> keychain_delete() {
  Session s;
  if (auto r = connect(s); !r) return std::move(r).take_error();
  auto items = find_items(s);
  if (!items) return std::move(items).take_error();
  for (GList* l = items->get(); l; l = l->next) {
    GError* e = nullptr;
    // The first failed delete stops the loop and leaves later matches in place; having no match at
    // all is a success.
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), s.deadline.get(), &e)) return failure(e, s.deadline);
  }
  return {};
}

}  // namespace qv::cloud
