/*
 * Runs run_model_download end to end against a local FileServer and checks the result, the
 * reported phases, the requests the server saw and the files left on disk. The Download fixture
 * holds what a run touches: a temporary models folder, the cache for a loaded model and the events
 * from the progress callback. A typical test makes a body, starts a server on it, builds a
 * matching catalogue row with row_for and passes both to the download. The tests at the end check
 * catalogue rows, paths, JSON and file hashing without a server.
 */
#include "core/model/download.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/testing/files.hpp"
#include "core/model/catalogue.hpp"
#include "core/model/testing/test_models.hpp"
#include "core/model/tests/file_server.hpp"

namespace velmora::model {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::TempFolder;
using test_support::write_bytes;
constexpr const char* kSentence = "Testing one two three.";
// Hashes with libsodium directly instead of calling sha256_file, which is itself tested below
// against this result.
std::string digest_of(std::string_view bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_digest(d, sizeof d);
}

// A generated model of exactly the size of the catalogue's "base" row, so that the loading
// step accepts it as installed.
const std::string& base_sized_model() {
  // Built on the first call and kept until the process ends. read_bytes fills the return value
  // before `scratch` is destroyed, so the bytes outlive the folder.
  static const std::string bytes = [] {
    TempFolder scratch("velmora-base");
    const auto p = scratch.path() / "base.bin";
    EXPECT_TRUE(testing::write_sentence_model(p, kSentence, model_entry("base")->size).ok());
    return read_bytes(p);
  }();
  return bytes;
}

// gtest makes a new fixture object for each test, so folder, cache and events start empty; a test
// that runs several cases in a loop must clear them itself.
class Download : public ::testing::Test {
 protected:
  // The context points back into the fixture (cache_ by address, models_ and events_ through
  // `this`), so it must not outlive the test. The default "none" differs from the ids downloaded
  // here, which makes the model count as not selected.
  DownloadContext context(const testing::FileServer& server, std::string selected = "none") {
    DownloadContext c;
    c.source.cache = &cache_;
    c.source.selected_model = [selected] { return selected; };
    c.source.models_dir = [this]() -> Result<fs::path> { return models_; };
    c.progress = [this](const DownloadProgress& p) { events_.push_back(p); };
    c.base_url = server.base_url();
    return c;
  }
  // Collapses runs of the same phase, because the number of progress events depends on how the
  // transfer goes: downloading, downloading, verifying becomes downloading, verifying. A phase
  // that came back later would be listed again.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
    }
    return out;
  }
  // A catalogue row for a small generated body.
  ModelEntry row_for(const std::string& body, std::string_view file = "ggml-small.bin") {
    // Keeping the digest in the fixture makes it live as long as the test, even if the row holds
    // just a view of it. A second call overwrites it, so use one row at a time.
    digest_ = digest_of(body);
    return ModelEntry{"small", file, digest_, body.size()};
  }

  // Members are initialised in this order: dir_ needs temp_, and models_ needs dir_. The models
  // folder itself is not created here, so the download has to do that.
  TempFolder temp_{"velmora-download"};
  fs::path dir_ = temp_.path();
  fs::path models_ = dir_ / "data" / "models";
  ModelCache cache_;
  std::vector<DownloadProgress> events_;
  std::string digest_;
};

using Phases = std::vector<std::string>;

