/*
 * Drives a batch as a state machine, one step per call under the queue lock. run_batch loops:
 * pause, lock, advance_queue_step, copy the snapshot, unlock, emit the copy, and stop once running
 * is false. Only the book at the front of pending is stepped. stage_progress 0 or 100 splits each
 * stage into a work step and a hand-off step, so a good book takes six steps from queued to done,
 * about 1.08 s at 180 ms each. q.staged_dir carries the staged folder between one book's steps and
 * is cleared when that book leaves pending.
 */
#include "queue/runner.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/text.hpp"

namespace qv::queue {
namespace {

using State = QueueItemState;

void fail_item(QueueItem& item, BookFailure failure) {
  // failed_skippable is terminal, so advance_queue_step moves on to the next book; progress stays
  // where the failure happened.
  item.state = State::failed_skippable;
  item.failure = std::move(failure);
}

void enter(QueueItem& item, State state, std::uint8_t progress, std::uint8_t stage_progress) {
  item.state = state;
  item.progress = progress;
  item.stage_progress = stage_progress;
}

// A staged file as UTF-8 text, or the reason it cannot be read as such.
Result<std::string> read_staged(const fs::path& folder, std::string_view name) {
  auto file = fsio::read_file(folder / name);
  if (file.err) return fail(fsio::system_reason(file.err));
  // Invalid UTF-8 is rejected here, so trim_unicode and count_words later see only valid text.
  if (!is_valid_utf8(file.bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(file.bytes);
}

// Counts each change from space to non-space: "a  bc\n d" has 3 words.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    bool space = library::is_unicode_space(library::next_code_point(text, i));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

void step_item(E3Queue& q, QueueItem& item) {
  switch (item.state) {
    case State::queued:
      if (item.fixture_already_done) enter(item, State::skipped_done, 100, 100);
      else enter(item, State::downloading, 5, 0);
      return;
    case State::downloading: {
      if (item.stage_progress != 0) {
        enter(item, State::converting, 35, 0);
        return;
      }
      // stage_item yields either the staged folder or the book's failure.
      auto staged = q.source->stage_item(item.asin, q.staging_dir);
      if (auto* failure = std::get_if<BookFailure>(&staged)) {
        fail_item(item, std::move(*failure));
        return;
      }
      q.staged_dir = std::get<fs::path>(std::move(staged));
      enter(item, State::downloading, 30, 100);
      return;
    }
    case State::converting: {
      if (item.stage_progress != 0) {
        enter(item, State::verifying, 75, 0);
        return;
      }
      // The folder comes from this book's staging step; without it, the book fails rather than
      // reading files.
      if (!q.staged_dir) return fail_item(item, book_failure(kErrSourceMissing, kNotStagedReason));
      auto text = read_staged(*q.staged_dir, kBookFile);
      if (!text) return fail_item(item, book_failure(kErrSourceMissing, text.error()));
      // Text made only of Unicode white space counts as empty.
      if (library::trim_unicode(*text).empty()) return fail_item(item, source_empty_failure());
      enter(item, State::converting, 65, 100);
      return;
    }
    case State::verifying: {
      // Nothing but the folder is kept between steps, so both files are read again here.
      if (!q.staged_dir) return fail_item(item, book_failure(kErrSourceMissing, kNotStagedReason));
      auto text = read_staged(*q.staged_dir, kBookFile);
      if (!text) return fail_item(item, book_failure(kErrSourceMissing, text.error()));
      auto toc = read_staged(*q.staged_dir, kTocFile);
      if (!toc) return fail_item(item, book_failure(kErrSourceMissing, toc.error()));
      if (auto message = verify_staged_fixture(*text, *toc)) return fail_item(item, book_failure(kErrVerifyFailed, *message));
      enter(item, State::done, 100, 100);
      return;
    }
    case State::not_downloaded:
    case State::unsupported:
      // No step moves such an item, and it would hold the front of pending for
      // ever: it ends its part of the batch here. A loan stays a loan.
      if (item.state == State::unsupported) item.failure = book_failure(kErrUnsupportedFormat, kLoanReason);
      else fail_item(item, book_failure(kErrSourceMissing, kNotStagedReason));
      return;
    case State::done:
    case State::skipped_done:
    case State::failed_skippable:
      return;
  }
}

bool in_batch(const E3Queue& q, const std::string& asin) {
  return std::find(q.batch.begin(), q.batch.end(), asin) != q.batch.end();
}

// Only books in the current batch are counted. For example, 2 done, 1 skipped and 1 failed give
// batch_done 4.
void recount(E3Queue& q) {
  auto& s = q.snapshot.summary;
  s.done = s.skipped_done = s.failed_skippable = 0;
  for (const auto& item : q.snapshot.books) {
    if (!in_batch(q, item.asin)) continue;
    if (item.state == State::done) ++s.done;
    else if (item.state == State::skipped_done) ++s.skipped_done;
    else if (item.state == State::failed_skippable) ++s.failed_skippable;
  }
  s.batch_done = s.done + s.skipped_done + s.failed_skippable;
}

}  // namespace

void advance_queue_step(E3Queue& q) {
  auto& snap = q.snapshot;
  if (q.pending.empty()) {
    snap.running = false;
    return;
  }
  auto it = std::find_if(snap.books.begin(), snap.books.end(),
                         [&](const QueueItem& item) { return item.asin == q.pending.front(); });
  // An asin at the front that matches no book is dropped without a step.
  if (it == snap.books.end()) {
    q.pending.pop_front();
    snap.running = !q.pending.empty();
    return;
  }
  step_item(q, *it);
  // An unsupported item that was stepped has ended its part too.
  if (is_terminal(it->state) || it->state == State::unsupported) {
    q.pending.pop_front();
    // The folder is cleared so the next book cannot read the previous book's staged files.
    q.staged_dir.reset();
    snap.running = !q.pending.empty();
  } else {
    snap.running = true;
  }
  recount(q);
}

// Each table-of-contents line has its trailing CR removed. Blank lines are skipped. The heading is
// the trimmed text before the first tab. Headings are searched from the previous heading onward,
// so they must appear in the text in table-of-contents order. A chapter's body runs from its
// heading to the next "\nCHAPTER " or the end of the text, and the heading's own words count
// toward the 30.
std::optional<std::string> verify_staged_fixture(std::string_view text, std::string_view toc) {
  std::string_view cursor = text;
  std::size_t start = 0;
  while (start < toc.size()) {
    auto end = toc.find('\n', start);
    std::string_view line = toc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? toc.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (library::trim_unicode(line).empty()) continue;
    std::string_view heading = library::trim_unicode(line.substr(0, line.find('\t')));
    auto at = cursor.find(heading);
    if (at == std::string_view::npos) return "[FAIL] TOC coverage: missing chapter body for " + std::string(heading) + ".";
    // The cursor stops at the heading rather than past it, so two lines with the same heading both
    // match the same place.
    cursor = cursor.substr(at);
    std::string_view body = cursor.substr(0, cursor.find("\nCHAPTER "));
    if (count_words(body) < 30)
      return "[FAIL] no stub chapters: " + std::string(heading) + " has fewer than 30 words.";
  }
  return std::nullopt;
}

void sleep_fully(std::chrono::nanoseconds duration) {
  // The duration is split into seconds and nanoseconds: 180 ms becomes {0, 180000000}. When a
  // signal interrupts, nanosleep writes the time still left back into `left` for the next try.
  timespec left{static_cast<time_t>(duration.count() / 1'000'000'000), static_cast<long>(duration.count() % 1'000'000'000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void QueueHost::pause(std::chrono::nanoseconds duration) { sleep_fully(duration); }

void run_batch(QueueHost& host) {
  E3State& state = host.queue_state();
  for (;;) {
    // The pause comes first, so the first progress event follows enqueue_convert after kStepPause.
    host.pause(kStepPause);
    QueueSnapshot copy;
    {
      std::lock_guard lock(state.lock);
      bool existed = state.queue.has_value();
      auto q = ensure_queue(host);
      if (!q) return;  // no data folder: nothing to run on
      // A queue created just now has no batch, so it is not stepped; its snapshot reports running
      // false and the loop ends after one emit.
      if (existed) advance_queue_step(**q);
      copy = (*q)->snapshot;
    }
    host.emit(std::string(kProgressEvent), queue_snapshot_json(copy), /*to_main_only=*/true);
    // The loop stops on the copy taken under the lock, the same one that was emitted.
    if (!copy.running) return;
  }
}

}  // namespace qv::queue
