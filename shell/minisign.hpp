#pragma once
// minisign signatures checked with libsodium: Ed25519 over the BLAKE2b-512 hash of the file
// ("ED"), or over the file itself (legacy "Ed"), plus the signature over the trusted comment.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace velmora::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64 (padding required, no stray bits, nothing after the end).
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// The public-key file's text (comment line, key line), or the base64 of that file.
Result<PublicKey> parse_public_key_file(std::string_view file_text);
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);
// The four lines of a signature file.
Result<Signature> parse_signature_file(std::string_view file_text);

// Succeeds only when both signatures are good and made by `key`.
Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message);

// The configured key and a signature file in base64, as an update feed carries them. Gives
// the trusted comment, which is vouched for only once both signatures are good.
Result<std::string> verify_base64(std::string_view public_key_base64, std::string_view signature_base64,
                     std::span<const std::uint8_t> message);

}  // namespace velmora::shell::minisign
