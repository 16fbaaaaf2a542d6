// The command frame: name matching, argument decoding and its texts, threads.
#include <gtest/gtest.h>

#include <set>

#include "commands/table.hpp"
#include "library/commands.hpp"
#include "support/fake_host.hpp"

namespace qv {
namespace {

using testing::call;
using testing::FakeHost;
using testing::TempHome;

// The names are near misses of real commands: another case, a space before or after, a letter
// short or extra, a suffix, the empty string and a plugin-style name. Every one must come back
// with handled false.
TEST(DispatchNames, NonCommandsAreNotHandled) {
  FakeHost host;
  for (const char* name : {"conversion_control", "List_books", "list_books ", " list_books", "list_book",
                           "", "get", "acknowledge_local_only_convert_", "plugin:http|fetch",
                           "get_book_coverx", "aaaaaaaaaaa"}) {
    Json args = Json::object();
    auto a = call(host, name, args);
    EXPECT_FALSE(a.handled) << name;
  }
  // The not-found text is checked on its own by calling command_not_found, which builds "Command
  // <name> not found" from the name it is given.
  EXPECT_EQ(command_not_found("conversion_control"), "Command conversion_control not found");
}

// The command set written out apart from the table, so that a row lost,
// added or moved to the other thread fails here.
// The command set written out apart from the table, so that a row lost,
// added or moved to the other thread fails here.
struct KnownCommand {
  // Must match the table row's name exactly. TheTableHoldsEveryCommandOnce checks this both in the
  // set comparison and in the find_command lookup.
  const char* name;
  // The thread each command answers from. EveryCommandIsHandled expects host.spawned to be 1 for
  // Runs::task and 0 for Runs::main.
  Runs runs;
  // The key is spelled as the IPC payload spells it, for example authorDir. It is put into the
  // exact bytes-payload error text that EveryCommandIsHandled expects.
  const char* first_key;  // the first argument decoded; nullptr when none
};

// There are 25 rows, and TheTableHoldsEveryCommandOnce pins that count. A new command needs a row
// here and a new count there.
constexpr KnownCommand kKnownCommands[] = {
    {"list_books", Runs::main, nullptr},
    {"library_stats", Runs::main, nullptr},
    {"get_destination", Runs::main, nullptr},
    {"set_destination", Runs::main, "path"},
    {"pick_library_destination", Runs::task, nullptr},
    {"import_files", Runs::task, "paths"},
    {"get_book_cover", Runs::task, "authorDir"},
    {"run_backup", Runs::task, nullptr},
    {"get_book_chapters", Runs::main, "authorDir"},
    {"read_book_text", Runs::task, "authorDir"},
    {"get_reading_state", Runs::main, "authorDir"},
    {"save_reading_state", Runs::main, "authorDir"},
    {"get_book_audio", Runs::main, "authorDir"},
    {"get_narration_preparation", Runs::main, "authorDir"},
    {"narration_control", Runs::main, "authorDir"},
    {"sync_library", Runs::main, "source"},
    {"check_convert_gate", Runs::main, nullptr},
    {"acknowledge_local_only_convert", Runs::main, nullptr},
    {"enqueue_convert", Runs::main, "asins"},
    {"queue_status_snapshot", Runs::main, nullptr},
    {"conversion_snapshot", Runs::main, nullptr},
    {"open_amazon_signin", Runs::task, nullptr},
    {"load_cloud_session", Runs::main, nullptr},
    {"save_cloud_session", Runs::main, "session"},
    {"get_cloud_config", Runs::main, nullptr},
};

// Checks both ways. No table name appears twice, no handler is null, and the table's name set
// equals kKnownCommands. Then each known name resolves through find_command to a row with the same
// runs.
TEST(DispatchNames, TheTableHoldsEveryCommandOnce) {
  std::set<std::string_view> known, table;
  for (const auto& k : kKnownCommands) known.insert(k.name);
  for (const auto& row : command_table()) {
    // set::insert returns false in .second for a name already seen, so a repeated row fails here
    // with its name.
    EXPECT_TRUE(table.insert(row.name).second) << row.name << " twice";
    EXPECT_NE(row.handler, nullptr) << row.name;
  }
  // A duplicate inside kKnownCommands would collapse silently in the set, so the count is checked
  // as well as the equality.
  EXPECT_EQ(known.size(), 25u);
  // Set equality catches a missing row and an extra row alike.
  EXPECT_EQ(table, known);
  for (const auto& k : kKnownCommands) {
    const Command* row = find_command(k.name);
    ASSERT_NE(row, nullptr) << k.name;
    // The row found must carry the queried name itself, so a lookup that matched a different row
    // would fail.
    EXPECT_EQ(row->name, k.name);
    EXPECT_EQ(row->runs, k.runs) << k.name;
  }
}

// Each command is answered once, from its thread. One with arguments refuses a
// bytes payload before it touches anything; one without runs on whatever it gets.
TEST(DispatchNames, EveryCommandIsHandled) {
  // TempHome gives the handlers a private home, because commands without arguments really run here
  // on whatever payload they get.
  TempHome home;
  FakeHost host;
  for (const auto& k : kKnownCommands) {
    SCOPED_TRACE(k.name);
    Payload p;
    // A bytes payload has no named keys. Every command with arguments therefore fails on its first
    // key.
    p.is_bytes = true;
    // Reset before each call so the count belongs to this command alone.
    host.spawned = 0;
    auto a = call(host, k.name, std::move(p));
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(host.spawned, k.runs == Runs::task ? 1 : 0);
    if (k.first_key) {
      // Example for set_destination: "invalid args `path` for command `set_destination`: command
      // set_destination expected a value for key path but the IPC call used a bytes payload".
      EXPECT_EQ(a.error, std::string("invalid args `") + k.first_key + "` for command `" + k.name + "`: command " +
                             k.name + " expected a value for key " + k.first_key +
                             " but the IPC call used a bytes payload");
    } else {
      // An argument-less command may still fail for its own reasons, but never with the frame's
      // bytes-payload text.
      EXPECT_EQ(a.error.find("bytes payload"), std::string::npos) << a.error;
    }
  }
}

// Frame errors read "invalid args `<key>` for command `<name>`: <reason>". The reason is either
// "command <name> missing required key <key>" or a type message. A snake_case key such as
// author_dir counts as missing. An array payload reads as missing its first key. 1e3 is reported
// as floating point `1000.0`. The u64 maximum and null optional keys pass.
struct DecodeCase {
  const char* command;
  const char* args;      // JSON text of the payload
  const char* expected;  // the exact error, or nullptr when decoding must pass
};

// Decoding passes when the answer is not a frame error; the handler may still refuse.
constexpr DecodeCase kDecodeCases[] = {
    {"get_book_chapters", R"({"author_dir":"a","title_dir":"b"})",
     "invalid args `authorDir` for command `get_book_chapters`: command get_book_chapters missing required key "
     "authorDir"},
    {"get_book_chapters", R"({})",
     "invalid args `authorDir` for command `get_book_chapters`: command get_book_chapters missing required key "
     "authorDir"},
    {"get_book_chapters", R"({"authorDir":"a"})",
     "invalid args `titleDir` for command `get_book_chapters`: command get_book_chapters missing required key "
     "titleDir"},
    {"get_book_chapters", R"({"authorDir":null,"titleDir":"b"})",
     "invalid args `authorDir` for command `get_book_chapters`: invalid type: null, expected a string"},
    {"get_book_chapters", R"({"authorDir":7,"titleDir":"b"})",
     "invalid args `authorDir` for command `get_book_chapters`: invalid type: integer `7`, expected a string"},
    {"get_book_chapters", R"([1,2])",
     "invalid args `authorDir` for command `get_book_chapters`: command get_book_chapters missing required key "
     "authorDir"},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":2.5,"wordIndex":1,"mode":"page"})",
     "invalid args `chapter` for command `save_reading_state`: invalid type: floating point `2.5`, expected u64"},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":"2","wordIndex":1,"mode":"page"})",
     "invalid args `chapter` for command `save_reading_state`: invalid type: string \"2\", expected u64"},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":2,"wordIndex":-1,"mode":"page"})",
     "invalid args `wordIndex` for command `save_reading_state`: invalid value: integer `-1`, expected u64"},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":1e3,"wordIndex":1,"mode":"page"})",
     "invalid args `chapter` for command `save_reading_state`: invalid type: floating point `1000.0`, expected u64"},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":2,"wordIndex":3,"mode":true})",
     "invalid args `mode` for command `save_reading_state`: invalid type: boolean `true`, expected a string"},
    {"save_reading_state",
     R"({"authorDir":"a","titleDir":"b","chapter":2,"wordIndex":3,"mode":"page","updatedAt":-5})",
     "invalid args `updatedAt` for command `save_reading_state`: invalid value: integer `-5`, expected u64"},
    {"save_reading_state",
     R"({"authorDir":"a","titleDir":"b","chapter":2,"wordIndex":3,"mode":"page","revision":{}})",
     "invalid args `revision` for command `save_reading_state`: invalid type: map, expected a string"},
    // The first failing argument is the one reported.
    {"save_reading_state", R"({"chapter":-1})",
     "invalid args `authorDir` for command `save_reading_state`: command save_reading_state missing required key "
     "authorDir"},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":18446744073709551615,"wordIndex":0,)"
                           R"("mode":"page","revision":null,"updatedAt":null,"audioMs":null})",
     nullptr},
    {"save_reading_state", R"({"authorDir":"a","titleDir":"b","chapter":0,"wordIndex":0,"mode":"page"})", nullptr},
    {"get_book_audio", R"({"authorDir":"a","titleDir":"b"})", nullptr},
    {"get_book_audio", R"({"authorDir":"a","titleDir":"b","chapter":null})", nullptr},
    {"get_book_audio", R"({"authorDir":"a","titleDir":"b","chapter":"1"})",
     "invalid args `chapter` for command `get_book_audio`: invalid type: string \"1\", expected u64"},
    {"import_files", R"({"paths":"a.epub"})",
     "invalid args `paths` for command `import_files`: invalid type: string \"a.epub\", expected a sequence"},
    {"import_files", R"({"paths":["a.epub",3]})",
     "invalid args `paths` for command `import_files`: invalid type: integer `3`, expected a string"},
    {"import_files", R"({"paths":null})",
     "invalid args `paths` for command `import_files`: invalid type: null, expected a sequence"},
    {"import_files", R"({"paths":[]})", nullptr},
    {"read_book_text", R"({"authorDir":"a"})",
     "invalid args `titleDir` for command `read_book_text`: command read_book_text missing required key titleDir"},
    {"set_destination", R"({"path":["x"]})",
     "invalid args `path` for command `set_destination`: invalid type: sequence, expected a string"},
    {"narration_control", R"({"authorDir":"a","titleDir":"b"})",
     "invalid args `action` for command `narration_control`: command narration_control missing required key "
     "action"},
    {"enqueue_convert", R"({"asins":{}})",
     "invalid args `asins` for command `enqueue_convert`: invalid type: map, expected a sequence"},
    {"sync_library", R"({"source":false})",
     "invalid args `source` for command `sync_library`: invalid type: boolean `false`, expected a string"},
    {"save_cloud_session", R"({})", nullptr},
    {"save_cloud_session", R"({"session":null})", nullptr},
    {"save_cloud_session", R"({"session":"x"})",
     "invalid args `session` for command `save_cloud_session`: invalid type: string \"x\", expected struct "
     "CloudSession"},
    {"save_cloud_session",
     R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1.5,"email":"e","localId":"l"}})",
     "invalid args `session` for command `save_cloud_session`: invalid type: floating point `1.5`, expected u64"},
    {"save_cloud_session", R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e"}})",
     "invalid args `session` for command `save_cloud_session`: missing field `localId`"},
    {"save_cloud_session",
     R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"l","x":1}})",
     "invalid args `session` for command `save_cloud_session`: unknown field `x`, expected one of `idToken`, "
     "`refreshToken`, `expiresAt`, `email`, `localId`"},
    // Commands without arguments ignore whatever payload they get.
    {"check_convert_gate", R"("not an object")", nullptr},
    {"get_cloud_config", R"({"extra":1})", nullptr},
};

class DispatchDecode : public ::testing::TestWithParam<DecodeCase> {};

// Parses the case's JSON text and dispatches it. With an expected text, the answer must fail with
// exactly that text. Otherwise the handler may still refuse, for instance for a missing book, but
// not with a frame error.
TEST_P(DispatchDecode, AnswersTheFrameText) {
  const auto& c = GetParam();
  TempHome home;
  FakeHost host;
  auto a = call(host, c.command, Json::parse(c.args));
  ASSERT_TRUE(a.handled);
  if (c.expected) {
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.expected);
  } else {
    // rfind with position 0 can only match at the start, so this is a starts-with test. npos means
    // the error, possibly empty on success, does not begin with the frame prefix.
    EXPECT_EQ(a.error.rfind("invalid args ", 0), std::string::npos) << a.error;
  }
}

// gtest calls PrintTo to show a parameter in failure output. Printing the command and its JSON
// text identifies the failing row.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

// Many rows share a command, so each name adds the row's index in kDecodeCases. For example,
// save_reading_state_14 is the u64-maximum case that must pass.
INSTANTIATE_TEST_SUITE_P(Cases, DispatchDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return std::string(info.param.command) + "_" + std::to_string(info.index);
                         });

// spawned being 1 shows the bad argument is decoded inside the spawned task. The error still
// reaches the caller as the answer.
TEST(DispatchThreads, TaskCommandsDecodeOnThePool) {
  TempHome home;
  FakeHost host;
  // A bad argument of a task command is still answered, from the task.
  auto a = call(host, "read_book_text", Json{{"authorDir", "a"}});
  // The decode failure comes after the spawn, so the count is 1 even though no handler work is
  // done.
  EXPECT_EQ(host.spawned, 1);
  EXPECT_EQ(a.error,
            "invalid args `titleDir` for command `read_book_text`: command read_book_text missing required key "
            "titleDir");
}

TEST(DispatchThreads, BackupAnswersFromThePoolAsItsHandlerDoes) {
  TempHome home;
  FakeHost host;
  // The handler is called directly first, in the same TempHome. The dispatched answer must match
  // it, success value or error, so the test holds whichever way a backup turns out here.
  auto direct = library::run_backup();
  auto a = call(host, "run_backup", Json::object());
  EXPECT_EQ(host.spawned, 1);
  ASSERT_EQ(a.ok, direct.ok());
  if (a.ok) EXPECT_EQ(a.value, *direct);
  else EXPECT_EQ(a.error, direct.error());
}

}  // namespace
}  // namespace qv
