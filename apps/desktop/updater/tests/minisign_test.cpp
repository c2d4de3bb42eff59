// Update signatures: keys and signatures from the real minisign program, checked with
// libsodium; every kind of bad signature is refused.
#include "shell/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "apps/desktop/config/app_config.hpp"
#include "apps/desktop/updater/tests/signing.hpp"

namespace velmora::updater {
namespace {

using namespace shell::minisign;
using testing::Scratch;
using testing::TestKey;

// A view without a copy: the string must live as long as the span is used.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Line `index` of a signature file, replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  // Lines count from 0: untrusted comment, signature, trusted comment, global signature. An index
  // past the end throws from at(). Text after the last newline is dropped, and each line written
  // back ends in one.
  std::vector<std::string> lines;
  std::string rest = file;
  for (auto at = rest.find('\n'); at != std::string::npos; at = rest.find('\n')) {
    lines.push_back(rest.substr(0, at));
    rest = rest.substr(at + 1);
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Counts from 0 like with_line and leaves out the newline. The file must contain the requested
// line; a last line without a newline is returned up to the end.
std::string line_of(const std::string& file, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

// The signature line's bytes, changed by `edit`, written back in base64.
std::string edit_signature_line(const std::string& file, const std::function<void(std::string&)>& edit) {
  // The decoded line holds 2 bytes of algorithm, 8 of key id and 64 of signature; the edits in the
  // cases below rely on these offsets.
  auto raw = decode_base64(line_of(file, 1));
  // EXPECT and not ASSERT, because ASSERT_ macros need a function that returns void.
  EXPECT_TRUE(raw.ok());
  edit(*raw);
  return with_line(file, 1, testing::base64(*raw));
}

// S + L, the same signature in a form a strict verifier must refuse.
void add_group_order(std::string& raw) {
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds byte by byte from the lowest, as both numbers are little-endian. The scalar starts at 42,
  // behind the 10 header bytes and the first 32 signature bytes. For example, 0x20 + 0xed = 0x10d
  // stores 0x0d and carries 1. No carry is left at the end, since a valid scalar is below the
  // order and the doubled range still fits in 32 bytes.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<std::uint8_t>(raw[10 + 32 + i]) + order[i] + carry;
    raw[10 + 32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
}

// The same bytes spelled another way: the unused low bit of the last base64 digit set
// (the text must end in padding).
std::string with_stray_bit(std::string text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The last digit before the padding has low bits that carry no data and are zero in normal
  // output. Flipping the lowest turns "A" into "B", for example, and a lenient decoder would
  // return the same bytes for both.
  const auto at = text.find_last_not_of('=');
  text[at] = digits[digits.find(text[at]) ^ 1];
  return text;
}

// googletest makes a new fixture for each test, so the keys are made afresh each time. scratch
// must be declared before the keys: they use its path when they are made, and it is destroyed
// after them.
class Signatures : public ::testing::Test {
 protected:
  Scratch scratch;
  TestKey key{scratch.path / "a"};
  TestKey other{scratch.path / "b"};
  // The literal is split after \x7f because "E" is a hex digit and would otherwise join the
  // escape. The length 21 is that one byte plus the 20 characters that follow. The filler makes
  // the package long enough for the change at index 100.
  const std::string package = std::string("\x7f" "ELF the new program\n", 21) + std::string(4096, '\x01');
};

TEST_F(Signatures, GoodSignaturesFromMinisignPass) {
  ASSERT_TRUE(key.ok());
  // Covers both signature forms. The parser takes the file's text, while verify_base64 takes the
  // whole file encoded once more, although its signature lines are base64 already.
  for (bool legacy : {false, true}) {
    const auto file = key.sign(package, legacy, "timestamp:1 file:velmora");
    ASSERT_FALSE(file.empty());
    auto parsed = parse_signature_file(file);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:velmora");
    auto status = verify_base64(key.public_key(), testing::base64(file), bytes_of(package));
    EXPECT_TRUE(status.ok()) << (legacy ? "legacy: " : "prehashed: ") << status.error();
  }
}

// Each case spoils one thing, and the expected error tells which check refused it. A wrong marker
// or key id is reported by itself, while a changed package or scalar has to fail in the signature
// check.
TEST_F(Signatures, BadSignaturesAreRefused) {
  ASSERT_TRUE(key.ok() && other.ok());
  const std::string good = key.sign(package);
  const std::string good_legacy = key.sign(package, true);
  const std::string by_other = other.sign(package);
  ASSERT_FALSE(good.empty() || by_other.empty());
  std::string tampered = package;
  // Flips a single bit and keeps the size, so the content alone can give the change away.
  tampered[100] ^= 1;

  struct Case {
    const char* name;
    std::string signature_base64;
    std::string message;
    std::string error;  // the start of the failure text
  };
  // In "three lines" the search starts before the final newline, so the cut falls after the third
  // line and drops the global signature. In "changed global signature" the package signature stays
  // good, which leaves the trusted comment as the part that fails.
  const Case cases[] = {
      {"tampered package", testing::base64(good), tampered, "the signature does not match the update"},
      {"tampered package, legacy", testing::base64(good_legacy), tampered, "the signature does not match the update"},
      {"package cut short", testing::base64(good), package.substr(0, package.size() - 1),
       "the signature does not match the update"},
      {"another key", testing::base64(by_other), package, "the signature was made with another key"},
      {"another key under our key id",
       testing::base64(edit_signature_line(by_other, [&](std::string& raw) {
         // Bytes 2 to 9 are the key id. With our id copied in, the other key's signature gets past
         // the id comparison and must be refused by the signature check.
         raw.replace(2, 8, decode_base64(line_of(key.public_key_file(), 1)).value().substr(2, 8));
       })),
       package, "the signature does not match the update"},
      {"legacy marker on a prehashed signature",
       testing::base64(edit_signature_line(good, [](std::string& raw) { raw[1] = 'd'; })), package,
       "the signature does not match the update"},
      {"non-canonical scalar", testing::base64(edit_signature_line(good, add_group_order)), package,
       "the signature does not match the update"},
      {"unknown algorithm", testing::base64(edit_signature_line(good, [](std::string& raw) { raw[0] = 'X'; })),
       package, "invalid signature: unsupported signature algorithm"},
      {"changed trusted comment", testing::base64(with_line(good, 2, "trusted comment: timestamp:2 file:velmora")),
       package, "the signature's trusted comment does not match"},
      {"changed global signature",
       testing::base64(with_line(good, 3, line_of(by_other, 3))), package,
       "the signature's trusted comment does not match"},
      {"unsigned", "", package, "the update is not signed"},
      {"not base64", "this is not base64!", package, "invalid signature: not valid base64"},
      {"signature line with a stray bit", testing::base64(with_line(good, 1, with_stray_bit(line_of(good, 1)))),
       package, "invalid signature: the signature line is not a minisign signature"},
      {"three lines", testing::base64(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), package,
       "invalid signature: not a minisign signature file"},
      {"public key file as signature", testing::base64(key.public_key_file()), package,
       "invalid signature: not a minisign signature file"},
  };
  for (const auto& c : cases) {
    auto status = verify_base64(key.public_key(), c.signature_base64, bytes_of(c.message));
    // Stops the test if a bad signature passes, because error() is read next.
    ASSERT_FALSE(status.ok()) << c.name;
    // rfind from position 0 compares the start of the message, so details may follow it.
    EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << c.name << ": " << status.error();
  }
}

TEST_F(Signatures, PublicKeysMustBeMinisignKeys) {
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(parse_public_key_base64(key.public_key()).ok());
  // The compiled-in key has the same form.
  EXPECT_TRUE(parse_public_key_base64(config::kUpdatePublicKey).ok());

  // The key line is base64 inside a file that is itself encoded again, so each case leaves out or
  // spoils one layer. The cut key loses 4 digits, which is 3 bytes: it is still valid base64 but
  // decodes to 39 bytes instead of 42.
  const std::string key_line = line_of(key.public_key_file(), 1);
  const std::string cases[] = {
      "",
      key_line,                                                         // the key line alone
      testing::base64(key_line + "\n"),                                 // no comment line
      testing::base64("untrusted comment: x\n" + key_line.substr(4) + "\n"),  // a cut key
      testing::base64(key.sign(package)),                               // a signature file
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_public_key_base64(text).ok()) << text;
}

}  // namespace
}  // namespace velmora::updater
