// A page command's argument object, read by the dispatcher's argument readers.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "apps/desktop/lib/command_args.hpp"
#include "apps/desktop/settings/settings_json.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of
  // throwing, so such input ends the run quietly.
  const auto args = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, false);
  if (args.is_discarded()) return 0;
  // The parsed value need not be an object: an input such as 7 or [] also reaches the readers
  // under each key.
  for (const char* key : {"text", "id", "enabled", "settings", "value", "address"}) {
    (void)lib::args::text(args, "fuzz", key);
    (void)lib::args::boolean(args, "fuzz", key);
    (void)lib::args::optional_text(args, "fuzz", key);
    if (auto value = lib::args::value(args, "fuzz", key)) (void)settings::read_settings_argument(**value);
  }
  (void)lib::args::invalid_type(args, "a string");
  return 0;
}
