// The cloud session store over the in-memory credential store: the strict
// session reader, the commands' answers, the one-time move of the old session
// file and the configuration relay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json_text.hpp"
#include "cloud/session.hpp"
#include "support/fake_host.hpp"
#include "support/library_files.hpp"
#include "support/memory_keychain.hpp"

namespace qv {
namespace {

using namespace qv::testing;
namespace keychain = cloud::memory_keychain;

// The session as the serializer writes it: fields in declared order, compact, so stored items and
// loaded answers compare as text.
constexpr const char* kSession =
    R"({"idToken":"id","refreshToken":"re","expiresAt":1700000000000,"email":"a@b.c","localId":"u1"})";

// Where the old session file sits under the temporary home; the load command moves it into the
// credential store.
fs::path session_file(const TempHome& h) { return h.path() / ".config" / "com.quirevale.app" / "cloud-session.json"; }

// The in-memory store is reset before and after each test, so item() and writes() start from
// nothing and nothing leaks into the next test.
class CloudSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { keychain::reset(); }
  void TearDown() override { keychain::reset(); }

  Answer load() { return call(host, "load_cloud_session", Json::object()); }
  // The arguments as the page's text, so a key given twice reaches the reader.
  Answer save_text(const std::string& args) {
    // Both forms are filled: the parsed JSON keeps one value per key, while message_text, wrapped
    // as the page sends it under "args", keeps every key as written for the strict reader.
    Payload p;
    p.json = Json::parse(args);
    p.message_text = std::make_shared<const std::string>(R"({"args":)" + args + "}");
    return call(host, "save_cloud_session", std::move(p));
  }
  // Wraps the session text under "session", so "null" removes and any other text is read as a
  // session.
  Answer save(const std::string& session) { return save_text(R"({"session":)" + session + "}"); }

  TempHome home;
  FakeHost host;
};

TEST(CloudSessionReader, AcceptsTheObjectInAnyOrderAndTheArrayForm) {
  const char* accepted[] = {
      kSession,
      " \n{ \"localId\" : \"u1\", \"email\":\"a@b.c\",\t\"expiresAt\":1700000000000,\"refreshToken\":\"re\",\r\n"
      "\"idToken\":\"id\" }\n ",
      R"(["id","re",1700000000000,"a@b.c","u1"])",
      R"({"idToken":"\u0069d","refreshToken":"r\u0065","expiresAt":1700000000000,"email":"a@b.c","localId":"u1"})",
  };
  for (const char* text : accepted) {
    auto s = cloud::parse_cloud_session(text);
    ASSERT_TRUE(s) << text << ": " << s.error();
    EXPECT_EQ(cloud::serialize_cloud_session(*s), kSession) << text;
  }
  // Edge values: empty strings, escapes including a surrogate pair decoded to four UTF-8 bytes,
  // and 18446744073709551615, the largest u64; serializing escapes the quote, backslash and
  // newline but writes the non-ASCII bytes raw.
  auto edges = cloud::parse_cloud_session(R"({"idToken":"","refreshToken":"\"\\\n\u00e9\ud83d\ude00","expiresAt":18446744073709551615,"email":"","localId":""})");
  ASSERT_TRUE(edges) << edges.error();
  EXPECT_EQ(edges->refreshToken, "\"\\\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(edges->expiresAt, 18446744073709551615ull);
  EXPECT_EQ(cloud::serialize_cloud_session(*edges),
            R"({"idToken":"","refreshToken":"\"\\\n)" "\xC3\xA9\xF0\x9F\x98\x80" R"(","expiresAt":18446744073709551615,"email":"","localId":""})");
}