TEST_F(Download, FetchesVerifiesLoadsTheSelectedModel) {
  const std::string& body = base_sized_model();
  testing::FileServer server(body);
  digest_ = digest_of(body);
  // row_for is no use here since it gives the id "small". The digest is that of the generated
  // body, while the size equals the catalogue's.
  const ModelEntry row{"base", "ggml-base.bin", digest_, body.size()};
  auto result = run_model_download(context(server, "base"), row, "base", models_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(phases(), (Phases{"downloading", "verifying", "loading", "done"}));
  for (const auto& e : events_) {
    EXPECT_EQ(e.id, "base");
    EXPECT_EQ(e.total, body.size());
    // `total` is the full size from the first event on; `done` may lag behind it while
    // downloading, but not in a later phase.
    if (e.phase != "downloading") {
      EXPECT_EQ(e.done, body.size());
    }
  }
  // The catalogue's own row carries another digest than the generated body, so this holds because
  // the installed check does not compare digests.
  EXPECT_TRUE(model_installed(*model_entry("base"), models_));
  EXPECT_FALSE(fs::exists(model_part_path(row, models_)));
  ASSERT_TRUE(cache_.slot.has_value());
  EXPECT_EQ(cache_.slot->first, "base");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/repo/resolve/main/ggml-base.bin");
}

TEST_F(Download, InterruptedTransferResumesFromThePartialFile) {
  std::string body(3'000'000, '\0');
  // The first term repeats after 256 bytes; the second shifts the pattern every 977 bytes. Index 0
  // gives 0, index 256 gives 0 again, but index 1024 gives 1. A resume at a wrong offset therefore
  // shows up in the comparison of the bodies.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 977);
  testing::FileServer server(body);
  const ModelEntry row = row_for(body);
  // The server still announces 3,000,000 bytes, so curl can tell that the transfer ended early and
  // exits with its code 18.
  server.cut_next_after(1'000'000);
  auto first = run_model_download(context(server), row, "small", models_);
  ASSERT_FALSE(first.ok());
  // rfind(text, 0) == 0 means "starts with". What follows the code is curl's own wording, which
  // may differ between versions.
  EXPECT_EQ(first.error().rfind("download_failed: curl: (18)", 0), 0u) << first.error();
  EXPECT_EQ(fs::file_size(model_part_path(row, models_)), 1'000'000u);

  // Without this, phases() would mix the events of the failed run into those of the second.
  events_.clear();
  auto second = run_model_download(context(server), row, "small", models_);
  ASSERT_TRUE(second.ok()) << second.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].range_start.has_value());
  // The range starts at the size of the partial file. The comparison below then proves that the
  // remaining 2,000,000 bytes were joined to the first 1,000,000.
  EXPECT_EQ(requests[1].range_start, 1'000'000u);
  EXPECT_EQ(read_bytes(model_path(row, models_)), body);
  // Not the selected model: "loading" is still announced but nothing is loaded.
  EXPECT_EQ(phases(), (Phases{"downloading", "verifying", "loading", "done"}));
  EXPECT_FALSE(cache_.slot.has_value());
}

