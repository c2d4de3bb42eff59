/*
 * Feeds parse_bounded_json texts on both sides of its nesting limit and reads from is_discarded()
 * whether a value came back. Accepted texts must also equal what the unbounded nlohmann parser
 * makes of them, so the limit may refuse a text but not change its meaning. The second test passes
 * a limit of its own.
 */
#include "core/common/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// nested_arrays(2, "7") gives [[7]]. With nothing inside, the innermost array is empty, which is
// valid JSON and still counts as a level.
std::string nested_arrays(std::size_t levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST(BoundedJson, RefusesNestingPastTheLimitOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  };
  const std::vector<Case> cases = {
      {"at the limit", nested_arrays(kMaxJsonDepth), true},
      {"one level more", nested_arrays(kMaxJsonDepth + 1), false},
      {"objects count too", std::string(kMaxJsonDepth, '[') + R"({"a":1})" + std::string(kMaxJsonDepth, ']'), false},
      {"brackets in a string do not count", nested_arrays(3, "\"{{{{" + std::string(200, '[') + "\""), true},
      {"an escaped quote keeps the string open",
       R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", true},
      {"a string that ends in a backslash", R"(["\\", [1]])", true},
      {"siblings do not add up", "[" + std::string(500, ' ') + [] {
         // 500 arrays of depth 10 hold 5000 opening brackets, yet with the outer array the deepest
         // point is 11. A counter that did not go down at ']' would refuse this text.
         std::string many;
         for (int i = 0; i < 500; ++i) many += (i ? "," : "") + nested_arrays(10);
         return many;
       }() + "]",
       true},
      {"eight MiB of opening brackets", std::string(std::size_t{8} << 20, '['), false},
      {"not json", "{\"a\":", false},
      {"white space around one value", " \n{\"a\":[1,2]}\r\n", true},
      {"two values", "{} {}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = parse_bounded_json(c.text);
    EXPECT_EQ(!value.is_discarded(), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(value, nlohmann::json::parse(c.text));
    }
  }
}

TEST(BoundedJson, TheLimitIsTheCallersChoice) {
  EXPECT_FALSE(parse_bounded_json(nested_arrays(3), 3).is_discarded());
  EXPECT_TRUE(parse_bounded_json(nested_arrays(4), 3).is_discarded());
  // At limit 0 an empty array is already one level too deep, while a bare number opens no level.
  EXPECT_TRUE(parse_bounded_json("[]", 0).is_discarded());
  EXPECT_FALSE(parse_bounded_json("7", 0).is_discarded());
}

}  // namespace
}  // namespace velmora
