// Times whole transcriptions straight through whisper.cpp, with the program's decoding
// parameters and a new decoding state per pass (the way the program transcribes). It is
// built on its own against each CPU variant of ggml, so it cannot link the program's model
// code: the parameters and the thread rule below are kept in step with it by hand.
//   direct_pass <model> <audio: 16-bit mono WAV> <seconds> <passes>
// The audio is looped or cut to the given length. Prints one line: the CPU features the
// chosen kernels use, then the wall time of each pass in seconds.
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef GGML_BACKEND_DL
#include <ggml-backend.h>
#endif

namespace {

void quiet(ggml_log_level, const char*, void*) {}

// A 16-bit mono WAV file (espeak-ng writes 22,050 Hz) at 16 kHz, by linear interpolation,
// looped or cut to `seconds`.
std::vector<float> load_audio(const char* path, double seconds) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint32_t rate = 0;
  std::vector<float> clip;
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    const std::string id(bytes.data() + pos, 4);
    const std::size_t body = pos + 8;
    if (id == "fmt " && body + 8 <= bytes.size()) std::memcpy(&rate, bytes.data() + body + 4, 4);
    if (id == "data") {
      for (std::size_t i = body; i + 2 <= std::min<std::size_t>(bytes.size(), body + size); i += 2) {
        std::int16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        clip.push_back(static_cast<float>(v) / 32768.0f);
      }
    }
    pos = body + size + (size & 1);
  }
  std::vector<float> at16k;
  for (double t = 0; rate && t + 1 < static_cast<double>(clip.size()); t += rate / 16000.0) {
    const auto i = static_cast<std::size_t>(t);
    at16k.push_back(clip[i] + static_cast<float>(t - static_cast<double>(i)) * (clip[i + 1] - clip[i]));
  }
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size() && !at16k.empty(); ++i) out[i] = at16k[i % at16k.size()];
  return out;
}

// The same rule as the program: the logical processors, at most 8; 4 when unknown.
int decoding_threads() {
  if (const char* forced = std::getenv("DIRECT_PASS_THREADS")) return std::atoi(forced);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : static_cast<int>(std::min(n, 8u));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: direct_pass <model> <audio.wav> <seconds> <passes>\n");
    return 2;
  }
  whisper_log_set(quiet, nullptr);
#ifdef GGML_BACKEND_DL
  ggml_backend_load_all();
#endif
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  cp.dtw_token_timestamps = false;
  cp.dtw_mem_size = 134'217'728;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(argv[1], cp);
  if (!ctx) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const auto audio = load_audio(argv[2], std::atof(argv[3]));
  const int passes = std::atoi(argv[4]);
  const std::string language = "en";
  std::string info = whisper_print_system_info();
  std::replace(info.begin(), info.end(), '\n', ' ');
  std::printf("%s|", info.c_str());
  for (int pass = 0; pass < passes; ++pass) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = decoding_threads();
    p.language = language.c_str();
    p.translate = false;
    p.no_timestamps = true;
    p.single_segment = false;
    p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
    const auto t0 = std::chrono::steady_clock::now();
    whisper_state* state = whisper_init_state(ctx);
    const int rc = whisper_full_with_state(ctx, state, p, audio.data(), static_cast<int>(audio.size()));
    whisper_free_state(state);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      std::fprintf(stderr, "whisper_full failed: %d\n", rc);
      return 1;
    }
    std::printf(" %.3f", s);
  }
  std::printf("\n");
  whisper_free(ctx);
  return 0;
}
