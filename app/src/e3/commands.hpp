/*
 * Declares the queue commands: each takes the host where it needs queue state, windows or events,
 * and returns JSON or an error text.
 */
#pragma once
// Conversion queue commands.
#include <string>
#include <vector>

#include "e3/state.hpp"
#include "lib/host.hpp"
#include "lib/json.hpp"

namespace qv::e3 {

JsonResult sync_library(Host& host, const std::string& source);
JsonResult check_convert_gate(Host& host);
JsonResult acknowledge_local_only_convert(Host& host);
JsonResult enqueue_convert(Host& host, const std::vector<std::string>& asins);
JsonResult queue_status_snapshot(Host& host);
JsonResult conversion_snapshot();
// A task command, so it may block.
JsonResult open_amazon_signin(Host& host);  // on a pool thread

}  // namespace qv::e3
