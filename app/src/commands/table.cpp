/*
 * The command table: each row pairs a page-visible name with a thread choice and a handler. The
 * handler decodes its arguments in row order through the Decoder and calls a subsystem function.
 * value() lifts a JSON result into a CommandAnswer, while the cover and audio handlers return
 * their own answers, which may carry files. A compile-time index keyed by name length, guarded by
 * static_asserts, lets find_command compare only the names of the same length.
 */
#include "commands/table.hpp"

#include <array>
#include <cstdint>

#include "cloud/commands.hpp"
#include "library/commands.hpp"
#include "library/cover.hpp"
#include "queue/commands.hpp"
#include "reader/commands.hpp"

namespace qv {
namespace {

// Arguments are decoded in the order the rows give them; the first failure is the answer.
#define TRY_ARG(var, expr)                              \
  auto var##_r = (expr);                                \
  if (!var##_r) return std::move(var##_r).take_error(); \
  auto var = std::move(*var##_r)

// Errors pass through unchanged; a JSON value becomes the first alternative of CommandAnswer.
AnswerResult value(JsonResult r) {
  if (!r) return std::move(r).take_error();
  return CommandAnswer(std::in_place_index<0>, std::move(*r));
}

using D = args::Decoder;

// The count must equal the rows given. More rows fail to compile; fewer rows would leave trailing
// rows value-initialized, with empty names and null handlers.
constexpr std::array<Command, 25> kTable{{
    {"list_books", Runs::main, [](D&, Host&) { return AnswerResult(CommandAnswer(library::list_books())); }},
    // The core tool may run for minutes; off the main thread the window keeps painting.
    {"run_backup", Runs::task, [](D&, Host&) { return value(library::run_backup()); }},

    {"sync_library", Runs::main,
     [](D& d, Host& host) -> AnswerResult {
       TRY_ARG(source, d.string("source"));
       // Receives the host because the queue functions need its state.
       return value(queue::sync_library(host, source));
     }},
    {"import_files", Runs::task,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(paths, d.string_list("paths"));
       return value(library::import_files(paths));
     }},

    {"library_stats", Runs::main, [](D&, Host&) { return value(library::library_stats()); }},

    // The cover's file goes to the host open; it encodes it only when it cannot carry it.
    {"get_book_cover", Runs::task,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       // Returned as it is, not through value(): this answer may be an open file for the reply's
       // file channel.
       return library::open_book_cover(book.author, book.title);
     }},
    {"read_book_text", Runs::task,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       return value(reader::read_book_text(book.author, book.title));
     }},
    {"get_book_audio", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       // Absent or null gives no chapter, which is passed on to open_book_audio as an empty
       // optional.
       TRY_ARG(chapter, d.optional_count("chapter"));
       // As with the cover, the reader's own answer is returned as it is.
       return reader::open_book_audio(book.author, book.title, chapter);
     }},

    {"enqueue_convert", Runs::main,
     [](D& d, Host& host) -> AnswerResult {
       TRY_ARG(asins, d.string_list("asins"));
       return value(queue::enqueue_convert(host, asins));
     }},
    {"get_destination", Runs::main, [](D&, Host&) { return value(library::get_destination()); }},
    {"set_destination", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(path, d.string("path"));
       return value(library::set_destination(path));
     }},

    {"get_cloud_config", Runs::main, [](D&, Host&) { return value(cloud::get_cloud_config()); }},

    {"get_book_chapters", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       return value(reader::get_book_chapters(book.author, book.title));
     }},
    {"get_reading_state", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       return value(reader::get_reading_state(book.author, book.title));
     }},
    {"narration_control", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       TRY_ARG(action, d.string("action"));
       return value(reader::narration_control(book.author, book.title, action));
     }},

    {"open_amazon_signin", Runs::task, [](D&, Host& host) { return value(queue::open_amazon_signin(host)); }},
    {"check_convert_gate", Runs::main, [](D&, Host& host) { return value(queue::check_convert_gate(host)); }},
    {"save_cloud_session", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(session, d.optional_session("session"));
       return value(cloud::save_cloud_session(session));
     }},
    {"load_cloud_session", Runs::main, [](D&, Host&) { return value(cloud::load_cloud_session()); }},
    {"save_reading_state", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       // All seven arguments are decoded before any field is filled, so the first bad key aborts
       // without a partly built request.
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
       return value(reader::save_reading_state(s));
     }},

    {"conversion_snapshot", Runs::main, [](D&, Host&) { return value(queue::conversion_snapshot()); }},

    {"queue_status_snapshot", Runs::main, [](D&, Host& host) { return value(queue::queue_status_snapshot(host)); }},

    {"pick_library_destination", Runs::task,
     [](D&, Host& host) {
       // A task row, because Host::pick_folder waits on the dialog and must not run on the main
       // thread; the closure borrows host only for the duration of this call.
       return value(library::pick_library_destination([&host](const std::string& title) { return host.pick_folder(title); }));
     }},

    {"get_narration_preparation", Runs::main,
     [](D& d, Host&) -> AnswerResult {
       TRY_ARG(book, d.book_dirs());
       return value(reader::get_narration_preparation(book.author, book.title));
     }},

    {"acknowledge_local_only_convert", Runs::main,
     [](D&, Host& host) { return value(queue::acknowledge_local_only_convert(host)); }},
}};

#undef TRY_ARG

// Must be at least the longest name in the table (30, for acknowledge_local_only_convert). A
// longer name would index past kByLength while it is built at compile time, which fails the build.
constexpr size_t kLongestName = 30;

// Where the rows of each name length start, and how many there are.
struct Rows {
  // Row positions fit in a byte, so the table can hold at most 255 rows.
  std::uint8_t first = 0;
  std::uint8_t count = 0;
};

// At each place where the name length changes, checks that no earlier row already had the new
// length. For lengths 10, 12, 10 it fails at the third row. This quadratic scan runs only at
// compile time.
constexpr bool grouped_by_length() {
  for (size_t i = 1; i < kTable.size(); ++i)
    if (kTable[i].name.size() != kTable[i - 1].name.size())
      for (size_t k = 0; k < i; ++k)
        if (kTable[k].name.size() == kTable[i].name.size()) return false;
  return true;
}
static_assert(grouped_by_length(), "rows of one name length stand together");

// Lengths with no names keep a count of 0, so a lookup at that length compares nothing. For length
// 14 the entry is first 5, count 3: get_book_cover, read_book_text and get_book_audio.
constexpr auto kByLength = [] {
  std::array<Rows, kLongestName + 1> rows{};
  for (size_t i = 0; i < kTable.size(); ++i) {
    auto& r = rows[kTable[i].name.size()];
    // Recording only the first row seen is correct only because the static_assert guarantees that
    // each length's rows are contiguous.
    if (r.count == 0) r.first = static_cast<std::uint8_t>(i);
    ++r.count;
  }
  return rows;
}();

}  // namespace

std::span<const Command> command_table() { return kTable; }

const Command* find_command(std::string_view name) {
  // Rejects overlong names before they could index past kByLength.
  if (name.size() > kLongestName) return nullptr;
  const Rows& rows = kByLength[name.size()];
  // "get_book_audio" compares rows 5 to 7 and matches at row 7.
  for (size_t i = rows.first; i < size_t(rows.first) + rows.count; ++i)
    if (kTable[i].name == name) return &kTable[i];
  return nullptr;
}

}  // namespace qv
