/*
 * Writes complete whisper model files for tests: one kind with seeded random weights, and one
 * whose decoder recites a given sentence whatever the audio. Both go through write_model, which
 * emits the header, mel filters and vocabulary, then walks the list from tensor_specs and asks a
 * callback for the values of each tensor. The layout must satisfy check_model_file as well as
 * whisper.cpp. header_bytes and tensor_bytes predict the same layout without writing it, so a
 * change to what is written has to be made there too, or files of a requested size come out wrong.
 */
#include "core/model/testing/test_models.hpp"

#include <ggml.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

struct Special {
  int eot, sot, not_ts;
};

// Follows whisper.cpp's own numbering. A vocabulary of 51864 is English-only with fixed ids. From
// 51865 on, eot and sot move up by one and not_ts shifts with the number of languages: 51865 gives
// 99 languages, dt 1 and not_ts 50363; 51866 gives 50364.
Special special_tokens(const ModelShape& s) {
  const bool multilingual = s.n_vocab >= 51865;
  if (!multilingual) return {50256, 50257, 50362};
  const int languages = s.n_vocab - 51765 - 1;
  const int dt = languages - 98;
  return {50257, 50258, 50362 + dt};
}

enum class Kind { f32, f16 };

// ne[0] varies fastest, so {s, n_vocab} means n_vocab rows of s values, and row r starts at index
// r * s. The fill callbacks rely on this.
struct TensorSpec {
  std::string name;
  std::vector<int> ne;  // ggml order
  Kind kind;
  std::size_t elements() const {
    std::size_t n = 1;
    for (int v : ne) n *= static_cast<std::size_t>(v);
    return n;
  }
};

// Names and shapes must match what whisper.cpp looks up, or it refuses the file. The encoder and
// decoder share one width and one layer count. Weight matrices are f16; biases, norms and
// positional embeddings are f32.
std::vector<TensorSpec> tensor_specs(const ModelShape& m) {
  const int s = m.n_state;
  std::vector<TensorSpec> t;
  auto add = [&](std::string name, std::vector<int> ne, Kind kind) {
    t.push_back({std::move(name), std::move(ne), kind});
  };
  add("encoder.positional_embedding", {s, m.n_audio_ctx}, Kind::f32);
  add("encoder.conv1.weight", {3, m.n_mels, s}, Kind::f16);
  // Convolution biases have two dimensions so that they broadcast over time; write_random_model
  // recognises them by the leading 1.
  add("encoder.conv1.bias", {1, s}, Kind::f32);
  add("encoder.conv2.weight", {3, s, s}, Kind::f16);
  add("encoder.conv2.bias", {1, s}, Kind::f32);
  add("encoder.ln_post.weight", {s}, Kind::f32);
  add("encoder.ln_post.bias", {s}, Kind::f32);
  // Adds one transformer block under the prefix p. Decoder blocks pass cross = true and get a
  // second attention set that reads the encoder's output.
  auto block = [&](const std::string& p, bool cross) {
    add(p + "mlp_ln.weight", {s}, Kind::f32);
    add(p + "mlp_ln.bias", {s}, Kind::f32);
    add(p + "mlp.0.weight", {s, 4 * s}, Kind::f16);
    add(p + "mlp.0.bias", {4 * s}, Kind::f32);
    add(p + "mlp.2.weight", {4 * s, s}, Kind::f16);
    add(p + "mlp.2.bias", {s}, Kind::f32);
    std::vector<std::string> attns{"attn"};
    if (cross) attns.push_back("cross_attn");
    for (const auto& a : attns) {
      add(p + a + "_ln.weight", {s}, Kind::f32);
      add(p + a + "_ln.bias", {s}, Kind::f32);
      add(p + a + ".query.weight", {s, s}, Kind::f16);
      add(p + a + ".query.bias", {s}, Kind::f32);
      // Whisper's key projection has no bias, so none is listed.
      add(p + a + ".key.weight", {s, s}, Kind::f16);
      add(p + a + ".value.weight", {s, s}, Kind::f16);
      add(p + a + ".value.bias", {s}, Kind::f32);
      add(p + a + ".out.weight", {s, s}, Kind::f16);
      add(p + a + ".out.bias", {s}, Kind::f32);
    }
  };
  for (int i = 0; i < m.n_layer; ++i) block("encoder.blocks." + std::to_string(i) + ".", false);
  add("decoder.positional_embedding", {s, m.n_text_ctx}, Kind::f32);
  add("decoder.token_embedding.weight", {s, m.n_vocab}, Kind::f16);
  add("decoder.ln.weight", {s}, Kind::f32);
  add("decoder.ln.bias", {s}, Kind::f32);
  for (int i = 0; i < m.n_layer; ++i) block("decoder.blocks." + std::to_string(i) + ".", true);
  return t;
}

