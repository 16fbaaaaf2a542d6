#pragma once
// Conversion queue commands.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "queue/host.hpp"

namespace qv::queue {

JsonResult sync_library(QueueHost& host, const std::string& source);
JsonResult check_convert_gate(QueueHost& host);
JsonResult acknowledge_local_only_convert(QueueHost& host);
JsonResult enqueue_convert(QueueHost& host, const std::vector<std::string>& asins);
JsonResult queue_status_snapshot(QueueHost& host);
JsonResult conversion_snapshot();
JsonResult open_amazon_signin(QueueHost& host);  // on a pool thread

}  // namespace qv::queue