// Each refusal's reason text is checked word for word; 18446744073709551616 is one past the
// largest u64, 1e3 counts as floating point though it is whole, and arrays must have exactly five
// elements.
TEST(CloudSessionReader, RefusesEveryOtherShapeWithItsReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"idToken":"i","refreshToken":"r","expiresAt":1,"localId":"u"})", "missing field `email`"},
      {R"({"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u","x":1})",
       "unknown field `x`, expected one of `idToken`, `refreshToken`, `expiresAt`, `email`, `localId`"},
      {R"({"idToken":"i","idToken":"j","refreshToken":"r","expiresAt":1,"email":"e","localId":"u"})",
       "duplicate field `idToken`"},
      {R"({"idToken":"i","refreshToken":"r","expiresAt":1.5,"email":"e","localId":"u"})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"idToken":"i","refreshToken":"r","expiresAt":-1,"email":"e","localId":"u"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"idToken":"i","refreshToken":"r","expiresAt":1e3,"email":"e","localId":"u"})",
       "invalid type: floating point `1e3`, expected u64"},
      {R"({"idToken":"i","refreshToken":"r","expiresAt":"1","email":"e","localId":"u"})",
       "invalid type: string \"1\", expected u64"},
      {R"({"idToken":"i","refreshToken":"r","expiresAt":18446744073709551616,"email":"e","localId":"u"})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"idToken":5,"refreshToken":"r","expiresAt":1,"email":"e","localId":"u"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"idToken":null,"refreshToken":"r","expiresAt":1,"email":"e","localId":"u"})",
       "invalid type: null, expected a string"},
      {R"(["i","r",1,"e"])", "invalid length 4, expected struct CloudSession with 5 elements"},
      {R"(["i","r",1,"e","u","x"])", "trailing characters in a list of 5 elements"},
      {R"("session")", "invalid type: string \"session\", expected struct CloudSession"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto s = cloud::parse_cloud_session(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.reason) << c.text;
  }
  // These only have to fail: trailing text, a trailing comma, a leading zero, a cut-short UTF-8
  // lead byte, a lone surrogate escape and an unclosed object.
  const char* malformed[] = {
      R"({"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u"}{})",
      R"({"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u",})",
      R"({"idToken":"i","refreshToken":"r","expiresAt":01,"email":"e","localId":"u"})",
      "{\"idToken\":\"\xC3\",\"refreshToken\":\"r\",\"expiresAt\":1,\"email\":\"e\",\"localId\":\"u\"}",
      R"({"idToken":"\ud800","refreshToken":"r","expiresAt":1,"email":"e","localId":"u"})",
      R"({"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u")",
  };
  for (const char* text : malformed) EXPECT_FALSE(cloud::parse_cloud_session(text)) << text;
}

// An empty store loads null rather than an error; a session saved with members in any order is
// stored in declared order.
TEST_F(CloudSessionTest, NothingStoredLoadsNullAndSavesRoundTripInDeclaredOrder) {
  auto empty = load();
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, Json(nullptr));

  ASSERT_TRUE(save(R"({"localId":"u1","email":"a@b.c","expiresAt":1700000000000,"refreshToken":"re","idToken":"id"})").ok);
  EXPECT_EQ(keychain::item(), kSession);
  auto loaded = load();
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.value.dump(), kSession);

  // Replacing keeps one item with the new data.
  ASSERT_TRUE(save(R"(["id2","re2",5,"a@b.c","u1"])").ok);
  EXPECT_EQ(keychain::item(), R"({"idToken":"id2","refreshToken":"re2","expiresAt":5,"email":"a@b.c","localId":"u1"})");
}

// Both an explicit null and a missing session member remove the item, and removing when nothing is
// stored still succeeds.
TEST_F(CloudSessionTest, NullOrAbsentSessionRemovesWhateverIsStored) {
  for (const char* args : {R"({"session":null})", "{}"}) {
    keychain::set_item(kSession);
    auto removed = save_text(args);
    ASSERT_TRUE(removed.ok) << args << ": " << removed.error;
    EXPECT_EQ(removed.value, Json(nullptr));
    EXPECT_FALSE(keychain::item()) << args;
    EXPECT_TRUE(save_text(args).ok) << "nothing stored is no error";
  }
}

// Every refused save leaves the stored item as it was and makes no write at all.
TEST_F(CloudSessionTest, MalformedSessionArgumentsAreRefusedAndChangeNothing) {
  keychain::set_item(kSession);
  struct Case {
    std::string args;
    std::string reason;
  };
  // The last case gives session twice and the later value, 7, is the one read, matching
  // json_member_text's choice of the last member.
  const Case cases[] = {
      {R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1,"localId":"u"}})", "missing field `email`"},
      {R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u","x":2}})",
       "unknown field `x`, expected one of `idToken`, `refreshToken`, `expiresAt`, `email`, `localId`"},
      {R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1.5,"email":"e","localId":"u"}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":-1,"email":"e","localId":"u"}})",
       "invalid value: integer `-1`, expected u64"},
      // A generic parse would keep one of the two; the reader sees both.
      {R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","email":"f","localId":"u"}})",
       "duplicate field `email`"},
      {R"({"session":{"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u"},"session":7})",
       "invalid type: integer `7`, expected struct CloudSession"},
  };
  for (const auto& c : cases) {
    auto r = save_text(c.args);
    ASSERT_FALSE(r.ok) << c.args;
    // The reader's reason is prefixed with the argument and command names.
    EXPECT_EQ(r.error, "invalid args `session` for command `save_cloud_session`: " + c.reason);
  }
  EXPECT_EQ(keychain::item(), kSession);
  EXPECT_EQ(keychain::writes(), 0);

  // Without the page's text the parsed value goes through the same reader.
  Payload p;
  // Here message_text is unset, so only the parsed value is there to be read.
  p.json = Json{{"session", Json{{"idToken", "i"}}}};
  auto r = call(host, "save_cloud_session", std::move(p));
  EXPECT_EQ(r.error, "invalid args `session` for command `save_cloud_session`: missing field `refreshToken`");
}