// 12 bytes hold the dimension count, name length and type, followed by 4 per dimension, the name
// and the data, without padding. "encoder.conv1.bias" at width 64 takes 12 + 8 + 18 + 256 = 294
// bytes.
std::size_t tensor_bytes(const TensorSpec& t) {
  return 12 + 4 * t.ne.size() + t.name.size() + t.elements() * (t.kind == Kind::f32 ? 4 : 2);
}

// Slaney-style mel filters for 16 kHz and a 400-point FFT, as the real files hold.
std::vector<float> mel_filters(int n_mels) {
  // A 400-point FFT gives 400 / 2 + 1 bins, 40 Hz apart, from 0 to 8000 Hz.
  const int n_fft_bins = 201;
  const double sr = 16000.0;
  // Linear up to 1000 Hz, which is mel 15, then logarithmic with 27 mels for each factor of 6.4,
  // so 6400 Hz is mel 42. mel_to_hz is the exact inverse and must keep the same constants.
  auto hz_to_mel = [](double f) {
    const double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return f >= min_log_hz ? min_log_mel + std::log(f / min_log_hz) / logstep : f / f_sp;
  };
  auto mel_to_hz = [](double mel) {
    const double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return mel >= min_log_mel ? min_log_hz * std::exp(logstep * (mel - min_log_mel)) : f_sp * mel;
  };
  const double mel_max = hz_to_mel(sr / 2);
  // Two extra points, because each triangle starts at its left neighbour's peak and ends at its
  // right neighbour's.
  std::vector<double> points(static_cast<std::size_t>(n_mels) + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = mel_to_hz(mel_max * static_cast<double>(i) / static_cast<double>(n_mels + 1));
  }
  std::vector<float> w(static_cast<std::size_t>(n_mels) * n_fft_bins);
  for (int m = 0; m < n_mels; ++m) {
    const double lo = points[m], mid = points[m + 1], hi = points[m + 2];
    // Gives each triangle an area of 1, so the wide filters at high frequencies do not outweigh
    // the narrow ones.
    const double norm = 2.0 / (hi - lo);
    for (int k = 0; k < n_fft_bins; ++k) {
      const double f = k * sr / 400.0;
      // The lower of the rising and falling slopes forms the triangle; outside it one of them is
      // negative and the value becomes 0.
      const double v = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
      w[static_cast<std::size_t>(m) * n_fft_bins + k] = static_cast<float>(v * norm);
    }
  }
  return w;
}

// The SplitMix64 generator. It uses integer arithmetic alone, so a seed gives the same sequence
// with every standard library, which the standard distributions do not promise.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  float uniform(float k) {  // in [-k, k)
    // The shift leaves 24 bits, which a float holds exactly. 0 maps to -k and 2^23 to 0.
    return (static_cast<float>(next() >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f) * k;
  }
};

// Single writes are not checked: a stream that has failed stays failed, so close() reports an
// error from any earlier write as well as from the final flush.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void raw(const void* p, std::size_t n) { out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }
  // Emits the fields in the order check_model_file reads them, with the sizes before the name.
  // values must hold exactly t.elements() numbers, since the reader derives the data length from
  // the sizes. Type codes 0 and 1 are ggml's f32 and f16.
  void tensor(const TensorSpec& t, const std::vector<float>& values) {
    i32(static_cast<std::int32_t>(t.ne.size()));
    i32(static_cast<std::int32_t>(t.name.size()));
    i32(t.kind == Kind::f32 ? 0 : 1);
    for (int v : t.ne) i32(v);
    raw(t.name.data(), t.name.size());
    if (t.kind == Kind::f32) {
      raw(values.data(), values.size() * 4);
    } else {
      half_.resize(values.size());
      ggml_fp32_to_fp16_row(values.data(), half_.data(), static_cast<std::int64_t>(values.size()));
      raw(half_.data(), half_.size() * 2);
    }
  }
  bool close() {
    out_.close();
    return !out_.fail();
  }

 private:
  std::ofstream out_;
  std::vector<ggml_fp16_t> half_;
};

using Fill = std::function<void(const TensorSpec&, std::vector<float>&)>;

