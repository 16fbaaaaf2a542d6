#pragma once
// Conversion queue commands.
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "queue/host.hpp"

namespace qv::queue {

JsonResult sync_library(QueueHost& host, const std::string& source);
JsonResult check_convert_gate(QueueHost& host);
JsonResult acknowledge_local_only_convert(QueueHost& host);
// Starts the batch runner on the host's blocking pool and answers at once.
JsonResult enqueue_convert(QueueHost& host, const std::vector<std::string>& asins);
JsonResult queue_status_snapshot(QueueHost& host);
JsonResult open_amazon_signin(QueueHost& host);  // on a pool thread

JsonResult conversion_snapshot();
Json conversion_snapshot_at(const std::filesystem::path& root);

}  // namespace qv::queue
