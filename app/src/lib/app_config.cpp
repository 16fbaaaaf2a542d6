/*
 * Builds the page's content security policy from the configured hosts and the inline script
 * hashes.
 */
#include "lib/app_config.hpp"

namespace qv::config {

// Each hash is appended after a space; an empty list leaves just script-src 'self'. Connections
// are allowed to the IPC origin, any https subdomain of the cloud domain, and the two token hosts.
std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  std::string connect = "connect-src 'self' ipc: " + std::string(kIpcOrigin) + " https://*." +
                        std::string(kCloudDomain) + " https://" + std::string(kSecureTokenHost) + " https://" +
                        std::string(kIdentityToolkitHost);
  return "default-src 'self'; " + script_src + "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
         connect;
}

}  // namespace qv::config