// Vocabulary: every single byte (so any prompt tokenizes), then filler words, then `<|endoftext|>`.
std::vector<std::string> base_vocab(const ModelShape& shape) {
  const Special sp = special_tokens(shape);
  std::vector<std::string> vocab;
  // Words are appended in id order, so an index here is a token id, and the list ends at eot.
  // whisper.cpp makes up names for the higher ids itself.
  vocab.reserve(static_cast<std::size_t>(sp.eot) + 1);
  // Byte 32 yields the one-space word that check_model_file demands as the blank token.
  for (int b = 0; b < 256; ++b) vocab.emplace_back(1, static_cast<char>(b));
  // Filler names in base 36 keep the vocabulary short enough that the base and small shapes
  // fit in their catalogue sizes.
  const auto base36 = [](int n) {
    std::string digits;
    // Digits are found from the lowest up and put in front: 256 is 7 * 36 + 4, which gives "74"
    // and the word " w74". Zero would give an empty string, but the ids start at 256.
    for (; n > 0; n /= 36) digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    return digits;
  };
  for (int i = 256; i < sp.eot; ++i) vocab.push_back(" w" + base36(i));
  vocab.emplace_back("<|endoftext|>");
  if (sp.eot == 50257) vocab[50256] = " w" + base36(50256);
  return vocab;
}

std::uint64_t header_bytes(const ModelShape& shape, const std::vector<std::string>& vocab) {
  // The magic, eleven header numbers, two filter sizes, the filters and the word count: 64,380
  // bytes for 80 mel bands, before any word.
  std::uint64_t n = 4 + 11 * 4 + 8 + static_cast<std::uint64_t>(shape.n_mels) * 201 * 4 + 4;
  for (const auto& w : vocab) n += 4 + w.size();
  return n;
}

Status write_model(const std::filesystem::path& path, const ModelShape& shape,
                   const std::vector<std::string>& vocab, const Fill& fill) {
  Writer w(path);
  if (!w.ok()) return fail("cannot create " + path.string());
  w.i32(0x67676d6c);
  // State, heads and layers appear twice, for the encoder and the decoder. The closing 1 declares
  // f16 weights; 0 would be refused by check_model_file as f32.
  for (int v : {shape.n_vocab, shape.n_audio_ctx, shape.n_state, shape.n_head, shape.n_layer,
                shape.n_text_ctx, shape.n_state, shape.n_head, shape.n_layer, shape.n_mels, 1}) {
    w.i32(v);
  }
  w.i32(shape.n_mels);
  w.i32(201);
  const auto filters = mel_filters(shape.n_mels);
  w.raw(filters.data(), filters.size() * 4);
  w.i32(static_cast<std::int32_t>(vocab.size()));
  for (const auto& word : vocab) {
    w.i32(static_cast<std::int32_t>(word.size()));
    w.raw(word.data(), word.size());
  }
  std::vector<float> values;
  for (const auto& t : tensor_specs(shape)) {
    // Zeroed for each tensor, so a callback that returns without touching the values produces an
    // all-zero tensor. Both writers depend on that.
    values.assign(t.elements(), 0.0f);
    fill(t, values);
    w.tensor(t, values);
  }
  if (!w.close()) return fail("cannot write " + path.string());
  return {};
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first suffix also covers "mlp_ln.weight" and "attn_ln.weight", but not "ln_post.weight",
// which needs its own test. These scales must be 1, because zeros would wipe out everything that
// passes through the norm.
bool is_norm_weight(const TensorSpec& t) {
  return ends_with(t.name, "ln.weight") || ends_with(t.name, "ln_post.weight");
}

// Rows of a Hadamard matrix of order `width`: +1/-1 entries, mutually orthogonal, row 0 all
// ones. A power of two is a Sylvester matrix; 12 times a power of two (the width of the
// "small" shape, 768) is the order-12 Paley matrix times a Sylvester one.
constexpr const char* kPaley12[12] = {
    "++++++++++++", "-++-+++---+-", "--++-+++---+", "-+-++-+++---", "--+-++-+++--", "---+-++-+++-",
    "----+-++-+++", "-+---+-++-++", "-++---+-++-+", "-+++---+-++-", "--+++---+-++", "-+-+++---+-+"};

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }
bool hadamard_order(int n) { return power_of_two(n) || (n % 12 == 0 && power_of_two(n / 12)); }

// The sign is the parity of the bits row and col share: row 3, column 1 shares one bit and gives
// -1; row 3, column 3 shares two and gives +1.
float sylvester(int row, int col) { return (__builtin_popcount(static_cast<unsigned>(row & col)) & 1) ? -1.0f : 1.0f; }

