// The conversion queue: state machine, sources, staging and the batch runner,
// driven through a host whose pause and event sink the test owns.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "queue/commands.hpp"
#include "queue/runner.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv::queue {
namespace {

using qv::testing::read_file;
using qv::testing::TempHome;
using qv::testing::write_file;

// Runs the batch on the test's thread when asked; every pause is recorded and
// may run a command between two steps.
class StepHost : public QueueHost {
 public:
  // Every command reaches the queue through this one state object, so the test can read and lock
  // it directly.
  E3State& queue_state() override { return state; }
  // Work is only stored, never started, so a command's answer can be checked before any step runs;
  // run_spawned later runs the batch on the test's thread.
  void spawn_blocking(std::function<void()> work) override { spawned.push_back(std::move(work)); }
  // Every event must go to the main window only; each one is kept with its payload for the
  // step-by-step checks.
  bool emit(const std::string& event, const Json& payload, bool to_main_only) override {
    EXPECT_TRUE(to_main_only);
    events.emplace_back(event, payload);
    return true;
  }
  Result<void> open_signin_window() override { return fail("no window here"); }
  // The flag makes the folder lookup fail with a known text; otherwise the base class's lookup is
  // used.
  Result<fs::path> data_folder() override {
    if (no_data_folder) return fail("no home folder");
    return QueueHost::data_folder();
  }
  // The delay is recorded and never slept; between_steps gets the count of pauses so far, starting
  // at 1, so a test can act at a chosen point in the batch.
  void pause(std::chrono::nanoseconds d) override {
    pauses.push_back(d);
    if (between_steps) between_steps(pauses.size());
  }

  // The list is moved out and cleared first, so work spawned while the batch runs is kept for the
  // next call instead of running in this one.
  void run_spawned() {
    auto work = std::move(spawned);
    spawned.clear();
    for (auto& w : work) w();
  }

