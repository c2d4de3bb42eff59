#pragma once
// Key pairs and signatures made by the real minisign program, for update tests.
#include <filesystem>
#include <string>

namespace velmora::updater::testing {

std::string base64(const std::string& bytes);

class TestKey {
 public:
  // A fresh key pair without a password in its own folder.
  explicit TestKey(const std::filesystem::path& folder);
  bool ok() const { return ok_; }
  // The base64 of the public-key file, as the configuration holds it.
  const std::string& public_key() const { return public_key_; }
  const std::string& public_key_file() const { return public_key_file_; }
  // The signature file minisign writes for `content` (prehashed unless `legacy`).
  std::string sign(const std::string& content, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1 file:velmora") const;
  // What an update feed carries: the base64 of that file, signed as packages are, with a
  // trusted comment that names the release's version and platform.
  std::string sign_base64(const std::string& content, const std::string& version, bool legacy = false,
                          const std::string& target = "linux-x86_64") const {
    return base64(sign(content, legacy, release_comment(version, target)));
  }
  static std::string release_comment(const std::string& version, const std::string& target = "linux-x86_64") {
    return "version:" + version + " target:" + target;
  }

 private:
  std::filesystem::path folder_;
  std::string public_key_;
  std::string public_key_file_;
  bool ok_ = false;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// A folder of its own, removed afterwards.
struct Scratch {
  Scratch();
  ~Scratch();
  std::filesystem::path path;
};

}  // namespace velmora::updater::testing
