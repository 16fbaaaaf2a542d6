#pragma once
// The signed-in account's tokens as the keychain keeps them, and their one
// JSON form: written compact with the keys in declared order, read strictly.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

struct CloudSession {
  std::string idToken;
  std::string refreshToken;
  std::uint64_t expiresAt = 0;
  std::string email;
  std::string localId;
};

}  // namespace qv

namespace qv::cloud {

// Compact UTF-8 JSON, keys in declared order, no final newline.
std::string serialize_cloud_session(const CloudSession& session);

// The object with exactly the five keys (any order, each once) or the array of
// the five values in order; only white space may follow. The error is the
// reader's reason: the missing, unknown or duplicated key, or the wrong value.
Result<CloudSession> parse_cloud_session(std::string_view text);

// The answer form of a session: the five keys in declared order.
Json session_json(const CloudSession& session);

}  // namespace qv::cloud
