// The self-update service against an update feed and package server on 127.0.0.1, with
// packages signed by minisign.
#include "shell/updater.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/updater/tests/signing.hpp"
#include "core/http/tests/test_server.hpp"

namespace velmora::updater {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;
using shell::Release;
using shell::Updater;
using testing::read_text;
using testing::Scratch;
using testing::TestKey;
using testing::write_text;

// Builds a feed document with one platform entry. Passing another target gives a well-formed
// manifest that has nothing for this platform.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& target = "linux-x86_64") {
  nlohmann::json m{{"version", version}, {"notes", "Fixes and speed"}, {"pub_date", "2025-01-02T03:04:05Z"}};
  m["platforms"][target] = {{"url", url}, {"signature", signature}};
  return m.dump();
}

TEST(Versions, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Number parts compare as numbers, so 0.1.10 is above 0.1.9 and beta.11 above beta.2. A
  // pre-release ranks below its release, a numeric identifier below a textual one, and a shorter
  // list below a longer one that starts the same way. Build text after the plus sign does not
  // count, which makes 0.1.2+build.7 equal to 0.1.2.
  const Case cases[] = {
      {"0.1.3", "0.1.2", 1},        {"0.1.2", "0.1.2", 0},       {"0.1.10", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},      {"v0.1.3", "0.1.3", 0},      {"0.1.3-beta.1", "0.1.2", 1},
      {"0.1.3-beta.1", "0.1.3", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},        {"0.1.2+build.7", "0.1.2", 0},
  };
  for (const auto& c : cases) {
    auto a = shell::parse_version(c.a);
    auto b = shell::parse_version(c.b);
    ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
    EXPECT_EQ(shell::compare(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, so each row checks both directions; equal
    // versions give 0 either way.
    EXPECT_EQ(shell::compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Exactly three numbers are required. Leading zeros are refused in the numbers and in numeric
  // pre-release identifiers (01.2.3 and 1.2.3-01), as are empty identifiers (1.2.3- and a..b).
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "one"})
    EXPECT_FALSE(shell::parse_version(bad).ok()) << bad;
  // Only the leading v is lost when a version is written out; the pre-release and build parts are
  // kept.
  EXPECT_EQ(shell::to_string(shell::parse_version("v1.2.3-rc.1+abc").value()), "1.2.3-rc.1+abc");
}

// Gives each test a key, a server and an old program in a scratch folder. The updaters it makes
// run as version 0.1.2 and install over that program.
class Feed : public ::testing::Test {
 protected:
  Updater updater(std::vector<std::string> endpoints) const {
    Updater u(shell::UpdaterSettings{std::move(endpoints), key.public_key()}, "0.1.2");
    u.install_to(program);
    return u;
  }
  Updater updater() const { return updater({server.base() + "/latest-{{target}}.json"}); }
  // Names whatever lies beside the program in its folder, so a test can see whether an install
  // left a temporary file behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path()))
      if (entry.path() != program) names.push_back(entry.path().filename().string());
    return names;
  }

  void SetUp() override {
    ASSERT_TRUE(key.ok());
    std::filesystem::create_directories(program.parent_path());
    write_text(program, old_program);
    ::chmod(program.c_str(), 0755);
  }

  // Declared first because the key folder and the program path are derived from it, and removed
  // last for the same reason.
  Scratch scratch;
  TestKey key{scratch.path / "key"};
  TestServer server;
  const std::filesystem::path program = scratch.path / "bin" / "velmora";
  const std::string old_program = "#!/bin/sh\necho old\n";
  // At 300020 bytes the package is long enough for the cut at byte 1000 and the changed byte 5000
  // used below to fall well inside it.
  const std::string new_program = "#!/bin/sh\necho new\n" + std::string(300000, '#') + "\n";
};

// A manifest whose unknown key `extra` holds arrays nested `depth` deep.
std::string manifest_with_nesting(std::size_t depth) {
  // A depth of 2 gives "extra":[[]], which is three levels when the surrounding object is counted.
  return R"({"version":"0.1.3","url":"u","signature":"s","extra":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(Manifest, SizeAndDepthLimits) {
  const std::string good = nlohmann::json{{"version", "0.1.3"}, {"url", "u"}, {"signature", "s"}}.dump();
  // Trailing spaces are valid JSON whitespace, so only the length changes between the two calls.
  // The size must not be below good.size(), or the unsigned subtraction would wrap around.
  const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  EXPECT_TRUE(shell::parse_manifest(padded(shell::kMaxFeedBytes), shell::kUpdateTarget).ok());
  // The limit is inclusive: a text of exactly kMaxFeedBytes parses, and one more byte is refused.
  EXPECT_EQ(shell::parse_manifest(padded(shell::kMaxFeedBytes + 1), shell::kUpdateTarget).error(),
            shell::kNoValidRelease);
  // The manifest's object is the first level.
  EXPECT_TRUE(shell::parse_manifest(manifest_with_nesting(shell::kMaxFeedDepth - 1), shell::kUpdateTarget).ok());
  // The object plus kMaxFeedDepth arrays is one level over the limit, while one array fewer lands
  // exactly on it.
  EXPECT_EQ(shell::parse_manifest(manifest_with_nesting(shell::kMaxFeedDepth), shell::kUpdateTarget).error(),
            shell::kNoValidRelease);
}

TEST_F(Feed, CheckOutcomes) {
  const std::string signature = key.sign_base64(new_program, "0.1.3");
  nlohmann::json long_notes = nlohmann::json::parse(manifest("0.1.3", "u", signature));
  // The notes alone fill the limit, so the document around them must exceed it. The expected error
  // is "answer body too large" and not the kNoValidRelease that parse_manifest gives for an
  // overlong text.
  long_notes["notes"] = std::string(shell::kMaxFeedBytes, 'n');
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::optional<std::string> version;  // the release found
    std::string error;                   // or the failure (empty: no update)
  };
  // Three outcomes are told apart: a version means a release was found, an error means the check
  // failed, and neither means the check worked but offers nothing newer than 0.1.2. The package
  // address "u" is no usable URL, which shows that check() hands it on without opening it.
  const Case cases[] = {
      {"newer release", {Reply::json(manifest("0.1.3", "u", signature))}, "0.1.3", ""},
      {"written out without the v", {Reply::json(manifest("v0.2.0", "u", signature))}, "0.2.0", ""},
      {"pre-release of the next version", {Reply::json(manifest("0.1.3-beta.1", "u", signature))}, "0.1.3-beta.1", ""},
      {"top-level package",
       {Reply::json(nlohmann::json{{"version", "0.1.3"}, {"url", "u"}, {"signature", signature}}.dump())},
       "0.1.3",
       ""},
      {"no content", {Reply{.status = 204}}, std::nullopt, ""},
      {"same version", {Reply::json(manifest("0.1.2", "u", signature))}, std::nullopt, ""},
      {"older version", {Reply::json(manifest("0.1.1", "u", signature))}, std::nullopt, ""},
      {"not JSON", {Reply::json("<html>maintenance</html>")}, std::nullopt, std::string(shell::kNoValidRelease)},
      {"no version", {Reply::json(R"({"platforms":{}})")}, std::nullopt, std::string(shell::kNoValidRelease)},
      {"bad version", {Reply::json(manifest("soon", "u", signature))}, std::nullopt,
       std::string(shell::kNoValidRelease)},
      {"notes not text",
       {Reply::json(R"({"version":"0.1.3","notes":5,"url":"u","signature":"s"})")},
       std::nullopt,
       std::string(shell::kNoValidRelease)},
      {"no entry for this platform", {Reply::json(manifest("0.1.3", "u", signature, "windows-x86_64"))}, std::nullopt,
       "the update feed has no release for linux-x86_64"},
      {"server error", {Reply::json("{}", 500)}, std::nullopt, std::string(shell::kNoValidRelease)},
      {"answer past the feed's size limit", {Reply::json(long_notes.dump())}, std::nullopt, "answer body too large"},
      {"nested past the depth limit", {Reply::json(manifest_with_nesting(100000))}, std::nullopt,
       std::string(shell::kNoValidRelease)},
  };
  for (const auto& c : cases) {
    // Each case replaces the server's replies and uses a new updater, so nothing carries over from
    // the case before.
    server.sequence(c.replies);
    auto found = updater().check();
    if (!c.error.empty()) {
      EXPECT_FALSE(found.ok()) << c.name;
      if (!found.ok()) {
        EXPECT_EQ(found.error(), c.error) << c.name;
      }
      // A failed result holds no release, so the comparisons below must be skipped.
      continue;
    }
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
    // There are two layers here: the result says whether the check worked, and the optional inside
    // it says whether there is an update.
    ASSERT_EQ(found->has_value(), c.version.has_value()) << c.name;
    if (c.version) {
      EXPECT_EQ(found->value().version, *c.version) << c.name;
      EXPECT_EQ(found->value().url, "u") << c.name;
      EXPECT_EQ(found->value().signature, signature) << c.name;
    }
  }
  // The feed address names this platform.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/latest-linux-x86_64.json");
  }
}

