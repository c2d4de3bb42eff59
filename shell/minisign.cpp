/*
 * Reads minisign public keys and signatures and checks a message against them with libsodium.
 * verify_base64 is the full path: it decodes the outer base64 of both inputs, parses the file text
 * inside, calls verify and hands out the trusted comment only after both signatures have matched.
 * The parsers check line counts, prefixes and exact lengths before copying bytes into the
 * fixed-size fields, and each failure comes back as an error text.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace velmora::shell::minisign {
namespace {

// Only this prefix is checked on a file's first line; the text after it is ignored.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 if it has already run and -1 on failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a small text file; a final line break and CRs before line breaks are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. An empty line in the middle is kept and
  // counts towards the parsers' line totals.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Reads N bytes without looking at the length, so callers must test the size first.
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not start");
  // Four characters hold three bytes, and the extra 3 cover what the division drops: 56 characters
  // get 56 / 4 * 3 + 3 = 45 bytes for 42 decoded ones.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // The decoder can report success after stopping at a character outside the alphabet, so end must
  // also have reached the end of text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(length);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  (void)sodium_ready();
  // This length includes the NUL that sodium_bin2base64 writes: one byte needs 4 characters plus
  // 1.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("invalid public key: not a minisign public key file");
  auto raw = decode_base64(lines[1]);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  if (!raw || raw->size() != 42) return fail("invalid public key: the key line is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return fail("invalid public key: unsupported key algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// There are two layers of base64: this one wraps the whole key file, and the file's second line is
// encoded again.
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
  auto file = decode_base64(base64_of_file);
  if (!file) return fail("invalid public key: not valid base64");
  return parse_public_key_file(*file);
}

Result<Signature> parse_signature_file(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("invalid signature: not a minisign signature file");
  auto raw = decode_base64(lines[1]);
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return fail("invalid signature: the signature line is not a minisign signature");
  Signature signature;
  // Only the case of the second letter differs: ED signs a hash of the message, Ed the message
  // itself.
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    return fail("invalid signature: unsupported signature algorithm");
  }
  copy_into(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(signature.signature, std::string_view(*raw).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("invalid signature: the trusted comment's signature is malformed");
  copy_into(signature.global_signature, *global);
  return signature;
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return fail("libsodium could not start");
  // Comparing ids first gives a wrong key its own error instead of a failed match.
  if (signature.key_id != key.key_id) return fail("the signature was made with another key");

  int good = -1;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // The unkeyed 64-byte BLAKE2b hash, which is what an ED signature covers.
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    good = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    good = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data());
  }
  if (good != 0) return fail("the signature does not match the update");

  // The trusted comment is signed together with the file's signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  // The order is fixed: the 64 signature bytes, then the comment without its prefix. This ties the
  // comment to this one signature, so a comment from another signature fails.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not match");
  return {};
}

Result<std::string> verify_base64(std::string_view public_key_base64, std::string_view signature_base64,
                                  std::span<const std::uint8_t> message) {
  auto key = parse_public_key_base64(public_key_base64);
  if (!key) return key.take_error();
  // Tested before decoding, because empty text decodes without error and would then be reported as
  // a malformed signature file.
  if (signature_base64.empty()) return fail("the update is not signed");
  auto file = decode_base64(signature_base64);
  if (!file) return fail("invalid signature: not valid base64");
  auto signature = parse_signature_file(*file);
  if (!signature) return signature.take_error();
  if (auto verified = verify(*key, *signature, message); !verified) return verified.take_error();
  return std::move(signature->trusted_comment);
}

}  // namespace velmora::shell::minisign
