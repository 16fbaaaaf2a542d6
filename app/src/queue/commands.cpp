// The queue commands: each takes the lock for its whole read-modify-write and
// answers a copy made under it, serialised after the lock is released.
#include "queue/commands.hpp"

#include <algorithm>

#include "library/config.hpp"
#include "queue/runner.hpp"

namespace qv::queue {

// This is the default folder; a host may override it because the method is virtual.
Result<fs::path> QueueHost::data_folder() { return library::app_data_dir(); }

// The caller must hold state.lock. The queue is built on first use and the result points into
// state.queue. When the data folder cannot be found, nothing is stored, so the next call tries
// again.
Result<E3Queue*> ensure_queue(QueueHost& host) {
  E3State& state = host.queue_state();
  if (state.queue) return &*state.queue;
  auto data = host.data_folder();
  if (!data) return fail(data.error());
  E3Queue q;
  q.staging_dir = *data / kStagingFolder;
  // A new queue starts on AmazonSource; a successful sync replaces it with the source that fetched
  // the catalog.
  q.source = std::make_unique<AmazonSource>();
  state.queue = std::move(q);
  return &*state.queue;
}

namespace {

QueueItem item_from_record(const RemoteBookRecord& r) {
  QueueItem item;
  // The record half of the item is filled by assigning through the base class; the queue fields
  // keep their defaults until set below.
  static_cast<RemoteBookRecord&>(item) = r;
  item.progress = item.stage_progress = r.fixture_already_done ? 100 : 0;
  // A loan is always unsupported, even when the fixture marks it as already done.
  if (r.ownership_type == "loan") {
    item.state = QueueItemState::unsupported;
    item.failure = book_failure(kErrUnsupportedFormat, kLoanReason);
  } else {
    item.state = r.fixture_already_done ? QueueItemState::done : QueueItemState::not_downloaded;
  }
  return item;
}

// If fetching fails, the books and source stay as they were and only sync_error is set. A book
// keeps its state, progress and attempts only when the same source name syncs again. The catalog's
// order then wins, and books missing from it are dropped. The summary is reset either way.
std::optional<SyncError> sync_queue_from_source(E3Queue& q, const std::string& name,
                                                std::unique_ptr<LibrarySource> source) {
  // While a batch is running, this returns an error without touching the snapshot; sync_library
  // records it.
  if (q.snapshot.running) return fixture_invalid("Wait for the active batch to finish before syncing.");
  auto outcome = source->fetch_catalog();
  if (auto* error = std::get_if<SyncError>(&outcome)) {
    q.snapshot.sync_error = *error;
    return *error;
  }
  const auto& catalog = std::get<Catalog>(outcome);
  bool same_source = name == q.snapshot.source;
  std::vector<QueueItem> books;
  books.reserve(catalog.size());
  for (const auto& record : catalog) {
    const QueueItem* kept = nullptr;
    if (same_source) {
      auto it = std::find_if(q.snapshot.books.begin(), q.snapshot.books.end(),
                             [&](const QueueItem& item) { return item.asin == record.asin; });
      if (it != q.snapshot.books.end()) kept = &*it;
    }
    books.push_back(kept ? *kept : item_from_record(record));
  }
  q.snapshot.books = std::move(books);
  q.snapshot.source = name;
  q.snapshot.sync_error.reset();
  q.snapshot.summary = QueueSummary{};
  q.source = std::move(source);
  return std::nullopt;
}

Json answer(const QueueSnapshot& copy) { return queue_snapshot_json(copy); }

}  // namespace

// An unknown source name or a failed sync is still a successful answer, with the error placed in
// the snapshot's sync_error. The answer fails only when ensure_queue fails.
JsonResult sync_library(QueueHost& host, const std::string& source) {
  auto& state = host.queue_state();
  QueueSnapshot copy;
  {
    std::lock_guard lock(state.lock);
    auto q = ensure_queue(host);
    if (!q) return fail(q.error());
    std::unique_ptr<LibrarySource> chosen;
    if (source == "amazon") chosen = std::make_unique<AmazonSource>();
    else if (source == "fixture") chosen = std::make_unique<FixtureSource>();
    if (!chosen) {
      (*q)->snapshot.sync_error = fixture_invalid("Unknown library source.");
    } else if (auto error = sync_queue_from_source(**q, source, std::move(chosen))) {
      (*q)->snapshot.sync_error = std::move(*error);
    }
    // The copy is taken under the lock and serialised only after the lock is released.
    copy = (*q)->snapshot;
  }
  return answer(copy);
}

JsonResult check_convert_gate(QueueHost& host) {
  auto& state = host.queue_state();
  std::lock_guard lock(state.lock);
  auto q = ensure_queue(host);
  if (!q) return fail(q.error());
  return Json((*q)->snapshot.local_profile);
}

JsonResult acknowledge_local_only_convert(QueueHost& host) {
  auto& state = host.queue_state();
  std::lock_guard lock(state.lock);
  auto q = ensure_queue(host);
  if (!q) return fail(q.error());
  (*q)->snapshot.local_profile = true;
  return Json(nullptr);
}

// Every check runs before anything changes, so one unknown asin or loan rejects the whole request.
// Repeated asins are kept once, in first-seen order: ["A","B","A"] becomes batch [A,B], total 2,
// with batch_id one more than before.
JsonResult enqueue_convert(QueueHost& host, const std::vector<std::string>& asins) {
  auto& state = host.queue_state();
  QueueSnapshot copy;
  {
    std::lock_guard lock(state.lock);
    auto found = ensure_queue(host);
    if (!found) return fail(found.error());
    E3Queue& q = **found;
    auto& snap = q.snapshot;
    if (!snap.local_profile) return fail("Account gate required");
    if (snap.running) return fail("A batch is already running.");
    if (asins.empty()) return fail("Choose at least one book.");
    std::vector<std::string> accepted;
    for (const auto& asin : asins) {
      auto it = std::find_if(snap.books.begin(), snap.books.end(), [&](const QueueItem& i) { return i.asin == asin; });
      if (it == snap.books.end()) return fail("Unknown catalog book.");
      if (it->state == QueueItemState::unsupported) return fail("Unsupported loan cannot be queued.");
      if (std::find(accepted.begin(), accepted.end(), asin) == accepted.end()) accepted.push_back(asin);
    }
    snap.summary = QueueSummary{snap.summary.batch_id + 1, accepted.size(), 0, 0, 0, 0};
    q.batch = accepted;
    q.pending.assign(accepted.begin(), accepted.end());
    for (auto& item : snap.books) {
      if (std::find(accepted.begin(), accepted.end(), item.asin) == accepted.end()) continue;
      // A book that was already finished is marked here so that step_item moves it to skipped_done
      // instead of working it again.
      if (item.state == QueueItemState::done || item.state == QueueItemState::skipped_done)
        item.fixture_already_done = true;
      item.state = QueueItemState::queued;
      item.progress = 0;
      item.stage_progress = 0;
      item.failure.reset();
      // attempts goes up by one each time a book is enqueued, whatever the batch's outcome.
      ++item.attempts;
    }
    snap.running = true;
    snap.sync_error.reset();
    copy = snap;
  }
  // The runner is started after the lock is released because run_batch takes the same lock. The
  // lambda holds host by reference, so host must outlive the batch.
  host.spawn_blocking([&host] { run_batch(host); });
  return answer(copy);
}

JsonResult queue_status_snapshot(QueueHost& host) {
  auto& state = host.queue_state();
  QueueSnapshot copy;
  {
    std::lock_guard lock(state.lock);
    auto q = ensure_queue(host);
    if (!q) return fail(q.error());
    copy = (*q)->snapshot;
  }
  return answer(copy);
}

// No queue lock is taken; only the host's window is involved.
JsonResult open_amazon_signin(QueueHost& host) {
  auto opened = host.open_signin_window();
  if (!opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace qv::queue
