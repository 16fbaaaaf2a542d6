#include "commands/dispatch.hpp"

#include <array>
#include <memory>

#include "cloud/commands.hpp"
#include "library/commands.hpp"
#include "library/cover.hpp"
#include "library/file_answer.hpp"
#include "queue/commands.hpp"
#include "reader/commands.hpp"

namespace qv {
namespace {

enum class Cmd {
  list_books, run_backup, sync_library, import_files, library_stats, get_book_cover, read_book_text,
  get_book_audio, enqueue_convert, get_destination, set_destination, get_cloud_config, get_book_chapters,
  get_reading_state, narration_control, open_amazon_signin, check_convert_gate, save_cloud_session,
  load_cloud_session, save_reading_state, conversion_snapshot, queue_status_snapshot,
  pick_library_destination, get_narration_preparation, acknowledge_local_only_convert,
};

struct Entry {
  std::string_view name;
  Cmd cmd;
};

// Grouped by length, each group in its comparison order.
constexpr std::array<Entry, 25> kCommands{{
    {"list_books", Cmd::list_books},
    {"run_backup", Cmd::run_backup},
    {"sync_library", Cmd::sync_library},
    {"import_files", Cmd::import_files},
    {"library_stats", Cmd::library_stats},
    {"get_book_cover", Cmd::get_book_cover},
    {"read_book_text", Cmd::read_book_text},
    {"get_book_audio", Cmd::get_book_audio},
    {"enqueue_convert", Cmd::enqueue_convert},
    {"get_destination", Cmd::get_destination},
    {"set_destination", Cmd::set_destination},
    {"get_cloud_config", Cmd::get_cloud_config},
    {"get_book_chapters", Cmd::get_book_chapters},
    {"get_reading_state", Cmd::get_reading_state},
    {"narration_control", Cmd::narration_control},
    {"open_amazon_signin", Cmd::open_amazon_signin},
    {"check_convert_gate", Cmd::check_convert_gate},
    {"save_cloud_session", Cmd::save_cloud_session},
    {"load_cloud_session", Cmd::load_cloud_session},
    {"save_reading_state", Cmd::save_reading_state},
    {"conversion_snapshot", Cmd::conversion_snapshot},
    {"queue_status_snapshot", Cmd::queue_status_snapshot},
    {"pick_library_destination", Cmd::pick_library_destination},
    {"get_narration_preparation", Cmd::get_narration_preparation},
    {"acknowledge_local_only_convert", Cmd::acknowledge_local_only_convert},
}};

const Entry* match(std::string_view name) {
  if (name.size() < 10 || name.size() > 30) return nullptr;
  for (const auto& e : kCommands)
    if (e.name.size() == name.size() && e.name == name) return &e;
  return nullptr;
}

#define TRY_ARG(var, expr)                                  \
  auto var##_r = (expr);                                    \
  if (!var##_r) return std::move(var##_r).take_error();     \
  auto var = std::move(*var##_r)

JsonResult run_sync(Cmd cmd, const char* name, const Payload& p, Host& host) {
  args::Decoder d(name, p);
  switch (cmd) {
    case Cmd::list_books: return library::list_books();
    case Cmd::library_stats: return library::library_stats();
    case Cmd::get_destination: return library::get_destination();
    case Cmd::set_destination: {
      TRY_ARG(path, d.string("path"));
      return library::set_destination(path);
    }
    case Cmd::get_book_chapters: {
      TRY_ARG(book, d.book_dirs());
      return reader::get_book_chapters(book.author, book.title);
    }
    case Cmd::get_reading_state: {
      TRY_ARG(book, d.book_dirs());
      return reader::get_reading_state(book.author, book.title);
    }
    case Cmd::save_reading_state: {
      reader::SaveReadingStateArgs s;
      TRY_ARG(book, d.book_dirs());
      TRY_ARG(chapter, d.count("chapter"));
      TRY_ARG(word, d.count("wordIndex"));
      TRY_ARG(mode, d.string("mode"));
      TRY_ARG(revision, d.optional_string("revision"));
      TRY_ARG(updated, d.optional_count("updatedAt"));
      TRY_ARG(audio, d.optional_count("audioMs"));
      s.author_dir = std::move(book.author);
      s.title_dir = std::move(book.title);
      s.chapter = chapter;
      s.word_index = word;
      s.mode = std::move(mode);
      s.revision = std::move(revision);
      s.updated_at = updated;
      s.audio_ms = audio;
      return reader::save_reading_state(s);
    }
    case Cmd::get_narration_preparation: {
      TRY_ARG(book, d.book_dirs());
      return reader::get_narration_preparation(book.author, book.title);
    }
    case Cmd::narration_control: {
      TRY_ARG(book, d.book_dirs());
      TRY_ARG(action, d.string("action"));
      return reader::narration_control(book.author, book.title, action);
    }
    case Cmd::sync_library: {
      TRY_ARG(source, d.string("source"));
      return queue::sync_library(host, source);
    }
    case Cmd::check_convert_gate: return queue::check_convert_gate(host);
    case Cmd::acknowledge_local_only_convert: return queue::acknowledge_local_only_convert(host);
    case Cmd::enqueue_convert: {
      TRY_ARG(asins, d.string_list("asins"));
      return queue::enqueue_convert(host, asins);
    }
    case Cmd::queue_status_snapshot: return queue::queue_status_snapshot(host);
    case Cmd::conversion_snapshot: return queue::conversion_snapshot();
    case Cmd::load_cloud_session: return cloud::load_cloud_session();
    case Cmd::save_cloud_session: {
      TRY_ARG(session, d.optional_session("session"));
      return cloud::save_cloud_session(session);
    }
    case Cmd::get_cloud_config: return cloud::get_cloud_config();
    default: break;
  }
  std::abort();  // task commands never come here
}

JsonResult run_task(Cmd cmd, const char* name, const Payload& p, Host& host) {
  args::Decoder d(name, p);
  switch (cmd) {
    case Cmd::pick_library_destination: return library::pick_library_destination([&host](const std::string& title) { return host.pick_folder(title); });
    case Cmd::import_files: {
      TRY_ARG(paths, d.string_list("paths"));
      return library::import_files(paths);
    }
    case Cmd::read_book_text: {
      TRY_ARG(book, d.book_dirs());
      return reader::read_book_text(book.author, book.title);
    }
    case Cmd::open_amazon_signin: return queue::open_amazon_signin(host);
    // The core tool may run for minutes; off the main thread the window keeps painting.
    case Cmd::run_backup: return library::run_backup();
    default: break;
  }
  std::abort();
}

// The two commands whose answer is one whole file.
AnswerResult run_file(Cmd cmd, const char* name, const Payload& p) {
  args::Decoder d(name, p);
  switch (cmd) {
    case Cmd::get_book_audio: {
      TRY_ARG(book, d.book_dirs());
      TRY_ARG(chapter, d.optional_count("chapter"));
      return reader::open_book_audio(book.author, book.title, chapter);
    }
    case Cmd::get_book_cover: {
      TRY_ARG(book, d.book_dirs());
      return library::open_book_cover(book.author, book.title);
    }
    default: break;
  }
  std::abort();
}

// A handler reports failures as values; an exception that still escapes one
// (an allocation failure, a library throwing) becomes its error text here, so
// the page's promise is always settled.
template <class F>
auto guarded(F run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

bool is_file(Cmd cmd) { return cmd == Cmd::get_book_audio || cmd == Cmd::get_book_cover; }

bool is_task(Cmd cmd) {
  return cmd == Cmd::pick_library_destination || cmd == Cmd::import_files || cmd == Cmd::get_book_cover ||
         cmd == Cmd::read_book_text || cmd == Cmd::open_amazon_signin || cmd == Cmd::run_backup;
}

}  // namespace

void Reply::operator()(AnswerResult answer) const {
  if (answer && file_)
    if (auto* file = std::get_if<FileAnswer>(&*answer)) return file_(std::move(*file));
  json_(guarded([&] { return library::encode_answer(std::move(answer)); }));
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(std::string_view name, Payload payload, Host& host, Reply reply) {
  const Entry* entry = match(name);
  if (!entry) return false;
  const char* cname = entry->name.data();  // the table's literals are NUL-terminated
  if (entry->cmd == Cmd::get_book_audio) {
    reply(guarded([&] { return run_file(entry->cmd, cname, payload); }));
    return true;
  }
  if (!is_task(entry->cmd)) {
    reply(guarded([&] { return run_sync(entry->cmd, cname, payload, host); }));
    return true;
  }
  // Decoding happens inside the task too, so a bad argument is answered from there.
  auto call = std::make_shared<Payload>(std::move(payload));
  Cmd cmd = entry->cmd;
  host.spawn_blocking([cmd, cname, call, &host, reply = std::move(reply)] {
    if (is_file(cmd)) reply(guarded([&] { return run_file(cmd, cname, *call); }));
    else reply(guarded([&] { return run_task(cmd, cname, *call, host); }));
  });
  return true;
}

}  // namespace qv
