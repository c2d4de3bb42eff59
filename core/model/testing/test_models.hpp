#pragma once
// Whisper model files for tests and benchmarks, written in the real ggml file format.
// No real model is ever needed: weights are random or hand-built.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/common/result.hpp"

namespace velmora::testing {

struct ModelShape {
  int n_vocab = 51864;  // 51864: English only; 51865 and up: multilingual
  int n_audio_ctx = 1500;
  int n_state = 64;
  int n_head = 2;
  int n_layer = 1;  // encoder and decoder alike
  int n_text_ctx = 448;
  int n_mels = 80;
};

// A small model for fast tests (about 8 MB).
ModelShape tiny_model_shape();
// Shaped like the catalogue's smallest real model ("base": 6 + 6 layers, width 512, multilingual).
ModelShape base_model_shape();
// Shaped like "small" (12 + 12 layers, width 768, multilingual).
ModelShape small_model_shape();

// Random weights; the output is random tokens. Same seed, same file.
Status write_random_model(const std::filesystem::path& path, const ModelShape& shape,
                          std::uint64_t seed = 1);

// A model whose decoder emits `sentence` (one token per blank-separated word) and then
// ends, whatever the audio, prompt or language. With `exact_size` the vocabulary is padded
// so that the file has exactly that many bytes. The shape's width must be a power of two or 12 times one.
Status write_sentence_model(const std::filesystem::path& path, std::string_view sentence,
                            std::optional<std::uint64_t> exact_size = std::nullopt,
                            const ModelShape& shape = tiny_model_shape());

}  // namespace velmora::testing
