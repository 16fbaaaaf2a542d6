// The native end of the page bridge: the invoke key, the caller and the
// permission test, then the plugins or the application's command handler.
// Every posted message is answered exactly once, on the main thread.
#include "base/fsio.hpp"
#include "library/file_answer.hpp"
#include "shell/answer_channel.hpp"
#include "shell/app_config.hpp"
#include "shell/bootstrap.hpp"
#include "shell/permissions.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  int view_id = 0;
  // The asking document's id, when its bridge holds the large-answer hook.
  std::string document;
  std::atomic<bool> used{false};
  // Counted among the view's calls in flight.
  bool counted = false;
};

void send_envelope(PendingReply& p, const std::string& text) {
  JSCValue* value = jsc_value_new_string(p.js, text.c_str());
  webkit_script_message_reply_return_value(p.reply, value);
  g_object_unref(value);
}

void release(PendingReply* p) {
  auto finish = [p] {
    // A handler that dropped its answer still settles the page's promise.
    if (!p->used) send_envelope(*p, bootstrap::envelope(fail("The command ended without an answer")));
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->js);
    if (p->counted) Shell::get().call_answered(p->view_id);
    delete p;
  };
  if (Shell::on_main_thread()) finish();
  else Shell::post(finish);
}

using State = std::shared_ptr<PendingReply>;

// The one answer of a claimed reply, as envelope text; from any thread.
void deliver(const State& state, std::string text) {
  if (Shell::on_main_thread()) send_envelope(*state, text);
  else Shell::post([state, text = std::move(text)] { send_envelope(*state, text); });
}

// What the bridge trades with the extension for the staged answer.
std::string staged_text(const std::string& token) { return "{\"staged\":\"" + token + "\"}"; }

constexpr const char* kGone = "The page that asked for this answer has gone";

using Split = std::shared_ptr<bootstrap::SplitEnvelope>;

// The split envelope joined into today's text, off the main thread.
void join_and_deliver(const State& state, const Split& split) {
  Shell::get().host.spawn_blocking([state, split] { deliver(state, bootstrap::join_envelope(std::move(*split))); });
}

// Main thread: an answer through the extension under a fresh token. `send`
// hands it over; `read_failed` (when the answer reads a file) gives the error
// for a failed read from its errno; `fallback` answers here when the
// extension cannot take it.
void send_large(const State& state, const std::function<void(View&, const std::string&, SentFn)>& send,
                std::function<std::string(int)> read_failed, std::function<void()> fallback) {
  auto token = bootstrap::draw_invoke_key();
  View* view = Shell::get().view_by_id(state->view_id);
  if (!view) return send_envelope(*state, bootstrap::envelope(fail(kGone)));
  if (!token) return fallback();
  auto done = [state, read_failed = std::move(read_failed), fallback = std::move(fallback), token = *token](Sent sent) {
    if (sent.status == answers::kReady)
      send_envelope(*state, staged_text(token));
    else if (sent.status == answers::kReadFailed && read_failed)
      send_envelope(*state, bootstrap::envelope(fail(read_failed(sent.err))));
    else if (sent.status == answers::kDropped)
      send_envelope(*state, bootstrap::envelope(fail(kGone)));
    else
      fallback();
  };
  send(*view, *token, std::move(done));
}

// Main thread: the envelope through its sealed memfd, or as text when the
// extension cannot take it.
void send_large_envelope(const State& state, const Split& split, std::shared_ptr<SealedAnswer> sealed) {
  send_large(
      state,
      [&](View& view, const std::string& token, SentFn done) {
        send_envelope_answer(view, token, state->document, *split, sealed->fd(), [sealed, done, split](Sent sent) {
          // Held by the extension now: the answer's value, which takes tens
          // of milliseconds to free when large, goes off the window's thread.
          if (sent.status == answers::kReady && split->value)
            Shell::get().host.spawn_blocking([value = std::move(split->value)] {});
          done(sent);
        });
      },
      nullptr, [state, split] { join_and_deliver(state, split); });
}

// Main thread: the command's own descriptor to the page, or the file
// encoded here when the extension cannot take it.
void send_large_file(const State& state, std::shared_ptr<FileAnswer> answer) {
  send_large(
      state,
      [&](View& view, const std::string& token, SentFn done) {
        send_file_answer(view, token, state->document, bootstrap::envelope(answer->value), *answer, std::move(done));
      },
      [answer](int err) { return answer->read_error + (err ? fsio::system_reason(err) : std::string(kFileChanged)); },
      [state, answer] {
        Shell::get().host.spawn_blocking(
            [state, answer] { deliver(state, bootstrap::envelope(library::encode_file_answer(std::move(*answer)))); });
      });
}

// Callable from any thread; the JSON text is made on the caller's thread and
// only handed to WebKit on the main one. Large answers to a document whose
// bridge holds the hook go through the extension.
Reply make_reply(const State& state) {
  // A large split envelope goes through its sealed memfd when it can.
  auto send_split = [state](bootstrap::SplitEnvelope envelope) {
    auto split = std::make_shared<bootstrap::SplitEnvelope>(std::move(envelope));
    if (split->size() < Shell::get().envelope_threshold)
      return deliver(state, bootstrap::join_envelope(std::move(*split)));
    auto sealed = seal_envelope(*split);
    if (!sealed->ok()) return deliver(state, bootstrap::join_envelope(std::move(*split)));
    Shell::post([state, split, sealed] { send_large_envelope(state, split, sealed); });
  };
  auto json = [state, send_split](JsonResult answer) {
    if (state->used.exchange(true)) return;
    if (state->document.empty()) return deliver(state, bootstrap::envelope(answer));
    send_split(bootstrap::split_envelope(std::move(answer)));
  };
  // Text has no long strings to take apart: its envelope is the whole shape.
  auto text = [state, send_split](JsonText answer) {
    if (state->used.exchange(true)) return;
    bootstrap::SplitEnvelope split;
    split.shape = bootstrap::envelope(answer);
    if (state->document.empty()) return deliver(state, std::move(split.shape));
    send_split(std::move(split));
  };
  auto file = [state, json](FileAnswer answer) {
    if (state->document.empty() || answer.size < Shell::get().file_threshold)
      return json(library::encode_file_answer(std::move(answer)));
    if (state->used.exchange(true)) return;
    auto shared = std::make_shared<FileAnswer>(std::move(answer));
    Shell::post([state, shared] { send_large_file(state, shared); });
  };
  return Reply(std::move(json), std::move(file), std::move(text));
}

bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const std::string* string_arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> id_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

Json payload_arg(const Json& args) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("payload");
  return it == args.end() ? Json(nullptr) : *it;
}

bool handle_event(Shell& shell, View& view, std::string_view command, const Json& args, const Reply& reply) {
  const std::string* event = string_arg(args, "event");
  if (command == "listen" || command == "unlisten") {
    auto id = id_arg(args, command == "listen" ? "handler" : "eventId");
    if (!event || !id) {
      reply(fail("Invalid event arguments: an event name and a handler id are required"));
      return true;
    }
    if (command == "listen") {
      view.listeners.emplace(*event, *id);
      reply(Json(*id));
      return true;
    }
    auto [lo, hi] = view.listeners.equal_range(*event);
    for (auto it = lo; it != hi;) it = it->second == *id ? view.listeners.erase(it) : std::next(it);
    reply(Json(nullptr));
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    const std::string* target = command == "emit_to" ? string_arg(args, "target") : nullptr;
    if (!event || (command == "emit_to" && !target)) {
      reply(fail("Invalid event arguments: an event name is required"));
      return true;
    }
    shell.emit(*event, payload_arg(args), target);
    reply(Json(nullptr));
    return true;
  }
  return false;
}

}  // namespace

void Shell::emit(const std::string& event, const Json& payload, const std::string* target_label) {
  std::string script;
  for (auto& [id, view] : views) {
    if (target_label && view->label != *target_label) continue;
    if (view->listeners.find(event) == view->listeners.end()) continue;
    if (script.empty()) script = bootstrap::event_script(event, payload);
    webkit_web_view_evaluate_javascript(view->web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void Shell::handle_message(int view_id, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  State state(new PendingReply{webkit_script_message_reply_ref(raw_reply),
                               static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))), view_id, {},
                               {false}},
              release);
  Reply reply = make_reply(state);
  View* view = view_by_id(view_id);
  if (view) {
    ++view->calls_in_flight;
    state->counted = true;
  }
  if (!view || !jsc_value_is_string(value)) {
    reply(fail("Invalid IPC message"));
    return;
  }
  std::string text = take_string(jsc_value_to_string(value));
  auto message = bootstrap::parse_message_text(text);
  if (!message) {
    reply(std::move(message).take_error());
    return;
  }
  if (!same_key(message->key, builder.invoke_key)) {
    reply(fail("Invalid invoke key"));
    return;
  }
  bool app_page = config::is_app_url(view->committed_uri);
  const std::string& cmd = message->cmd;
  if (auto allowed = acl::check(view->label, app_page, cmd); !allowed) {
    reply(std::move(allowed).take_error());
    return;
  }
  if (acl::is_plugin_command(cmd)) {
    auto bar = cmd.find('|');
    std::string_view plugin = std::string_view(cmd).substr(7, bar - 7);
    std::string_view command = std::string_view(cmd).substr(bar + 1);
    bool handled = false;
    if (plugin == "event") handled = handle_event(*this, *view, command, message->args, reply);
    else if (plugin == "opener") handled = handle_opener(command, message->args, reply);
    else if (plugin == "http") handled = http->handle(command, message->args, reply);
    if (!handled) reply(fail(command_not_found(cmd)));
    return;
  }
  state->document = std::move(message->document);
  Payload payload;
  payload.is_bytes = message->raw;
  payload.json = std::move(message->args);
  if (!payload.is_bytes) payload.message_text = std::make_shared<const std::string>(std::move(text));
  // The handler may drop its copy without answering when the name is not a command.
  Reply keep = reply;
  if (!builder.invoke_handler(cmd, std::move(payload), host, std::move(reply))) keep(fail(command_not_found(cmd)));
}

}  // namespace qv::shell
