#include "reader/reading_state.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <set>

#include "base/file_lock.hpp"
#include "base/fsio.hpp"
#include "base/utf8.hpp"
#include "library/config.hpp"
#include "library/paths.hpp"
#include "library/scan.hpp"
#include "library/text.hpp"
#include "reader/text.hpp"

namespace qv::reader {
namespace {

std::mutex& state_lock() {
  static std::mutex m;
  return m;
}

// Field positions, also the order of the array form.
enum Field { kV, kChapter, kWordIndex, kMode, kRevision, kUpdatedAt, kAudioMs, kFieldCount, kUnknown };
constexpr int kRequiredInArray = kMode + 1;  // the values after "mode" may be left out

Field field_named(std::string_view k) {
  static constexpr std::string_view kNames[kFieldCount] = {"v",        "chapter",    "word_index", "mode",
                                                           "revision", "updated_at", "audio_ms"};
  for (int i = 0; i < kFieldCount; ++i)
    if (k == kNames[i]) return static_cast<Field>(i);
  return kUnknown;
}

// Builds the map while parsing, so that the rules the plain JSON value loses
// (a key named twice inside one record, the array form) can be enforced.
class StatesParser : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit StatesParser(ReadingStates& out) : out_(out) {}

  bool null() override { return scalar_null(); }
  bool boolean(bool) override { return scalar_other(); }
  bool number_integer(number_integer_t v) override {
    // Only "-0" is a non-negative integer written with a sign.
    if (v < 0) return scalar_other();
    return number(static_cast<std::uint64_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t, const string_t&) override { return scalar_other(); }
  bool binary(binary_t&) override { return scalar_other(); }
  bool string(string_t& s) override {
    if (!begin_value()) return false;
    if (depth_ > 2 || field_ == kUnknown) return true;
    if (field_ == kMode) rec_.mode = std::move(s);
    else if (field_ == kRevision) rec_.revision = std::move(s);
    else return false;
    return true;
  }

  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      book_key_ = k;
    } else if (depth_ == 2) {
      if (!seen_names_.insert(k).second) return false;  // named twice
      field_ = field_named(k);
      if (field_ != kUnknown) seen_[field_] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Positions the field of an array-form record; false when there is none.
  bool begin_value() {
    if (depth_ < 2) return false;  // the document or a book's value must be an object
    if (depth_ == 2 && array_form_) {
      if (position_ >= kFieldCount) return false;
      field_ = static_cast<Field>(position_++);
      seen_[field_] = true;
    }
    return true;
  }

  bool number(std::uint64_t v) {
    if (!begin_value()) return false;
    if (depth_ > 2 || field_ == kUnknown) return true;
    switch (field_) {
      case kV:
        if (v > std::numeric_limits<std::uint32_t>::max()) return false;
        rec_.v = static_cast<std::uint32_t>(v);
        return true;
      case kChapter: rec_.chapter = v; return true;
      case kWordIndex: rec_.word_index = v; return true;
      case kUpdatedAt: rec_.updated_at = v; return true;
      case kAudioMs: rec_.audio_ms = v; return true;
      default: return false;
    }
  }

  bool scalar_null() {
    if (!begin_value()) return false;
    if (depth_ > 2 || field_ == kUnknown) return true;
    if (field_ != kRevision) return false;
    rec_.revision.reset();
    return true;
  }

  bool scalar_other() {
    if (!begin_value()) return false;
    return depth_ > 2 || field_ == kUnknown;
  }

  bool open(bool array) {
    if (depth_ >= kMaxJsonDepth) return false;
    if (depth_ == 0) {
      if (array) return false;
    } else if (depth_ == 1) {
      rec_ = ReadingState{};
      array_form_ = array;
      position_ = 0;
      field_ = kUnknown;
      seen_names_.clear();
      for (bool& s : seen_) s = false;
    } else {
      if (!begin_value()) return false;
      // Nested values are only allowed under members the record does not name.
      if (depth_ == 2 && field_ != kUnknown) return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) {
      if (array_form_ ? position_ < kRequiredInArray : !(seen_[kChapter] && seen_[kMode])) return false;
      out_.insert_or_assign(book_key_, std::move(rec_));  // the later member wins
    }
    return true;
  }

  ReadingStates& out_;
  int depth_ = 0;
  std::string book_key_;
  ReadingState rec_;
  bool array_form_ = false;
  int position_ = 0;
  Field field_ = kUnknown;
  bool seen_[kFieldCount] = {};
  std::set<std::string> seen_names_;
};

bool is_reader_mode(std::string_view mode) { return mode == "page" || mode == "speed" || mode == "follow"; }

std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::string reading_state_key(std::string_view author_dir, std::string_view title_dir) {
  std::string key(author_dir);
  key += '/';
  key += title_dir;
  return key;
}

Json reading_state_json(const ReadingState& s) {
  Json j = Json::object();
  j["v"] = s.v;
  j["chapter"] = s.chapter;
  j["word_index"] = s.word_index;
  j["mode"] = s.mode;
  if (s.revision) j["revision"] = *s.revision;
  j["updated_at"] = s.updated_at;
  j["audio_ms"] = s.audio_ms;
  return j;
}

std::optional<ReadingStates> parse_reading_states_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The JSON parser would skip a byte-order mark; the file's form has none.
  if (library::starts_with_bom(text)) return std::nullopt;
  ReadingStates states;
  StatesParser parser(states);
  if (!nlohmann::json::sax_parse(text, &parser)) return std::nullopt;
  return states;
}

LoadedStates parse_reading_states(const std::filesystem::path& path) {
  LoadedStates out;
  auto r = fsio::read_file(path);
  // ENOTDIR: a parent is not a folder, so there is no file either.
  if (r.err == ENOENT || r.err == ENOTDIR) return out;
  if (r.err) {
    out.read_error = r.err;
    return out;
  }
  auto parsed = parse_reading_states_text(r.bytes);
  if (!parsed) {
    out.unparseable = true;
    return out;
  }
  out.states = std::move(*parsed);
  return out;
}

std::string serialize_reading_states(const ReadingStates& states) {
  Json doc = Json::object();
  // The map's keys are distinct: append to the object's storage directly
  // rather than pay the ordered object's search for every member.
  auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(doc.get_ref<Json::object_t&>());
  members.reserve(states.size());
  for (const auto& [key, s] : states) members.emplace_back(key, reading_state_json(s));
  std::string bytes = doc.dump(2);
  bytes += '\n';
  return bytes;
}

namespace {

// The written form, refused when the reader could not take it back: one save
// must not hide every other book's position.
Result<std::string> reading_states_bytes(const ReadingStates& states) {
  std::string bytes;
  try {
    bytes = serialize_reading_states(states);
  } catch (const std::exception& e) {
    return fail(std::string("Could not write state: ") + e.what());
  }
  if (bytes.size() > fsio::kMetadataFileLimit)
    return fail("Could not write state: the reading positions would pass the 32 MiB that can be read back");
  return bytes;
}

Result<void> replace_reading_states(const std::filesystem::path& path, const std::string& bytes) {
  // Through a synced temporary file and a rename: a crash or a full disk
  // mid-write must not cost every other book its position.
  if (auto r = fsio::atomic_replace(path, bytes, 0666); !r) return fail("Could not write state: " + r.error());
  return {};
}

Result<void> make_config_folder(const std::filesystem::path& path) {
  if (int err = library::make_dirs(path.parent_path()))
    return fail("Could not create config folder: " + library::reason(err));
  return {};
}

}  // namespace

Result<void> write_reading_states(const std::filesystem::path& path, const ReadingStates& states) {
  if (auto r = make_config_folder(path); !r) return r;
  auto bytes = reading_states_bytes(states);
  if (!bytes) return std::move(bytes).take_error();
  return replace_reading_states(path, *bytes);
}

Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path) {
  std::string base = path.filename().native() + ".unreadable-" + utc_stamp();
  for (int n = 1;; ++n) {
    auto target = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    int err = fsio::name_no_replace(path, target, fsio::OldName::drop);
    if (err == 0) return target;
    if (err != EEXIST || n >= 1000)
      return fail("Could not set aside the unreadable reading positions file: " + library::reason(err));
  }
}

