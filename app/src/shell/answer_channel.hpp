#pragma once
// The names the shell and its web process extension share for large answers.
// The shell sends one of the two messages to the asking view's page; the
// extension reads the bytes into the page's memory, keeps them under the
// token, and replies with a status. The bridge then takes them by token.
#include <cstddef>
#include <string_view>

namespace qv::answers {

// The folder beside the executable that holds the extension.
inline constexpr std::string_view kExtensionFolder = "quirevale-extensions";

// (token, document, shape, member, prefix, size) and one read-only file:
// shape is the envelope text with "" under member, which becomes prefix +
// Base64 of the file's first size bytes.
inline constexpr std::string_view kFileMessage = "quirevale.answer.file";
// (token, document, shape size, paths, string lengths) and one memfd sealed
// against shrinking and growing, whose first bytes hold the envelope text
// with its long strings left empty and its arrays of strings left [], a
// NUL, and then each of those strings' UTF-8 bytes and each array's items
// joined by its separator byte, one after the other; paths is the JSON text
// of where each goes (keys and indexes from the envelope's root; an array's
// as {"path", "count", "separator"}). The memfd is the answer's own, sealed
// against writes, or the shell's kept buffer, which only the shell's own
// mapping writes, and only while no answer in it waits for the reply.
inline constexpr std::string_view kEnvelopeMessage = "quirevale.answer.envelope";
// The extension's reply: (status, errno). kReadFailed with 0: the file no
// longer has the size it was checked at.
inline constexpr std::string_view kReplyMessage = "quirevale.answer.status";
inline constexpr std::string_view kReady = "ready";          // kept under the token
inline constexpr std::string_view kDropped = "dropped";      // not the asking document, or not the app origin
inline constexpr std::string_view kUnsupported = "unsupported";  // no bridge hook: answer as JSON text
inline constexpr std::string_view kReadFailed = "read-failed";

// The one-shot property through which the bridge takes its private hook.
inline constexpr std::string_view kGrantProperty = "__QUIREVALE_ANSWER_GRANT__";

// Answers at or above these sizes take the extension; smaller ones stay JSON
// text in the script message reply, where the round trip would cost more
// than it saves (measured: at 16 KiB both ways take the same, from 64 KiB
// for files and 256 KiB for envelopes the extension is clearly ahead).
inline constexpr std::size_t kFileThreshold = 64 * 1024;
inline constexpr std::size_t kEnvelopeThreshold = 256 * 1024;

// Kept staging memory is released after this long without an answer.
inline constexpr unsigned kIdleReleaseSeconds = 30;

}  // namespace qv::answers
