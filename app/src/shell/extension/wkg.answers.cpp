// The web process side of large answers: takes a descriptor or a sealed
// envelope from the shell, reads it into memory of the asking document and
// keeps it under the shell's token until the bridge takes it. Only a
// document of the application's origin whose bridge took the private hook
// receives anything; the hook goes to the first script of each document,
// which is the bridge.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <JavaScriptCore/JSContextRef.h>
#include <JavaScriptCore/JSObjectRef.h>
#include <JavaScriptCore/JSStringRef.h>
#include <unicode/ustring.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "base/fsio.hpp"
#include "shell/answer_channel.hpp"
#include "shell/glib.ptr.hpp"

namespace {

using qv::shell::GRef;
namespace answers = qv::answers;

std::string g_origin;  // "SCHEME://HOST", from the shell

// After the bridge took an answer this large, the heap is collected once
// the page has built its string (see collect_soon).
constexpr std::uint64_t kCollectAfter = std::uint64_t(8) << 20;

// An answer kept for the bridge, and whether it is large enough to collect
// the heap after it is taken.
struct Staged {
  GRef<JSCValue> value;
  bool large = false;
};

// One web page: the document that holds the hook, and what waits for it.
struct PageState {
  GRef<JSCContext> context;  // the document whose bridge took the hook
  JSGlobalContextRef global = nullptr;  // the same document's global, retained
  std::string document;      // the id that bridge gave
  GRef<JSCValue> staging;    // kept Uint8Array, reused by the next file
  bool staging_lent = false;  // a waiting answer still views it
  std::map<std::string, Staged> waiting;  // by token
  std::unique_ptr<UChar[]> units;  // kept UTF-16 of the last long non-ASCII string
  size_t units_size = 0;
  guint idle = 0;
  guint collect = 0;
};

std::map<guint64, PageState> g_pages;

bool app_origin(const char* uri) {
  if (!uri || g_origin.empty()) return false;
  std::string_view u(uri);
  return u.size() > g_origin.size() && u.substr(0, g_origin.size()) == g_origin && u[g_origin.size()] == '/';
}

void release(PageState& s) {
  s.waiting.clear();
  s.staging = {};
  s.staging_lent = false;
  s.units.reset();
  s.units_size = 0;
  if (s.idle) g_source_remove(s.idle);
  s.idle = 0;
}

void forget_document(PageState& s) {
  release(s);
  if (s.collect) g_source_remove(s.collect);
  s.collect = 0;
  if (s.global) JSGlobalContextRelease(s.global);
  s.global = nullptr;
  s.context = {};
  s.document.clear();
}

void touch(guint64 page_id) {
  PageState& s = g_pages[page_id];
  if (s.idle) g_source_remove(s.idle);
  s.idle = g_timeout_add_seconds(
      answers::kIdleReleaseSeconds,
      +[](gpointer data) -> gboolean {
        auto it = g_pages.find(GPOINTER_TO_SIZE(data));
        if (it != g_pages.end()) {
          it->second.idle = 0;
          release(it->second);
        }
        return G_SOURCE_REMOVE;
      },
      GSIZE_TO_POINTER(page_id));
}

// A full collection, now. The public JSGarbageCollect only hints at one;
// JavaScriptCore's synchronous collection is exported but not declared, so it
// is looked up at run time and the hint stands in where it is missing.
void collect_now(JSGlobalContextRef global) {
  using Collect = void (*)(JSContextRef);
  static const auto sync = reinterpret_cast<Collect>(::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
  if (sync) sync(global);
  else JSGarbageCollect(global);
}

// Once the page has turned a large answer into its string, the previous
// answer's string is garbage. Collected right then, its memory goes back to
// the allocator still mapped and the next answer's string reuses it; left to
// the collector's own pace, each string takes fresh pages, which cost about
// 0.4 s per 100 MiB to fault in here.
void collect_soon(guint64 page_id) {
  PageState& s = g_pages[page_id];
  if (s.collect) return;
  s.collect = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto it = g_pages.find(GPOINTER_TO_SIZE(data));
        if (it == g_pages.end()) return G_SOURCE_REMOVE;
        it->second.collect = 0;
        if (it->second.context && it->second.global) collect_now(it->second.global);
        return G_SOURCE_REMOVE;
      },
      GSIZE_TO_POINTER(page_id));
}

