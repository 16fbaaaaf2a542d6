/*
 * Each queue command ignores its arguments and answers the not-available error with its own name.
 */
#include "e3/commands.hpp"
#include "lib/unavailable.hpp"

namespace qv::e3 {
// The name passed here is the text the page sees, so it must match the command's spelling.
JsonResult sync_library(Host&, const std::string&) { return not_available("sync_library"); }
JsonResult check_convert_gate(Host&) { return not_available("check_convert_gate"); }
JsonResult acknowledge_local_only_convert(Host&) { return not_available("acknowledge_local_only_convert"); }
JsonResult enqueue_convert(Host&, const std::vector<std::string>&) { return not_available("enqueue_convert"); }
JsonResult queue_status_snapshot(Host&) { return not_available("queue_status_snapshot"); }
JsonResult conversion_snapshot() { return not_available("conversion_snapshot"); }
JsonResult open_amazon_signin(Host&) { return not_available("open_amazon_signin"); }
}  // namespace qv::e3
