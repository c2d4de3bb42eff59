/*
 * Walks a whisper model file from front to back and reports the first thing in it that does not
 * fit: header numbers out of range, mel filters of another shape, a vocabulary without a blank, or
 * a tensor that runs past the end. Every read goes through a Reader, which measures each length
 * against the bytes left in the file. Tensor values are stepped over, not looked at, so the cost
 * lies mostly in the vocabulary and the tensor headers.
 */
#include "core/model/model_file_check.hpp"

#include <ggml.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace velmora::model {
namespace {

// Keeps pos_ at or below size_: both ways of moving compare with remaining() first, so the
// unsigned subtraction there cannot wrap. Numbers are read in the machine's own byte order.
class Reader {
 public:
  Reader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}
  std::uint64_t remaining() const { return size_ - pos_; }
  bool i32(std::int32_t& v) { return bytes(&v, sizeof v); }
  bool u32(std::uint32_t& v) { return bytes(&v, sizeof v); }
  bool bytes(void* out, std::uint64_t n) {
    if (n > remaining()) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    pos_ += n;
    return static_cast<bool>(in_);
  }
  // Seeking past the end of a file does not fail in a stream, so the comparison is what detects a
  // cut-off file here.
  bool skip(std::uint64_t n) {
    if (n > remaining()) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    pos_ += n;
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

bool in_range(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

Status check_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The error_code overload turns a missing or unreadable file into a failed Status instead of an
  // exception.
  if (ec) return fail(ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open the file");
  Reader r(in, size);

  std::uint32_t magic = 0;
  if (!r.u32(magic) || magic != 0x67676d6c) return fail("not a whisper model file (bad magic)");

  std::int32_t hp[11];
  for (auto& v : hp) {
    if (!r.i32(v)) return fail("the file ends inside the model header");
  }
  const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
              n_text_state, n_text_head, n_text_layer, n_mels, ftype] =
      std::tuple{hp[0], hp[1], hp[2], hp[3], hp[4], hp[5], hp[6], hp[7], hp[8], hp[9], hp[10]};
  // Order matters: each head count is proved to be at least 1 before it is used as a divisor.
  const bool shape_ok =
      in_range(n_vocab, 51864, 52000) && in_range(n_audio_ctx, 1, 1500) &&
      in_range(n_audio_state, 1, 8192) && in_range(n_audio_head, 1, 256) &&
      n_audio_state % n_audio_head == 0 && in_range(n_audio_layer, 1, 128) &&
      in_range(n_text_ctx, 1, 448) && n_text_state == n_audio_state &&
      in_range(n_text_head, 1, 256) && n_text_state % n_text_head == 0 &&
      in_range(n_text_layer, 1, 128) && (n_mels == 80 || n_mels == 128);
  if (!shape_ok) return fail("the model header holds impossible dimensions");
  // Looks at the remainder, so 1 and 2007 pass (1 and 7), while 0, 1000 and 2000 all count as f32.
  if (ftype < 0 || ftype % 1000 == 0) return fail("f32 model weights are not supported");

  std::int32_t n_mel = 0, n_fft = 0;
  if (!r.i32(n_mel) || !r.i32(n_fft)) return fail("the file ends inside the mel filters");
  if (n_mel != n_mels || n_fft != 201) return fail("the mel filters do not match the model");
  // With 80 mel bands this skips 80 * 201 * 4 = 64,320 bytes.
  if (!r.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * sizeof(float))) {
    return fail("the file ends inside the mel filters");
  }

  std::int32_t n_words = 0;
  if (!r.i32(n_words)) return fail("the file ends inside the vocabulary");
  if (n_words < 0 || n_words > n_vocab) return fail("the vocabulary is larger than the model");
  bool has_blank = false;
  std::string word;
  for (std::int32_t i = 0; i < n_words; ++i) {
    std::uint32_t len = 0;
    // The length is compared before the resize, so a corrupt value near 4 GiB fails here and is
    // never allocated.
    if (!r.u32(len) || len > r.remaining()) return fail("the file ends inside the vocabulary");
    word.resize(len);
    if (len > 0 && !r.bytes(word.data(), len)) return fail("the file ends inside the vocabulary");
    // Only a word that is exactly one space counts; " the" does not.
    if (word == " ") has_blank = true;
  }
  if (!has_blank) return fail("the vocabulary has no blank token");

  int tensors = 0;
  // The file stores no tensor count. The loop ends when the last tensor finishes exactly at the
  // end of the file; a single stray byte after it fails as an incomplete header.
  while (r.remaining() > 0) {
    std::int32_t n_dims = 0, name_len = 0, ttype = 0;
    if (!r.i32(n_dims) || !r.i32(name_len) || !r.i32(ttype)) {
      return fail("the file ends inside a tensor header");
    }
    if (!in_range(n_dims, 1, 4)) return fail(fmt::format("tensor {} has {} dimensions", tensors, n_dims));
    if (!in_range(name_len, 1, 256)) return fail(fmt::format("tensor {} has a bad name", tensors));
    // The range test must come first, because the ggml calls look the type up in a table. Types
    // that ggml has retired have a block size of 0, which would be a division by zero below.
    if (!in_range(ttype, 0, GGML_TYPE_COUNT - 1) ||
        ggml_blck_size(static_cast<ggml_type>(ttype)) <= 0 ||
        ggml_type_size(static_cast<ggml_type>(ttype)) == 0) {
      return fail(fmt::format("tensor {} has an unknown type", tensors));
    }
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
      std::int32_t ne = 0;
      if (!r.i32(ne)) return fail("the file ends inside a tensor header");
      if (ne <= 0) return fail(fmt::format("tensor {} has an empty dimension", tensors));
      elements *= static_cast<std::uint64_t>(ne);
      if (elements > (std::uint64_t(1) << 34)) return fail(fmt::format("tensor {} is too large", tensors));
    }
    if (elements > 0x7fffffff) return fail(fmt::format("tensor {} is too large", tensors));
    if (!r.skip(static_cast<std::uint64_t>(name_len))) return fail("the file ends inside a tensor header");
    const auto type = static_cast<ggml_type>(ttype);
    const std::uint64_t block = static_cast<std::uint64_t>(ggml_blck_size(type));
    if (elements % block != 0) return fail(fmt::format("tensor {} does not fill its blocks", tensors));
    // Quantized types store whole blocks. A 384 x 384 q5_0 tensor has 147,456 elements, which is
    // 4,608 blocks of 32 at 22 bytes each, so 101,376 bytes are skipped.
    const std::uint64_t data = elements / block * ggml_type_size(type);
    if (!r.skip(data)) return fail("the file ends inside the tensor data");
    ++tensors;
  }
  return {};
}

}  // namespace velmora::model