// take(token): the staged answer, once; null for anything else.
JSCValue* take(const char* token, gpointer data) {
  auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  JSCContext* current = jsc_context_get_current();
  auto it = g_pages.find(page_id);
  if (!token || it == g_pages.end() || it->second.context.get() != current) return jsc_value_new_null(current);
  PageState& s = it->second;
  auto w = s.waiting.find(token);
  if (w == s.waiting.end()) return jsc_value_new_null(current);
  Staged staged = std::move(w->second);
  s.waiting.erase(w);
  if (staged.large) collect_soon(page_id);
  // The bridge turns it into text at once, before anything else can run here.
  if (s.waiting.empty()) s.staging_lent = false;
  touch(page_id);
  return staged.value.release();
}

// grant(documentId): the take function, to the first caller of a document.
JSCValue* grant(const char* document, gpointer data) {
  auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  JSCContext* current = jsc_context_get_current();
  PageState& s = g_pages[page_id];
  if (s.context || !document || !*document) return jsc_value_new_null(current);
  s.context = GRef<JSCContext>::ref(current);
  s.document = document;
  return jsc_value_new_function(current, "take", G_CALLBACK(take), data, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  guint64 page_id = webkit_web_page_get_id(page);
  forget_document(g_pages[page_id]);
  if (!app_origin(webkit_frame_get_uri(frame))) return;
  auto context = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  PageState& s = g_pages[page_id];
  s.global = webkit_frame_get_javascript_context_for_script_world(frame, world);
  if (s.global) JSGlobalContextRetain(s.global);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto global = GRef<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
  auto fn = GRef<JSCValue>::adopt(jsc_value_new_function(context.get(), "grant", G_CALLBACK(grant),
                                                         GSIZE_TO_POINTER(page_id), nullptr, JSC_TYPE_VALUE, 1,
                                                         G_TYPE_STRING));
  // Configurable, so the bridge can delete it; not enumerable or writable.
  jsc_value_object_define_property_data(global.get(), std::string(answers::kGrantProperty).c_str(),
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, fn.get());
}

void send_status(WebKitUserMessage* message, std::string_view status, int err = 0) {
  GVariant* params = g_variant_new("(si)", std::string(status).c_str(), err);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(std::string(answers::kReplyMessage).c_str(), params));
}

// A read-only view of size bytes of the kept staging array, grown when it is
// too small and fresh while another answer still views it.
GRef<JSCValue> staging_view(PageState& s, std::uint64_t size, unsigned char** data) {
  JSCContext* ctx = s.context.get();
  gsize have = 0;
  if (s.staging) jsc_value_typed_array_get_data(s.staging.get(), &have);
  GRef<JSCValue> array;
  if (!s.staging_lent && s.staging && have >= size) {
    array = s.staging;
  } else {
    // Whole MiB, so answers of nearby sizes reuse it.
    gsize want = static_cast<gsize>((size + (1u << 20) - 1) & ~std::uint64_t((1u << 20) - 1));
    array = GRef<JSCValue>::adopt(jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, want));
    gsize got = 0;
    if (auto* fresh = static_cast<unsigned char*>(jsc_value_typed_array_get_data(array.get(), &got)))
      qv::fsio::prefer_huge_pages(fresh, got);  // before the first touch: the faults, not the copy, cost most
    if (!s.staging_lent) s.staging = array;
  }
  if (array.get() == s.staging.get()) s.staging_lent = true;
  *data = static_cast<unsigned char*>(jsc_value_typed_array_get_data(array.get(), &have));
  auto buffer = GRef<JSCValue>::adopt(jsc_value_typed_array_get_buffer(array.get()));
  return GRef<JSCValue>::adopt(
      jsc_value_new_typed_array_with_buffer(buffer.get(), JSC_TYPED_ARRAY_UINT8, 0, static_cast<gssize>(size)));
}

void stage_file(PageState& s, guint64 page_id, WebKitUserMessage* message, int fd, GVariant* params) {
  const char *token, *document, *shape, *member, *prefix;
  guint64 size;
  g_variant_get(params, "(&s&s&s&s&st)", &token, &document, &shape, &member, &prefix, &size);
  struct stat st;
  if (::fstat(fd, &st) != 0) return send_status(message, answers::kReadFailed, errno);
  if (!S_ISREG(st.st_mode)) return send_status(message, answers::kReadFailed, EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) != size) return send_status(message, answers::kReadFailed, 0);
  unsigned char* data = nullptr;
  GRef<JSCValue> view = staging_view(s, size, &data);
  if (!data && size > 0) return send_status(message, answers::kUnsupported);
  ssize_t got = qv::fsio::pread_full(fd, data, static_cast<size_t>(size), 0);
  unsigned char past = 0;
  ssize_t more = got < 0 ? 0 : qv::fsio::pread_full(fd, &past, 1, size);
  if (got < 0 || more < 0) {
    int err = errno;
    if (s.waiting.empty()) s.staging_lent = false;
    return send_status(message, answers::kReadFailed, err);
  }
  if (static_cast<std::uint64_t>(got) != size || more > 0) {
    if (s.waiting.empty()) s.staging_lent = false;
    return send_status(message, answers::kReadFailed, 0);
  }
  auto staged = GRef<JSCValue>::adopt(jsc_value_new_array(s.context.get(), G_TYPE_STRING, "file", G_TYPE_STRING, shape,
                                                          G_TYPE_STRING, member, G_TYPE_STRING, prefix, JSC_TYPE_VALUE,
                                                          view.get(), G_TYPE_NONE));
  s.waiting[token] = {std::move(staged), size >= kCollectAfter};
  touch(page_id);
  send_status(message, answers::kReady);
}

