// A test build of the updater replaces a copy of itself with a signed update from a local
// feed and restarts into it; a tampered package, or an older one offered as the update,
// leaves the copy as it was.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/tests/test_server.hpp"
#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::Reply;
using http::testing::TestServer;

// Single quotes keep spaces and shell characters in a path literal; the path itself must hold no
// single quote, which would end the quoting early.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Each test gets its own folder, key pair, feed and program copy. A test calls serve() before
// start(), since the probe checks the feed as soon as it is up.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // -W makes a key without a password, so neither this call nor the later signing stops at a
    // prompt.
    ASSERT_EQ(run_shell("minisign -G -W -p " + quoted(home.path() / "key.pub") + " -s " + quoted(home.path() / "key.sec") +
                        " >/dev/null 2>&1")
                  .first,
              0);
    public_key = base64_file(home.path() / "key.pub");
    std::filesystem::create_directories(program.parent_path());
    // The update overwrites the running program's own file, so a copy is run and the built probe
    // stays whole for the next test. copy_file keeps the execute permission but makes no folders,
    // hence the step before.
    std::filesystem::copy_file(VELMORA_BINARY_DIR "/tests/e2e/update_probe", program);
    original = read_file(program);
  }
  static std::string base64_file(const std::filesystem::path& file) {
    // -w0 leaves out line breaks, so the result fits in one argument or one JSON string.
    return run_shell("base64 -w0 " + quoted(file)).second;
  }
  // Packages are signed with a trusted comment that names their version and platform.
  std::string signature_of(const std::string& content, const std::string& version = "0.1.3") {
    const auto file = home.path() / "signed";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // minisign reads it.
    std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(run_shell("minisign -S -s " + quoted(home.path() / "key.sec") + " -m " + quoted(file) +
                        " -t 'version:" + version + " target:linux-x86_64' >/dev/null 2>&1")
                  .first,
              0);
    return base64_file(home.path() / "signed.minisig");
  }
  // Package and signature come in separately so that a test can pair ones that don't match. The
  // manifest says 0.1.3 in either case, above the probe's own 0.1.2.
  void serve(const std::string& package, const std::string& signature) {
    nlohmann::json manifest{{"version", "0.1.3"}, {"notes", "Faster pasting"}, {"pub_date", "2025-06-01T00:00:00Z"}};
    manifest["platforms"]["linux-x86_64"] = {{"url", feed.base() + "/velmora-0.1.3"}, {"signature", signature}};
    // Captures by value: requests arrive after serve() has returned and its arguments are gone.
    feed.script([=](const http::testing::RecordedRequest& request, int) {
      if (request.target == "/velmora-0.1.3") return Reply{.body = package};
      if (request.target == "/latest-linux-x86_64.json") return Reply::json(manifest.dump());
      return Reply{.status = 404};
    });
  }
  std::unique_ptr<Child> start() {
    return std::make_unique<Child>(
        std::vector<std::string>{program.string(), feed.base() + "/latest-{{target}}.json", public_key},
        std::map<std::string, std::string>{{"XDG_DATA_HOME", (home.path() / "data").string()}});
  }

  test_support::TempFolder home{"velmora-e2e"};
  TestServer feed;
  std::string public_key;
  // Built from home, so it must be declared after it.
  const std::filesystem::path program = home.path() / "opt" / "velmora";
  std::string original;
  // The update: a program that says who it is.
  const std::string update = "#!/bin/sh\necho \"RESTARTED AS $0\"\n";
};

TEST_F(SelfUpdate, VerifiedUpdateReplacesTheProgramAndRestartsIntoIt) {
  serve(update, signature_of(update));
  auto probe = start();
  // The probe exits with 3 once install_update answers, so 0 means it never got that far and the
  // script's own end was seen.
  ASSERT_EQ(probe->wait(60s), 0) << probe->output();
  const std::string out = probe->output();
  EXPECT_NE(out.find(R"(ANSWER check_update {"available":"0.1.3","notes":"Faster pasting","phase":"idle","error":null})"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("FAILED install_update"), std::string::npos) << out;
  // $0 is the path the script was started by, which shows that the restart used the program's own
  // place.
  EXPECT_NE(out.find("RESTARTED AS " + program.string()), std::string::npos) << out;
  EXPECT_EQ(read_file(program), update);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // A download carries no file mode, so the updater has to leave the new file executable for the
  // restart to work.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

TEST_F(SelfUpdate, TamperedPackageIsRefusedAndTheProgramStays) {
  // The signature covers update alone while the package has one more line, so the signed and the
  // served bytes differ.
  serve(update + "rm -rf \"$HOME\"\n", signature_of(update));
  auto probe = start();
  ASSERT_EQ(probe->wait(60s), 3) << probe->output();
  const std::string out = probe->output();
  EXPECT_NE(out.find("FAILED install_update the signature does not match the update"), std::string::npos) << out;
  EXPECT_NE(out.find("[mirel_lib::updater][WARN] update install: the signature does not match the update"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("RESTARTED"), std::string::npos) << out;
  // Compared inside EXPECT_TRUE so that a failure doesn't print two whole binaries.
  EXPECT_TRUE(read_file(program) == original) << "the program file must be untouched";
}

// Only the package and its trusted comment are signed: an older package, well signed, under a
// manifest that claims the newer version, is refused.
TEST_F(SelfUpdate, OlderPackageOfferedAsTheNewVersionIsRefused) {
  // The signature fits these bytes; only its trusted comment, version:0.1.1 against the manifest's
  // 0.1.3, gives the updater a reason to refuse.
  serve(update, signature_of(update, "0.1.1"));
  auto probe = start();
  ASSERT_EQ(probe->wait(60s), 3) << probe->output();
  const std::string out = probe->output();
  EXPECT_NE(out.find("FAILED install_update the signature is for another version"), std::string::npos) << out;
  EXPECT_EQ(out.find("RESTARTED"), std::string::npos) << out;
  EXPECT_TRUE(read_file(program) == original) << "the program file must be untouched";
}

}  // namespace
}  // namespace velmora::e2e
