// Large answers through the web process extension: a user message to the
// asking view's page carrying the command's own descriptor, or a sealed
// memfd of the envelope, and the extension's status back.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/fsio.hpp"
#include "base/parallel.hpp"
#include "shell/answer_channel.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

struct Pending {
  int view_id;
  std::string kind;
  SentFn done;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GErrorOut error;
  auto reply = GRef<WebKitUserMessage>::adopt(
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  Sent sent{std::string(answers::kUnsupported), 0};
  // No reply: no extension in the web process (or the page went away), which
  // today's path still answers.
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply.get());
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(si)"))) {
      const char* status = nullptr;
      gint32 err = 0;
      g_variant_get(params, "(&si)", &status, &err);
      sent = {status, err};
    }
  }
  Shell& shell = Shell::get();
  if (View* view = shell.view_by_id(p->view_id); view && shell.hooks.answer_sent)
    shell.hooks.answer_sent(*view, p->kind, sent.status);
  p->done(std::move(sent));
}

void send(View& view, const char* name, const char* kind, GVariant* params, int fd, SentFn done) {
  auto fds = GRef<GUnixFDList>::adopt(g_unix_fd_list_new());
  GErrorOut error;
  if (g_unix_fd_list_append(fds.get(), fd, error.out()) < 0) {
    g_variant_unref(g_variant_ref_sink(params));
    done({std::string(answers::kUnsupported), 0});
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(name, params, fds.get());
  webkit_web_view_send_message_to_page(view.web, message, nullptr, on_reply, new Pending{view.id, kind, std::move(done)});
}

}  // namespace

void send_file_answer(View& view, const std::string& token, const std::string& document, const std::string& shape,
                      const FileAnswer& answer, SentFn done) {
  GVariant* params = g_variant_new("(ssssst)", token.c_str(), document.c_str(), shape.c_str(), answer.member.c_str(),
                                   answer.prefix.c_str(), static_cast<guint64>(answer.size));
  send(view, std::string(answers::kFileMessage).c_str(), "file", params, answer.fd.get(), std::move(done));
}

namespace {

// A stretch of the sealed answer: bytes, or the items [begin, end) of a
// joined array with its separator after each but the array's last.
struct Piece {
  std::size_t at;
  std::string_view bytes;
  const bootstrap::SplitEnvelope::Joined* list = nullptr;
  std::size_t begin = 0, end = 0;
};

constexpr std::size_t kPiece = std::size_t(4) << 20;

// The shape with its NUL, so the extension parses it in place, then the
// long strings and the joined arrays, cut into pieces of about kPiece bytes.
std::vector<Piece> plan_pieces(const bootstrap::SplitEnvelope& split, std::size_t& total) {
  std::vector<Piece> pieces;
  total = 0;
  auto add_bytes = [&](std::string_view part) {
    for (std::size_t off = 0; off < part.size(); off += kPiece)
      pieces.push_back({total + off, part.substr(off, kPiece)});
    total += part.size();
  };
  add_bytes(std::string_view(split.shape.c_str(), split.shape.size() + 1));
  for (const auto& s : split.strings) add_bytes(s);
  for (const auto& list : split.lists) {
    const auto& items = list.items.get_ref<const Json::array_t&>();
    std::size_t begin = 0, at = total, run = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      run += items[i].get_ref<const std::string&>().size() + 1;
      if (run >= kPiece || i + 1 == items.size()) {
        pieces.push_back({at, {}, &list, begin, i + 1});
        at += run;
        begin = i + 1;
        run = 0;
      }
    }
    total += list.bytes;
  }
  return pieces;
}

void write_piece(char* base, const Piece& p) {
  if (!p.list) {
    std::memcpy(base + p.at, p.bytes.data(), p.bytes.size());
    return;
  }
  const auto& items = p.list->items.get_ref<const Json::array_t&>();
  char* out = base + p.at;
  for (std::size_t i = p.begin; i < p.end; ++i) {
    const auto& s = items[i].get_ref<const std::string&>();
    std::memcpy(out, s.data(), s.size());
    out += s.size();
    if (i + 1 < items.size()) *out++ = p.list->separator;
  }
}

// Writes the pieces at base on a few threads: into fresh shared pages the
// copy is most of what sealing a large answer costs, and written through
// the file the pages fault in one at a time under the file's lock.
void write_pieces(char* base, const std::vector<Piece>& pieces) {
  parallel_for(pieces.size(), std::min<unsigned>(parallel_threads_bound(), 4),
               [&](std::size_t i) { write_piece(base, pieces[i]); });
}

