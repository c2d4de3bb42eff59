/*
 * Checks what a dictation shows, decides and records: overlay states as JSON, whether Enter is
 * pressed for an application, word counts, rounded durations and the timings file. Most tests
 * compare returned values directly. The timings tests write real files below the temporary
 * directory, in folders carrying the process id so that parallel runs stay apart. They delete
 * their folder before and after, because the header is written only when the file is new and a
 * leftover would change the result.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/dictation/finish.hpp"
#include "apps/desktop/dictation/overlay.hpp"

namespace velmora::dictation {
namespace {

TEST(Overlay, StatesAsJson) {
  using S = OverlayState;
  struct Case {
    OverlayState state;
    const char* json;
  };
  // The texts pin the field order too. JSON has no form for NaN or infinity, so those levels
  // become null. The level must also keep its short float form: widening 0.042f to double and
  // printing that would show a long row of digits.
  const Case cases[] = {
      {S::hidden(), R"({"state":"hidden"})"},
      {S::working(), R"({"state":"working"})"},
      {S::failed("noMicrophone"), R"({"state":"failed","code":"noMicrophone"})"},
      {S{S::Listening{840, 0.042f, false, false}},
       R"({"state":"listening","elapsedMs":840,"level":0.042,"enter":false,"flipped":false})"},
      {S{S::Listening{0, 1.0f, true, true}}, R"({"state":"listening","elapsedMs":0,"level":1.0,"enter":true,"flipped":true})"},
      {S{S::Listening{5, std::nanf(""), false, false}},
       R"({"state":"listening","elapsedMs":5,"level":null,"enter":false,"flipped":false})"},
      {S{S::Listening{5, std::numeric_limits<float>::infinity(), false, false}},
       R"({"state":"listening","elapsedMs":5,"level":null,"enter":false,"flipped":false})"},
      {S{S::Inserted{7, true, true, std::nullopt}}, R"({"state":"inserted","words":7,"enter":true,"corrected":true,"reason":null})"},
      {S{S::Inserted{3, false, false, "badKey"}},
       R"({"state":"inserted","words":3,"enter":false,"corrected":false,"reason":"badKey"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.state).dump(), c.json);
}

TEST(Dictation, EnterChoiceFromTheFirstMatchingRuleThenTheDefault) {
  settings::Settings s;
  s.enterDefault = false;
  // Two rules share one id, so the result shows that the first one wins.
  s.appRules = {{"slack.exe", "Slack", true}, {"slack.exe", "Slack again", false}, {"code.exe", "Code", false}};
  const settings::FrontApp slack{"slack.exe", "Slack"};
  const settings::FrontApp upper{"Slack.exe", "Slack"};
  EXPECT_TRUE(enter_choice(s, slack, false));
  // The flip reverses the final choice, whether it came from a rule or, as in the case without an
  // application, from the default.
  EXPECT_FALSE(enter_choice(s, slack, true));   // flipped
  EXPECT_FALSE(enter_choice(s, upper, false));  // ids match exactly, case included
  EXPECT_FALSE(enter_choice(s, std::nullopt, false));
  EXPECT_TRUE(enter_choice(s, std::nullopt, true));
  // With the default now on, the code.exe rule must still turn Enter off, which shows that a
  // matching rule outranks the default.
  s.enterDefault = true;
  EXPECT_FALSE(enter_choice(s, settings::FrontApp{"code.exe", "Code"}, false));
  EXPECT_TRUE(enter_choice(s, settings::FrontApp{"other.exe", "Other"}, false));
}

TEST(Finish, WordsAreRunsOfNonWhiteSpace) {
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("  \t "), 0u);
  EXPECT_EQ(count_words("Hello, world."), 2u);
  // The no-break space and the ideographic space separate words as well, so three separators give
  // four words.
  EXPECT_EQ(count_words("een\u00A0twee\u3000drie\nvier"), 4u);
}

TEST(Finish, TimingsFileGetsItsHeaderOnceAndAgainAfterADelete) {
  // Neither this folder nor its parent exists after the removal, so append_timings has to create
  // both levels.
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-timings-" + std::to_string(::getpid())) / "logs";
  std::filesystem::remove_all(dir.parent_path());
  const auto read = [&] {
    std::ifstream in(dir / "timings.csv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string header = std::string(kTimingsHeader) + "\n";
  // Under this mask, files and folders made with the usual modes would end up as 0644 and 0755, so
  // the stricter modes below have to be set by append_timings. The mask belongs to the whole
  // process and is restored right after the call.
  const mode_t saved_umask = ::umask(022);
  append_timings(dir, 1700000000, "small", {2500, 300, 0, 12, 340}, std::string("code.exe"));
  ::umask(saved_umask);
  // The file names the applications dictated into: for the user alone.
  struct stat info {};
  ASSERT_EQ(::stat((dir / "timings.csv").c_str(), &info), 0);
  // The mask strips the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Without an application the last field stays empty but its comma remains, so each row has the
  // same number of columns.
  append_timings(dir, 1700000005, "base", {1000, 200, 5, 9, 215}, std::nullopt);
  EXPECT_EQ(read(), header + "1700000000,small,2500,300,0,12,340,code.exe\n1700000005,base,1000,200,5,9,215,\n");
  std::filesystem::remove(dir / "timings.csv");
  append_timings(dir, 1700000010, "turbo", {1, 2, 3, 4, 5}, std::nullopt);
  EXPECT_EQ(read(), header + "1700000010,turbo,1,2,3,4,5,\n");
  std::filesystem::remove_all(dir.parent_path());
}

// The application id comes from an executable's file name, which may hold any byte but '/'.
TEST(Finish, TimingsFieldsThatCouldSplitARowAreQuoted) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora-timings-csv-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  struct Case {
    std::string model;
    std::optional<std::string> app;
    std::string row;
  };
  // A field is quoted when it holds a comma, a quote or a line break, and quotes inside it are
  // doubled: say "hi".exe becomes "say ""hi"".exe". Unquoted, the line feed in the first case
  // would begin a second row that looks real. Blanks, semicolons and apostrophes need no quoting.
  const std::vector<Case> cases = {
      {"small", std::string("evil,app\n1700000000,small,1,1,1,1,1,forged"),
       "1,small,2,3,4,5,6,\"evil,app\n1700000000,small,1,1,1,1,1,forged\"\n"},
      {"small", std::string("say \"hi\".exe"), "1,small,2,3,4,5,6,\"say \"\"hi\"\".exe\"\n"},
      {"small", std::string("cr\rapp"), "1,small,2,3,4,5,6,\"cr\rapp\"\n"},
      {"my,model", std::string("code"), "1,\"my,model\",2,3,4,5,6,code\n"},
      {"small", std::string("plain app-1.2 (x86) ;'"), "1,small,2,3,4,5,6,plain app-1.2 (x86) ;'\n"},
      {"small", std::nullopt, "1,small,2,3,4,5,6,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    append_timings(dir, 1, c.model, {2, 3, 4, 5, 6}, c.app);
    std::ifstream in(dir / "timings.csv", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), std::string(kTimingsHeader) + "\n" + c.row);
    // Removing the file makes the next case start again with a header and a single row.
    std::filesystem::remove(dir / "timings.csv");
  }
  std::filesystem::remove_all(dir);
}

// 1,999,999 nanoseconds is just short of two milliseconds and gives 1, since nothing is rounded
// up. A slightly negative duration gives 0.
TEST(Finish, DurationsInWholeMillisecondsTruncated) {
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(-5)), 0u);
  EXPECT_EQ(whole_ms(std::chrono::seconds(2)), 2000u);
}

}  // namespace
}  // namespace velmora::dictation
