#pragma once
// The signed-in account's tokens as the keychain keeps them.
#include <cstdint>
#include <string>

namespace qv {

struct CloudSession {
  std::string idToken;
  std::string refreshToken;
  std::uint64_t expiresAt = 0;
  std::string email;
  std::string localId;
};

}  // namespace qv
