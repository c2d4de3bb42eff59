// The settings store file as the program reads it at start-up, and the same JSON as a page
// command's settings argument.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "apps/desktop/settings/settings_json.hpp"
#include "apps/desktop/settings/settings_store.hpp"
#include "tests/fuzz/fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  // Deep nesting is refused by the store's own depth limit; that class is not this target's.
  if (fuzz::json_depth(text) > 128) return -1;
  static fuzz::ScratchFile store("settings.json");
  const auto loaded = settings::load_settings(store.write(text));
  (void)settings::to_json_text(loaded);

  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)settings::read_settings_argument(value);
  if (value.is_object() && value.contains("settings")) (void)settings::read_settings_argument(value["settings"]);
  return 0;
}
