// The pure side of the page bridge: the page-load log line, the invoke key,
// the posted message and the answer envelope.
#include <gtest/gtest.h>

#include <set>

#include "shell/bootstrap.hpp"

namespace qv {
namespace {

TEST(PageLoadLine, EveryViewButTheExactSigninLabel) {
  const std::string url = "quirevale://localhost/index.html";
  struct Case {
    const char* label;
    bool started;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"main", true, "Quirevale webview Started: " + url + "\n"},
      {"main", false, "Quirevale webview Finished: " + url + "\n"},
      {"amazon-auth", true, std::nullopt},
      {"amazon-auth", false, std::nullopt},
      {"amazon-auth2", true, "Quirevale webview Started: " + url + "\n"},
      {"amazon-aut", false, "Quirevale webview Finished: " + url + "\n"},
      {"amazon-autH", true, "Quirevale webview Started: " + url + "\n"},
      {"Amazon-auth", true, "Quirevale webview Started: " + url + "\n"},
      {" amazon-auth", true, "Quirevale webview Started: " + url + "\n"},
      {"", false, "Quirevale webview Finished: " + url + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(bootstrap::page_load_line(c.label, c.started, url), c.line) << c.label;
  // The label is compared as its bytes, not as a C string.
  EXPECT_TRUE(bootstrap::page_load_line(std::string_view("amazon-auth\0x", 13), true, url));
  // The URL goes out as given, query and all.
  EXPECT_EQ(bootstrap::page_load_line("main", true, "https://www.amazon.com/ap/signin?x=1&y=é"),
            "Quirevale webview Started: https://www.amazon.com/ap/signin?x=1&y=é\n");
}

TEST(InvokeKey, FreshThirtyTwoHexDigitsPerDraw) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto key = bootstrap::draw_invoke_key();
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 8u);
  const std::string script = bootstrap::bridge_script("0123456789abcdef0123456789abcdef", "linux");
  EXPECT_NE(script.find("'0123456789abcdef0123456789abcdef'"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos) << "a template placeholder was left in the bridge";
}

TEST(ParseMessage, KeyAndCommandAreRequiredArgsDefaultToAnObject) {
  struct Case {
    const char* posted;
    bool ok;
    const char* cmd;
    bool raw;
    const char* args;
  };
  const Case cases[] = {
      {R"({"key":"k","cmd":"list_books","args":{"b":1,"a":2}})", true, "list_books", false, R"({"b":1,"a":2})"},
      {R"({"key":"k","cmd":"list_books"})", true, "list_books", false, "{}"},
      {R"({"key":"k","cmd":"get_book_chapters","raw":true})", true, "get_book_chapters", true, "{}"},
      {R"({"key":"k","cmd":"x","raw":"yes","args":[1]})", true, "x", false, "[1]"},
      {R"({"cmd":"list_books","args":{}})", false, "", false, ""},
      {R"({"key":7,"cmd":"list_books"})", false, "", false, ""},
      {R"({"key":"k","cmd":null})", false, "", false, ""},
      {R"({"key":"k"})", false, "", false, ""},
      {R"(["k","list_books"])", false, "", false, ""},
      {R"("list_books")", false, "", false, ""},
  };
  for (const auto& c : cases) {
    auto m = bootstrap::parse_message(Json::parse(c.posted));
    ASSERT_EQ(m.ok(), c.ok) << c.posted;
    if (!m.ok()) {
      EXPECT_EQ(m.error(), "Invalid IPC message") << c.posted;
      continue;
    }
    EXPECT_EQ(m->key, "k");
    EXPECT_EQ(m->cmd, c.cmd) << c.posted;
    EXPECT_EQ(m->raw, c.raw) << c.posted;
    EXPECT_EQ(m->args.dump(), c.args) << c.posted;
  }
  // A post that was not JSON at all.
  EXPECT_FALSE(bootstrap::parse_message(Json::parse("{", nullptr, false)).ok());
}

TEST(Envelope, AnswerKeepsItsKeyOrderAndErrorsArePlainText) {
  EXPECT_EQ(bootstrap::envelope(Json::parse(R"({"z":1,"a":[null,"ü"]})")), R"({"ok":{"z":1,"a":[null,"ü"]}})");
  EXPECT_EQ(bootstrap::envelope(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(bootstrap::envelope(fail("Command x not allowed by ACL")), R"({"err":"Command x not allowed by ACL"})");
  // Invalid UTF-8 from a file name must not stop the answer.
  EXPECT_EQ(bootstrap::envelope(Json(std::string("a\xff"))), "{\"ok\":\"a\xEF\xBF\xBD\"}");
}

// The fast path for long plain strings must write what the library writes.
TEST(Envelope, LargeAnswersAreTheLibrarysText) {
  const std::string plain(70000, 'Q');
  std::string quoted = plain;
  quoted[50000] = '"';
  std::string control = plain;
  control[3] = '\n';
  std::string invalid = plain;
  invalid[9] = '\xff';
  const Json cases[] = {
      Json(plain),
      Json(quoted),
      Json(control),
      Json(invalid),
      Json::parse(R"({"mime":"audio/mpeg","n":-1.5,"t":[true,null,{"k\"ey":"v"}]})"),
      Json{{"dataUrl", "data:image/png;base64," + plain}, {"big", 18446744073709551615ull}, {"list", {plain, 1, "é"}}},
  };
  for (const auto& value : cases) {
    const Json wrapped{{"ok", value}};
    EXPECT_EQ(bootstrap::envelope(value), wrapped.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

// Long well-formed strings leave the envelope with their place; joined again
// it is envelope()'s text.
TEST(Envelope, SplitKeepsTheShapeAndJoinsBackToTheSameText) {
  const std::string text(5000, 'w');
  const std::string accents = text + "ü中\u2028\x01\"";
  std::string invalid = text;
  invalid[7] = '\xC0';
  const struct {
    Json value;
    std::string shape, paths;
    std::vector<std::string> strings;
  } cases[] = {
      {Json{{"text", accents}, {"revision", "r"}}, R"({"ok":{"text":"","revision":"r"}})", R"([["ok","text"]])",
       {accents}},
      {Json{{"chapters", {{{"title", "a"}, {"body", text}}, {{"body", "short"}}}}},
       R"({"ok":{"chapters":[{"title":"a","body":""},{"body":"short"}]}})", R"([["ok","chapters",0,"body"]])", {text}},
      {Json(text), R"({"ok":""})", R"([["ok"]])", {text}},
      // Bad UTF-8 stays in the text, where it is replaced as today.
      {Json{{"t", invalid}}, "", "[]", {}},
      {Json{{"n", 1}}, R"({"ok":{"n":1}})", "[]", {}},
  };
  for (const auto& c : cases) {
    const std::string whole = bootstrap::envelope(c.value);
    auto split = bootstrap::split_envelope(c.value);
    if (!c.shape.empty()) EXPECT_EQ(split.shape, c.shape);
    else EXPECT_EQ(split.shape, whole);
    EXPECT_EQ(split.paths, c.paths);
    EXPECT_EQ(split.strings, c.strings);
    EXPECT_EQ(bootstrap::join_envelope(std::move(split)), whole);
  }
  EXPECT_EQ(bootstrap::join_envelope(bootstrap::split_envelope(fail("no"))), R"({"err":"no"})");
}

// A large answer's shape is written in parts on several threads: the same
// bytes as envelope(), wherever the cuts fall (runs of elements, a large
// element inside a run's array, members around a large one).
TEST(Envelope, LargeShapesWrittenInPartsAreEnvelopesText) {
  auto paragraphs = [](size_t n, size_t seed) {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i) {
      std::string p = "Paragraph " + std::to_string(seed + i) + " with \"quotes\", a tab\t, Ã¼ and ä¸­ ";
      p.append((seed + i) % 97, 'w');
      if (i % 5000 == 17) p += "\xC0 not UTF-8";
      out.push_back(p);
    }
    return out;
  };
  Json many = Json::array();
  for (size_t c = 0; c < 60; ++c)
    many.push_back({{"index", c}, {"title", "Chapter " + std::to_string(c)}, {"paragraphs", paragraphs(1200, c * 7)}});
  Json one = Json::array({{{"index", 0}, {"title", "All"}, {"paragraphs", paragraphs(70000, 3)}}});
  Json mixed = Json::array({1, "small", paragraphs(40000, 5), Json::object(), Json::array(), nullptr,
                            {{"long", std::string(6000, 'x')}, {"list", paragraphs(45000, 9)}, {"n", -2.5}}, false});
  for (const Json* value : {&many, &one, &mixed}) {
    const std::string whole = bootstrap::envelope(*value);
    ASSERT_GT(whole.size(), size_t(4) << 20);
    auto split = bootstrap::split_envelope(*value);
    EXPECT_EQ(bootstrap::join_envelope(std::move(split)), whole);
  }
  // With a long string taken out, the shape holds "" in its place.
  auto split = bootstrap::split_envelope(mixed);
  ASSERT_EQ(split.strings.size(), 1u);
  Json shape = Json::parse(split.shape);
  EXPECT_EQ(shape["ok"][6]["long"], "");
  Json expected = mixed;
  expected[6]["long"] = "";
  EXPECT_EQ(split.shape, bootstrap::envelope(expected));
}

// What the page's bridge makes of a split envelope: the shape parsed, each
// long string put back, each joined array cut at its separator.
Json rebuild(const bootstrap::SplitEnvelope& split) {
  Json answer = Json::parse(split.shape);
  Json paths = Json::parse(split.paths);
  EXPECT_EQ(paths.size(), split.strings.size() + split.lists.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const bool joined = paths[i].is_object();
    const Json& path = joined ? paths[i]["path"] : paths[i];
    Json value;
    if (!joined) {
      value = split.strings[i];
    } else {
      const auto& list = split.lists[i - split.strings.size()];
      // The bytes the extension gets: the items and a separator between each two.
      std::string bytes;
      for (const auto& item : list.items) bytes += item.get<std::string>() + list.separator;
      bytes.pop_back();
      EXPECT_EQ(bytes.size(), list.bytes);
      EXPECT_EQ(paths[i]["separator"], std::string(1, list.separator));
      value = Json::array();
      for (size_t from = 0;;) {
        size_t at = bytes.find(list.separator, from);
        value.push_back(bytes.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
      }
      EXPECT_EQ(value.size(), paths[i]["count"].get<size_t>());
    }
    Json* at = &answer;
    for (size_t k = 0; k + 1 < path.size(); ++k)
      at = path[k].is_string() ? &(*at)[path[k].get<std::string>()] : &(*at)[path[k].get<size_t>()];
    const Json& last = path.back();
    if (last.is_string()) (*at)[last.get<std::string>()] = std::move(value);
    else (*at)[last.get<size_t>()] = std::move(value);
  }
  return answer;
}

// Arrays of strings leave the shape as one part each, joined at a byte none
// of their items holds; put back as the bridge does, the answer is what the
// envelope's JSON text parses to, and join gives envelope()'s text.
TEST(Envelope, ArraysOfStringsTravelJoinedAndComeBackAsTheTextParses) {
  auto lines = [](size_t n, const std::string& extra = "") {
    Json out = Json::array();
    for (size_t i = 0; i < n; ++i)
      out.push_back("Line " + std::to_string(i) + " ü中 \u2028 \"q\" \t and words to fill it out a little " + extra);
    return out;
  };
  const std::string long_text(5000, 'w');
  Json with_empties = lines(100);
  with_empties[0] = "";
  with_empties[50] = "";
  with_empties[51] = "";
  with_empties.push_back("");
  Json unit = lines(100);
  unit[40] = "a\x1f" "b";
  Json every = lines(100);
  every[1] = "\x1f\x1e\x1d\x1c";
  Json mixed = lines(100);
  mixed.push_back(7);
  Json with_long = lines(3);
  with_long.push_back(long_text);
  Json invalid = lines(100);
  invalid[3] = "bad \xC0 byte";
  // Enough chapters that they are looked at on several threads, their
  // parts joined in order.
  Json many = Json::array();
  std::string many_separators;
  for (size_t c = 0; c < 40; ++c) {
    Json paragraphs = c % 3 == 1 ? unit : lines(100 + c);
    many.push_back({{"index", c}, {"title", c % 7 == 2 ? long_text : "T"}, {"paragraphs", paragraphs}});
    many_separators += c % 3 == 1 ? '\x1e' : '\x1f';
  }
  const struct {
    const char* name;
    Json value;
    std::string separators;  // of the arrays taken out whole, in order
    size_t strings;          // long strings taken out alone
  } cases[] = {
      {"many chapters", many, many_separators, 6},
      {"root array", lines(200), "\x1f", 0},
      {"chapters",
       Json::array({{{"index", 0}, {"title", "One"}, {"paragraphs", lines(150)}},
                    {{"index", 1}, {"title", "Two"}, {"paragraphs", Json::array()}},
                    {{"index", 2}, {"title", "Three"}, {"paragraphs", lines(2)}},
                    {{"index", 3}, {"title", "Four"}, {"paragraphs", lines(300, "x")}}}),
       "\x1f\x1f", 0},
      {"empty strings", Json{{"p", with_empties}}, "\x1f", 0},
      {"separator in an item", Json{{"p", unit}}, "\x1e", 0},
      {"every separator in items", Json{{"p", every}, {"t", long_text}}, "", 1},
      {"not all strings", Json{{"p", mixed}}, "", 0},
      {"a long item", Json{{"p", with_long}}, "\x1f", 0},
      {"bad UTF-8", Json{{"p", invalid}}, "", 0},
      {"nested arrays", Json::array({lines(120), Json::array(), Json::array({lines(130), lines(1)})}), "\x1f\x1f", 0},
      {"strings beside an array", Json{{"t", long_text}, {"p", lines(100)}, {"u", long_text}}, "\x1f", 2},
      {"short array", Json{{"p", lines(3)}}, "", 0},
  };
  for (const auto& c : cases) {
    const std::string whole = bootstrap::envelope(c.value);
    auto split = bootstrap::split_envelope(c.value);
    std::string separators;
    for (const auto& list : split.lists) separators += list.separator;
    EXPECT_EQ(separators, c.separators) << c.name;
    EXPECT_EQ(split.strings.size(), c.strings) << c.name;
    EXPECT_EQ(rebuild(split), Json::parse(whole)) << c.name;
    EXPECT_EQ(bootstrap::join_envelope(std::move(split)), whole) << c.name;
  }
}

TEST(EventScript, NameAndPayloadStayData) {
  EXPECT_EQ(bootstrap::event_script("x\");evil(\"", Json::parse(R"({"b":"</script>","a":1})")),
            R"(window.__QUIREVALE_INTERNALS__&&window.__QUIREVALE_INTERNALS__.deliver("x\");evil(\"",{"b":"</script>","a":1});)");
}

}  // namespace
}  // namespace qv