// For widths of 12 * m the matrix is a 12 x 12 grid of m x m Sylvester blocks, each with its sign
// from the Paley table. At width 768, m is 64, so row 70 combines Paley row 1 with Sylvester row
// 6. Callers must have checked the width with hadamard_order.
float hadamard(int row, int col, int width) {
  if (power_of_two(width)) return sylvester(row, col);
  const int m = width / 12;
  const float outer = kPaley12[row / m][col / m] == '+' ? 1.0f : -1.0f;
  return outer * sylvester(row % m, col % m);
}

}  // namespace

ModelShape tiny_model_shape() { return ModelShape{}; }

// Fields not set here keep ModelShape's defaults. The width must stay a multiple of the head
// count, here 512 / 8 = 64 per head, or the file check refuses the model.
ModelShape base_model_shape() {
  ModelShape s;
  s.n_vocab = 51865;
  s.n_state = 512;
  s.n_head = 8;
  s.n_layer = 6;
  return s;
}

ModelShape small_model_shape() {
  ModelShape s;
  s.n_vocab = 51865;
  s.n_state = 768;
  s.n_head = 12;
  s.n_layer = 12;
  return s;
}

Status write_random_model(const std::filesystem::path& path, const ModelShape& shape,
                          std::uint64_t seed) {
  Rng rng{seed};
  const int s = shape.n_state;
  const Special sp = special_tokens(shape);
  // Random weights alone never end a text without timestamps; a bias towards
  // <|endoftext|> (through the final norm's bias) keeps each window to a word or two.
  const float eot_gain = 12.0f / static_cast<float>(s);
  // A fixed pattern of +1 and -1 from a multiplicative hash of the index. The final norm's bias
  // and the eot row must use the same pattern: their product then adds s * 12 / s = 12 to the eot
  // logit at any width.
  auto sign = [](int i) { return (i * 2654435761u >> 7) & 1 ? -1.0f : 1.0f; };
  return write_model(path, shape, base_vocab(shape), [&](const TensorSpec& t, std::vector<float>& v) {
    if (is_norm_weight(t)) {
      std::fill(v.begin(), v.end(), 1.0f);
      return;
    }
    if (t.name == "decoder.ln.bias") {
      for (int i = 0; i < s; ++i) v[static_cast<std::size_t>(i)] = sign(i);
      return;
    }
    if (t.name == "decoder.token_embedding.weight") {
      for (auto& x : v) x = rng.uniform(0.1f);
      const auto row = static_cast<std::size_t>(sp.eot) * static_cast<std::size_t>(s);
      for (int i = 0; i < s; ++i) v[row + static_cast<std::size_t>(i)] += eot_gain * sign(i);
      return;
    }
    if (t.ne.size() == 1 || (t.ne.size() == 2 && t.ne[0] == 1)) return;  // biases stay zero
    float k = 0.02f;
    if (t.kind == Kind::f16 && t.name.find("embedding") == std::string::npos) {
      // Scaling by the number of inputs keeps a layer's output from growing with the model's
      // width. A first convolution over 80 bands has 3 * 80 = 240 inputs and k of about 0.065; a
      // linear layer at width 64 has k = 0.125.
      const int fan_in = t.ne.size() == 3 ? t.ne[0] * t.ne[1] : t.ne[0];
      k = 1.0f / std::sqrt(static_cast<float>(fan_in));
    } else if (t.name.find("token_embedding") != std::string::npos) {
      k = 0.1f;
    }
    for (auto& x : v) x = rng.uniform(k);
  });
}

