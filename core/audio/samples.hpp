#pragma once
// Sample conversion to f32, block level, mixing to mono and resampling.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::audio {

inline float sample_to_f32(float v) { return v; }
inline float sample_to_f32(std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; }
inline float sample_to_f32(std::int32_t v) { return static_cast<float>(v) * 0x1p-31f; }
inline float sample_to_f32(std::uint16_t v) {
  return static_cast<float>(static_cast<std::int32_t>(v) - 32768) * 0x1p-15f;
}

// RMS of a block over all channels, capped at 1 (NaN counts as 1).
float block_level(std::span<const float> block);

// Mean of each whole frame of `channels` samples; a trailing partial frame is dropped.
// Mixes in the given buffer, so a long recording is not copied once more at the release.
std::vector<float> mix_to_mono(std::vector<float> interleaved, std::uint16_t channels);

// Box-filter down, linear interpolation up; see resample.cpp for the exact rules.
std::vector<float> resample(std::span<const float> x, std::uint32_t from, std::uint32_t to);

}  // namespace velmora::audio
