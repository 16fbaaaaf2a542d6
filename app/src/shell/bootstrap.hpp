#pragma once
// The page side of the shell's bridge, as text the shell injects at document
// start into the application's pages, and the small pure helpers around it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_answer.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace qv::bootstrap {

// The script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "quirevale";
// The label whose page loads are never logged: the Amazon sign-in window.
inline constexpr std::string_view kSigninLabel = "amazon-auth";

// A fresh per-launch key: 32 lowercase hex digits from the system's entropy
// source, or the system's reason when that fails.
Result<std::string> draw_invoke_key();

// window.__QUIREVALE__ and window.__QUIREVALE_INTERNALS__, carrying the key.
std::string bridge_script(std::string_view invoke_key, std::string_view os_name);
// Links aimed at a new window go to the opener instead of navigating.
std::string_view opener_script();
// alert and confirm go to the dialog plugin (which no page is granted).
std::string_view dialog_script();

// Script that hands one event to the page's listeners of that name.
std::string event_script(std::string_view event, const Json& payload);

// The page-load log line with its line feed; nothing for the sign-in window.
std::optional<std::string> page_load_line(std::string_view label, bool started, std::string_view url);

// A message posted by the page: {key, cmd, args} or {key, cmd, raw: true},
// with doc, the posting document's id, when its bridge holds the hook for
// large answers.
struct Message {
  std::string key;
  std::string cmd;
  bool raw = false;
  Json args;
  std::string document;
};
Result<Message> parse_message(const Json& posted);
// The same from the posted text; nesting past kMaxJsonDepth is an invalid message.
Result<Message> parse_message_text(std::string_view text);

// The value the page's post resolves with: {"ok": value} or {"err": text}.
// Never throws: an answer that cannot be written (out of memory) goes out as
// an error text instead.
std::string envelope(const JsonResult& answer);
// The same for an answer written as text: {"ok": text}.
std::string envelope(const JsonText& answer);

// An answer's envelope with its long strings and its arrays of strings
// apart, for the web process extension: shape is the envelope text with ""
// and [] in their place, paths the JSON text of where each goes (keys and
// indexes from the envelope's root), strings the long strings' UTF-8 bytes,
// lists the arrays, each sent as its items' bytes with a separator byte
// between them that none of them holds. In paths the long strings come
// first, each as its path; then each array as {"path", "count",
// "separator"}. Only well-formed UTF-8 leaves the text, so the page's strings
// are the ones JSON.parse would have made.
struct SplitEnvelope {
  struct Joined {
    Json items;  // an array of strings
    char separator = 0;
    std::size_t bytes = 0;  // the items' bytes and the separators between them
  };
  std::string shape;
  std::string paths = "[]";
  std::vector<std::string> strings;
  std::vector<Joined> lists;
  std::size_t size() const;
  // For join: the answer, and where its strings and arrays were.
  std::shared_ptr<Json> value;
  std::vector<Json*> holes;
  std::vector<Json*> list_holes;
};
SplitEnvelope split_envelope(JsonResult answer);
// The envelope text of the split answer, as envelope() writes it.
std::string join_envelope(SplitEnvelope split);

}  // namespace qv::bootstrap