// Builds a lookup table out of one decoder block: each token of the sentence, once decoded, makes
// the next one win. It starts from the no-timestamps token, so it needs a prompt ending in that
// token, as decoding_params arranges with no_timestamps.
Status write_sentence_model(const std::filesystem::path& path, std::string_view sentence,
                            std::optional<std::uint64_t> exact_size, const ModelShape& shape) {
  const int s = shape.n_state;
  if (s < 8 || !hadamard_order(s)) return fail("the model width must be a power of two, or 12 times one");
  const Special sp = special_tokens(shape);

  std::vector<std::string> vocab = base_vocab(shape);
  // The sentence's words take filler slots from id 1000 on.
  std::vector<int> words;
  std::size_t pos = 0;
  const std::string text(sentence);
  while (pos < text.size()) {
    const auto space = text.find(' ', pos);
    const std::string word = text.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
    if (!word.empty()) {
      // Each occurrence gets its own id, so in "the cat the" the two "the" are 1000 and 1002. With
      // a shared id the chain could not tell which successor to pick and would loop.
      const int id = 1000 + static_cast<int>(words.size());
      // The leading space separates the words in the decoded text; repeated spaces in the sentence
      // are dropped.
      vocab[static_cast<std::size_t>(id)] = " " + word;
      words.push_back(id);
    }
    if (space == std::string::npos) break;
    pos = space + 1;
  }
  // The chain has two links more than there are words, and link n uses row n + 1, so the highest
  // row is the word count plus 2 and must stay below s. Width 64 holds at most 61 words.
  if (words.empty() || static_cast<int>(words.size()) + 2 >= s) return fail("the sentence does not fit the model");

  if (exact_size) {
    // Computed after the sentence's words are in place, since they change the vocabulary's length.
    std::uint64_t total = header_bytes(shape, vocab);
    for (const auto& t : tensor_specs(shape)) total += tensor_bytes(t);
    auto& filler = vocab[static_cast<std::size_t>(sp.eot - 1)];
    if (*exact_size < total) return fail("the model is larger than the requested size");
    // Each added character makes the file one byte longer, as the word's length field stays 4
    // bytes. The padded word is the last one before eot, and its embedding stays zero.
    filler.append(static_cast<std::size_t>(*exact_size - total), 'x');
  }

  // Chain: <|notimestamps|> -> word 1 -> ... -> word n -> <|endoftext|>. Each gets its own
  // Hadamard row (row 0, the constant one, is skipped: layer norm would erase it).
  std::vector<int> chain{sp.not_ts};
  chain.insert(chain.end(), words.begin(), words.end());
  chain.push_back(sp.eot);
  auto direction = [](std::size_t link) { return static_cast<int>(link) + 1; };

  constexpr float kEmbed = 0.7f;  // keeps the winning logit near 45 at width 64
  const float out_gain = 10.0f;
  const float half = static_cast<float>(s) / 2.0f;
  // Keeps the length of an embedding row at 0.7 * 8 = 5.6 for every width: 0.7 per entry at 64,
  // about 0.2 at 768.
  const float embed = kEmbed * std::sqrt(64.0f / static_cast<float>(s));

  return write_model(path, shape, vocab, [&](const TensorSpec& t, std::vector<float>& v) {
    if (is_norm_weight(t)) {
      std::fill(v.begin(), v.end(), 1.0f);
      return;
    }
    // Whisper uses this matrix both to embed tokens and to score them, so a row serves as the
    // token's input and as its output detector. Tokens outside the chain keep zero rows and score
    // 0.
    if (t.name == "decoder.token_embedding.weight") {
      for (std::size_t link = 0; link < chain.size(); ++link) {
        const auto row = static_cast<std::size_t>(chain[link]) * static_cast<std::size_t>(s);
        for (int i = 0; i < s; ++i) v[row + static_cast<std::size_t>(i)] = embed * hadamard(direction(link), i, s);
      }
      return;
    }
    // The threshold for the hidden units. After the norm, the current token's entries are about +1
    // and -1, so its own unit sums to s and the others to 0. At width 64 that leaves +32 or -32,
    // and GELU passes the first and flattens the second to about 0.
    if (t.name == "decoder.blocks.0.mlp.0.bias") {
      std::fill(v.begin(), v.end(), -half);
      return;
    }
    if (t.name == "decoder.blocks.0.mlp.0.weight") {  // hidden unit j fires for chain token j
      // Stops one short of the end, because eot has no successor.
      for (std::size_t j = 0; j + 1 < chain.size(); ++j) {
        for (int i = 0; i < s; ++i) v[j * static_cast<std::size_t>(s) + static_cast<std::size_t>(i)] = hadamard(direction(j), i, s);
      }
      return;
    }
    if (t.name == "decoder.blocks.0.mlp.2.weight") {  // and writes its successor's direction
      const auto hidden = static_cast<std::size_t>(4 * s);
      for (std::size_t j = 0; j + 1 < chain.size(); ++j) {
        for (int i = 0; i < s; ++i) {
          // Stored by output row, so input j of output i sits at i * hidden + j. Dividing by half
          // cancels the unit's activation: at width 64, 10 / 32 * 32 adds the successor's
          // direction with strength 10, far above the 0.7 of the current token that remains in the
          // residual sum.
          v[static_cast<std::size_t>(i) * hidden + j] = out_gain / half * hadamard(direction(j + 1), i, s);
        }
      }
      return;
    }
    // Everything else is zero: no positional signal, attention adds nothing, and the
    // encoder output never reaches the logits.
  });
}

}  // namespace velmora::testing
