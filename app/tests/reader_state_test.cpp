// The reading-state store: the file's exact form, the newer-wins rule, the
// strict load rules and what happens to a file that cannot be read or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/file_lock.hpp"
#include "base/fsio.hpp"
#include "reader/reading_state.hpp"
#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// The save creates this folder itself, so tests can check that a refused save never made it.
fs::path state_file(const TempHome& h) { return h.path() / ".config" / "com.quirevale.app" / "reading-state.json"; }

// chapter and word are unsigned 64-bit, so cases can send the largest value and check it is
// written exactly.
Json save_args(const std::string& author, const std::string& title, std::uint64_t chapter, std::uint64_t word,
               const std::string& mode = "page") {
  return Json{{"authorDir", author}, {"titleDir", title}, {"chapter", chapter}, {"wordIndex", word}, {"mode", mode}};
}

// A fixed updatedAt lets the newer-wins rule be tested without the clock.
Json stamped(Json args, std::uint64_t updated_at) {
  args["updatedAt"] = updated_at;
  return args;
}

// Every save and load uses a fresh FakeHost, so whatever they share has to come through the file
// on disk.
Answer save(Json args) {
  FakeHost host;
  return call(host, "save_reading_state", args);
}

Answer load(const std::string& author, const std::string& title) {
  FakeHost host;
  return call(host, "get_reading_state", Json{{"authorDir", author}, {"titleDir", title}});
}

// Collects files the save renamed away, sorted so they are listed in a stable order. The part of
// the name after the prefix is not fixed by the tests.
std::vector<fs::path> set_aside_files(const TempHome& h) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(state_file(h).parent_path()))
    if (e.path().filename().string().rfind("reading-state.json.unreadable-", 0) == 0) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Shows the written form: two-space indent, a trailing newline, and members in the order v,
// chapter, word_index, mode, optional revision, updated_at, audio_ms. An absent audioMs is written
// as 0, and the "author/title" key is JSON-escaped.
TEST(ReadingState, FirstSaveCreatesTheFileInItsExactForm) {
  TempHome home;
  EXPECT_EQ(load("A", "B").value, Json(nullptr));
  auto first = save_args("A", "B", 3, 41);
  // The surrounding space and newline are trimmed away on save, leaving "sha256-ab".
  first["revision"] = " sha256-ab \n";
  first["updatedAt"] = 200;
  first["audioMs"] = 1500;
  ASSERT_TRUE(save(first).ok);
  // updatedAt 7 is older than the first entry's 200 but is still written, because the newer-wins
  // rule compares only entries of the same book.
  auto second = save_args("C \"q\"", "D\xC3\xA9", 18446744073709551615ull, 0, "follow");
  second["updatedAt"] = 7;
  ASSERT_TRUE(save(second).ok);
  EXPECT_EQ(read_file(state_file(home)),
            "{\n"
            "  \"A/B\": {\n"
            "    \"v\": 1,\n"
            "    \"chapter\": 3,\n"
            "    \"word_index\": 41,\n"
            "    \"mode\": \"page\",\n"
            "    \"revision\": \"sha256-ab\",\n"
            "    \"updated_at\": 200,\n"
            "    \"audio_ms\": 1500\n"
            "  },\n"
            "  \"C \\\"q\\\"/D\xC3\xA9\": {\n"
            "    \"v\": 1,\n"
            "    \"chapter\": 18446744073709551615,\n"
            "    \"word_index\": 0,\n"
            "    \"mode\": \"follow\",\n"
            "    \"updated_at\": 7,\n"
            "    \"audio_ms\": 0\n"
            "  }\n"
            "}\n");
  auto a = load("A", "B");
  ASSERT_TRUE(a.ok);
  // Load answers the entry compactly, with members in the same order as the file.
  EXPECT_EQ(a.value.dump(),
            R"({"v":1,"chapter":3,"word_index":41,"mode":"page","revision":"sha256-ab","updated_at":200,"audio_ms":1500})");
  EXPECT_FALSE(load("C \"q\"", "D\xC3\xA9").value.contains("revision"));
  EXPECT_EQ(reader::serialize_reading_states({}), "{}\n");
}

// Every case starts from a file holding Other/Book, plus A/B when stored is not null, then saves
// A/B at chapter 5, word 6, mode page.
struct SaveCase {
  const char* name;
  Json stored;  // the book's entry before the save, null for none
  Json extra;   // optional arguments of the save
  Json want;    // the entry after it (null: unchanged file)
};

// Stored at time 200 with revision r1 and 900 ms of audio, so the cases can show what a save keeps
// and what it replaces.
const Json kStored = {{"v", 1},          {"chapter", 1},       {"word_index", 2}, {"mode", "speed"},
                      {"revision", "r1"}, {"updated_at", 200}, {"audio_ms", 900}};

std::vector<SaveCase> save_cases() {
  // Builds the expected A/B entry. revision is left out when null; updated_at and audio_ms follow
  // the case.
  auto entry = [](Json rev, std::uint64_t at, std::uint64_t audio) {
    Json j = {{"v", 1}, {"chapter", 5}, {"word_index", 6}, {"mode", "page"}};
    if (!rev.is_null()) j["revision"] = rev;
    j["updated_at"] = at;
    j["audio_ms"] = audio;
    return j;
  };
  // Worked cases: 100 under the stored 200 is refused and the file keeps its bytes, while 200
  // against 200 is written. Without audioMs, 0 replaces 900. A blank or null revision keeps r1,
  // and RevisionIsTrimmed stores just "r2".
  return {
      {"OlderIsRefused", kStored, {{"updatedAt", 100}}, nullptr},
      {"EqualTimeIsWritten", kStored, {{"updatedAt", 200}}, entry("r1", 200, 0)},
      {"ZeroIsRefusedUnderALaterEntry", kStored, {{"updatedAt", 0}}, nullptr},
      {"ZeroIsStoredWhenNothingIsNewer", nullptr, {{"updatedAt", 0}}, entry(nullptr, 0, 0)},
      {"BlankRevisionKeepsTheStoredOne", kStored, {{"updatedAt", 300}, {"revision", " \t"}}, entry("r1", 300, 0)},
      {"NullRevisionKeepsTheStoredOne", kStored, {{"updatedAt", 300}, {"revision", nullptr}}, entry("r1", 300, 0)},
      {"RevisionIsTrimmed", kStored, {{"updatedAt", 300}, {"revision", "\xE3\x80\x80r2 "}}, entry("r2", 300, 0)},
      {"AudioIsNotCarriedOver", kStored, {{"updatedAt", 300}, {"audioMs", nullptr}}, entry("r1", 300, 0)},
      {"AudioIsStored", nullptr, {{"updatedAt", 1}, {"audioMs", 18446744073709551615ull}},
       entry(nullptr, 1, 18446744073709551615ull)},
  };
}

TEST(ReadingState, NewerEntryWinsAndRevisionCarriesOver) {
  for (const auto& c : save_cases()) {
    TempHome home;
    Json other = kStored;
    other["mode"] = "scroll";  // not validated on load, and kept as it is
    Json file = {{"Other/Book", other}};
    if (!c.stored.is_null()) file["A/B"] = c.stored;
    write_file(state_file(home), file.dump(2) + "\n");
    std::string before = read_file(state_file(home));
    Json args = save_args("A", "B", 5, 6);
    // Copies the case's optional arguments over the defaults, so a null there is sent explicitly
    // rather than left out.
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args[it.key()] = it.value();
    auto a = save(args);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
    // A refused older save still answers ok with a null value; the refusal shows only in the
    // unchanged file.
    EXPECT_EQ(a.value, Json(nullptr));
    if (c.want.is_null()) {
      EXPECT_EQ(read_file(state_file(home)), before) << c.name;
      continue;
    }
    EXPECT_EQ(load("A", "B").value.dump(), c.want.dump()) << c.name;
    // Other/Book, with its unvalidated mode "scroll", comes back unchanged, so rewriting the file
    // carries the other entries over.
    EXPECT_EQ(load("Other", "Book").value.dump(), other.dump()) << c.name;
  }
}

// Without updatedAt the save stamps now_millis, so the stored time must lie between readings taken
// before and after the save.
TEST(ReadingState, SaveWithoutTimeStampsTheClock) {
  TempHome home;
  std::uint64_t before = reader::now_millis();
  ASSERT_TRUE(save(save_args("A", "B", 0, 0)).ok);
  std::uint64_t after = reader::now_millis();
  auto at = load("A", "B").value["updated_at"].get<std::uint64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
}