// The first total bytes of an envelope's memfd, readable, or null with errno.
// It must not shrink or grow, so the mapping stays whole, nor take writes but
// through the shell's own mapping: the shell writes its kept buffer only
// while no answer in it waits for the extension's reply. Mapped for this
// answer only: kept mapped, it would add its size to this process for as long.
const char* map_answer(int fd, std::uint64_t total) {
  int seals = ::fcntl(fd, F_GET_SEALS);
  struct stat st;
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW) ||
      !(seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) || ::fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) < total ||
      ((seals & F_SEAL_WRITE) && static_cast<std::uint64_t>(st.st_size) != total)) {
    errno = EINVAL;
    return nullptr;
  }
  // Populated at once: page by page, the faults cost more than the reads.
  void* map = ::mmap(nullptr, static_cast<size_t>(total), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<const char*>(map);
}

bool all_ascii(const char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  return true;
}

JSCValue* string_from_bytes(JSCContext* ctx, const char* bytes, size_t n) {
  GBytes* b = g_bytes_new_static(bytes, n);
  JSCValue* string = jsc_value_new_string_from_bytes(ctx, b);
  g_bytes_unref(b);
  return string;
}

// UTF-16 of n bytes of well-formed UTF-8, in the page's kept buffer (at
// most one unit a byte), or null with the bytes left to the engine.
const UChar* utf16_of(PageState& s, const char* bytes, size_t n, int32_t& length) {
  if (n > static_cast<size_t>(INT32_MAX)) return nullptr;
  if (s.units_size < n) {
    s.units.reset();
    s.units_size = 0;
    s.units.reset(new (std::nothrow) UChar[n]);
    if (!s.units) return nullptr;
    s.units_size = n;
    qv::fsio::prefer_huge_pages(s.units.get(), n * sizeof(UChar));  // before the first touch
  }
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(s.units.get(), static_cast<int32_t>(n), &length, bytes, static_cast<int32_t>(n), &status);
  return U_FAILURE(status) ? nullptr : s.units.get();
}

// A value of the C interface as a JSCValue: the one way across is a
// property, set on the global under a name no page can know and taken off
// at once, with no script run in between. Null when it cannot be.
JSCValue* handed_over(PageState& s, const char* token, JSValueRef value) {
  const std::string key = std::string(answers::kGrantProperty) + "-string-" + token;
  JSStringRef name = JSStringCreateWithUTF8CString(key.c_str());
  JSObjectRef global = JSContextGetGlobalObject(s.global);
  JSValueRef exception = nullptr;
  JSObjectSetProperty(s.global, global, name, value, kJSPropertyAttributeDontEnum, &exception);
  JSCValue* out = nullptr;
  if (!exception) {
    auto holder = GRef<JSCValue>::adopt(jsc_context_get_global_object(s.context.get()));
    out = jsc_value_object_get_property(holder.get(), key.c_str());
    JSObjectDeleteProperty(s.global, global, name, nullptr);
  }
  JSStringRelease(name);
  return out;
}

// A long string of an answer as a page string. An ASCII text the engine
// keeps at a byte a character and makes quickly from UTF-8. Any other text
// takes two bytes a character, and there the engine's own UTF-8 decoding
// costs more than ICU's decoding into a kept buffer and the engine's copy of
// it together; a book with one curly quote pays it. Ill-formed bytes keep
// the engine's own replacement.
JSCValue* page_string(PageState& s, const char* token, const char* bytes, size_t n) {
  JSCContext* ctx = s.context.get();
  int32_t length = 0;
  const UChar* units = s.global && !all_ascii(bytes, n) ? utf16_of(s, bytes, n, length) : nullptr;
  if (!units) return string_from_bytes(ctx, bytes, n);
  // Copied by the engine: the buffer serves the next string.
  JSStringRef chars = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units), static_cast<size_t>(length));
  JSCValue* string = handed_over(s, token, JSValueMakeString(s.global, chars));
  JSStringRelease(chars);
  if (string && jsc_value_is_string(string)) return string;
  if (string) g_object_unref(string);
  if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
  return string_from_bytes(ctx, bytes, n);
}

