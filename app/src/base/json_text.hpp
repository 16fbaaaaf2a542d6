#pragma once
// Finding a member's text inside JSON text without parsing it into a value:
// for readers that must see the text as written (a key given twice, which a
// parse into an object would merge).
#include <optional>
#include <string_view>

namespace qv {

// The text of the value under key in the JSON object `object` (the last such
// member, as a parse would keep), or none when the text is no object or
// holds no such member. The text is well-formed JSON only if `object` was.
std::optional<std::string_view> json_member_text(std::string_view object, std::string_view key);

}  // namespace qv