TEST(ReadingState, RefusesBadNamesBeforeModesAndBothBeforeTouchingFiles) {
  // Empty names, "..", a slash, a backslash, a NUL byte or more than 255 bytes are refused. Modes
  // must match exactly, so "Speed", a trailing space and the empty mode all fail.
  struct {
    std::string author, title, mode, want;
  } cases[] = {
      {"A", "..", "Speed", "Invalid book folder name."},
      {"", "B", "page", "Invalid book folder name."},
      {"A", "x/y", "page", "Invalid book folder name."},
      {"A", "x\\y", "page", "Invalid book folder name."},
      {std::string("A\0B", 3), "B", "page", "Invalid book folder name."},
      {std::string(256, 'a'), "B", "page", "Invalid book folder name."},
      {"A", std::string(256, 'b'), "page", "Invalid book folder name."},
      {"A", "B", "Speed", "Unknown reader mode: Speed"},
      {"A", "B", "page ", "Unknown reader mode: page "},
      {"A", "B", "", "Unknown reader mode: "},
  };
  for (const auto& c : cases) {
    TempHome home;
    auto a = save(save_args(c.author, c.title, 0, 0, c.mode));
    EXPECT_EQ(a.error, c.want);
    // Validation comes before any file work: the config folder must still be absent.
    EXPECT_FALSE(fs::exists(state_file(home).parent_path()));
    // Only name errors are checked on load, since a load carries no mode.
    if (c.want == "Invalid book folder name.") {
      EXPECT_EQ(load(c.author, c.title).error, c.want);
    }
  }
}

struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};

// Accepted: chapter and mode present, with mode itself not checked; any white space; -0; version
// up to 4294967295; an array of four to seven scalars. Refused: a member named twice inside an
// entry, negatives, fractions, exponents, counts over 64 bits, wrong types, null counts, trailing
// text, an empty text and a byte-order mark.
const ParseCase kParseCases[] = {
    {"WrittenForm", R"({"k": {"v": 1, "chapter": 2, "word_index": 3, "mode": "page", "updated_at": 4, "audio_ms": 5}})",
     true},
    {"OnlyRequiredFields", R"({"k":{"chapter":2,"mode":"x"}})", true},
    {"AnyWhiteSpace", " \n\t{\r\n\"k\" : {\"chapter\":2 , \"mode\":\"page\"}\n}\n\n", true},
    {"ArrayForm", R"({"k":[1,2,3,"page","rev",4,5]})", true},
    {"ShortArrayForm", R"({"k":[1,2,3,"page"]})", true},
    {"NullRevision", R"({"k":{"chapter":2,"mode":"page","revision":null}})", true},
    {"ExtraMembersOfAnyKind", R"({"k":{"chapter":2,"mode":"page","x":[{"y":-1.5}],"z":null}})", true},
    {"EmptyObject", "{}", true},
    {"NegativeZero", R"({"k":{"chapter":-0,"mode":"page"}})", true},
    {"MissingChapter", R"({"k":{"mode":"page"}})", false},
    {"MissingMode", R"({"k":{"chapter":1}})", false},
    {"KeyNamedTwice", R"({"k":{"chapter":1,"mode":"page","chapter":2}})", false},
    {"ExtraKeyNamedTwice", R"({"k":{"chapter":1,"mode":"page","x":1,"x":2}})", false},
    {"Negative", R"({"k":{"chapter":-1,"mode":"page"}})", false},
    {"Fraction", R"({"k":{"chapter":1.0,"mode":"page"}})", false},
    {"Exponent", R"({"k":{"chapter":1e2,"mode":"page"}})", false},
    {"TooLargeForU64", R"({"k":{"chapter":18446744073709551616,"mode":"page"}})", false},
    {"TooLargeForVersion", R"({"k":{"v":4294967296,"chapter":1,"mode":"page"}})", false},
    {"LargestVersion", R"({"k":{"v":4294967295,"chapter":1,"mode":"page"}})", true},
    {"WrongType", R"({"k":{"chapter":"1","mode":"page"}})", false},
    {"NullForCount", R"({"k":{"chapter":1,"mode":"page","audio_ms":null}})", false},
    {"RevisionNotAString", R"({"k":{"chapter":1,"mode":"page","revision":7}})", false},
    {"NestedUnderKnownField", R"({"k":{"chapter":[1],"mode":"page"}})", false},
    {"TrailingText", R"({"k":{"chapter":1,"mode":"page"}} x)", false},
    {"NotAnObject", R"([{"chapter":1,"mode":"page"}])", false},
    {"MemberNotAState", R"({"k":3})", false},
    {"ArrayTooShort", R"({"k":[1,2,3]})", false},
    {"ArrayTooLong", R"({"k":[1,2,3,"page",null,4,5,6]})", false},
    {"ArrayWithNestedValue", R"({"k":[1,2,3,"page",null,4,[5]]})", false},
    {"NotUtf8", "{\"k\xFF\":{\"chapter\":1,\"mode\":\"page\"}}", false},
    {"Empty", "", false},
    {"ByteOrderMark", "\xEF\xBB\xBF{}", false},
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, AcceptsOnlyWellFormedFiles) {
  EXPECT_EQ(reader::parse_reading_states_text(GetParam().text).has_value(), GetParam().accepted);
}