void stage_envelope(PageState& s, guint64 page_id, WebKitUserMessage* message, int fd, GVariant* params) {
  const char *token, *document, *paths;
  guint64 shape_size;
  GVariant* lengths = nullptr;
  g_variant_get(params, "(&s&st&s@at)", &token, &document, &shape_size, &paths, &lengths);
  gsize count = 0;
  const auto* length = static_cast<const guint64*>(g_variant_get_fixed_array(lengths, &count, sizeof(guint64)));
  std::uint64_t total = shape_size + 1;
  bool sane = shape_size > 0;
  for (gsize i = 0; i < count; ++i) {
    sane = sane && length[i] <= (std::uint64_t(1) << 40);
    total += length[i];
  }
  errno = EINVAL;
  const char* text = sane ? map_answer(fd, total) : nullptr;
  if (!text) {
    int err = errno;
    g_variant_unref(lengths);
    return send_status(message, answers::kReadFailed, err);
  }
  JSCContext* ctx = s.context.get();
  GPtrArray* staged = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(staged, jsc_value_new_string(ctx, "envelope"));
  bool ok = text[shape_size] == '\0';
  if (ok) {
    JSCValue* value = jsc_value_new_from_json(ctx, text);
    ok = value && jsc_value_is_object(value) && !jsc_context_get_exception(ctx);
    if (value) g_ptr_array_add(staged, value);
  }
  g_ptr_array_add(staged, jsc_value_new_string(ctx, paths));
  // Each long string straight from its UTF-8 bytes: no JSON text of it is
  // made or parsed in this process.
  std::uint64_t at = shape_size + 1;
  for (gsize i = 0; ok && i < count; ++i) {
    JSCValue* string = page_string(s, token, text + at, static_cast<size_t>(length[i]));
    ok = string && jsc_value_is_string(string);
    if (string) g_ptr_array_add(staged, string);
    at += length[i];
  }
  ::munmap(const_cast<char*>(text), static_cast<size_t>(total));
  g_variant_unref(lengths);
  if (jsc_context_get_exception(ctx)) {
    jsc_context_clear_exception(ctx);
    ok = false;
  }
  if (!ok) {
    g_ptr_array_unref(staged);
    return send_status(message, answers::kReadFailed, EINVAL);
  }
  s.waiting[token] = {GRef<JSCValue>::adopt(jsc_value_new_array_from_garray(ctx, staged)), total >= kCollectAfter};
  g_ptr_array_unref(staged);
  touch(page_id);
  send_status(message, answers::kReady);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  bool file = name && answers::kFileMessage == name;
  bool envelope = name && answers::kEnvelopeMessage == name;
  if (!file && !envelope) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const char* type = file ? "(ssssst)" : "(sstsat)";
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(type)) || !fds || g_unix_fd_list_get_length(fds) != 1) {
    send_status(message, answers::kDropped);
    return TRUE;
  }
  qv::fsio::UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
  guint64 page_id = webkit_web_page_get_id(page);
  PageState& s = g_pages[page_id];
  const char* document = nullptr;
  g_variant_get_child(params, 1, "&s", &document);
  // The page's address is its main frame's. Only the document that asked, on
  // the application's origin: a navigation since the call drops the answer.
  const char* uri = webkit_web_page_get_uri(page);
  if (!app_origin(uri) || !s.context || s.document != document) {
    send_status(message, s.context || !app_origin(uri) ? answers::kDropped : answers::kUnsupported);
    return TRUE;
  }
  if (fd.get() < 0) {
    send_status(message, answers::kReadFailed, EBADF);
    return TRUE;
  }
  if (file) stage_file(s, page_id, message, fd.get(), params);
  else stage_envelope(s, page_id, message, fd.get(), params);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_object_weak_ref(
      G_OBJECT(page),
      +[](gpointer data, GObject*) {
        auto it = g_pages.find(GPOINTER_TO_SIZE(data));
        if (it == g_pages.end()) return;
        forget_document(it->second);
        g_pages.erase(it);
      },
      GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) g_origin = g_variant_get_string(data, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
