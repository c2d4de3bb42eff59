/*
 * Checks that an error keeps its text and code while it moves between Result types, that catching
 * turns a throw into an error, and which error flatten reports. The tables compare one string per
 * case, the value as text or the error's text, so success and failure share a column.
 */
#include "core/common/result.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace velmora {
namespace {

TEST(Result, TheCodeTravelsWithTheText) {
  Result<int> missing = fail("noModel", ErrorCode::no_model);
  EXPECT_EQ(missing.error(), "noModel");
  EXPECT_EQ(missing.code(), ErrorCode::no_model);
  Status plain = fail("broke");
  EXPECT_EQ(plain.code(), ErrorCode::other);

  // Passing the error on keeps both.
  Status passed = missing.take_error();
  EXPECT_EQ(passed.error(), "noModel");
  EXPECT_EQ(passed.code(), ErrorCode::no_model);
  // An Error holds no T, so the same one can go from Result<int> through Status into
  // Result<std::string>.
  Result<std::string> again = passed.take_error();
  EXPECT_EQ(again.code(), ErrorCode::no_model);
}

TEST(Catching, ThrowsBecomeTheStepsError) {
  struct Case {
    const char* name;
    std::function<int()> fn;
    std::string result;  // the value as text, or the error
  } cases[] = {
      {"returns", [] { return 7; }, "7"},
      {"std exception", []() -> int { throw std::runtime_error("out of memory"); }, "transcribe: out of memory"},
      {"other throw", []() -> int { throw 3; }, "transcribe: unknown exception"},
  };
  for (const auto& c : cases) {
    auto r = catching("transcribe", c.fn);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.result) << c.name;
  }

  // A callable without a return value takes the void branch of catching and yields a Status; the
  // counter shows that it ran exactly once.
  int calls = 0;
  EXPECT_TRUE(catching("task", [&] { ++calls; }).ok());
  auto thrown = catching("task", [] { throw std::logic_error("bad"); });
  EXPECT_EQ(thrown.error(), "task: bad");
  EXPECT_EQ(calls, 1);
}

TEST(Flatten, OuterErrorFirstThenInner) {
  struct Case {
    const char* name;
    // The inner failure is wrapped in Result<int> first. An Error given straight to the outer
    // constructor would become the outer failure, which is the third case.
    Result<Result<int>> nested;
    std::string result;
    ErrorCode code;
  } cases[] = {
      {"value", Result<Result<int>>(Result<int>(5)), "5", ErrorCode::other},
      {"inner failed", Result<Result<int>>(Result<int>(fail("noModel", ErrorCode::no_model))), "noModel",
       ErrorCode::no_model},
      {"outer failed", Result<Result<int>>(fail("task: boom")), "task: boom", ErrorCode::other},
  };
  for (auto& c : cases) {
    auto flat = flatten(std::move(c.nested));
    EXPECT_EQ(flat ? std::to_string(*flat) : flat.error(), c.result) << c.name;
    // code() reads the error alternative, and std::get throws when a value is held, so the code
    // column of the "value" row is not compared.
    if (!flat) {
      EXPECT_EQ(flat.code(), c.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora
