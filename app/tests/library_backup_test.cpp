// The whole-library backup: candidate order, the not-found text, the command
// line and the last lines of the tool's output. Small scripts stand in for the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/backup.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"

namespace qv {
namespace {

using namespace qv::testing;
using library::fs::path;

// Each test gets its own TempHome. The expected texts below show that "~" and the default library
// root both resolve under home.path(), and that exe_dir() is the folder searched for a
// quirevale-core beside the app.
class Backup : public ::testing::Test {
 protected:
  path config() const { return home.path() / ".config" / "com.quirevale.app" / "config.json"; }
  // Rewrites the whole app config with corePath as its only key, so each call replaces whatever an
  // earlier call stored.
  void core_path(const std::string& value) { write_file(config(), Json{{"corePath", value}}.dump()); }
  path exe_dir() const { return home.path() / "app"; }
  JsonResult run() { return library::run_backup_with(exe_dir()); }
  TempHome home;
};

TEST_F(Backup, ConfiguredToolWinsOverTheOneBesideTheApp) {
  // The configured script echoes its arguments, so the answer shows both which tool ran and the
  // command line it was given.
  write_script(home.path() / "tools" / "core", "echo configured \"$@\"\n");
  write_script(exe_dir() / "quirevale-core", "echo beside\n");
  // The blanks around the value and the leading "~" show that corePath is trimmed and
  // tilde-expanded before it is tried.
  core_path("  ~/tools/core ");
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer is the tool's output as a JSON string, without echo's final newline. The arguments
  // are build, --library and the default root under home.
  EXPECT_EQ(*r, Json("configured build --library " + (home.path() / "Quirevale Library").string()));
}

TEST_F(Backup, MissingConfiguredToolFallsBackAndAFolderIsPassedOver) {
  write_script(exe_dir() / "quirevale-core", "echo beside\n");
  // First a configured path that does not exist, then one naming a folder: in both cases that
  // candidate is skipped and the tool beside the app runs.
  core_path((home.path() / "missing").string());
  EXPECT_EQ(*run(), Json("beside"));
  fs::create_directories(home.path() / "folder");
  core_path((home.path() / "folder").string());
  EXPECT_EQ(*run(), Json("beside"));
}

TEST_F(Backup, NotFoundNamesEveryCandidate) {
  core_path("/opt/x");
  // Neither candidate exists, so the text lists both in the order tried: the configured path
  // first, then the exe folder plus quirevale-core.
  auto r = library::run_backup_with(path("/Applications/Q.app/Contents/MacOS"));
  EXPECT_EQ(r.error(),
            "core binary not found; tried: /opt/x, /Applications/Q.app/Contents/MacOS/quirevale-core. Set "
            "\"corePath\" in config or place quirevale-core next to the app executable.");
  // With the config gone and no exe folder, no candidate is left, so the list after "tried:" is
  // empty and the sentence goes straight on to ". Set".
  fs::remove(config());
  EXPECT_EQ(library::run_backup_with(std::nullopt).error(),
            "core binary not found; tried: . Set \"corePath\" in config or place quirevale-core next to the app "
            "executable.");
}

// One run of a scripted tool. ok says whether run() should succeed, and answer is then either the
// returned string or the error text.
struct TailCase {
  const char* name;
  const char* script;
  bool ok;
  std::string answer;
};

// Joins prefix plus number for each number from..to, with "\n" between them and none at the end;
// numbered(9, 20, "out") gives the twelve lines out9 to out20.
std::string numbered(int from, int to, const char* prefix) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (s.empty() ? "" : "\n") + std::string(prefix) + std::to_string(i);
  return s;
}

// The first case prints 22 lines: out1 to out20, then err1 and err2 on stderr. The last fourteen
// are out9..out20 and the two error lines, with stdout's text placed before stderr's. The other
// rows show that "\r\n" counts as one line end, a lone "\r" stays, an unfinished stdout line runs
// straight into stderr's first line, and empty lines count while one final newline is dropped. A
// failure's error is the same tail text (empty when the tool is silent), and a byte that isn't
// UTF-8 becomes U+FFFD.
const TailCase kTails[] = {
    {"LastFourteenOfBothStreams",
     "i=1; while [ $i -le 20 ]; do echo out$i; i=$((i+1)); done; echo err1 >&2; echo err2 >&2\n", true,
     numbered(9, 20, "out") + "\nerr1\nerr2"},
    {"CarriageReturnsGoWithTheLineFeed", "printf 'a\\r\\nb\\r\\n'\n", true, "a\nb"},
    {"LoneCarriageReturnStays", "printf 'a\\rb'\n", true, "a\rb"},
    {"UnfinishedLineJoinsTheFirstErrorLine", "printf 'out'; echo err >&2\n", true, "outerr"},
    {"EmptyLinesCount", "printf '\\n\\nx\\n\\n'\n", true, "\n\nx\n"},
    {"SilentFailure", "exit 3\n", false, ""},
    {"FailureCarriesTheText", "echo done; echo broken >&2; exit 1\n", false, "done\nbroken"},
    {"EndedBySignal", "echo before; kill -TERM $$\n", false, "before"},
    {"InvalidUtf8IsReplaced", "printf 'a\\377b\\n'\n", true, "a\xEF\xBF\xBD" "b"},
    {"StdinIsTheNullDevice", "cat; echo after\n", true, "after"},
};

class BackupTail : public Backup, public ::testing::WithParamInterface<TailCase> {};

TEST_P(BackupTail, Answers) {
  const auto& c = GetParam();
  // Each case's script becomes the tool beside the app. StdinIsTheNullDevice only finishes because
  // cat reads end of file from stdin at once.
  write_script(exe_dir() / "quirevale-core", c.script);
  auto r = run();
  // On a mismatch the message shows whichever of value and error came back.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value().dump() : r.error());
  EXPECT_EQ(r.ok() ? r.value().get<std::string>() : r.error(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupTail, ::testing::ValuesIn(kTails),
                         [](const auto& info) { return std::string(info.param.name); });

// Each stream gets a million bytes, far more than a pipe buffers, so the run only completes if
// both streams are drained while the tool is still writing.
TEST_F(Backup, LargeOutputOnBothStreamsDoesNotBlock) {
  write_script(exe_dir() / "quirevale-core",
               "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o; echo; echo end\n");
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  // The tail is counted in lines, not bytes. stdout holds two lines (a million o's, then "end")
  // and stderr one unterminated line, so all three stay. The newline after "end" is kept because
  // it is not at the very end.
  EXPECT_EQ(r->get<std::string>(), std::string(1000000, 'o') + "\nend\n" + std::string(1000000, 'e'));
}

TEST_F(Backup, ToolWithoutExecutePermissionIsChosenThenRefused) {
  // Written with write_file and then given mode 0644, the file has no execute bit. It is still the
  // chosen candidate, and the spawn error comes back as the answer instead of a not-found text.
  write_file(exe_dir() / "quirevale-core", "#!/bin/sh\necho never\n");
  ::chmod((exe_dir() / "quirevale-core").c_str(), 0644);
  EXPECT_EQ(run().error(), "Permission denied (os error 13)");
}

TEST_F(Backup, CorePathWithNulIsPassedOver) {
  write_script(home.path() / "core", "echo cut\n");
  // The value is the real script's path followed by a NUL and "x". Cut at the NUL it would name
  // home/core and print "cut", so the expected "beside" shows the whole value is rejected instead.
  core_path((home.path() / "core").string() + std::string("\0x", 2));
  write_script(exe_dir() / "quirevale-core", "echo beside\n");
  EXPECT_EQ(*run(), Json("beside"));
}

TEST_F(Backup, CommandRunsTheToolBesideTheConfiguredPath) {
  // The script prints its second argument, which is "--library" when the command line is build
  // --library <root>.
  write_script(home.path() / "core", "echo \"$2\"\n");
  core_path((home.path() / "core").string());
  FakeHost host;
  // Goes through the host's run_backup command; its answer carries the configured tool's output
  // just as run_backup_with's does.
  auto a = call(host, "run_backup", Json::object());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, "--library");
}

}  // namespace
}  // namespace qv
