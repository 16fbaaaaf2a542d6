// The folder pick: the dialog's title, and what its outcome answers.
#include <gtest/gtest.h>

#include "support/fake_host.hpp"

namespace qv {
namespace {

using namespace qv::testing;

// Each case gives the outcome the fake host's folder dialog returns, and the answer the command
// must turn it into: a JSON value when ok, or an error text otherwise.
struct PickCase {
  const char* name;
  Result<std::optional<std::string>> outcome;
  bool ok;
  Json value;
  std::string error;
};

// A cancel answers null and a chosen path comes back with its spaces kept; a path that is not
// valid UTF-8, or a host that cannot open the dialog, becomes an error.
const PickCase kPicks[] = {
    {"Cancelled", std::optional<std::string>{}, true, nullptr, ""},
    {"Chosen", std::optional<std::string>(" /home/r/My Books "), true, " /home/r/My Books ", ""},
    {"NotUtf8", std::optional<std::string>("/home/\xff"), false, nullptr, "Selected folder path is not valid UTF-8."},
    {"NoMainWindow", fail("Main window is unavailable; the folder picker was not opened."), false, nullptr,
     "Main window is unavailable; the folder picker was not opened."},
};

class Pick : public ::testing::TestWithParam<PickCase> {};

TEST_P(Pick, Answers) {
  const auto& c = GetParam();
  TempHome home;
  FakeHost host;
  host.next_pick = c.outcome;
  auto a = call(host, "pick_library_destination", Json::object());
  // The dialog title is asked for in every case, including the one where the host reports no main
  // window.
  EXPECT_EQ(host.picked_titles, std::vector<std::string>{"Choose Quirevale Library Folder"});
  EXPECT_EQ(a.ok, c.ok);
  if (c.ok) EXPECT_EQ(a.value, c.value);
  else EXPECT_EQ(a.error, c.error);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));  // nothing is saved
}

INSTANTIATE_TEST_SUITE_P(Cases, Pick, ::testing::ValuesIn(kPicks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
