#pragma once
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qv {
// Ordered: records keep the field order their commands declare.
using Json = nlohmann::ordered_json;
using JsonResult = Result<Json>;
}  // namespace qv