// Each case is reported under its own name.
INSTANTIATE_TEST_SUITE_P(Cases, Parse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Array positions map to v, chapter, word_index, mode and revision. Missing members default to v 1
// and zero counts. A key repeated at the top level is not refused: the later "b" wins, and the
// earlier one's revision "r" is gone.
TEST(ReadingState, ParseReadsValuesDefaultsAndTheLaterDuplicate) {
  auto s = reader::parse_reading_states_text(
      R"({"a":[7,2,3,"speed",null],"b":{"chapter":1,"mode":"page","revision":"r"},"b":{"chapter":9,"mode":"follow"}})");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ(reader::reading_state_json(s->at("a")).dump(),
            R"({"v":7,"chapter":2,"word_index":3,"mode":"speed","updated_at":0,"audio_ms":0})");
  EXPECT_EQ(reader::reading_state_json(s->at("b")).dump(),
            R"({"v":1,"chapter":9,"word_index":0,"mode":"follow","updated_at":0,"audio_ms":0})");
}

// The save rewrites every entry from its parsed fields only, so "note" disappears while X/Y keeps
// chapter 4 and updated_at 9.
TEST(ReadingState, ExtraMembersAreDroppedByTheNextSave) {
  TempHome home;
  write_file(state_file(home), R"({"X/Y":{"chapter":4,"mode":"page","note":{"a":1},"updated_at":9}})");
  EXPECT_EQ(load("X", "Y").value["chapter"], 4);
  auto args = stamped(save_args("A", "B", 0, 0), 1);
  ASSERT_TRUE(save(args).ok);
  auto text = read_file(state_file(home));
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(load("X", "Y").value.dump(),
            R"({"v":1,"chapter":4,"word_index":0,"mode":"page","updated_at":9,"audio_ms":0})");
}

TEST(ReadingState, UnreadableFileReadsEmptyAndIsSetAsideBeforeASave) {
  // Missing chapter makes the whole file unparsable, so load answers null for X/Y. The next save
  // renames the file aside with its bytes intact, then writes its own entry.
  const std::string broken = R"({"X/Y":{"mode":"page","updated_at":9}})";  // no chapter
  TempHome home;
  write_file(state_file(home), broken);
  EXPECT_EQ(load("X", "Y").value, Json(nullptr));
  auto args = stamped(save_args("A", "B", 1, 2), 5);
  ASSERT_TRUE(save(args).ok);
  auto aside = set_aside_files(home);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  EXPECT_EQ(load("A", "B").value["chapter"], 1);

  // A second broken file in the same second gets a name of its own.
  write_file(state_file(home), "not json");
  ASSERT_TRUE(save(args).ok);
  aside = set_aside_files(home);
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents = {read_file(aside[0]), read_file(aside[1])};
  // Contents are sorted because the test does not fix which set-aside name sorts first.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"not json", broken}));
}

// Lists every name in the config folder, so a failed save can be shown to have created, renamed
// and left nothing.
std::vector<std::string> config_folder_names(const TempHome& h) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(state_file(h).parent_path())) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Enough positions that a lost or truncated file shows up as missing books.
constexpr int kBooks = 50;