TEST_F(Download, WrongDigestDeletesTheFile) {
  const std::string body(500'000, 'a');
  testing::FileServer server(body);
  ModelEntry row = row_for(body);
  // Has the length and alphabet of a real digest, so the failure comes from the comparison and not
  // from a malformed row. It is a named variable so that it outlives the row's use of it.
  const std::string wrong(64, '0');
  row.sha256 = wrong;
  auto result = run_model_download(context(server), row, "small", models_);
  EXPECT_EQ(result.error(), "checksum_mismatch: the downloaded model is not the expected file");
  EXPECT_FALSE(fs::exists(model_part_path(row, models_)));
  EXPECT_FALSE(fs::exists(model_path(row, models_)));
  EXPECT_EQ(phases(), (Phases{"downloading", "verifying"}));
}

TEST_F(Download, PartialFileStates) {
  const std::string body(200'000, 'b');
  // A part of exactly 200,000 bytes needs no request and goes straight to verifying. One of
  // 200,001 bytes cannot be a prefix of the model, so it is dropped and fetched from the start.
  struct Case {
    const char* name;
    std::string part;  // content of the ".part" file before the download
    bool right_digest;
    Phases phases;
    std::size_t requests;
    std::string error;
  } cases[] = {
      {"complete_part_is_only_verified", body, true, {"verifying", "loading", "done"}, 0, ""},
      {"complete_part_with_wrong_digest", std::string(body.size(), 'c'), true, {"verifying"}, 0,
       "checksum_mismatch: the downloaded model is not the expected file"},
      {"oversize_part_starts_again", body + "x", true, {"downloading", "verifying", "loading", "done"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the fixture, so files and events of the previous one must go. The models
    // folder is then made by hand because the part file is placed before the download runs.
    fs::remove_all(dir_);
    fs::create_directories(models_);
    events_.clear();
    testing::FileServer server(body);
    const ModelEntry row = row_for(body);
    write_bytes(model_part_path(row, models_), c.part);
    auto result = run_model_download(context(server), row, "small", models_);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
    EXPECT_EQ(phases(), c.phases);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (!requests.empty()) {
      // No range may be asked for after an oversize part: resuming at 200,001 would lie past the
      // end of the body.
      EXPECT_FALSE(requests[0].range_start.has_value());
    }
    EXPECT_EQ(fs::exists(model_path(row, models_)), c.error.empty());
    // The part file is gone after success and after a mismatch alike; a bad one left behind would
    // be verified and refused again on the next try.
    EXPECT_FALSE(fs::exists(model_part_path(row, models_)));
  }
}

TEST_F(Download, InstalledModelIsOnlyLoaded) {
  const std::string body(1000, 'd');
  testing::FileServer server(body);
  const ModelEntry row = row_for(body);
  fs::create_directories(models_);
  // Has the row's size, 1000, but other bytes than the server offers, so a download would be
  // noticed.
  write_bytes(model_path(row, models_), std::string(1000, 'e'));  // digest is not checked here
  auto result = run_model_download(context(server), row, "small", models_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(phases(), (Phases{"loading", "done"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, LoadFailureOfTheSelectedModelEndsWithoutDone) {
  const std::string body(1000, 'f');
  testing::FileServer server(body);
  // The row has base's file name and the call passes the id "base", which is also the selected
  // one. The loading step thus looks up the catalogue's "base" and finds a file of 1000 bytes.
  const ModelEntry row = row_for(body, "ggml-base.bin");
  auto result = run_model_download(context(server, "base"), row, "base", models_);
  // The file is installed under its name, but not with the catalogue's size for "base".
  EXPECT_EQ(result.error(), "noModel");
  EXPECT_EQ(phases(), (Phases{"downloading", "verifying", "loading"}));
}

TEST_F(Download, CurlFailures) {
  const std::string body(1000, 'g');
  {
    testing::FileServer server(body);
    // curl's exit code 22 stands for an HTTP error status when it is told to fail on those.
    server.fail_with(404);
    auto result = run_model_download(context(server), row_for(body), "small", models_);
    EXPECT_EQ(result.error().rfind("download_failed: curl: (22) ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("404"), std::string::npos);
  }
  {
    testing::FileServer server(body);
    // Copied into a string because setenv may invalidate the pointer from getenv. PATH is put back
    // before the checks, so that a failing check cannot leave it changed.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    const auto empty = dir_ / "empty-path";
    fs::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    auto result = run_model_download(context(server), row_for(body), "small", models_);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(result.error().rfind("download_failed: could not start curl: ", 0), 0u) << result.error();
    EXPECT_TRUE(server.requests().empty());
  }
}

// A host that ignores the range and sends more than the model, announced or not, is stopped
// before it has sent it all; nothing of it stays on disk beyond the model's size.
TEST_F(Download, HostThatSendsMoreThanTheModelIsStopped) {
  const std::string body(1 << 20, 'h');
  constexpr std::uint64_t kSent = 40u << 20;
  struct Case {
    const char* name;
    bool announce;
    std::string error;  // its start
  } cases[] = {
      {"announced length", true, "download_failed: curl: (63) "},
      {"no length", false, "checksum_mismatch: the downloaded model is not the expected file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    testing::FileServer server(body);
    const ModelEntry row = row_for(body);
    // The server pauses after 2 MiB, 1 MiB more than the model. Socket buffers could otherwise
    // swallow further data before the client's hang-up is noticed, and the count of sent bytes
    // would say little.
    server.oversize_next(kSent, c.announce, body.size() + (1u << 20));
    auto result = run_model_download(context(server), row, "small", models_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_LT(server.oversize_sent(), kSent);
    std::error_code ec;
    const auto part_size = fs::file_size(model_part_path(row, models_), ec);
    // Either there is no part file, in which case `ec` is set, or it holds at most the model's
    // size.
    EXPECT_TRUE(ec || part_size <= row.size) << part_size;
    EXPECT_FALSE(fs::exists(model_path(row, models_)));
  }
}

// Sets an environment variable, or removes it, until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer. An empty
    // old_ means the variable was not set, and the destructor then removes it instead of setting
    // it to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Kept as a pointer, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// curl reads ~/.curlrc unless told not to; the user's may move the output elsewhere.
TEST_F(Download, TheUsersCurlrcIsNotRead) {
  const std::string body(300'000, 'k');
  testing::FileServer server(body);
  const ModelEntry row = row_for(body);
  const auto home = dir_ / "home";
  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(home);
  write_bytes(home / ".curlrc", "output = \"" + elsewhere.string() + "\"\n");
  ScopedEnv home_env("HOME", home.c_str());
  // curl looks in CURL_HOME and XDG_CONFIG_HOME before HOME. If either were set, the planted file
  // might be passed over and the test would prove nothing.
  ScopedEnv curl_home("CURL_HOME", nullptr);
  ScopedEnv config_home("XDG_CONFIG_HOME", nullptr);
  auto result = run_model_download(context(server), row, "small", models_);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_bytes(model_path(row, models_)), body);
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(Download, FolderThatCannotBeCreated) {
  fs::create_directories(dir_);
  // models_ is data/models, so a plain file called "data" blocks its creation. Unlike a permission
  // change, this also works when the tests run as root.
  write_bytes(dir_ / "data", "a file where the folder should be");
  testing::FileServer server("x");
  auto result = run_model_download(context(server), row_for("x"), "small", models_);
  EXPECT_EQ(result.error().rfind("model folder: ", 0), 0u) << result.error();
}

TEST(Catalogue, RowsAndPaths) {
  ASSERT_EQ(MODEL_CATALOGUE.size(), 3u);
  EXPECT_EQ(MODEL_CATALOGUE[0].id, "base");
  EXPECT_EQ(MODEL_CATALOGUE[1].id, "small");
  EXPECT_EQ(MODEL_CATALOGUE[2].id, "turbo");
  for (const auto& row : MODEL_CATALOGUE) {
    // SHA-256 gives 32 bytes, so 64 hex digits; lower case is also what sha256_file produces.
    EXPECT_EQ(row.sha256.size(), 64u);
    EXPECT_EQ(row.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos);
  }
  // Ids are matched with regard to case.
  EXPECT_EQ(model_entry("Base"), nullptr);
  EXPECT_EQ(model_entry("turbo")->file, "ggml-large-v3-turbo-q5_0.bin");
  const auto& turbo = *model_entry("turbo");
  EXPECT_EQ(model_part_path(turbo, "/m"), fs::path("/m/ggml-large-v3-turbo-q5_0.bin.part"));
  EXPECT_EQ(model_url(turbo), std::string(kModelBaseUrl) + "ggml-large-v3-turbo-q5_0.bin");
  // The file name is appended directly, so the slash at the end is needed.
  EXPECT_TRUE(kModelBaseUrl.ends_with("/resolve/main/"));
}

TEST(Catalogue, FreshListAndJsonOrder) {
  TempFolder temp("velmora-fresh");
  // The folder does not exist; the rows are listed all the same, with `present` false.
  const auto entries = model_list_entries(temp.path() / "models");
  ASSERT_EQ(entries.size(), 3u);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(to_json(entries[1]).dump(), R"({"id":"small","size":487601967,"present":false})");
  EXPECT_EQ(to_json(DownloadProgress{"base", "verifying", 5, 7}).dump(),
            R"({"id":"base","phase":"verifying","done":5,"total":7})");
}

TEST(Sha256File, DigestAndErrors) {
  TempFolder temp("velmora-sha");
  const auto p = temp.path() / "file";
  write_bytes(p, "abc");
  EXPECT_EQ(*sha256_file(p), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 17 bytes over 3 MiB, so that a reader working in blocks has to deal with a short last one.
  std::string big(3 * 1'048'576 + 17, 'z');
  write_bytes(p, big);
  EXPECT_EQ(*sha256_file(p), digest_of(big));
  fs::remove(p);
  auto missing = sha256_file(p);
  EXPECT_EQ(missing.error(), "open " + p.string() + ": No such file or directory");
}

}  // namespace
}  // namespace velmora::model