// The buffer kept between large answers, mapped here and, once it has had
// an answer, in the web process: an answer in it costs a copy into pages
// both sides have already, where a fresh memfd costs about 0.5 ms a MiB to
// fault in here and more to map there. One answer at a time holds it; the
// extension has read it when it replies. Released after a while unused.
struct KeptBuffer {
  std::mutex lock;
  fsio::UniqueFd fd;
  char* map = nullptr;
  std::size_t capacity = 0;
  bool lent = false;
  guint idle = 0;
};

KeptBuffer& kept() {
  static KeptBuffer* k = new KeptBuffer;  // never destroyed: the timer may outlive statics
  return *k;
}

void drop_buffer(KeptBuffer& k) {
  if (k.map) ::munmap(k.map, k.capacity);
  k.map = nullptr;
  k.capacity = 0;
  k.fd = fsio::UniqueFd();
}

// A fresh kept buffer of at least size bytes, in whole MiB so answers of
// nearby sizes reuse it. It can neither shrink nor grow, and no one but the
// mapping made here can write it.
bool make_buffer(KeptBuffer& k, std::size_t size) {
  drop_buffer(k);
  const std::size_t capacity = (size + (std::size_t(1) << 20) - 1) & ~((std::size_t(1) << 20) - 1);
  fsio::UniqueFd fd(::memfd_create("quirevale-answers", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.ok() || ::ftruncate(fd.get(), static_cast<off_t>(capacity)) != 0) return false;
  void* map = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return false;
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
    ::munmap(map, capacity);
    return false;
  }
  k.fd = std::move(fd);
  k.map = static_cast<char*>(map);
  k.capacity = capacity;
  return true;
}

// An answer of its own, for when the kept buffer is lent: sized to it and
// sealed against every write once written.
fsio::UniqueFd own_buffer(const std::vector<Piece>& pieces, std::size_t total) {
  fsio::UniqueFd fd(::memfd_create("quirevale-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.ok() || ::ftruncate(fd.get(), static_cast<off_t>(total)) != 0) return fsio::UniqueFd();
  void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return fsio::UniqueFd();
  write_pieces(static_cast<char*>(map), pieces);
  if (::munmap(map, total) != 0 ||
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return fsio::UniqueFd();
  return fd;
}

}  // namespace

SealedAnswer::~SealedAnswer() {
  if (!kept_) return;
  KeptBuffer& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  k.lent = false;
  if (k.idle) g_source_remove(k.idle);
  k.idle = g_timeout_add_seconds(
      answers::kIdleReleaseSeconds,
      +[](gpointer) -> gboolean {
        KeptBuffer& k = kept();
        std::lock_guard<std::mutex> hold(k.lock);
        k.idle = 0;
        if (!k.lent) drop_buffer(k);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

std::shared_ptr<SealedAnswer> seal_envelope(const bootstrap::SplitEnvelope& split) {
  auto sealed = std::make_shared<SealedAnswer>();
  std::size_t total = 0;
  std::vector<Piece> pieces = plan_pieces(split, total);
  if (total == 0) return sealed;
  KeptBuffer& k = kept();
  {
    std::lock_guard<std::mutex> hold(k.lock);
    if (!k.lent && (k.capacity >= total || make_buffer(k, total))) {
      k.lent = true;
      sealed->kept_ = true;
      sealed->fd_ = k.fd.get();
    }
  }
  // Lent to this answer alone now: written outside the lock.
  if (sealed->kept_) {
    write_pieces(k.map, pieces);
    return sealed;
  }
  sealed->own_ = own_buffer(pieces, total);
  sealed->fd_ = sealed->own_.get();
  return sealed;
}

void send_envelope_answer(View& view, const std::string& token, const std::string& document,
                          const bootstrap::SplitEnvelope& split, int sealed, SentFn done) {
  GVariantBuilder lengths;
  g_variant_builder_init(&lengths, G_VARIANT_TYPE("at"));
  for (const auto& s : split.strings) g_variant_builder_add(&lengths, "t", static_cast<guint64>(s.size()));
  for (const auto& list : split.lists) g_variant_builder_add(&lengths, "t", static_cast<guint64>(list.bytes));
  GVariant* params = g_variant_new("(sstsat)", token.c_str(), document.c_str(),
                                   static_cast<guint64>(split.shape.size()), split.paths.c_str(), &lengths);
  send(view, std::string(answers::kEnvelopeMessage).c_str(), "envelope", params, sealed, std::move(done));
}

}  // namespace qv::shell
