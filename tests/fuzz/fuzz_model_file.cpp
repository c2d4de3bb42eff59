// A speech model file, checked before whisper.cpp is let near it.
#include <cstdint>

#include "core/model/model_file_check.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchFile file("ggml-base.bin");
  (void)model::check_model_file(file.write(fuzz::as_text(data, size)));
  return 0;
}
