// The commands of subsystems this build does not carry yet: each answers that it
// is not available. A subsystem's own definitions replace its block here.
#include "cloud/commands.hpp"
#include "commands/unavailable.hpp"

namespace qv::cloud {
JsonResult load_cloud_session() { return not_available("load_cloud_session"); }
JsonResult save_cloud_session(const std::optional<CloudSession>&) { return not_available("save_cloud_session"); }
JsonResult get_cloud_config() { return not_available("get_cloud_config"); }
}  // namespace qv::cloud
