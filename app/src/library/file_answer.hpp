#pragma once
// The path every host can take with a file answer: the file's bytes read from
// the handler's descriptor and Base64-encoded into the answer object.
#include "base/file_answer.hpp"

namespace qv::library {

// The answer object with prefix + Base64 of the file under its member, or the
// answer's read error when the read fails or the file no longer has its size.
// Never throws: running out of memory is "Could not send the answer: …".
JsonResult encode_file_answer(FileAnswer answer);

// A plain value as it is; a file encoded as above; text parsed into its value
// (which may throw).
JsonResult encode_answer(AnswerResult answer);

}  // namespace qv::library
