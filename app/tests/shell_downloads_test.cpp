/*
 * Checks the download helpers: which folder downloads go to, how a suggested name is cut down to
 * one file name, and how a free path is picked when that name is taken.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/downloads.hpp"

namespace qv::shell {
namespace {

TEST(Downloads, FolderFallsBackFromXdgToHome) {
  EXPECT_EQ(download_folder("/x/Dl", "/home/u"), "/x/Dl");
  // A null XDG folder falls back to Downloads under HOME, and with both values empty the folder is
  // ".".
  EXPECT_EQ(download_folder(nullptr, "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(download_folder("", ""), ".");
}

// Path parts are dropped for either kind of slash, a leading dot and line breaks are removed, and
// a name left empty or equal to ".." becomes "download".
TEST(Downloads, NameIsOneSafeComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"folio-glass.skin.json", "folio-glass.skin.json"},
      {"../../etc/passwd", "passwd"},
      {"a\\b.json", "b.json"},
      {"..", "download"},
      {"", "download"},
      {".hidden", "hidden"},
      {"line\nbreak.txt", "linebreak.txt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(download_name(in), want) << in;
}

TEST(Downloads, PathNeverNamesATakenFile) {
  std::set<std::string> taken{"/d/pack.skin.json", "/d/pack (2).skin.json", "/d/notes"};
  auto is_taken = [&](const std::string& p) { return taken.count(p) > 0; };
  EXPECT_EQ(free_download_path("/d", "other.json", is_taken), "/d/other.json");
  // The base name and its (2) form are both taken, so (3) is picked, placed before ".skin.json"; a
  // name without a dot gets the number at its end.
  EXPECT_EQ(free_download_path("/d", "pack.skin.json", is_taken), "/d/pack (3).skin.json");
  EXPECT_EQ(free_download_path("/d", "notes", is_taken), "/d/notes (2)");
}

}  // namespace
}  // namespace qv::shell
