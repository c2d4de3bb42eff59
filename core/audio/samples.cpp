#include "core/audio/samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::audio {

float block_level(std::span<const float> block) {
  float sum = 0.0f;
  for (float v : block) sum += v * v;
  float level = std::sqrt(sum / static_cast<float>(block.size()));
  if (std::isnan(level) || level > 1.0f) level = 1.0f;
  return level;
}

std::vector<float> mix_to_mono(std::vector<float> interleaved, std::uint16_t channels) {
  if (channels <= 1) return interleaved;
  // In place: frame f is written at f, after everything from f * channels on was read.
  const std::size_t frames = interleaved.size() / channels;
  const float divisor = static_cast<float>(channels);
  float* out = interleaved.data();
  const float* p = interleaved.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c) sum += *p++;
    out[f] = sum / divisor;
  }
  interleaved.resize(frames);
  return interleaved;
}

namespace {

std::size_t output_length(std::size_t n, double ratio) {
  const double m = std::floor(static_cast<double>(n) / ratio);
  if (!(m > 0.0)) return 0;
  if (m >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(m);
}

}  // namespace

std::vector<float> resample(std::span<const float> x, std::uint32_t from, std::uint32_t to) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  if (from == to) return {x.begin(), x.end()};
  if (from == 0 || to == 0) return {};  // no meaningful rate: nothing to hand out
  const double r = static_cast<double>(from) / static_cast<double>(to);
  const std::size_t m = output_length(n, r);
  std::vector<float> out(m);
  if (from % to == 0) {
    // A whole ratio (48000 Hz): each output is the mean of the next `step` inputs; the same
    // sums, in the same order, as the general rule below, without its double arithmetic.
    const std::size_t step = from / to;
    const auto divisor = static_cast<float>(step);
    const float* p = x.data();
    for (std::size_t i = 0; i < m; ++i) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < step; ++k) sum += *p++;
      out[i] = sum / divisor;
    }
  } else if (r > 1.0) {
    // Positions are never negative, so a cast to an integer is the floor (here and below).
    for (std::size_t i = 0; i < m; ++i) {
      const double p = static_cast<double>(i) * r;
      const auto s = static_cast<std::size_t>(p);
      const auto end = std::clamp(static_cast<std::size_t>(p + r), s + 1, n);
      float sum = 0.0f;
      for (std::size_t k = s; k < end; ++k) sum += x[k];
      out[i] = sum / static_cast<float>(end - s);
    }
  } else {
    for (std::size_t i = 0; i < m; ++i) {
      const double p = static_cast<double>(i) * r;
      const auto s = static_cast<std::size_t>(p);
      const float a = x[s];
      const float b = s + 1 < n ? x[s + 1] : a;
      const auto t = static_cast<float>(p - static_cast<double>(s));
      out[i] = (b - a) * t + a;
    }
  }
  return out;
}

}  // namespace velmora::audio
