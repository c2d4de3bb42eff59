/*
 * Runs the minisign program through the shell to make key pairs and signatures, with the data
 * handed over as files in a folder. Ask ok() before using a TestKey: when key generation fails,
 * the constructor stops early and both public-key strings stay empty. sign() reads the secret key
 * from the same folder, so that folder must outlive the key's last signature.
 */
#include "apps/desktop/updater/tests/signing.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "shell/minisign.hpp"

namespace velmora::updater::testing {
namespace {

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace

std::string base64(const std::string& bytes) {
  return shell::minisign::encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

Scratch::Scratch() {
  std::random_device random;
  path = std::filesystem::temp_directory_path() / ("velmora-updates-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path);
}
Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

TestKey::TestKey(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  const auto pub = folder_ / "key.pub";
  const auto sec = folder_ / "key.sec";
  // The -W option makes a key without a password, so neither this call nor a later sign() stops to
  // ask for one.
  ok_ = run("minisign -G -f -W -p " + in_quotes(pub.string()) + " -s " + in_quotes(sec.string())) == 0;
  if (!ok_) return;
  public_key_file_ = read_text(pub);
  public_key_ = base64(public_key_file_);
}

std::string TestKey::sign(const std::string& content, bool legacy, const std::string& trusted_comment) const {
  // One counter serves every key in the process, so a second signature never overwrites the first:
  // content-1 is followed by content-2, each with its own .minisig.
  static int counter = 0;
  const auto file = folder_ / ("content-" + std::to_string(++counter));
  write_text(file, content);
  const auto signature = folder_ / ("content-" + std::to_string(counter) + ".minisig");
  const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + in_quotes((folder_ / "key.sec").string()) +
                              " -m " + in_quotes(file.string()) + " -x " + in_quotes(signature.string()) + " -t " + in_quotes(trusted_comment);
  // A failed run shows up only as an empty string.
  if (run(command) != 0) return {};
  return read_text(signature);
}

}  // namespace velmora::updater::testing
