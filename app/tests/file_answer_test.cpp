// File answers: the handler's own descriptor carries the bytes, the encoded
// form equals the plain answer, a file changed after its check is refused,
// and the dispatcher hands files to a host's file channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "base/base64.hpp"
#include "library/cover.hpp"
#include "library/file_answer.hpp"
#include "reader/commands.hpp"
#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// Filler whose bytes depend on the index. The (i >> 7) term shifts the pattern every 128 bytes, so
// for example i = 128 gives 129 rather than repeating i = 0. Data read from a wrong offset then
// differs from the expected bytes.
std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151 + (i >> 7)) & 0xFF);
  return s;
}

const std::string kJpeg = "\xFF\xD8\xFF\xE0" + bytes_of(5000);

// Unwraps a successful result holding a FileAnswer. Anything else records a failure and yields an
// empty FileAnswer, so the caller's checks fail instead of crashing.
FileAnswer file_of(AnswerResult r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok() || !std::holds_alternative<FileAnswer>(*r)) {
    ADD_FAILURE() << "not a file answer";
    return FileAnswer();
  }
  return std::move(std::get<FileAnswer>(*r));
}

TEST(FileAnswer, AudioAndCoverCarryTheDescriptorTheyChecked) {
  TempHome home;
  const std::string audio_bytes = bytes_of(3 * 100000 + 1);
  auto audio_path = book_dir(home) / "audiobook" / "chapter-01.mp3";
  write_file(audio_path, audio_bytes);
  write_file(book_dir(home) / "cover.jpg", kJpeg);
  struct {
    const char* name;
    std::function<AnswerResult()> open;
    fs::path path;
    std::string bytes;
    std::string member, prefix;
    Json shape;
  } cases[] = {
      {"audio", [] { return reader::open_book_audio("Author", "Title", 0); }, audio_path, audio_bytes, "data_base64",
       "", Json{{"filename", "chapter-01.mp3"}, {"mime", "audio/mpeg"}, {"data_base64", ""}, {"has_timing", false},
                {"timing_json", nullptr}}},
      {"cover", [] { return library::open_book_cover("Author", "Title"); }, book_dir(home) / "cover.jpg", kJpeg,
       "dataUrl", "data:image/jpeg;base64,", Json{{"dataUrl", ""}, {"mime", "image/jpeg"}}},
  };
  for (auto& c : cases) {
    FileAnswer f = file_of(c.open());
    // The shape is the answer's JSON with the file member still empty. encode_file_answer fills
    // that member later.
    EXPECT_EQ(f.value.dump(), c.shape.dump()) << c.name;
    EXPECT_EQ(f.member, c.member) << c.name;
    EXPECT_EQ(f.prefix, c.prefix) << c.name;
    EXPECT_EQ(f.size, c.bytes.size()) << c.name;
    // Replaced at its path after the check: the answer still holds the file
    // that was checked, never a second open of the path.
    fs::remove(c.path);
    // The replacement keeps the length and the leading bytes but changes the content. Only a read
    // through the descriptor opened at the check yields the expected base64.
    write_file(c.path, "\xFF\xD8\xFF" + std::string(c.bytes.size() - 3, 'x'));
    auto encoded = library::encode_file_answer(std::move(f));
    ASSERT_TRUE(encoded.ok()) << c.name << ": " << encoded.error();
    Json expected = c.shape;
    // Expected answer: the shape with the member set to the prefix plus the base64 of the original
    // bytes, for instance "data:image/jpeg;base64,..." for the cover's dataUrl.
    expected[c.member] = c.prefix + encode_base64(c.bytes);
    EXPECT_EQ(encoded->dump(), expected.dump()) << c.name;
  }
}

TEST(FileAnswer, AFileThatChangedSizeAfterItsCheckIsRefusedWhole) {
  TempHome home;
  auto path = book_dir(home) / "audiobook" / "chapter-01.mp3";
  // Here (3 << 18) + 7 is 786439 bytes.
  const size_t size = (3 << 18) + 7;  // past one read chunk
  const struct {
    const char* name;
    long new_size;
  } cases[] = {{"truncated", 1000}, {"emptied", 0}, {"grown", static_cast<long>(size) + 1}};
  for (const auto& c : cases) {
    write_file(path, bytes_of(size));
    FileAnswer f = file_of(reader::open_book_audio("Author", "Title", 0));
    // truncate shrinks the file for the first two cases and extends it by one zero byte for
    // "grown". A file is refused in every case where its size no longer equals the checked one.
    ASSERT_EQ(::truncate(path.c_str(), c.new_size), 0);
    auto r = library::encode_file_answer(std::move(f));
    ASSERT_FALSE(r.ok()) << c.name;
    // Every case gets the same text: the command's prefix plus kFileChanged, with no partial
    // content.
    EXPECT_EQ(r.error(), "Could not read audio: " + std::string(kFileChanged)) << c.name;
  }
}

TEST(FileAnswer, AFolderUnderTheMainAudioNameFailsAsItsReadWould) {
  TempHome home;
  fs::create_directories(book_dir(home) / "audiobook" / "book.m4b");
  // With no chapter, the main audio name is opened. A directory there must fail with the EISDIR
  // reason, as a plain read would.
  auto r = reader::open_book_audio("Author", "Title", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not read audio: " + fsio::system_reason(EISDIR));
}

// A host's file channel gets the whole-file answers; everything else, and
// every answer of a reply without one, comes as JSON.
TEST(FileAnswer, DispatcherHandsFilesToTheFileChannel) {
  TempHome home;
  write_file(book_dir(home) / "audiobook" / "chapter-01.mp3", bytes_of(10));
  write_file(book_dir(home) / "cover.png", std::string("\x89PNG\r\n\x1A\n", 8) + "png");
  const Json book = {{"authorDir", "Author"}, {"titleDir", "Title"}};
  const Json no_book = {{"authorDir", "Nobody"}, {"titleDir", "Title"}};
  const struct {
    const char* cmd;
    Json args;
    bool file;
  } cases[] = {
      {"get_book_audio", book, true},  {"get_book_cover", book, true},
      {"get_book_audio", no_book, false}, {"get_book_cover", no_book, false},
      {"get_book_chapters", Json::object(), false},
  };
  for (const auto& c : cases) {
    FakeHost host;
    auto got = std::make_shared<std::promise<std::string>>();
    // Reply takes a JSON callback and a file callback. Each one sets the promise, so the string
    // records which channel answered.
    Reply reply([got](JsonResult) { got->set_value("json"); }, [got](FileAnswer) { got->set_value("file"); });
    Payload p;
    p.json = c.args;
    ASSERT_TRUE(dispatch_command(c.cmd, std::move(p), host, reply));
    // get blocks until an answer arrives. For task commands it comes from the pool.
    EXPECT_EQ(got->get_future().get(), c.file ? "file" : "json") << c.cmd << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace qv
