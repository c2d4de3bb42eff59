// What a save keeps of the user's clipboard when its types do not all fit.
#include <gtest/gtest.h>

#include "shell/devices/linux/clipboard_content.hpp"

namespace velmora::devices {
namespace {

ClipboardFormat sized(const std::string& type, std::size_t bytes) { return {type, std::vector<std::uint8_t>(bytes, 'x')}; }

// Sizes and bytes are dropped but the order stays, so comparing two lists checks the order too.
std::vector<std::string> types_of(const ClipboardContent& content) {
  std::vector<std::string> types;
  for (const auto& format : content) types.push_back(format.mime_type);
  return types;
}

TEST(KeepWithin, TextAndImagesFirstThenTheRestInOrderOffered) {
  struct Case {
    const char* name;
    std::vector<std::optional<ClipboardFormat>> read;
    std::size_t total;
    std::vector<std::string> kept;
  };
  // In the row where others fill what is left, STRING is text, so its 30 bytes count first and 70
  // of 100 remain; a/one takes 40, and a/two no longer fits in the 30 left. The kept types still
  // come in the order offered, so a/one stands before STRING.
  const Case cases[] = {
      {"all fit, order kept", {sized("text/html", 5), sized("UTF8_STRING", 5), sized("image/png", 5)}, 100,
       {"text/html", "UTF8_STRING", "image/png"}},
      {"a large other type gives way to text offered after it",
       {sized("application/x-office", 80), sized("text/plain;charset=utf-8", 30)}, 100, {"text/plain;charset=utf-8"}},
      {"others fill what is left, in order", {sized("a/one", 40), sized("a/two", 40), sized("STRING", 30)}, 100,
       {"a/one", "STRING"}},
      {"types that never came are left out", {std::nullopt, sized("TEXT", 1)}, 100, {"TEXT"}},
      {"nothing fits", {sized("image/png", 200)}, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(types_of(keep_within(c.read, c.total)), c.kept) << c.name;
}

TEST(SaveBudget, EachTypeHasItsLimitAndTheOthersShareTheTotal) {
  SaveBudget budget({.type_bytes = 10, .total_bytes = 15});
  EXPECT_TRUE(budget.take("text/plain", 0, 10));
  EXPECT_FALSE(budget.take("text/plain", 10, 1)) << "past its own limit";
  EXPECT_TRUE(budget.take("image/png", 0, 10)) << "text and images are bounded by their own limit only";
  // Text and image have taken 20 bytes by now, more than the total of 15, yet this fits, since
  // they do not count towards it.
  EXPECT_TRUE(budget.take("text/html", 0, 10));
  EXPECT_FALSE(budget.take("application/x-rtf", 0, 6)) << "the others share the total";
  // HTML left 5 of the 15 bytes and the refused 6 took nothing from them, so exactly 5 still fit.
  EXPECT_TRUE(budget.take("application/x-rtf", 0, 5));
}

}  // namespace
}  // namespace velmora::devices
