#pragma once
// Standard Base64 with "=" padding and no line breaks: covers, audio and every
// answer that carries a file.
#include <string>
#include <string_view>

namespace qv {

std::string encode_base64(std::string_view bytes);
// Appends the Base64 of bytes to out, growing it once.
void append_base64(std::string& out, std::string_view bytes);

}  // namespace qv