// The first load moves the file's session into the store and deletes the file; the second reads
// the store without writing again, so writes stays at 1.
TEST_F(CloudSessionTest, AnOldSessionFileMovesIntoTheKeychainOnce) {
  write_file(session_file(home), kSession);
  auto first = load();
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value.dump(), kSession);
  EXPECT_EQ(keychain::item(), kSession);
  EXPECT_FALSE(fs::exists(session_file(home)));
  auto second = load();
  EXPECT_EQ(second.value.dump(), kSession);
  EXPECT_EQ(keychain::writes(), 1);

  keychain::reset();
  // An array-form file also moves, and loads back as the canonical object.
  write_file(session_file(home), R"(["id","re",1700000000000,"a@b.c","u1"])");
  EXPECT_EQ(load().value.dump(), kSession);
}

// A stored item is used and the file is left untouched; an item the reader refuses gives the same
// error text as a bad file.
TEST_F(CloudSessionTest, AnItemWinsOverTheFileAndABadItemIsReported) {
  keychain::set_item(R"(["k","r",1,"e","u"])");
  write_file(session_file(home), kSession);
  EXPECT_EQ(load().value["idToken"], "k");
  EXPECT_TRUE(fs::exists(session_file(home)));
  keychain::set_item("{\"idToken\":1}");
  EXPECT_EQ(load().error, "Invalid cloud session file");
}

// A bad file is reported but kept byte for byte and not copied into the store; only the next save,
// here a removal, deletes it.
TEST_F(CloudSessionTest, AnInvalidFileIsReportedKeptAndRemovedByTheNextSave) {
  const std::string invalid[] = {
      std::string(kSession) + "{}",
      R"({"idToken":"i","refreshToken":"r","expiresAt":1,"email":"e","localId":"u","extra":1})",
      std::string(70 * 1024, ' ') + kSession,
  };
  for (const auto& bytes : invalid) {
    write_file(session_file(home), bytes);
    auto r = load();
    EXPECT_EQ(r.error, "Invalid cloud session file");
    EXPECT_EQ(read_file(session_file(home)), bytes);
    EXPECT_FALSE(keychain::item());
  }
  ASSERT_TRUE(save("null").ok);
  EXPECT_FALSE(fs::exists(session_file(home)));
  EXPECT_EQ(load().value, Json(nullptr));
}

// A link at the file's path is refused, not followed: the store stays empty and the link's target
// is unchanged.
TEST_F(CloudSessionTest, TheFileIsNeitherFollowedThroughALinkNorWaitedOnAsAPipe) {
  fs::path target = home.path() / "elsewhere.json";
  write_file(target, kSession);
  fs::create_directories(session_file(home).parent_path());
  fs::create_symlink(target, session_file(home));
  EXPECT_EQ(load().error, "Invalid cloud session file");
  EXPECT_FALSE(keychain::item());
  EXPECT_EQ(read_file(target), kSession);

  fs::remove(session_file(home));
  ASSERT_EQ(::mkfifo(session_file(home).c_str(), 0600), 0);
  // A named pipe at the path must not block the load waiting for a writer.
  EXPECT_EQ(load().error, "Invalid cloud session file");  // answers at once: no writer is waited for
}

