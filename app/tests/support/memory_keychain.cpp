#include "support/memory_keychain.hpp"

#include <mutex>

#include "cloud/keychain.hpp"

namespace qv::cloud {
namespace {

struct Store {
  std::mutex mu;
  std::optional<std::string> item;
  bool locked = false;
  std::optional<std::string> write_failure;
  int writes = 0;
};

Store& store() {
  static Store s;
  return s;
}

constexpr const char* kLocked = "The keyring holding the cloud session is locked; unlock it and try again";

}  // namespace

Result<std::optional<std::string>> keychain_read() {
  std::lock_guard lock(store().mu);
  if (store().locked) return fail(kLocked);
  return store().item;
}

Result<void> keychain_write(std::string_view data) {
  std::lock_guard lock(store().mu);
  if (store().locked) return fail(kLocked);
  if (auto failure = std::exchange(store().write_failure, std::nullopt)) return fail(*failure);
  store().item = std::string(data);
  ++store().writes;
  return {};
}

Result<void> keychain_delete() {
  std::lock_guard lock(store().mu);
  if (store().locked) return fail(kLocked);
  store().item.reset();
  return {};
}

namespace memory_keychain {

void reset() {
  std::lock_guard lock(store().mu);
  store().item.reset();
  store().locked = false;
  store().write_failure.reset();
  store().writes = 0;
}
std::optional<std::string> item() {
  std::lock_guard lock(store().mu);
  return store().item;
}
void set_item(std::optional<std::string> data) {
  std::lock_guard lock(store().mu);
  store().item = std::move(data);
}
void set_locked(bool locked) {
  std::lock_guard lock(store().mu);
  store().locked = locked;
}
void fail_next_write(std::string text) {
  std::lock_guard lock(store().mu);
  store().write_failure = std::move(text);
}
int writes() {
  std::lock_guard lock(store().mu);
  return store().writes;
}

}  // namespace memory_keychain
}  // namespace qv::cloud
