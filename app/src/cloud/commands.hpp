#pragma once
// Cloud session store and configuration relay.
#include <optional>

#include "base/json.hpp"
#include "cloud/session.hpp"

namespace qv::cloud {

JsonResult load_cloud_session();
JsonResult save_cloud_session(const std::optional<CloudSession>& session);
JsonResult get_cloud_config();

}  // namespace qv::cloud