// When the store refuses the write, the store's own message is returned and the file kept;
// fail_next_write applies once, so the next load moves it and removes the file.
TEST_F(CloudSessionTest, AFailedMoveKeepsTheFile) {
  write_file(session_file(home), kSession);
  keychain::fail_next_write("Secret Service: no default keyring");
  EXPECT_EQ(load().error, "Secret Service: no default keyring");
  EXPECT_EQ(read_file(session_file(home)), kSession);
  EXPECT_EQ(load().value.dump(), kSession);
  EXPECT_FALSE(fs::exists(session_file(home)));
}

// Saving a session succeeds though the old file's place cannot be cleared, while signing out with
// null reports that failure and still empties the store.
TEST_F(CloudSessionTest, AStoredSaveIsNotFailedByAnOldFileThatCannotBeRemoved) {
  // A folder in the file's place cannot be unlinked, even by root.
  fs::create_directories(session_file(home) / "held");
  auto saved = save(kSession);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(keychain::item(), kSession);
  // Signing out must remove it, so there the failure is reported.
  auto cleared = save("null");
  EXPECT_FALSE(cleared.ok);
  EXPECT_FALSE(cleared.error.empty());
  EXPECT_FALSE(keychain::item());
}

// A locked store makes load an error, never a null that would look like being signed out; both
// saving and removing fail and the item survives.
TEST_F(CloudSessionTest, ALockedKeychainIsAnErrorNeverNoSession) {
  keychain::set_item(kSession);
  keychain::set_locked(true);
  auto loaded = load();
  EXPECT_FALSE(loaded.ok);
  EXPECT_NE(loaded.error.find("locked"), std::string::npos);
  EXPECT_FALSE(save(R"(["a","b",1,"c","d"])").ok);
  EXPECT_FALSE(save("null").ok);
  keychain::set_locked(false);
  EXPECT_EQ(keychain::item(), kSession);
}

// A failed write reports the store's message and keeps the previous item.
TEST_F(CloudSessionTest, AFailedWriteKeepsThePreviousSession) {
  keychain::set_item(kSession);
  keychain::fail_next_write("Secret Service: disk full");
  EXPECT_EQ(save(R"(["a","b",1,"c","d"])").error, "Secret Service: disk full");
  EXPECT_EQ(keychain::item(), kSession);
}

// With no config file both values are null; members come in byte order of their names,
// cloudApiBase before firebaseApiKey.
TEST_F(CloudSessionTest, ConfigRelaysTrimmedValuesOrNullInByteOrder) {
  auto none = call(host, "get_cloud_config", Json::object());
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value.dump(), R"({"cloudApiBase":null,"firebaseApiKey":null})");

  // Two config locations are read; the first file's blank key and non-string base are skipped, so
  // the trimmed values of the second are used.
  fs::path first = home.path() / ".config" / "com.quirevale.app" / "config.json";
  fs::path second = home.path() / ".config" / "Quirevale" / "config.json";
  write_file(first, R"({"firebaseApiKey":"   ","cloudApiBase":7})");
  write_file(second, R"({"firebaseApiKey":" key-2 ","cloudApiBase":"  https://eu.quirevale.app/ "})");
  EXPECT_EQ(call(host, "get_cloud_config", Json::object()).value.dump(),
            R"({"cloudApiBase":"https://eu.quirevale.app/","firebaseApiKey":"key-2"})");
  // Once the first file has a usable key it wins for that key alone, while the base still comes
  // from the second file: the fallback is per value.
  write_file(first, R"({"firebaseApiKey":"key-1"})");
  EXPECT_EQ(call(host, "get_cloud_config", Json::object()).value.dump(),
            R"({"cloudApiBase":"https://eu.quirevale.app/","firebaseApiKey":"key-1"})");
}

// Returns the raw text of the last member of that name: brackets and quotes inside strings do not
// end it, an escaped key name still matches, and a missing member, a non-object or cut-short text
// give nullopt.
TEST(JsonMemberText, FindsTheLastMemberAsWritten) {
  EXPECT_EQ(json_member_text(R"({"a":1,"session":{"k":"}","k":[1,{"x":"\""}]},"b":null})", "session"),
            R"({"k":"}","k":[1,{"x":"\""}]})");
  EXPECT_EQ(json_member_text(R"({"session":1, "\u0073ession" : "two" })", "session"), "\"two\"");
  EXPECT_EQ(json_member_text(R"({"other":1})", "session"), std::nullopt);
  EXPECT_EQ(json_member_text("[1]", "session"), std::nullopt);
  EXPECT_EQ(json_member_text(R"({"session":)", "session"), std::nullopt);
}

}  // namespace
}  // namespace qv