  E3State state;
  std::vector<std::function<void()>> spawned;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::chrono::nanoseconds> pauses;
  std::function<void(std::size_t)> between_steps;
  bool no_data_folder = false;
};

// The ASIN doubles as the title, so items are told apart in failure output.
QueueItem make_item(const std::string& asin, const std::string& ownership, QueueItemState state) {
  QueueItem item;
  item.asin = item.title = asin;
  item.author = "x";
  item.ownership_type = ownership;
  item.state = state;
  return item;
}

// The four fixture books that are not the loan, B00FAKE005.
const std::vector<std::string> kConvertible = {"B00FAKE001", "B00FAKE002", "B00FAKE003", "B00FAKE004"};

// A failed result fails the test but yields null JSON, so the test can go on comparing.
Json ok(const JsonResult& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Json();
}

// An unexpected success shows its answer in the mismatch message rather than an empty string.
std::string err(const JsonResult& r) { return r.ok() ? "(answered " + r->dump() + ")" : r.error(); }

// Returns a reference to a static null when no book matches, so the reference stays valid and
// comparisons against it just fail.
const Json& book(const Json& snapshot, const std::string& asin) {
  for (const auto& b : snapshot["books"])
    if (b["asin"] == asin) return b;
  static const Json none;
  return none;
}

class QueueTest : public ::testing::Test {
 protected:
  // The staging folder lies under the data folder of the temporary home.
  fs::path staging() const { return home.path() / ".local/share/com.quirevale.app/e3-fixture-staging"; }
  // The gate is acknowledged before syncing because enqueue checks the gate before it looks at the
  // catalog.
  void gate_and_sync() {
    ok(acknowledge_local_only_convert(host));
    ok(sync_library(host, "fixture"));
  }
  TempHome home;
  StepHost host;
};

// A fresh snapshot serializes with keys in their declared order, not sorted, and the first status
// call builds the queue with that snapshot without writing any file.
TEST_F(QueueTest, FirstSnapshotCreatesAnEmptyAmazonQueue) {
  EXPECT_EQ(serialize_queue_snapshot(QueueSnapshot{}),
            R"({"source":"amazon","books":[],"running":false,"local_profile":false,"sync_error":null,)"
            R"("summary":{"batch_id":0,"total":0,"done":0,"skipped_done":0,"failed_skippable":0,"batch_done":0}})");
  auto snap = ok(queue_status_snapshot(host));
  EXPECT_EQ(snap, Json::parse(serialize_queue_snapshot(QueueSnapshot{})));
  EXPECT_FALSE(fs::exists(staging())) << "creating the queue writes nothing";
}

// Each sync error carries its code, plus a detail object or, for FixtureInvalid, a plain detail
// string; an item's JSON keeps its declared field order, with unset fields as null, false or 0.
TEST_F(QueueTest, SyncErrorsAndItemsSerialiseInDeclaredOrder) {
  struct Case {
    SyncError error;
    const char* json;
  };
  const Case cases[] = {
      {sync_error::NotImplemented{}, R"({"code":"NotImplemented"})"},
      {sync_error::SessionExpired{}, R"({"code":"SessionExpired"})"},
      {sync_error::ChallengeRequired{"otp"}, R"({"code":"ChallengeRequired","detail":{"kind":"otp"}})"},
      {sync_error::RegionMismatch{"us", "de"}, R"({"code":"RegionMismatch","detail":{"expected":"us","detected":"de"}})"},
      {fixture_invalid("x"), R"({"code":"FixtureInvalid","detail":"x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_error_json(c.error).dump(), c.json);

  QueueItem item = make_item("A", "owned", QueueItemState::failed_skippable);
  item.title = "T";
  item.author = "W";
  item.progress = 35;
  item.attempts = 2;
  EXPECT_EQ(queue_item_json(item).dump(),
            R"({"asin":"A","title":"T","author":"W","ownership_type":"owned","fixture_dir":null,)"
            R"("fixture_already_done":false,"state":"failed_skippable","progress":35,"stage_progress":0,)"
            R"("failure":null,"attempts":2})");
  for (auto [state, name] : {std::pair{QueueItemState::not_downloaded, "not_downloaded"},
                             {QueueItemState::skipped_done, "skipped_done"},
                             {QueueItemState::unsupported, "unsupported"}})
    EXPECT_EQ(state_name(state), name);
}

// The fixture catalogue lists five books in ASIN order: one to convert, one already done at full
// progress, two more to convert and a loan that is unsupported from the start with no fixture
// folder.
TEST_F(QueueTest, FixtureSyncListsFiveBooks) {
  auto snap = ok(sync_library(host, "fixture"));
  EXPECT_EQ(snap["source"], "fixture");
  EXPECT_TRUE(snap["sync_error"].is_null());
  ASSERT_EQ(snap["books"].size(), 5u);
  const char* order[] = {"B00FAKE001", "B00FAKE002", "B00FAKE003", "B00FAKE004", "B00FAKE005"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(snap["books"][i]["asin"], order[i]);
  EXPECT_EQ(book(snap, "B00FAKE001")["state"], "not_downloaded");
  EXPECT_EQ(book(snap, "B00FAKE001")["fixture_dir"], "B00FAKE001_clean_book");
  EXPECT_EQ(book(snap, "B00FAKE002")["state"], "done");
  EXPECT_EQ(book(snap, "B00FAKE002")["progress"], 100);
  EXPECT_EQ(book(snap, "B00FAKE002")["stage_progress"], 100);
  const auto& loan = book(snap, "B00FAKE005");
  EXPECT_EQ(loan["state"], "unsupported");
  EXPECT_TRUE(loan["fixture_dir"].is_null());
  EXPECT_EQ(loan["failure"], Json::parse(R"({"code":"ERR_UNSUPPORTED_FORMAT",
      "reason":"Borrowed loan: no supported local source. This item cannot be converted."})"));
}

// A refused sync records its error in the snapshot but keeps the installed source and items:
// amazon is not implemented, and source names are case-sensitive, so Fixture is unknown.
TEST_F(QueueTest, SyncRefusalsAreRecordedAndChangeNothingElse) {
  ok(sync_library(host, "fixture"));
  auto amazon = ok(sync_library(host, "amazon"));
  EXPECT_EQ(amazon["source"], "fixture");
  EXPECT_EQ(amazon["books"].size(), 5u);
  EXPECT_EQ(amazon["sync_error"], Json::parse(R"({"code":"NotImplemented"})"));

  auto unknown = ok(sync_library(host, "Fixture"));
  EXPECT_EQ(unknown["sync_error"], Json::parse(R"({"code":"FixtureInvalid","detail":"Unknown library source."})"));
  EXPECT_EQ(unknown["books"], amazon["books"]);
  // The installed source is still the fixture's: a later sync of it keeps the items.
  EXPECT_TRUE(ok(sync_library(host, "fixture"))["sync_error"].is_null());
}

// The checks run gate, then catalog, then selection: with the gate open but no sync yet every ASIN
// is unknown; after sync an empty list, an unknown or wrong-case ASIN and any loan each refuse the
// whole request, with nothing spawned and no item changed.
TEST_F(QueueTest, EnqueueChecksInOrder) {
  EXPECT_EQ(err(enqueue_convert(host, {"B00FAKE001"})), "Account gate required");
  EXPECT_EQ(ok(check_convert_gate(host)), false);
  EXPECT_TRUE(ok(acknowledge_local_only_convert(host)).is_null());
  EXPECT_EQ(ok(check_convert_gate(host)), true);
  EXPECT_EQ(err(enqueue_convert(host, {"B00FAKE001"})), "Unknown catalog book.");
  ok(sync_library(host, "fixture"));
  EXPECT_EQ(err(enqueue_convert(host, {})), "Choose at least one book.");
  EXPECT_EQ(err(enqueue_convert(host, {"B00FAKE001", "B00FAKE999"})), "Unknown catalog book.");
  EXPECT_EQ(err(enqueue_convert(host, {"b00fake001"})), "Unknown catalog book.");
  EXPECT_EQ(err(enqueue_convert(host, {"B00FAKE001", "B00FAKE005"})), "Unsupported loan cannot be queued.");
  EXPECT_TRUE(host.spawned.empty());
  EXPECT_EQ(book(ok(queue_status_snapshot(host)), "B00FAKE001")["state"], "not_downloaded");

  // Duplicates collapse to one item, so total is 1; enqueue marks it queued, counts its first
  // attempt, starts batch 1 and spawns the runner once.
  auto snap = ok(enqueue_convert(host, {"B00FAKE001", "B00FAKE001"}));
  EXPECT_EQ(snap["summary"]["total"], 1);
  EXPECT_EQ(snap["summary"]["batch_id"], 1);
  EXPECT_EQ(snap["running"], true);
  EXPECT_EQ(book(snap, "B00FAKE001")["state"], "queued");
  EXPECT_EQ(book(snap, "B00FAKE001")["attempts"], 1);
  EXPECT_EQ(host.spawned.size(), 1u);
  EXPECT_TRUE(host.events.empty()) << "the answer comes before any step";

  // While it runs: a second enqueue is refused, a sync records its refusal.
  EXPECT_EQ(err(enqueue_convert(host, {"B00FAKE003"})), "A batch is already running.");
  // A sync during the batch answers with a FixtureInvalid error in the snapshot rather than a
  // failed command, and the queued item is untouched.
  auto refused = ok(sync_library(host, "fixture"));
  EXPECT_EQ(refused["sync_error"],
            Json::parse(R"({"code":"FixtureInvalid","detail":"Wait for the active batch to finish before syncing."})"));
  EXPECT_EQ(book(refused, "B00FAKE001")["state"], "queued");
  EXPECT_EQ(host.spawned.size(), 1u);
}

// Four books give 17 steps: six for B00FAKE001 through done, one for the already done B00FAKE002,
// four for B00FAKE003 ending in a failure at converting, and six for B00FAKE004 ending in a
// failure at verifying; every step emits one event and takes one 180 ms pause.
TEST_F(QueueTest, WorkedBatchStepsAndSummary) {
  gate_and_sync();
  ok(enqueue_convert(host, kConvertible));
  host.run_spawned();

  ASSERT_EQ(host.events.size(), 17u);
  for (auto p : host.pauses) EXPECT_EQ(p, std::chrono::nanoseconds(180'000'000));
  EXPECT_EQ(host.pauses.size(), 17u);
  struct Seen {
    const char* asin;
    const char* state;
    int progress, stage;
  };
  // Each stage starts at stage_progress 0 and ends at 100 while overall progress climbs 5, 30, 35,
  // 65, 75, 100; a failure keeps the overall progress it reached and sets the stage back to 0.
  const Seen expected[] = {
      {"B00FAKE001", "downloading", 5, 0},  {"B00FAKE001", "downloading", 30, 100},
      {"B00FAKE001", "converting", 35, 0},  {"B00FAKE001", "converting", 65, 100},
      {"B00FAKE001", "verifying", 75, 0},   {"B00FAKE001", "done", 100, 100},
      {"B00FAKE002", "skipped_done", 100, 100},
      {"B00FAKE003", "downloading", 5, 0},  {"B00FAKE003", "downloading", 30, 100},
      {"B00FAKE003", "converting", 35, 0},  {"B00FAKE003", "failed_skippable", 35, 0},
      {"B00FAKE004", "downloading", 5, 0},  {"B00FAKE004", "downloading", 30, 100},
      {"B00FAKE004", "converting", 35, 0},  {"B00FAKE004", "converting", 65, 100},
      {"B00FAKE004", "verifying", 75, 0},   {"B00FAKE004", "failed_skippable", 75, 0},
  };
  for (std::size_t i = 0; i < 17; ++i) {
    const auto& [name, snap] = host.events[i];
    EXPECT_EQ(name, "queue-progress");
    const auto& b = book(snap, expected[i].asin);
    EXPECT_EQ(b["state"], expected[i].state) << "step " << i + 1;
    EXPECT_EQ(b["progress"], expected[i].progress) << "step " << i + 1;
    EXPECT_EQ(b["stage_progress"], expected[i].stage) << "step " << i + 1;
    // The batch counts as running in every event but the last.
    EXPECT_EQ(snap["running"], i < 16) << "step " << i + 1;
  }
  // batch_done counts all four finished items whatever their outcome: 1 done + 1 skipped + 2
  // failed = 4.
  const Json& last = host.events.back().second;
  EXPECT_EQ(last["summary"], Json::parse(
      R"({"batch_id":1,"total":4,"done":1,"skipped_done":1,"failed_skippable":2,"batch_done":4})"));
  // B00FAKE003 stages an empty text, so converting fails; B00FAKE004 fails verification on its
  // empty second chapter.
  EXPECT_EQ(book(last, "B00FAKE003")["failure"], Json::parse(R"({"code":"ERR_SOURCE_EMPTY",
      "reason":"Local fixture source text is empty. Other books will continue."})"));
  EXPECT_EQ(book(last, "B00FAKE004")["failure"], Json::parse(R"({"code":"ERR_VERIFY_FAILED",
      "reason":"[FAIL] no stub chapters: CHAPTER TWO has fewer than 30 words."})"));
  EXPECT_EQ(ok(queue_status_snapshot(host)), last);
  EXPECT_FALSE(fs::exists(staging() / "B00FAKE002")) << "an already done book is never staged";

  // Queued again: the done book is skipped, the failed one retried.
  auto again = ok(enqueue_convert(host, {"B00FAKE001", "B00FAKE003"}));
  // Re-queueing marks the converted book as already done and retries the failed one with its
  // attempt count raised to 2 and its failure cleared.
  EXPECT_EQ(book(again, "B00FAKE001")["fixture_already_done"], true);
  EXPECT_EQ(book(again, "B00FAKE003")["attempts"], 2);
  EXPECT_TRUE(book(again, "B00FAKE003")["failure"].is_null());
  host.events.clear();
  host.run_spawned();
  const Json& end = host.events.back().second;
  EXPECT_EQ(book(end, "B00FAKE001")["state"], "skipped_done");
  // The new batch has id 2; B00FAKE004 is still failed from batch 1, yet failed_skippable is 1
  // because only B00FAKE003 belongs to this batch.
  EXPECT_EQ(end["summary"]["batch_id"], 2);
  EXPECT_EQ(end["summary"]["skipped_done"], 1);
  EXPECT_EQ(end["summary"]["failed_skippable"], 1);
  EXPECT_EQ(end["summary"]["done"], 0) << "items outside the batch are not counted";

  // A later sync of the same source keeps the items as the batch left them.
  auto resynced = ok(sync_library(host, "fixture"));
  EXPECT_EQ(book(resynced, "B00FAKE001")["state"], "skipped_done");
  EXPECT_EQ(book(resynced, "B00FAKE001")["attempts"], 2);
  // The sync resets the batch summary, batch_id back to 0, while item states and attempts stay.
  EXPECT_EQ(resynced["summary"]["batch_id"], 0);
}

// An already done book ends the batch in its first and only step, so that single event already
// shows running false.
TEST_F(QueueTest, AlreadyDoneBatchEndsInOneStep) {
  gate_and_sync();
  ok(enqueue_convert(host, {"B00FAKE002"}));
  host.run_spawned();
  ASSERT_EQ(host.events.size(), 1u);
  const Json& snap = host.events[0].second;
  EXPECT_EQ(book(snap, "B00FAKE002")["state"], "skipped_done");
  EXPECT_EQ(snap["running"], false);
  EXPECT_EQ(snap["summary"]["batch_done"], 1);
}

// At the third pause the batch is mid-book, so both commands run there see it as running; deleting
// the staged folder then makes the converting step fail with the operating system's message for
// the missing source, at progress 35.
TEST_F(QueueTest, CommandsRunBetweenSteps) {
  gate_and_sync();
  ok(enqueue_convert(host, {"B00FAKE001"}));
  std::vector<std::string> seen;
  host.between_steps = [&](std::size_t n) {
    if (n == 3) {
      seen.push_back(err(enqueue_convert(host, {"B00FAKE003"})));
      auto snap = ok(sync_library(host, "fixture"));
      seen.push_back(snap["sync_error"]["detail"].get<std::string>());
      // Removing the staged folder before the converting step.
      fs::remove_all(staging() / "B00FAKE001");
    }
  };
  host.run_spawned();
  EXPECT_EQ(seen, (std::vector<std::string>{"A batch is already running.",
                                            "Wait for the active batch to finish before syncing."}));
  const Json& end = host.events.back().second;
  EXPECT_EQ(book(end, "B00FAKE001")["failure"],
            Json::parse(R"({"code":"ERR_SOURCE_MISSING","reason":"No such file or directory"})"));
  EXPECT_EQ(book(end, "B00FAKE001")["progress"], 35);
}

TEST_F(QueueTest, AmazonStagingFailsAndTheNextBookFollows) {
  ok(acknowledge_local_only_convert(host));
  // Items from the fixture, staged through the Amazon source.
  {
    // ensure_queue is called under the state lock, and the fresh queue it makes has the amazon
    // source, so these fixture items are staged through that source.
    std::lock_guard lock(host.state.lock);
    auto q = ensure_queue(host);
    ASSERT_TRUE(q.ok());
    auto catalog = std::get<Catalog>(FixtureSource{}.fetch_catalog());
    for (const auto& r : catalog) {
      QueueItem item = make_item(r.asin, r.ownership_type, QueueItemState::not_downloaded);
      item.fixture_already_done = r.fixture_already_done;
      (*q)->snapshot.books.push_back(item);
    }
  }
  // B00FAKE001 fails at its first step, progress 5 and stage 0, with ERR_NOT_IMPLEMENTED; the
  // batch goes on and B00FAKE002, already done, is skipped without staging, so there are three
  // events and no staging folder.
  ok(enqueue_convert(host, {"B00FAKE001", "B00FAKE002"}));
  host.run_spawned();
  ASSERT_EQ(host.events.size(), 3u);
  const Json& failed = host.events[1].second;
  EXPECT_EQ(book(failed, "B00FAKE001")["state"], "failed_skippable");
  EXPECT_EQ(book(failed, "B00FAKE001")["progress"], 5);
  EXPECT_EQ(book(failed, "B00FAKE001")["stage_progress"], 0);
  EXPECT_EQ(book(failed, "B00FAKE001")["failure"],
            Json::parse(R"({"code":"ERR_NOT_IMPLEMENTED","reason":"Amazon source not implemented."})"));
  EXPECT_EQ(book(host.events[2].second, "B00FAKE002")["state"], "skipped_done");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(QueueTest, AnItemNoStepMovesEndsItsPart) {
  // Pending fronted by items in states the step table does not move: the
  // runner must not spin on them.
  E3Queue q;
  q.source = std::make_unique<FixtureSource>();
  q.snapshot.books = {
      make_item("A", "owned", QueueItemState::not_downloaded),
      make_item("L", "loan", QueueItemState::unsupported),
  };
  // A queue built by hand: the batch holds an ASIN with no item, and pending starts with it, then
  // a book that was never staged and a loan.
  q.batch = {"A", "L", "gone"};
  q.pending = {"gone", "A", "L"};
  q.snapshot.running = true;
  advance_queue_step(q);  // an ASIN without item is dropped
  EXPECT_EQ(q.pending.size(), 2u);
  // The book was never staged, so the step fails it as source missing; running stays true because
  // the loan is still pending.
  advance_queue_step(q);
  EXPECT_EQ(q.snapshot.books[0].state, QueueItemState::failed_skippable);
  EXPECT_EQ(q.snapshot.books[0].failure, book_failure(kErrSourceMissing, "Source was not staged."));
  EXPECT_TRUE(q.snapshot.running);
  // The unsupported loan keeps its state, gets the loan failure and leaves pending; pending is
  // then empty, so the batch ends, counting only A as failed.
  advance_queue_step(q);
  EXPECT_EQ(q.snapshot.books[1].state, QueueItemState::unsupported);
  EXPECT_EQ(q.snapshot.books[1].failure, book_failure(kErrUnsupportedFormat, kLoanReason));
  EXPECT_FALSE(q.snapshot.running);
  EXPECT_TRUE(q.pending.empty());
  EXPECT_EQ(q.snapshot.summary.failed_skippable, 1u);
}

// Each chapter is its 11- or 13-byte heading, two newlines and a 403-byte paragraph; chapters are
// separated by two newlines and the text ends with one, so CHAPTER TWO starts at 13 + 403 + 2 =
// 418, CHAPTER THREE at 2 × 418 = 836, and the text is 836 + 15 + 403 + 1 = 1255 bytes.
TEST_F(QueueTest, StagedFilesAreByteExact) {
  FixtureSource source;
  auto staged = source.stage_item("B00FAKE001", staging());
  ASSERT_TRUE(std::holds_alternative<fs::path>(staged));
  EXPECT_EQ(std::get<fs::path>(staged), staging() / "B00FAKE001");
  std::string text = read_file(staging() / "B00FAKE001" / "kindle-export.txt");
  EXPECT_EQ(text.size(), 1255u);
  std::string p1 =
      "This original synthetic sentence 1 describes the imaginary engine and its journey through chapter 1. "
      "This original synthetic sentence 2 describes the imaginary engine and its journey through chapter 1. "
      "This original synthetic sentence 3 describes the imaginary engine and its journey through chapter 1. "
      "This original synthetic sentence 4 describes the imaginary engine and its journey through chapter 1.";
  EXPECT_EQ(p1.size(), 403u);
  EXPECT_EQ(text.substr(0, 13 + 403), "CHAPTER ONE\n\n" + p1);
  EXPECT_EQ(text.substr(418, 11), "CHAPTER TWO");
  EXPECT_EQ(text.substr(836, 13), "CHAPTER THREE");
  EXPECT_TRUE(text.ends_with("chapter 3.\n"));
  // Each TOC line is the heading, a tab, the heading's byte offset in the text, a tab and 1.
  EXPECT_EQ(read_file(staging() / "B00FAKE001" / "kindle-export-toc.txt"),
            "CHAPTER ONE\t0\t1\nCHAPTER TWO\t418\t1\nCHAPTER THREE\t836\t1\n");
  EXPECT_EQ(read_file(staging() / "B00FAKE001" / "kindle-export-meta.txt"),
            "title=The Synthetic Odyssey\nauthor=Ines Marrow\nasin=B00FAKE001\n");

  // B00FAKE002 reuses B00FAKE001's text byte for byte; only its meta file differs.
  ASSERT_TRUE(std::holds_alternative<fs::path>(source.stage_item("B00FAKE002", staging())));
  EXPECT_EQ(read_file(staging() / "B00FAKE002" / "kindle-export.txt"), text);
  EXPECT_EQ(read_file(staging() / "B00FAKE002" / "kindle-export-meta.txt"),
            "title=Analytical Engine Notes\nauthor=Bram Ostrander\nasin=B00FAKE002\n");

  ASSERT_TRUE(std::holds_alternative<fs::path>(source.stage_item("B00FAKE004", staging())));
  // The stub's second chapter has no paragraph, only its heading and four newlines, so CHAPTER
  // THREE moves to 418 + 11 + 4 = 433 and the text is 433 + 15 + 403 + 1 = 852 bytes.
  std::string stub = read_file(staging() / "B00FAKE004" / "kindle-export.txt");
  EXPECT_EQ(stub.size(), 852u);
  EXPECT_EQ(stub.substr(418, 16), "CHAPTER TWO\n\n\n\nC");
  EXPECT_EQ(stub.substr(433, 13), "CHAPTER THREE");
  EXPECT_EQ(read_file(staging() / "B00FAKE004" / "kindle-export-toc.txt"),
            "CHAPTER ONE\t0\t1\nCHAPTER TWO\t418\t1\nCHAPTER THREE\t433\t1\n");

  // Staging again overwrites the item's files.
  write_file(staging() / "B00FAKE003" / "kindle-export.txt", "old text that is longer");
  ASSERT_TRUE(std::holds_alternative<fs::path>(source.stage_item("B00FAKE003", staging())));
  // The empty manuscript stages empty text and TOC files, and the older, longer file is truncated
  // rather than kept.
  EXPECT_EQ(fs::file_size(staging() / "B00FAKE003" / "kindle-export.txt"), 0u);
  EXPECT_EQ(fs::file_size(staging() / "B00FAKE003" / "kindle-export-toc.txt"), 0u);
  EXPECT_EQ(read_file(staging() / "B00FAKE003" / "kindle-export-meta.txt"),
            "title=Empty Manuscript\nauthor=Unknown\nasin=B00FAKE003\n");
}

TEST_F(QueueTest, StagingRefusals) {
  FixtureSource source;
  // Lookups are exact: a loan, a wrong case, a trailing space, an empty name and a path with a
  // parent step all give the same missing-source failure and create nothing.
  for (const char* asin : {"B00FAKE005", "b00fake001", "B00FAKE001 ", "", "../B00FAKE001"}) {
    auto r = source.stage_item(asin, staging());
    ASSERT_TRUE(std::holds_alternative<BookFailure>(r)) << asin;
    EXPECT_EQ(std::get<BookFailure>(r), book_failure(kErrSourceMissing, "No local fixture source for this item."));
  }
  EXPECT_FALSE(fs::exists(staging()));

  // An ASIN is one plain folder name, whatever a source's table holds.
  for (const char* asin : {"..", ".", "a/b", "a\\b"}) {
    EXPECT_FALSE(is_plain_folder_name(asin)) << asin;
    // stage_files refuses such names itself when given the book directly, without a source's
    // lookup.
    auto r = stage_files(FixtureBook{asin, "t", "m", ""}, staging());
    EXPECT_EQ(std::get<BookFailure>(r).code, kErrSourceMissing) << asin;
  }
  EXPECT_TRUE(is_plain_folder_name("B00FAKE001"));

  // A link planted at the item's folder or at a file is not written through.
  fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(staging());
  // A folder link at the item's folder fails with ERR_ORGANIZE_IO; a file link at the export file
  // fails with the operating system's too-many-links message; either way nothing lands in the
  // outside folder.
  fs::create_directory_symlink(outside, staging() / "B00FAKE001");
  auto linked = source.stage_item("B00FAKE001", staging());
  EXPECT_EQ(std::get<BookFailure>(linked).code, kErrOrganizeIo);
  fs::remove(staging() / "B00FAKE001");
  fs::create_directories(staging() / "B00FAKE002");
  fs::create_symlink(outside / "victim.txt", staging() / "B00FAKE002" / "kindle-export.txt");
  auto file_link = source.stage_item("B00FAKE002", staging());
  EXPECT_EQ(std::get<BookFailure>(file_link), book_failure(kErrOrganizeIo, "Too many levels of symbolic links"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(QueueTest, StagingFolderThatCannotBeMade) {
  // A file where a parent folder should be.
  write_file(home.path() / "blocked", "");
  // A plain file where the staging folder's parent should be makes folder creation fail with the
  // operating system's not-a-directory message.
  auto r = FixtureSource{}.stage_item("B00FAKE001", home.path() / "blocked" / "e3-fixture-staging");
  EXPECT_EQ(std::get<BookFailure>(r), book_failure(kErrOrganizeIo, "Not a directory"));
}

// Every command fails with the data folder's error and none creates the queue; the failure is not
// remembered, so once the folder resolves the next command succeeds.
TEST_F(QueueTest, UnresolvableDataFolderFailsEveryCommandAlike) {
  host.no_data_folder = true;
  auto first = queue_status_snapshot(host);
  ASSERT_FALSE(first.ok());
  for (auto r : {sync_library(host, "fixture"), check_convert_gate(host), acknowledge_local_only_convert(host),
                 enqueue_convert(host, {"B00FAKE001"})})
    EXPECT_EQ(err(r), "no home folder");
  EXPECT_EQ(first.error(), "no home folder");
  EXPECT_FALSE(host.state.queue.has_value());
  host.no_data_folder = false;
  EXPECT_TRUE(queue_status_snapshot(host).ok()) << "the next command tries again";
}

TEST(QueueVerify, TableOfContentsChecks) {
  std::string words30;
  for (int i = 0; i < 29; ++i) words30 += " w";
  const std::string one = "CHAPTER ONE" + words30;  // 2 + 29 = 31 words
  const std::string two = "CHAPTER TWO" + words30;
  struct Case {
    std::string text, toc;
    std::optional<std::string> message;
  };
  // A clean pair passes though its offset 43 is not where CHAPTER TWO starts (69 + 1 = 70), so
  // offsets are not compared; an empty TOC passes any text; blank and tab-less TOC lines and a
  // trailing carriage return are accepted; chapters in the reverse of the TOC's order, or a
  // heading absent from the text, fail coverage; a chapter under 30 words fails as a stub, a
  // space-padded TOC title still matching its heading.
  const Case cases[] = {
      {one + "\n" + two, "CHAPTER ONE\t0\t1\nCHAPTER TWO\t43\t1\n", std::nullopt},
      {"anything", "", std::nullopt},
      {one + "\n" + two, "\n   \n\t\nCHAPTER TWO\r\n", std::nullopt},
      {one + "\n" + two, "CHAPTER ONE", std::nullopt},
      {two + "\n" + one, "CHAPTER ONE\t0\t1\nCHAPTER TWO\t418\t1\n",
       "[FAIL] TOC coverage: missing chapter body for CHAPTER TWO."},
      {one, "CHAPTER NINE\t0\t1\n", "[FAIL] TOC coverage: missing chapter body for CHAPTER NINE."},
      {"CHAPTER ONE\n\n\n\nCHAPTER TWO" + words30, "CHAPTER ONE\n",
       "[FAIL] no stub chapters: CHAPTER ONE has fewer than 30 words."},
      {"CHAPTER ONE a b\u00a0c", "  CHAPTER ONE  \t9\n", "[FAIL] no stub chapters: CHAPTER ONE has fewer than 30 words."},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_staged_fixture(c.text, c.toc), c.message) << c.toc;
}

TEST(QueueCatalog, ParseErrorsBecomeFixtureInvalid) {
  // The built-in catalogue parses to five entries.
  EXPECT_EQ(std::get<Catalog>(FixtureSource{}.fetch_catalog()).size(), 5u);
  // Bad JSON, a missing field, an object where an array is expected and a number for the flag each
  // give FixtureInvalid with the parser's position in the detail.
  for (const char* text : {"[", R"([{"asin":"A"}])", R"({"asin":"A"})",
                           R"([{"asin":"A","title":"T","author":"W","ownership_type":"owned","fixture_already_done":1}])"}) {
    auto r = parse_catalog(text);
    ASSERT_TRUE(std::holds_alternative<SyncError>(r)) << text;
    auto* invalid = std::get_if<sync_error::FixtureInvalid>(&std::get<SyncError>(r));
    ASSERT_NE(invalid, nullptr);
    EXPECT_NE(invalid->detail.find(" at line 1 column "), std::string::npos) << invalid->detail;
  }
  // Unknown keys are ignored, and a missing fixture_dir stays empty.
  auto ok = parse_catalog(R"([{"asin":"A","title":"T","author":"W","ownership_type":"owned","fixture_already_done":false,"x":1}])");
  ASSERT_TRUE(std::holds_alternative<Catalog>(ok));
  EXPECT_FALSE(std::get<Catalog>(ok)[0].fixture_dir.has_value());
}

// The parser's message quotes what it last read, bytes as they came, and the
// sync error rides along in every progress event.
TEST(QueueCatalog, BrokenUtf8InACatalogueErrorIsWrittenReplaced) {
  auto r = parse_catalog("[{\"asin\":\"A\",\"title\":\"caf\xE9\"}]");
  ASSERT_TRUE(std::holds_alternative<SyncError>(r));
  QueueSnapshot snapshot;
  snapshot.sync_error = std::get<SyncError>(r);
  Json event{{"event", std::string(kProgressEvent)}, {"payload", queue_snapshot_json(snapshot)}};
  // The plain dump throws on the invalid byte quoted in the error detail, while dump_json writes
  // valid JSON with that byte replaced.
  EXPECT_THROW((void)event.dump(), Json::type_error);
  std::string text = dump_json(event);
  EXPECT_TRUE(Json::accept(text));
  EXPECT_NE(text.find("caf\xEF\xBF\xBD"), std::string::npos) << text;
}

// The tool's state file over the library's own manifests.
class ConversionSnapshotTest : public ::testing::Test {
 protected:
  fs::path root() const { return home.path() / "Quirevale Library"; }
  void add_book(const std::string& author, const std::string& title, const std::string& manifest) {
    write_file(root() / author / title / "manifest.json", manifest);
    write_file(root() / author / title / "book.txt", "text");
  }
  TempHome home;
};

// Without a state file, a manifest status of backed-up gives stage Save, status verified and
// verified true; any other status, missing or differently cased, is passed through with stage
// Verify. Jobs are numbered in listed order as job-<index>-<title folder>, and formats come from
// book.txt.
TEST_F(ConversionSnapshotTest, WithoutStateFileTheManifestDecides) {
  add_book("A", "alpha", R"({"title":"Alpha","author":"Ann","status":"backed-up"})");
  add_book("B", "beta", R"({"title":"Beta","author":"Bo"})");
  add_book("C", "gamma", R"({"title":"Gamma","author":"Cy","status":"Done"})");
  auto snap = ok(conversion_snapshot());
  EXPECT_EQ(snap.dump(),
            R"({"jobs":[)"
            R"({"author":"Ann","authorDir":"A","formats":["txt"],"id":"job-0-alpha","stage":"Save","status":"verified","title":"Alpha","titleDir":"alpha","verified":true},)"
            R"({"author":"Bo","authorDir":"B","formats":["txt"],"id":"job-1-beta","stage":"Verify","status":"","title":"Beta","titleDir":"beta","verified":false},)"
            R"({"author":"Cy","authorDir":"C","formats":["txt"],"id":"job-2-gamma","stage":"Verify","status":"Done","title":"Gamma","titleDir":"gamma","verified":false})"
            R"(],"libraryPath":")" + root().string() + R"("})");
}

TEST_F(ConversionSnapshotTest, StateFileEntriesOverrideManifests) {
  add_book("A", "same", R"({"title":"A1","status":"converting"})");
  add_book("B", "same", R"({"title":"B1","status":"converting"})");
  add_book("C", "numeric", R"({"title":"C1","status":"converting"})");
  add_book("D", "stringy", R"({"title":"D1","status":"converting"})");
  // State-file entries are keyed by title folder name only, so the one entry for same applies to
  // both A/same and B/same; an entry with a non-string status, or one that is not an object,
  // changes nothing.
  const std::string good = R"({"books":{"same":{"status":"done"},"numeric":{"status":3},"stringy":"done"}})";
  struct Case {
    std::string file;
    const char* same_status;
  };
  // The file is used only when it is exactly one object, blanks allowed after it, whose books is
  // an object; trailing text, a second value, an array, a byte order mark or an empty books object
  // leave every status as its manifest gives it.
  const Case cases[] = {
      {good, "verified"},
      {good + " \n\t", "verified"},
      {good + " x", "converting"},  // only white space may follow the value
      {good + good, "converting"},
      {R"({"books":{}})", "converting"},
      {R"({"books":[]})", "converting"},
      {"[1]", "converting"},
      {"\xEF\xBB\xBF" + good, "converting"},
  };
  for (const auto& c : cases) {
    write_file(root() / "queue-state.json", c.file);
    auto jobs = ok(conversion_snapshot())["jobs"];
    ASSERT_EQ(jobs.size(), 4u);
    for (const auto& job : jobs) {
      // A done entry in the state file shows as verified.
      if (job["titleDir"] == "same") EXPECT_EQ(job["status"], c.same_status) << c.file;
      else EXPECT_EQ(job["status"], "converting") << c.file;
    }
  }
}

// A missing library gives no jobs but still reports where the library would be.
TEST_F(ConversionSnapshotTest, MissingLibraryGivesNoJobs) {
  auto snap = ok(conversion_snapshot());
  EXPECT_EQ(snap["jobs"], Json::array());
  EXPECT_EQ(snap["libraryPath"], root().string());
}

}  // namespace
}  // namespace qv::queue
