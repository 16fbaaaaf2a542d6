// Narration preparation: the report for a book without audio, with audio and
// with a sidecar, the script preview and the order of its errors.
#include <gtest/gtest.h>

#include "support/reader_fixtures.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// Each call builds a fresh FakeHost. With no action it asks get_narration_preparation; with an
// action it sends the same folder names plus that action to narration_control, so the two answers
// can be compared on one book.
Answer preparation(const std::optional<std::string>& action = std::nullopt, const std::string& title = "Title") {
  FakeHost host;
  Json args = {{"authorDir", "Author"}, {"titleDir", title}};
  if (!action) return call(host, "get_narration_preparation", args);
  args["action"] = *action;
  return call(host, "narration_control", args);
}

// Refusal text expected for the "continue-sentence-follow" action on a readable book. No test here
// ever validates a timing sidecar.
const char* const kSentenceFollow =
    "Sentence follow requires validated timing linked to this text revision; use audio-only playback until "
    "validated timing is available.";

// Each case writes the same two-paragraph book.txt plus the listed files under audiobook/, then
// compares the whole report. AnySidecar's sidecar name shares nothing with the audio file's name.
// NotesAreNoAudio's .txt file leaves the stage at "Review script".
TEST(NarrationPreparation, ReportsTheStageFromAudioAndTiming) {
  struct {
    const char* name;
    std::vector<std::string> audio_files;
    std::string stage, label;
    Json detail;  // null: no alignment issue
  } cases[] = {
      {"TextOnly", {}, "Review script", "Script available \u00b7 audio not prepared", nullptr},
      {"AudioWithoutTiming", {"book.m4b"}, "Align words", "Audio available \u00b7 word timing pending",
       "Audio is present in audiobook/, but no .timing.json sidecar was found."},
      {"AnySidecar", {"book.m4b", "other.timing.json"}, "Align words", "Timing file available \u00b7 validation required",
       "A timing sidecar exists, but it has not been validated against this text revision."},
      {"NotesAreNoAudio", {"notes.txt"}, "Review script", "Script available \u00b7 audio not prepared", nullptr},
  };
  // A fresh TempHome per case keeps audio files from one case out of the next.
  for (const auto& c : cases) {
    TempHome home;
    // The blank line splits two paragraphs. The single newline inside the first is joined by a
    // space in the preview: "Para one still one.".
    write_file(book_dir(home) / "book.txt", "Para one\nstill one.\n\nPara two.\n");
    for (const auto& f : c.audio_files) write_file(book_dir(home) / "audiobook" / f, "x");
    auto a = preparation();
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
    // A null detail means a null alignmentIssue and localOnly true. Otherwise the expected issue
    // is the full five-member object.
    Json issue = nullptr;
    if (!c.detail.is_null())
      issue = Json{{"audioOnlyNote", "Audio-only fallback has no word highlights."},
                   {"availabilityNote", "Page and Speed remain available"},
                   {"detail", c.detail},
                   {"headline", "Word timing unavailable"},
                   {"section", "NARRATION ALIGNMENT"}};
    // No manifest is written, so author falls back to "Unknown" and title to the folder name. The
    // text book yields one chapter titled "Chapter 1", whose label and state both carry the case's
    // label.
    Json want = {{"activeStage", c.stage},
                 {"alignmentIssue", issue},
                 {"author", "Unknown"},
                 {"chapters", Json::array({{{"index", 0}, {"label", c.label}, {"state", c.label}, {"title", "Chapter 1"}}})},
                 {"followPrecision", nullptr},
                 {"localOnly", c.detail.is_null()},
                 {"pipeline", {"Review script", "Prepare voice", "Align words", "Ready"}},
                 {"scriptPreview", "Chapter 1\n\nPara one still one.\n\nPara two."},
                 {"title", "Title"}};
    EXPECT_EQ(a.value.dump(), want.dump()) << c.name;  // the serialised key order included
    // retry-alignment answers exactly the report a plain request gives, at every stage.
    EXPECT_EQ(preparation("retry-alignment").value, a.value) << c.name;
  }
}

// Five chapters: the first has six paragraphs, the rest one. The expected preview shows the cut:
// paragraphs 5 and 6 of chapter 1 and all of chapters 4 and 5 are left out.
TEST(NarrationPreparation, PreviewTakesThreeChaptersOfFourParagraphs) {
  TempHome home;
  std::vector<ZipEntry> entries;
  for (int i = 1; i <= 5; ++i) {
    std::vector<std::string> paragraphs;
    for (int p = 1; p <= (i == 1 ? 6 : 1); ++p) paragraphs.push_back("c" + std::to_string(i) + "p" + std::to_string(p));
    ZipEntry e;
    e.name = "epub/ch" + std::to_string(i) + ".xhtml";
    e.data = chapter_doc("T" + std::to_string(i), paragraphs);
    entries.push_back(e);
  }
  write_file(book_dir(home) / "book.epub", zip_bytes(entries));
  // The manifest supplies the title and author that replace the defaults "Title" and "Unknown".
  write_file(book_dir(home) / "manifest.json", R"({"title":"Named","author":"Writer"})");
  // Only one chapter-numbered audio file exists, yet all five chapters report audio below.
  write_file(book_dir(home) / "audiobook" / "chapter-02.mp3", "x");
  auto a = preparation();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["scriptPreview"], "T1\n\nc1p1\n\nc1p2\n\nc1p3\n\nc1p4\n\nT2\n\nc2p1\n\nT3\n\nc3p1");
  EXPECT_EQ(a.value["title"], "Named");
  EXPECT_EQ(a.value["author"], "Writer");
  ASSERT_EQ(a.value["chapters"].size(), 5u);
  // A chapter file makes the main file too, so every chapter finds audio.
  for (const auto& c : a.value["chapters"]) EXPECT_EQ(c["state"], "Audio available \u00b7 word timing pending");
}

// Order checked: a bad folder name wins even with an action, then a missing or unreadable book,
// and only a readable book reaches the action's own refusal.
TEST(NarrationPreparation, ErrorsComeNamesFirstThenTextThenAction) {
  TempHome home;
  EXPECT_EQ(preparation(std::nullopt, "..").error, "Invalid book folder name.");
  EXPECT_EQ(preparation("continue-sentence-follow", "..").error, "Invalid book folder name.");
  EXPECT_EQ(preparation("continue-sentence-follow").error, "No readable book.epub or book.txt found for this book.");
  // These contents make reading book.txt fail. Only the message prefix is compared, not the reason
  // after it.
  write_file(book_dir(home) / "book.txt", "a\xC3(");
  EXPECT_EQ(preparation("continue-sentence-follow").error.rfind("Could not read book.txt: ", 0), 0u);
  write_file(book_dir(home) / "book.txt", "text");
  EXPECT_EQ(preparation("continue-sentence-follow").error, kSentenceFollow);
  // The capitalised spelling is answered ok rather than refused, so matching the refused action is
  // case-sensitive.
  EXPECT_TRUE(preparation("Continue-sentence-follow").ok);
}

}  // namespace
}  // namespace qv
