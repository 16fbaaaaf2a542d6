/*
 * Each cloud command answers not_available's result under its own name, keeping the header's
 * signatures with no store behind them.
 */
#include "cloud/commands.hpp"
#include "lib/unavailable.hpp"

namespace qv::cloud {
JsonResult load_cloud_session() { return not_available("load_cloud_session"); }
JsonResult save_cloud_session(const std::optional<CloudSession>&) { return not_available("save_cloud_session"); }
JsonResult get_cloud_config() { return not_available("get_cloud_config"); }
}  // namespace qv::cloud