TEST_F(Feed, ReleaseNotesAndEndpoints) {
  server.always(Reply::json(manifest("0.1.3", "u", "s")));
  auto found = updater().check();
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "none" : found.error());
  EXPECT_EQ(found->value().notes, "Fixes and speed");
  EXPECT_EQ(found->value().pub_date, "2025-01-02T03:04:05Z");

  // An empty endpoint list is an error of its own and not "no update".
  EXPECT_EQ(updater(std::vector<std::string>{}).check().error(), shell::kNoEndpoints);

  // A failing endpoint hands over to the next one.
  TestServer broken;
  broken.always(Reply::json("oops", 503));
  // The first address answers 503 and the second has the release, so a found release proves that
  // the second one was asked.
  found = updater({broken.base() + "/latest-{{target}}.json", server.base() + "/latest-{{target}}.json"}).check();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->has_value());

  // Nothing listening: the HTTP client's own text.
  const int port = server.port();
  server.stop();
  auto offline = updater({"http://127.0.0.1:" + std::to_string(port) + "/latest-{{target}}.json"}).check();
  ASSERT_FALSE(offline.ok());
  // The exact text belongs to the HTTP client, so the test only asks that it is not empty and
  // differs from the message for a bad feed.
  EXPECT_NE(offline.error(), shell::kNoValidRelease);
  EXPECT_FALSE(offline.error().empty());
}

