// The session item in a real Secret Service: run by CTest inside a private
// session bus with a gnome-keyring daemon unlocked in a temporary HOME
// (scripts/with-test-keyring), and once without any session bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>

#include "support/fake_host.hpp"

namespace fs = std::filesystem;

namespace qv {
namespace {

using namespace qv::testing;

// Compact JSON text. The test expects this exact text stored as the secret and returned by load.
constexpr const char* kSession =
    R"({"idToken":"id","refreshToken":"re","expiresAt":1700000000000,"email":"a@b.c","localId":"u1"})";

// One stored item as the test reads it. secret stays empty when the item is locked or its secret
// cannot be loaded.
struct Item {
  std::string label;
  std::string schema;
  std::string service;
  std::string account;
  std::string secret;
  bool locked = false;
};

// Every item of the session's attributes, read directly from the service.
std::vector<Item> items() {
  GError* e = nullptr;
  // Opens its own Secret Service connection with a session, apart from the app's calls, so secrets
  // can be read back.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  EXPECT_TRUE(service) << (e ? e->message : "");
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  // Searches by the same service and account pair the app stores. The table frees nothing and is
  // dropped before its literal strings could go out of scope.
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("com.quirevale.app"));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>("cloud-session"));
  // SECRET_SEARCH_ALL also returns locked items without unlocking them, so the locked case can
  // still count its item.
  GList* found = secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &e);
  g_hash_table_unref(attrs);
  std::vector<Item> out;
  for (GList* l = found; l; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    Item i;
    i.locked = secret_item_get_locked(item);
    gchar* label = secret_item_get_label(item);
    i.label = label ? label : "";
    g_free(label);
    GHashTable* a = secret_item_get_attributes(item);
    auto get = [a](const char* k) {
      auto* v = static_cast<const char*>(g_hash_table_lookup(a, k));
      return std::string(v ? v : "");
    };
    i.schema = get("xdg:schema");
    i.service = get("service");
    i.account = get("account");
    g_hash_table_unref(a);
    // Loading a locked item's secret is skipped rather than attempted.
    if (!i.locked && secret_item_load_secret_sync(item, nullptr, nullptr)) {
      SecretValue* v = secret_item_get_secret(item);
      gsize n = 0;
      const gchar* data = secret_value_get(v, &n);
      i.secret.assign(data, n);
      secret_value_unref(v);
    }
    out.push_back(i);
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(service);
  return out;
}

// Fills both the parsed args and the raw message text {"args":...}, so the handler sees the same
// session in either field. The session text "null" clears the item.
Answer save(FakeHost& host, const std::string& session) {
  std::string args = R"({"session":)" + session + "}";
  Payload p;
  p.json = Json::parse(args);
  p.message_text = std::make_shared<const std::string>(R"({"args":)" + args + "}");
  return call(host, "save_cloud_session", std::move(p));
}

// Runs in order: the lock at the end cannot be undone without a prompt.
TEST(SecretServiceKeychain, StoreLoadReplaceClearThenLocked) {
  TempHome home;
  FakeHost host;
  // Before any save, load succeeds with JSON null, not an error.
  auto empty = call(host, "load_cloud_session", Json::object());
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, Json(nullptr));

  ASSERT_TRUE(save(host, kSession).ok);
  auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].label, "Quirevale cloud session");
  EXPECT_EQ(stored[0].schema, "com.quirevale.app.CloudSession");
  EXPECT_EQ(stored[0].service, "com.quirevale.app");
  EXPECT_EQ(stored[0].account, "cloud-session");
  EXPECT_EQ(stored[0].secret, kSession);
  // The loaded value's dump equals the stored text, so key order and number form survive the round
  // trip.
  EXPECT_EQ(call(host, "load_cloud_session", Json::object()).value.dump(), kSession);

  const std::string second = R"({"idToken":"id2","refreshToken":"re2","expiresAt":2,"email":"a@b.c","localId":"u1"})";
  ASSERT_TRUE(save(host, second).ok);
  stored = items();
  // A second save replaces the item instead of adding one.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].secret, second);

  ASSERT_TRUE(save(host, "null").ok);
  // Saving null deletes the item, and a later load is back to null.
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(call(host, "load_cloud_session", Json::object()).value, Json(nullptr));

  // Locked: never read as "no session", never written past.
  ASSERT_TRUE(save(host, kSession).ok);
  GError* e = nullptr;
  // Locks the default collection directly through the service. Doing it last matters, since
  // nothing here unlocks it again.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &e);
  ASSERT_TRUE(service);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
  ASSERT_TRUE(collection);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &e), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  auto started = std::chrono::steady_clock::now();
  auto loaded = call(host, "load_cloud_session", Json::object());
  EXPECT_FALSE(loaded.ok);
  EXPECT_NE(loaded.error.find("locked"), std::string::npos) << loaded.error;
  // A positional array as the session. Whatever it decodes to, the locked item must refuse both
  // replacement and clearing.
  auto replaced = save(host, R"(["a","b",1,"c","d"])");
  EXPECT_FALSE(replaced.ok);
  auto cleared = save(host, "null");
  EXPECT_FALSE(cleared.ok);
  // All three calls finish within three seconds, so a locked collection is refused without waiting
  // on an unlock prompt.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(items().size(), 1u) << "the locked item stays";
}

// Run without a session bus: an error within a second or two, and no file.
TEST(NoSecretService, AnswersItsErrorQuicklyAndWritesNoFile) {
  TempHome home;
  FakeHost host;
  auto started = std::chrono::steady_clock::now();
  auto saved = save(host, kSession);
  auto loaded = call(host, "load_cloud_session", Json::object());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(saved.ok);
  EXPECT_FALSE(saved.error.empty());
  EXPECT_FALSE(loaded.ok);
  // The path is checked under the temporary home's config directory, to show that save does not
  // fall back to a plain file when there is no service.
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "com.quirevale.app" / "cloud-session.json"));
}

}  // namespace
}  // namespace qv