// Book i is stored at chapter i, word 10*i, time 100+i; for example book 3 is chapter 3, word 30,
// time 103.
Json book_args(int i) { return stamped(save_args("Author " + std::to_string(i), "Book", i, 10 * i), 100 + i); }

void store_books(const TempHome&) {
  for (int i = 0; i < kBooks; ++i) ASSERT_TRUE(save(book_args(i)).ok);
}

// The ASSERTs return from this helper at the first lost book rather than reporting every one.
void expect_books(int count) {
  for (int i = 0; i < count; ++i) {
    auto a = load("Author " + std::to_string(i), "Book");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_object()) << "book " << i << " lost";
    EXPECT_EQ(a.value["chapter"], i);
    EXPECT_EQ(a.value["word_index"], 10 * i);
  }
}

// Saves with the open-file limit lowered so that only a few more descriptors
// can be opened: none at first, then one more each try until the save gets
// past the folder's lock. The limit is restored after every try.
Answer save_at_open_file_limit(const TempHome&, const Json& args) {
  struct rlimit old_limit;
  if (::getrlimit(RLIMIT_NOFILE, &old_limit) != 0) return {.error = "getrlimit failed"};
  // Opening and closing /dev/null finds the lowest free descriptor number. A limit of lowest +
  // spare then allows new descriptors only below that number.
  int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowest);
  for (rlim_t spare = 0; spare < 16; ++spare) {
    struct rlimit tight = old_limit;
    tight.rlim_cur = static_cast<rlim_t>(lowest) + spare;
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return {.error = "setrlimit failed"};
    Answer a = save(args);
    ::setrlimit(RLIMIT_NOFILE, &old_limit);
    // Low values of spare stop at the lock. The first answer that gets past it is returned, so the
    // expected error comes from opening the state file with the lock already held.
    if (a.error.rfind("Could not lock state: ", 0) != 0) return a;
  }
  return {.error = "every try stopped at the lock"};
}

// Root reads a file of mode 0000 anyway: there the save runs in a child that
// has become the user nobody, to whom the home is handed for the while.
Answer save_as_nobody(const TempHome& h, const Json& args) {
  constexpr uid_t kNobody = 65534;
  // lchown changes the links themselves, so no symlink target outside the home is handed over.
  auto hand_over = [&](uid_t to) {
    ::lchown(h.path().c_str(), to, to);
    for (const auto& e : fs::recursive_directory_iterator(h.path())) ::lchown(e.path().c_str(), to, to);
  };
  hand_over(kNobody);
  int out[2];
  if (::pipe(out) != 0) return {.error = "pipe failed"};
  pid_t pid = ::fork();
  // The child drops supplementary groups, then the group id, then the user id. The group changes
  // must come first because they need root. Its answer goes back through the pipe as "ok " or
  // "error " plus the text.
  if (pid == 0) {
    ::close(out[0]);
    std::string said = "dropping privileges failed";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
        ::setresuid(kNobody, kNobody, kNobody) == 0) {
      Answer a = save(args);
      said = (a.ok ? "ok " : "error ") + a.error;
    }
    // _exit ends the child without running the exit handlers and destructors it inherited from the
    // test process.
    int err = 0;
    fsio::write_all(out[1], said, err);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  // Reads until the child closes its end, then reaps it before handing the home back to uid 0.
  fsio::read_fd(out[0], said);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  hand_over(0);
  // Rebuilds the Answer from the prefix. Any other text, such as the privilege message, comes back
  // as an unhandled error.
  if (said.rfind("ok ", 0) == 0) return {.handled = true, .ok = true, .value = nullptr};
  if (said.rfind("error ", 0) == 0) return {.handled = true, .error = said.substr(6)};
  return {.error = said};
}

Answer save_without_read_permission(const TempHome& h, const Json& args) {
  ::chmod(state_file(h).c_str(), 0);
  // Permission bits would not stop root from reading, so as root the save runs as kNobody.
  Answer a = ::geteuid() == 0 ? save_as_nobody(h, args) : save(args);
  ::chmod(state_file(h).c_str(), 0644);
  return a;
}

Answer plain_save(const TempHome&, const Json& args) { return save(args); }

// arrange prepares the home, save_then runs the save under the fault, and error is the exact
// answer expected.
struct FailedReadCase {
  const char* name;
  void (*arrange)(const TempHome&);
  Answer (*save_then)(const TempHome&, const Json&);
  const char* error;
  bool books;  // the file holds kBooks positions
};

const FailedReadCase kFailedReads[] = {
    {"OpenFileLimit", store_books, save_at_open_file_limit, "Could not read state: Too many open files", true},
    {"NoReadPermission", store_books, save_without_read_permission, "Could not read state: Permission denied", true},
    // The open works and the read itself fails: reading this process's memory at address 0.
    {"ReadCallFails",
     [](const TempHome& h) {
       fs::create_directories(state_file(h).parent_path());
       fs::create_symlink("/proc/self/mem", state_file(h));
     },
     plain_save, "Could not read state: Input/output error", false},
    {"FolderInItsPlace", [](const TempHome& h) { write_file(state_file(h) / "inside.txt", "kept"); }, plain_save,
     "Could not read state: Is a directory", false},
};

// Only a file that was read whole and does not parse is set aside. A read
// that fails says nothing of the file: the save answers why and changes
// nothing, neither by a rename nor by a write, and once the fault is gone the
// next save keeps every position.
TEST(ReadingState, ReadThatFailsIsAnsweredAndChangesNothing) {
  for (const auto& c : kFailedReads) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.arrange(home);
    const auto names = config_folder_names(home);
    // symlink_status does not follow the link. Bytes are kept only for a regular file, since the
    // folder and the symlink have none to compare.
    const bool folder = fs::is_directory(fs::symlink_status(state_file(home)));
    const std::string before = folder || fs::is_symlink(state_file(home)) ? "" : read_file(state_file(home));

    auto a = c.save_then(home, stamped(save_args("New", "Book", 7, 8), 1000));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
    // Unchanged names in the config folder show no rename, no set-aside file and no temporary was
    // made.
    EXPECT_EQ(config_folder_names(home), names);
    if (folder) {
      EXPECT_EQ(read_file(state_file(home) / "inside.txt"), "kept");
    } else if (c.books) {
      EXPECT_EQ(read_file(state_file(home)), before);
      expect_books(kBooks);
      // With the fault gone, the helpers having restored the limit and mode, a save succeeds and
      // all fifty books are still there.
      EXPECT_TRUE(save(stamped(save_args("New", "Book", 7, 8), 1000)).ok);
      expect_books(kBooks);
      EXPECT_EQ(load("New", "Book").value["chapter"], 7);
    } else {
      std::error_code ec;
      // The symlink was neither replaced nor renamed.
      EXPECT_EQ(fs::read_symlink(state_file(home), ec), "/proc/self/mem");
    }
  }
}

// A name of the temporary pattern that is taken (here by a folder, which no
// sweep removes) is passed over; a file of that pattern left by this process
// id is a leftover of an earlier process, and the save removes it.
TEST(ReadingState, TakenTemporaryNameIsPassedOverAndLeftoversRemoved) {
  TempHome home;
  ASSERT_TRUE(save(stamped(save_args("A", "B", 1, 2), 10)).ok);
  auto dir = state_file(home).parent_path();
  auto temp = [&](unsigned long n) {
    return dir / (".reading-state.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  };
  // The save is expected to try the counter value after the current one first. A folder there
  // makes that name taken, and a file at the following number stands as a leftover of this process
  // id.
  unsigned long next = fsio::next_temp_counter() + 1;
  fs::create_directories(temp(next));
  write_file(temp(next + 1), "left by a killed save");
  auto a = save(stamped(save_args("C", "D", 3, 4), 20));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(load("C", "D").value["chapter"], 3);
  EXPECT_EQ(load("A", "B").value["chapter"], 1);
  EXPECT_TRUE(fs::is_directory(temp(next)));
  EXPECT_FALSE(fs::exists(temp(next + 1)));
}

// A write cut short (here by the file-size limit, as a full disk would) and a
// reader that opened the file before the save both still see the old file whole.
TEST(ReadingState, ShortWriteLeavesTheOldFileWholeAndNoTemporaryBehind) {
  TempHome home;
  ASSERT_TRUE(save(stamped(save_args("A", "B", 1, 2), 10)).ok);
  const std::string before = read_file(state_file(home));
  // Opened before any further save, so the end of the test can show the file is replaced rather
  // than rewritten in place.
  fsio::UniqueFd reader_fd(::open(state_file(home).c_str(), O_RDONLY));
  ASSERT_TRUE(reader_fd.ok());

  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the process.
  // The limit and the handler are restored right after the save.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The old size plus 16 bytes is too little for a file holding a second entry, so the write is
  // cut short.
  small.rlim_cur = before.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto second = stamped(save_args("C", "D", 3, 4), 20);
  auto a = save(second);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(a.error, "Could not write state: File too large");
  EXPECT_EQ(read_file(state_file(home)), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(state_file(home).parent_path())) names.push_back(e.path().filename());
  // Only the state file remains: the cut-short write left no temporary or other name behind.
  EXPECT_EQ(names, std::vector<std::string>{"reading-state.json"});

  // A successful save replaces the file by a new one: the open one keeps its bytes.
  ASSERT_TRUE(save(second).ok);
  std::string seen(before.size() + 64, '\0');
  // Reads from offset 0 through the descriptor opened earlier; the 64 spare bytes would show any
  // growth if the file had been written in place.
  ssize_t n = ::pread(reader_fd.get(), seen.data(), seen.size(), 0);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<size_t>(n));
  EXPECT_EQ(seen, before);
  EXPECT_EQ(load("C", "D").value["chapter"], 3);
}

TEST(ReadingState, ConfigFolderThatCannotBeCreatedIsReported) {
  TempHome home;
  write_file(home.path() / "plain-file", "x");
  // XDG_CONFIG_HOME points at a plain file, so the config folder cannot be made under it.
  EnvVar config("XDG_CONFIG_HOME", (home.path() / "plain-file").c_str());
  EXPECT_EQ(save(save_args("A", "B", 0, 0)).error, "Could not create config folder: Not a directory");
  // Load treats a folder that cannot be found as no saved position, answering null rather than an
  // error.
  EXPECT_EQ(load("A", "B").value, Json(nullptr));
}

// The reader takes back at most 32 MiB: a save that would write more is
// refused and changes nothing, so every other position stays readable. A
// file that is already unreadable is not set aside for it either.
TEST(ReadingState, SaveTooLargeToReadBackIsRefusedAndChangesNothing) {
  const std::string broken = "not json";
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable file" : "unreadable file");
    TempHome home;
    if (readable) ASSERT_TRUE(save(stamped(save_args("A", "B", 1, 2), 10)).ok);
    else write_file(state_file(home), broken);
    const std::string before = read_file(state_file(home));
    auto huge = stamped(save_args("C", "D", 3, 4), 20);
    // 33 << 20 bytes is 33 MiB, one MiB over what can be read back.
    huge["revision"] = std::string(33 << 20, 'r');
    EXPECT_EQ(save(huge).error, "Could not write state: the reading positions would pass the 32 MiB that can be read back");
    EXPECT_EQ(read_file(state_file(home)), before);
    // The refusal comes before the set-aside rename, even when the existing file is unreadable.
    EXPECT_TRUE(set_aside_files(home).empty());
    if (readable) {
      EXPECT_EQ(load("A", "B").value["chapter"], 1);
    }
  }
  TempHome home;
  // 255 bytes is the longest name accepted; the 256-byte cases above are refused.
  const std::string longest(255, 'n');
  ASSERT_TRUE(save(save_args(longest, longest, 5, 0)).ok);
  EXPECT_EQ(load(longest, longest).value["chapter"], 5);
}

// Another process in the middle of a save holds the folder's lock: this save
// waits for it, boundedly, and then answers an error text without writing.
TEST(ReadingState, LockHeldElsewhereIsWaitedForThenRefused) {
  TempHome home;
  ASSERT_TRUE(save(stamped(save_args("A", "B", 1, 2), 10)).ok);
  const std::string before = read_file(state_file(home));
  // This process holds the folder's lock, and the save's own FakeHost must wait for it.
  auto held = fsio::lock_folder(state_file(home).parent_path());
  ASSERT_TRUE(held.ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(save(stamped(save_args("C", "D", 3, 4), 20)).error,
            "Could not lock state: another process is holding its lock; try again");
  // At least kLockWait elapsed, so the save waited before refusing rather than failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, fsio::kLockWait);
  EXPECT_EQ(read_file(state_file(home)), before);
  EXPECT_EQ(load("A", "B").value["chapter"], 1);  // reading needs no lock
}

}  // namespace
}  // namespace qv
