// Answers that run out of memory while they are written, in the envelope and
// in the file-answer encoder that hosts call outside any command's guard:
// each becomes its error text, and the next answer goes out whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <limits>
#include <new>

#include "base/base64.hpp"
#include "library/cover.hpp"
#include "library/file_answer.hpp"
#include "reader/commands.hpp"
#include "shell/bootstrap.hpp"
#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// Allocations of at least this size fail on the thread that set it: how an
// answer too large for memory looks to the code that writes it, without
// needing the memory.
thread_local size_t g_fail_allocations_from = std::numeric_limits<size_t>::max();

constexpr size_t kLimit = 1 << 20;

struct FailLargeAllocations {
  FailLargeAllocations() { g_fail_allocations_from = kLimit; }
  ~FailLargeAllocations() { g_fail_allocations_from = std::numeric_limits<size_t>::max(); }
};

const std::string kOutOfMemory = "Could not send the answer: std::bad_alloc";

// Whichever step runs out: the first buffer, its growth, or escaping.
TEST(AnswerOutOfMemory, EnvelopeSendsTheErrorText) {
  Json many = Json::array();
  for (int i = 0; i < 200000; ++i) many.push_back("word");
  const Json cases[] = {
      Json(std::string(2 * kLimit, 'a')),
      many,
      Json{{"text", std::string(kLimit / 3, '\x01')}},
  };
  for (const auto& value : cases) {
    const JsonResult answer = value;
    {
      FailLargeAllocations limit;
      EXPECT_EQ(bootstrap::envelope(answer), (Json{{"err", kOutOfMemory}}.dump()));
    }
    EXPECT_EQ(bootstrap::envelope(answer), (Json{{"ok", value}}.dump()));
  }
}

// The shell encodes a file answer itself, and a host without a file channel
// has the dispatcher encode it; neither may throw.
TEST(AnswerOutOfMemory, FileAnswerIsTheErrorText) {
  TempHome home;
  const std::string audio(2 * kLimit, 'm');
  write_file(book_dir(home) / "audiobook" / "chapter-01.mp3", audio);
  auto open = [] {
    auto r = reader::open_book_audio("Author", "Title", 0);
    EXPECT_TRUE(r.ok() && std::holds_alternative<FileAnswer>(*r));
    return std::move(std::get<FileAnswer>(*r));
  };
  {
    FileAnswer file = open();
    FailLargeAllocations limit;
    auto r = library::encode_file_answer(std::move(file));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kOutOfMemory);
  }
  {
    FakeHost host;
    std::promise<JsonResult> got;
    Payload p;
    p.json = {{"authorDir", "Author"}, {"titleDir", "Title"}, {"chapter", 0}};
    {
      FailLargeAllocations limit;
      ASSERT_TRUE(dispatch_command("get_book_audio", std::move(p), host,
                                   Reply([&got](JsonResult r) { got.set_value(std::move(r)); })));
    }
    auto r = got.get_future().get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kOutOfMemory);
  }
  auto whole = library::encode_file_answer(open());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ((*whole)["data_base64"], encode_base64(audio));
}

}  // namespace
}  // namespace qv

// This binary's allocator is malloc, as the library's own (whose operator
// delete frees with free), plus the failure switch.
void* operator new(std::size_t n) {
  if (n >= qv::g_fail_allocations_from) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
