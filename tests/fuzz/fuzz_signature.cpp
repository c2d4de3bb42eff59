// A minisign signature file, as text and as the base64 an update feed carries, checked
// against a fixed key.
#include <cstdint>

#include "shell/minisign.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora::shell;

namespace {
// A throw-away public key (its secret half is not kept anywhere).
constexpr std::string_view kKeyFile =
    "untrusted comment: minisign public key 74FDAF937EEA16AD\n"
    "RWStFup+k6/9dC8qN56i+e/MutWn1l6Yz5+FJCM/SjZZV4/1QMEMPAH2\n";
constexpr std::uint8_t kMessage[] = {'v', 'e', 'l', 'm', 'o', 'r', 'a'};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velmora::fuzz::as_text(data, size);
  static const auto key = minisign::parse_public_key_file(kKeyFile);
  if (auto signature = minisign::parse_signature_file(text); signature && key)
    (void)minisign::verify(*key, *signature, kMessage);
  (void)minisign::decode_base64(text);
  static const std::string key_base64 =
      minisign::encode_base64({reinterpret_cast<const std::uint8_t*>(kKeyFile.data()), kKeyFile.size()});
  (void)minisign::verify_base64(key_base64, text, kMessage);
  return 0;
}