Result<void> store_reading_state(const std::filesystem::path& path, const SaveReadingStateArgs& a) {
  if (auto r = make_config_folder(path); !r) return r;
  // Another process saving at the same time would otherwise build on the same
  // old file, and one of the two saves would be lost.
  auto held = fsio::lock_folder(path.parent_path());
  if (!held) return fail("Could not lock state: " + held.error());
  auto loaded = parse_reading_states(path);
  // A read that failed says nothing of the file (the open-file limit, a
  // permission, a disk error): it is neither set aside nor written over.
  if (loaded.read_error) return fail("Could not read state: " + library::reason(loaded.read_error));
  std::uint64_t stamp = a.updated_at ? *a.updated_at : now_millis();
  auto stored = loaded.states.find(reading_state_key(a.author_dir, a.title_dir));
  if (stored != loaded.states.end() && stored->second.updated_at > stamp) return {};

  ReadingState s;
  s.chapter = a.chapter;
  s.word_index = a.word_index;
  s.mode = a.mode;
  if (a.revision) {
    auto trimmed = library::trim_unicode(*a.revision);
    if (!trimmed.empty()) s.revision = std::string(trimmed);
  }
  if (!s.revision && stored != loaded.states.end()) s.revision = stored->second.revision;
  s.updated_at = stamp;
  s.audio_ms = a.audio_ms.value_or(0);

  loaded.states.insert_or_assign(reading_state_key(a.author_dir, a.title_dir), std::move(s));
  auto bytes = reading_states_bytes(loaded.states);
  if (!bytes) return std::move(bytes).take_error();
  // The other books' positions in a file that does not parse stay recoverable beside it.
  if (loaded.unparseable)
    if (auto moved = set_aside_unreadable(path); !moved) return std::move(moved).take_error();
  return replace_reading_states(path, *bytes);
}

std::uint64_t now_millis() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

JsonResult get_reading_state(const std::string& author_dir, const std::string& title_dir) {
  std::lock_guard<std::mutex> hold(state_lock());
  if (auto r = library::validate_folder_name(author_dir); !r) return std::move(r).take_error();
  if (auto r = library::validate_folder_name(title_dir); !r) return std::move(r).take_error();
  auto path = library::config_dir_file_path(kReadingStateFile);
  if (!path) return std::move(path).take_error();
  auto loaded = parse_reading_states(*path);
  auto it = loaded.states.find(reading_state_key(author_dir, title_dir));
  if (it == loaded.states.end()) return Json(nullptr);
  return reading_state_json(it->second);
}

JsonResult save_reading_state(const SaveReadingStateArgs& args) {
  std::lock_guard<std::mutex> hold(state_lock());
  if (auto r = library::validate_folder_name(args.author_dir); !r) return std::move(r).take_error();
  if (auto r = library::validate_folder_name(args.title_dir); !r) return std::move(r).take_error();
  if (!is_reader_mode(args.mode)) return fail("Unknown reader mode: " + args.mode);
  auto path = library::config_dir_file_path(kReadingStateFile);
  if (!path) return std::move(path).take_error();
  if (auto r = store_reading_state(*path, args); !r) return std::move(r).take_error();
  return Json(nullptr);
}

}  // namespace qv::reader
