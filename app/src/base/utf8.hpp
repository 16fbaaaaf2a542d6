#pragma once
// Well-formed UTF-8: the one check every reader of bytes from disk, the
// command arguments and the answers' envelope uses.
#include <cstddef>
#include <string_view>

namespace qv {

// Length of the well-formed UTF-8 sequence at i (below bytes.size()), or 0
// with bad set to the length of its maximal ill-formed prefix (at least 1).
size_t utf8_sequence_length(std::string_view bytes, size_t i, size_t& bad);
size_t utf8_sequence_length(std::string_view bytes, size_t i);

// No overlong form, surrogate, truncated sequence or code point past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv
