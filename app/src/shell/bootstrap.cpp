#include "shell/bootstrap.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "base/fsio.hpp"
#include "base/parallel.hpp"
#include "base/utf8.hpp"
#include "shell/answer_channel.hpp"

namespace qv::bootstrap {
namespace {

// The page side of the bridge. Arguments and answers travel as JSON text so
// each side reads them exactly as the other wrote them, keys in their order.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  'use strict';
  if (window.__QUIREVALE_INTERNALS__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  const KEY = '@KEY@';
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toBase64 = Uint8Array.prototype.toBase64;
  const defineOwn = Object.defineProperty;
  const isArray = Array.isArray;
  const apply = Reflect.apply;
  const split = String.prototype.split;
  // Large answers arrive through the web process extension, which hands its
  // one-shot grant to the first script of the document: this one. Without
  // toBase64 the hook is not taken and every answer comes as JSON text.
  const take = (() => {
    const grant = window['@GRANT@'];
    if (typeof grant !== 'function') return null;
    delete window['@GRANT@'];
    if (typeof toBase64 !== 'function') return null;
    const id = [...crypto.getRandomValues(new Uint32Array(4))].map((n) => n.toString(16)).join('-');
    const fn = grant(id);
    return typeof fn === 'function' ? { id, fn } : null;
  })();
  const unstage = (token) => {
    const staged = take && take.fn(String(token));
    if (!staged) return { err: 'The answer did not reach the page' };
    if (staged[0] === 'file') {
      const answer = parse(staged[1]);
      answer.ok[staged[2]] = staged[3] + toBase64.call(staged[4]);
      return answer;
    }
    // An envelope: each long string and each array of strings back in its
    // place, where the JSON text had it. An array came as one string, its
    // items apart at a byte none of them holds.
    const answer = staged[1];
    const paths = parse(staged[2]);
    for (let i = 0; i < paths.length; i++) {
      const joined = !isArray(paths[i]);
      const path = joined ? paths[i].path : paths[i];
      let value = staged[3 + i];
      if (joined) {
        value = apply(split, value, [paths[i].separator]);
        if (value.length !== paths[i].count) return { err: 'The answer did not reach the page' };
      }
      let at = answer;
      for (let k = 0; k < path.length - 1; k++) at = at[path[k]];
      const own = { __proto__: null, value, writable: true, enumerable: true, configurable: true };
      defineOwn(at, path[path.length - 1], own);
    }
    return answer;
  };
  const settle = (reply) => {
    let answer = typeof reply === 'string' ? parse(reply) : reply;
    if (answer !== null && typeof answer === 'object' && 'staged' in answer) answer = unstage(answer.staged);
    if (answer !== null && typeof answer === 'object' && 'err' in answer) throw answer.err;
    return answer !== null && typeof answer === 'object' && 'ok' in answer ? answer.ok : null;
  };
  const invoke = (cmd, args = {}) => {
    let text;
    try {
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      const message = raw ? { key: KEY, cmd: String(cmd), raw: true } : { key: KEY, cmd: String(cmd), args: args === undefined ? {} : args };
      if (take) message.doc = take.id;
      text = stringify(message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then(settle);
  };
  const listeners = new Map();
  let nextId = 1;
  const unlisten = (event, id) => {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: String(event), eventId: id });
  };
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('event handler must be a function');
    const name = String(event);
    const id = nextId++;
    listeners.set(id, { name, handler });
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      () => () => { unlisten(name, id).catch(() => {}); },
      (e) => { listeners.delete(id); throw e; });
  };
  const emit = (event, payload = null) => invoke('plugin:event|emit', { event: String(event), payload });
  const emitTo = (target, event, payload = null) =>
    invoke('plugin:event|emit_to', { target: String(target), event: String(event), payload });
  // Called by the native side; one failing handler never keeps the others from their event.
  const deliver = (name, payload) => {
    for (const [id, entry] of [...listeners]) {
      if (entry.name !== name) continue;
      try {
        entry.handler({ event: name, id, payload });
      } catch (e) {
        queueMicrotask(() => { throw e; });
      }
    }
  };
  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  define('__QUIREVALE_INTERNALS__', { invoke, deliver, os: '@OS@' });
  define('__QUIREVALE__', {
    core: Object.freeze({ invoke }),
    event: Object.freeze({ listen, unlisten, emit, emitTo }),
  });
})();
)JS";

constexpr std::string_view kOpenerScript = R"JS((() => {
  'use strict';
  const internals = window.__QUIREVALE_INTERNALS__;
  if (!internals) return;
  const invoke = internals.invoke;
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  // Bubble phase on the window: a page handler that already took the click wins.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey) return;
    const start = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = start && start.closest('a[href]');
    if (!link) return;
    if (!(link.getAttribute('target') === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.getAttribute('href'), document.baseURI);
    } catch {
      return;
    }
    if (!SCHEMES.includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";

constexpr std::string_view kDialogScript = R"JS((() => {
  'use strict';
  const internals = window.__QUIREVALE_INTERNALS__;
  if (!internals) return;
  const invoke = internals.invoke;
  const text = (m) => (m === undefined ? '' : String(m));
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: text(message), kind: 'info' }).catch(() => {});
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|message', { message: text(message), kind: 'info', buttons: 'OkCancel' });
})();
)JS";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

std::string js_json(const Json& v) { return dump_json(v); }

constexpr size_t kLongString = 4096;

// About the length of the value's JSON text, with room for a few escapes:
// the buffer of a large answer is reserved once and rarely grows.
size_t text_size_hint(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      size_t n = 2;
      for (const auto& e : v.get_ref<const Json::array_t&>()) n += text_size_hint(e) + 1;
      return n;
    }
    case Json::value_t::object: {
      size_t n = 2;
      for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) n += key.size() + 4 + text_size_hint(value);
      return n;
    }
    default: return 24;
  }
}

// One step from the envelope's root: a member's key, or else an index. The
// walk visits every value of every answer, so a step costs no allocation; the
// JSON path is made only for a string that is taken out.
struct Step {
  const std::string* key;
  size_t index;
};

Json json_path(const std::vector<Step>& path) {
  Json where = Json::array({"ok"});
  for (const auto& step : path) {
    if (step.key) where.push_back(*step.key);
    else where.push_back(step.index);
  }
  return where;
}

// Arrays of strings at least this long in all go joined: below it the JSON
// parse of them costs less than a part of their own.
constexpr size_t kJoinedList = 4096;

// Control bytes that text rarely holds, tried in turn as the separator.
constexpr char kSeparators[] = {'\x1f', '\x1e', '\x1d', '\x1c'};

// The byte that separates the items of an array taken out whole, or none
// when an item is not a string of well-formed UTF-8, the array is short, or
// every candidate occurs in some item.
std::optional<char> join_separator(const Json::array_t& items) {
  if (items.size() < 2) return std::nullopt;
  size_t bytes = 0;
  for (const auto& item : items) {
    if (!item.is_string()) return std::nullopt;
    bytes += item.get_ref<const std::string&>().size();
  }
  if (bytes < kJoinedList) return std::nullopt;
  bool held = false;
  for (const auto& item : items) {
    const auto& s = item.get_ref<const std::string&>();
    if (!is_valid_utf8(s)) return std::nullopt;
    held = held || std::memchr(s.data(), kSeparators[0], s.size());
  }
  if (!held) return kSeparators[0];
  for (size_t c = 1; c < std::size(kSeparators); ++c) {
    bool found = false;
    for (const auto& item : items) {
      const auto& s = item.get_ref<const std::string&>();
      if ((found = std::memchr(s.data(), kSeparators[c], s.size()) != nullptr)) break;
    }
    if (!found) return kSeparators[c];
  }
  return std::nullopt;
}

struct Found {
  Json strings = Json::array();  // their paths
  Json lists = Json::array();    // {"path", "count", "separator"}
};

void find_long_strings(Json& v, std::vector<Step>& path, SplitEnvelope& out, Found& found) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (s.size() < kLongString || !is_valid_utf8(s)) return;
    found.strings.push_back(json_path(path));
    // The hole first: if taking the string fails, it is still in place.
    out.holes.push_back(&v);
    out.strings.push_back(std::move(s));
    s.clear();
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      path.push_back({&it.key(), 0});
      find_long_strings(it.value(), path, out, found);
      path.pop_back();
    }
  } else if (v.is_array()) {
    const auto& items = v.get_ref<const Json::array_t&>();
    if (auto separator = join_separator(items)) {
      size_t bytes = items.size() - 1;
      for (const auto& item : items) bytes += item.get_ref<const std::string&>().size();
      found.lists.push_back(
          {{"path", json_path(path)}, {"count", items.size()}, {"separator", std::string(1, *separator)}});
      out.list_holes.push_back(&v);
      out.lists.push_back({Json::array(), *separator, bytes});
      out.lists.back().items.swap(v);
      return;
    }
    for (size_t i = 0; i < v.size(); ++i) {
      path.push_back({nullptr, i});
      find_long_strings(v[i], path, out, found);
      path.pop_back();
    }
  }
}

// Whatever was taken out, back in its place.
void put_back(SplitEnvelope& split) noexcept {
  for (size_t i = 0; i < split.holes.size() && i < split.strings.size(); ++i)
    split.holes[i]->get_ref<std::string&>() = std::move(split.strings[i]);
  for (size_t i = 0; i < split.list_holes.size() && i < split.lists.size(); ++i)
    split.list_holes[i]->swap(split.lists[i].items);
  split.holes.clear();
  split.strings.clear();
  split.list_holes.clear();
  split.lists.clear();
}

// The walk of the answer, its root array's elements in runs on a few
// threads, each into a part of its own, the parts then joined in order: for
// chapters, checking every paragraph's bytes is most of what splitting costs.
void find_all(Json& root, SplitEnvelope& out, Found& found) {
  std::vector<Step> path;
  if (!root.is_array()) return find_long_strings(root, path, out, found);
  auto& items = root.get_ref<Json::array_t&>();
  // An array of strings is joined whole or its strings looked at one by one.
  bool strings = std::all_of(items.begin(), items.end(), [](const Json& v) { return v.is_string(); });
  if (items.size() < 8 || strings) return find_long_strings(root, path, out, found);
  struct Part {
    SplitEnvelope out;
    Found found;
    bool failed = false;
  };
  const unsigned threads = std::min<unsigned>(parallel_threads_bound(), 4);
  const size_t runs = std::min<size_t>(items.size(), size_t(threads) * 8);
  std::vector<Part> parts(runs);
  parallel_for(runs, threads, [&](size_t r) {
    Part& part = parts[r];
    try {
      std::vector<Step> at;
      for (size_t i = items.size() * r / runs; i < items.size() * (r + 1) / runs; ++i) {
        at.assign(1, {nullptr, i});
        find_long_strings(items[i], at, part.out, part.found);
      }
    } catch (const std::exception&) {
      part.failed = true;
    }
  });
  auto undo = [&] {
    put_back(out);
    for (auto& part : parts) put_back(part.out);
  };
  try {
    size_t strings = 0, lists = 0;
    for (auto& part : parts) {
      if (part.failed) throw std::bad_alloc();
      strings += part.out.strings.size();
      lists += part.out.lists.size();
    }
    out.holes.reserve(strings);
    out.strings.reserve(strings);
    out.list_holes.reserve(lists);
    out.lists.reserve(lists);
    found.strings.get_ref<Json::array_t&>().reserve(strings);
    found.lists.get_ref<Json::array_t&>().reserve(lists);
  } catch (const std::exception&) {
    undo();
    throw;
  }
  // Into room made above: nothing here allocates.
  for (auto& part : parts) {
    auto& p = part.out;
    for (size_t i = 0; i < p.strings.size(); ++i) {
      out.holes.push_back(p.holes[i]);
      out.strings.push_back(std::move(p.strings[i]));
      found.strings.get_ref<Json::array_t&>().push_back(std::move(part.found.strings[i]));
    }
    for (size_t i = 0; i < p.lists.size(); ++i) {
      out.list_holes.push_back(p.list_holes[i]);
      out.lists.push_back(std::move(p.lists[i]));
      found.lists.get_ref<Json::array_t&>().push_back(std::move(part.found.lists[i]));
    }
  }
}

// {"ok": value}, or the error text when it cannot be written.
std::string ok_envelope(const Json& value) {
  try {
    // Written straight into one buffer: chapter audio answers are large, and
    // wrapping them in a new value would copy them whole.
    std::string out;
    size_t hint = text_size_hint(value);
    out.reserve(hint + hint / 32 + 256);
    // Fresh small pages cost more than the copy itself on some machines.
    fsio::prefer_huge_pages(out);
    out.append("{\"ok\":");
    append_json_text(out, value);
    out.push_back('}');
    return out;
  } catch (const std::exception& e) {
    // The buffer is gone by now, so the short text fits.
    return js_json(Json{{"err", std::string("Could not send the answer: ") + e.what()}});
  }
}

// A large answer's text is written on a few threads: the value cut, in text
// order, into parts of about kPiece bytes (runs of array elements, or a
// value whole) and the brackets, commas and keys between them, each part
// written on its own and all joined. The bytes are append_json_text's.
constexpr size_t kPiece = size_t(1) << 20;

struct TextPart {
  std::string text;               // written, or to be written from:
  const Json* value = nullptr;    // a value whole, or
  const Json::array_t* run = nullptr;  // the elements [begin, end) of an array
  size_t begin = 0, end = 0;
};

void plan_parts(const Json& v, size_t hint, std::vector<TextPart>& parts) {
  auto literal = [&parts](std::string_view t) {
    if (parts.empty() || parts.back().value || parts.back().run) parts.emplace_back();
    parts.back().text += t;
  };
  if (hint <= kPiece || !(v.is_array() || v.is_object())) {
    parts.push_back({{}, &v});
    return;
  }
  bool first = true;
  auto separate = [&] {
    if (!first) literal(",");
    first = false;
  };
  if (v.is_object()) {
    literal("{");
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
      separate();
      std::string k;
      append_json_string(k, key);
      k += ':';
      literal(k);
      plan_parts(value, text_size_hint(value), parts);
    }
    literal("}");
    return;
  }
  const auto& items = v.get_ref<const Json::array_t&>();
  literal("[");
  size_t run_begin = 0, run_size = 0;
  auto flush = [&](size_t end) {
    if (end > run_begin) {
      separate();
      parts.push_back({{}, nullptr, &items, run_begin, end});
    }
    run_begin = end;
    run_size = 0;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    size_t h = text_size_hint(items[i]);
    if (h > kPiece) {
      flush(i);
      separate();
      plan_parts(items[i], h, parts);
      run_begin = i + 1;
    } else if ((run_size += h) >= kPiece) {
      flush(i + 1);
    }
  }
  flush(items.size());
  literal("]");
}

// {"ok": value} as envelope() writes it, the value's text on a few threads.
std::string envelope_in_parts(const Json& value, size_t hint) {
  std::vector<TextPart> parts;
  parts.push_back({"{\"ok\":"});
  plan_parts(value, hint, parts);
  parts.push_back({"}"});
  std::atomic<bool> failed{false};
  parallel_for(parts.size(), parallel_threads_bound(), [&parts, &failed](size_t i) {
    TextPart& p = parts[i];
    try {
      if (p.value) append_json_text(p.text, *p.value);
      for (size_t e = p.begin; p.run && e < p.end; ++e) {
        if (e > p.begin) p.text += ',';
        append_json_text(p.text, (*p.run)[e]);
      }
    } catch (const std::exception&) {
      failed = true;
    }
  });
  if (failed) throw std::bad_alloc();
  size_t total = 0;
  for (const auto& p : parts) total += p.text.size();
  std::string out;
  out.reserve(total);
  fsio::prefer_huge_pages(out);
  for (auto& p : parts) {
    out += p.text;
    std::string().swap(p.text);
  }
  return out;
}

}  // namespace

std::size_t SplitEnvelope::size() const {
  std::size_t n = shape.size();
  for (const auto& s : strings) n += s.size();
  for (const auto& list : lists) n += list.bytes;
  return n;
}

namespace {

// As envelope(), and the same text, for an answer that goes to the
// extension: a large one written in parts.
std::string large_envelope(const Json& value) {
  size_t hint = text_size_hint(value);
  if (hint < 4 * kPiece) return ok_envelope(value);
  try {
    return envelope_in_parts(value, hint);
  } catch (const std::exception&) {
    return ok_envelope(value);  // short of memory for the parts: in one buffer, or its error
  }
}

}  // namespace

SplitEnvelope split_envelope(JsonResult answer) {
  SplitEnvelope out;
  if (!answer) {
    out.shape = envelope(answer);
    return out;
  }
  try {
    out.value = std::make_shared<Json>(std::move(*answer));
  } catch (const std::exception&) {
    out.shape = envelope(answer);
    return out;
  }
  try {
    Found found;
    find_all(*out.value, out, found);
    if (!out.strings.empty() || !out.lists.empty()) {
      auto& paths = found.strings.get_ref<Json::array_t&>();
      for (auto& list : found.lists.get_ref<Json::array_t&>()) paths.push_back(std::move(list));
      out.paths = js_json(found.strings);
    }
  } catch (const std::exception&) {
    // Out of memory on the way: whatever was taken out goes back.
    SplitEnvelope whole;
    whole.shape = join_envelope(std::move(out));
    return whole;
  }
  out.shape = large_envelope(*out.value);
  return out;
}

std::string join_envelope(SplitEnvelope split) {
  if (split.strings.empty() && split.lists.empty() && !split.shape.empty()) return std::move(split.shape);
  put_back(split);
  return split.value ? envelope(std::move(*split.value)) : split.shape;
}

Result<std::string> draw_invoke_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fsio::system_reason(errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::string bridge_script(std::string_view invoke_key, std::string_view os_name) {
  std::string s(kBridgeTemplate);
  replace_all(s, "@HANDLER@", kMessageHandler);
  replace_all(s, "@KEY@", invoke_key);
  replace_all(s, "@OS@", os_name);
  replace_all(s, "@GRANT@", answers::kGrantProperty);
  return s;
}

std::string_view opener_script() { return kOpenerScript; }
std::string_view dialog_script() { return kDialogScript; }

std::string event_script(std::string_view event, const Json& payload) {
  return "window.__QUIREVALE_INTERNALS__&&window.__QUIREVALE_INTERNALS__.deliver(" + js_json(Json(event)) + "," +
         js_json(payload) + ");";
}

std::optional<std::string> page_load_line(std::string_view label, bool started, std::string_view url) {
  if (label == kSigninLabel) return std::nullopt;
  std::string line = "Quirevale webview ";
  line += started ? "Started" : "Finished";
  line += ": ";
  line += url;
  line += '\n';
  return line;
}

Result<Message> parse_message(const Json& posted) {
  if (!posted.is_object() || !posted.contains("key") || !posted["key"].is_string() || !posted.contains("cmd") ||
      !posted["cmd"].is_string())
    return fail("Invalid IPC message");
  Message m;
  m.key = posted["key"].get<std::string>();
  m.cmd = posted["cmd"].get<std::string>();
  if (auto raw = posted.find("raw"); raw != posted.end() && raw->is_boolean()) m.raw = raw->get<bool>();
  if (auto doc = posted.find("doc"); doc != posted.end() && doc->is_string()) m.document = doc->get<std::string>();
  if (auto args = posted.find("args"); args != posted.end()) m.args = *args;
  else m.args = Json::object();
  return m;
}

Result<Message> parse_message_text(std::string_view text) {
  if (!json_depth_within(text)) return fail("Invalid IPC message");
  return parse_message(Json::parse(text, nullptr, false));
}

std::string envelope(const JsonResult& answer) {
  if (answer) return ok_envelope(*answer);
  try {
    return js_json(Json{{"err", answer.error()}});
  } catch (const std::exception& e) {
    return js_json(Json{{"err", std::string("Could not send the answer: ") + e.what()}});
  }
}

std::string envelope(const JsonText& answer) {
  try {
    std::string out;
    out.reserve(answer.text.size() + 8);
    fsio::prefer_huge_pages(out);
    out.append("{\"ok\":");
    out.append(answer.text);
    out.push_back('}');
    return out;
  } catch (const std::exception& e) {
    return js_json(Json{{"err", std::string("Could not send the answer: ") + e.what()}});
  }
}

}  // namespace qv::bootstrap
