// The commands of subsystems this build does not carry yet: each answers that it
// is not available. A subsystem's own definitions replace its block here.
#include "cloud/commands.hpp"
#include "commands/unavailable.hpp"
#include "queue/commands.hpp"

namespace qv::queue {
JsonResult sync_library(QueueHost&, const std::string&) { return not_available("sync_library"); }
JsonResult check_convert_gate(QueueHost&) { return not_available("check_convert_gate"); }
JsonResult acknowledge_local_only_convert(QueueHost&) { return not_available("acknowledge_local_only_convert"); }
JsonResult enqueue_convert(QueueHost&, const std::vector<std::string>&) { return not_available("enqueue_convert"); }
JsonResult queue_status_snapshot(QueueHost&) { return not_available("queue_status_snapshot"); }
JsonResult conversion_snapshot() { return not_available("conversion_snapshot"); }
JsonResult open_amazon_signin(QueueHost&) { return not_available("open_amazon_signin"); }
}  // namespace qv::queue

namespace qv::cloud {
JsonResult load_cloud_session() { return not_available("load_cloud_session"); }
JsonResult save_cloud_session(const std::optional<CloudSession>&) { return not_available("save_cloud_session"); }
JsonResult get_cloud_config() { return not_available("get_cloud_config"); }
}  // namespace qv::cloud