TEST_F(Feed, InstallReplacesTheProgramOnlyWhenVerified) {
  // Gets its own folder, since key generation writes fixed file names and would overwrite the
  // first key.
  TestKey other(scratch.path / "other");
  ASSERT_TRUE(other.ok());
  std::string tampered = new_program;
  // Byte 5000 lies in the long run of # signs, so the tampered package keeps its length and
  // differs in a single byte.
  tampered[5000] = '!';
  Reply slow = Reply{.body = new_program};
  slow.split_at = 1000;
  slow.body_delay = 300ms;
  Reply broken = Reply{.body = new_program};
  // The body stops after 1000 of 300020 bytes, so the download itself has to report the failure
  // before a signature can be checked.
  broken.truncate_at = 1000;

  const std::string local_host_address =
      "http://localhost:" + std::to_string(server.port()) + "/velmora-0.1.3";  // plain http, not 127.0.0.1
  const std::string signature = key.sign_base64(new_program, "0.1.3");
  struct Case {
    const char* name;
    Reply reply;
    std::string signature;
    std::string error;  // the start of the failure text; empty: installed
    std::string version = "0.1.3";  // the manifest's
    std::string url = "/velmora-0.1.3";  // on the server, or a whole address
    std::optional<std::string> redirect_to = std::nullopt;  // where the server sends `url`
  };
  // Several refusals change one thing and keep the rest valid, so that the named rule must be the
  // one that refuses. For 0.1.2 and 0.1.1 offered as the release, the signature names that same
  // version, which leaves only the rule that an update must be newer. For the older package,
  // release 0.1.3 meets a valid signature naming 0.1.1, so the version comparison has to catch it.
  const Case cases[] = {
      {"signed package", Reply{.body = new_program}, signature, ""},
      {"legacy signature", Reply{.body = new_program}, key.sign_base64(new_program, "0.1.3", true), ""},
      {"slow download", slow, signature, ""},
      {"redirect on 127.0.0.1", Reply{.body = new_program}, signature, "", "0.1.3", "/moved", "/velmora-0.1.3"},
      {"tampered package", Reply{.body = tampered}, signature, "the signature does not match the update"},
      {"signed with another key", Reply{.body = new_program}, other.sign_base64(new_program, "0.1.3"),
       "the signature was made with another key"},
      {"unsigned", Reply{.body = new_program}, "", "the update is not signed"},
      // Only the package and the trusted comment are signed, not the manifest.
      {"older package offered as a newer version", Reply{.body = new_program}, key.sign_base64(new_program, "0.1.1"),
       std::string(shell::kOtherVersion)},
      {"package for another platform", Reply{.body = new_program},
       key.sign_base64(new_program, "0.1.3", false, "windows-x86_64"), std::string(shell::kOtherTarget)},
      {"signature that names no version", Reply{.body = new_program},
       testing::base64(key.sign(new_program, false, "timestamp:1 file:velmora")), std::string(shell::kUnnamedSignature)},
      {"same version as the running one", Reply{.body = new_program}, key.sign_base64(new_program, "0.1.2"),
       std::string(shell::kNotNewer), "0.1.2"},
      {"older version", Reply{.body = new_program}, key.sign_base64(new_program, "0.1.1"),
       std::string(shell::kNotNewer), "0.1.1"},
      {"plain http to another host", Reply{.body = new_program}, signature, std::string(shell::kNotHttps), "0.1.3",
       local_host_address},
      {"redirect to plain http", Reply{.body = new_program}, signature, std::string(shell::kNotHttps), "0.1.3",
       "/moved", local_host_address},
      {"missing package", Reply{.status = 404, .body = "no such file"}, signature,
       "Download request failed with status: 404 Not Found"},
      {"server error without a body", Reply{.status = 502}, signature,
       "Download request failed with status: 502 Bad Gateway"},
      {"download breaks off", broken, signature, "Transferred a partial file"},
  };
  for (const auto& c : cases) {
    // Every case starts from the old program again, because an earlier successful case has
    // replaced it.
    write_text(program, old_program);
    ::chmod(program.c_str(), 0750);
    // Holding the case by reference works because the table outlives the loop and the next round
    // sets a new script.
    server.script([&c](const http::testing::RecordedRequest& request, int) {
      // Only the first address is redirected: /moved answers 302, and the request for
      // /velmora-0.1.3 that follows gets the package.
      if (c.redirect_to && request.target == c.url)
        return Reply{.status = 302, .headers = {{"Location", *c.redirect_to}}};
      return c.reply;
    });
    // A path is completed with the server's own address; a whole address is used as it stands.
    const std::string url = c.url.starts_with("/") ? server.base() + c.url : c.url;
    // The release is built by hand and check() is not called, so download_and_install has to
    // enforce the version, address and signature rules itself.
    Release release{c.version, std::nullopt, std::nullopt, url, c.signature};
    auto installed = updater().download_and_install(release);
    if (c.error.empty()) {
      ASSERT_TRUE(installed.ok()) << c.name << ": " << installed.error();
      EXPECT_EQ(read_text(program), new_program) << c.name;
      struct stat st {};
      ASSERT_EQ(::stat(program.c_str(), &st), 0);
      // The mask drops the file type bits and keeps the permission bits. The expected 0750 differs
      // from the 0755 of SetUp, so a fixed default of 0755 would be noticed.
      EXPECT_EQ(st.st_mode & 07777, 0750u) << c.name << ": the program keeps its mode";
    } else {
      EXPECT_FALSE(installed.ok()) << c.name;
      if (!installed.ok()) {
        // Searching backwards from position 0 can only match at the start, so this tests a prefix
        // and allows the message to go on with more detail.
        EXPECT_EQ(installed.error().rfind(c.error, 0), 0u) << c.name << ": " << installed.error();
      }
      EXPECT_EQ(read_text(program), old_program) << c.name << ": the program is untouched";
    }
    // Checked after success and failure alike: an install must clean up its temporary files in
    // both cases.
    EXPECT_TRUE(leftovers().empty()) << c.name << ": " << (leftovers().empty() ? "" : leftovers()[0]);
  }
}

}  // namespace
}  // namespace velmora::updater
