#pragma once
// What the user's clipboard held, type by type, and how much of it a save keeps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::devices {

struct ClipboardFormat {
  std::string mime_type;  // the type as offered (an X11 target name through X11)
  std::vector<std::uint8_t> bytes;
  // Through X11, the type the owner answered with where it differs from the target (TEXT is
  // answered as UTF8_STRING, say); empty elsewhere.
  std::string x11_type = {};
  bool operator==(const ClipboardFormat&) const = default;
};
// Every type kept, in the order offered; empty: nothing.
using ClipboardContent = std::vector<ClipboardFormat>;

// A save gives the owner a short while for all of its types, well inside the insertion's own
// wait, and bounds each type and the whole in bytes: an owner that renders a type slowly, never
// or without end costs the user that type alone. Text and images are kept first.
struct SaveBounds {
  std::chrono::milliseconds wait{500};
  std::size_t type_bytes = std::size_t{32} << 20;
  std::size_t total_bytes = std::size_t{64} << 20;
};
inline constexpr SaveBounds kSaveBounds{};

// Text and images: what the user most likely pastes again.
bool kept_first(std::string_view type);
// X11's targets about a selection rather than forms of its content (TARGETS, MULTIPLE …);
// Xwayland's bridge offers them as types too, and never answers some.
bool about_the_selection(std::string_view type);

// The bytes of the reads under way, shared by the reads of one save.
class SaveBudget {
 public:
  explicit SaveBudget(const SaveBounds& bounds) : bounds_(bounds) {}
  // Whether a read of `type` that holds `held` bytes may take `more`; counts them when it may.
  // A type kept first is bounded by its own limit only, the others share what the total leaves.
  bool take(std::string_view type, std::size_t held, std::size_t more);

 private:
  SaveBounds bounds_;
  std::size_t others_ = 0;
};

// What a save keeps of the types read (in the order offered; nothing where a type did not
// come): the types kept first, then the others in order while the total allows.
ClipboardContent keep_within(std::vector<std::optional<ClipboardFormat>> read, std::size_t total_bytes);

}  // namespace velmora::devices
