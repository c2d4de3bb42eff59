// The screenshot editor's drawing and the picture encoding in the program's web engine
// (WebKitGTK under the headless X server): real canvases, read back pixel by pixel.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kMaxSide = 2400;
constexpr long kMaxBytes = 2 * 1024 * 1024;

// The probe runs one group of the page's cases ("marks", "crop", "screenshot") and hands
// back what it measured.
json run_group(const std::string& group) {
  test_support::TempFolder home{"velmora-e2e"};
  Child probe({VELMORA_BINARY_DIR "/tests/e2e/editor_probe", VELMORA_EDITOR_ENGINE_JS, group},
              {{"XDG_DATA_HOME", (home.path() / "data").string()}, {"XDG_CONFIG_HOME", (home.path() / "config").string()}});
  const auto code = probe.wait(180s);
  const std::string out = probe.output();
  const auto at = out.find("REPORT ");
  if (!code || at == std::string::npos) {
    probe.terminate();
    ADD_FAILURE() << "no report from the probe:\n" << out;
    return json::object();
  }
  json results = json::parse(out.substr(at + 7, out.find('\n', at) - at - 7));
  EXPECT_EQ(results["group"], group);
  EXPECT_EQ(results["errors"], json::array()) << "errors in the page";
  return results;
}

const json& result(const json& results, const std::string& name) {
  const json& r = results.contains(name) ? results[name] : results;
  EXPECT_TRUE(results.contains(name)) << name << " did not run";
  EXPECT_FALSE(r.contains("error")) << name << ": " << r.dump();
  return r;
}

// An encoded picture as it leaves the editor: a JPEG within both limits (and of the given
// size, when one is given).
void expect_jpeg(const json& picture, int width, int height) {
  ASSERT_TRUE(picture.is_object()) << picture.dump();
  EXPECT_EQ(picture["type"], "image/jpeg");
  EXPECT_EQ(picture["prefix"], "data:image/jpeg;base64,");
  EXPECT_TRUE(picture["soi"].get<bool>() && picture["eoi"].get<bool>()) << "JPEG start and end markers";
  EXPECT_EQ(picture["bytes"], picture["decoded"]) << "byte count of the base64 text";
  EXPECT_LE(picture["bytes"].get<long>(), kMaxBytes);
  if (width > 0) {
    EXPECT_EQ(picture["width"], width);
    EXPECT_EQ(picture["height"], height);
  }
}

TEST(EditorEngine, MarksDrawWhereTheyAreDragged) {
  const json marks = run_group("marks");
  SCOPED_TRACE(marks.dump());
  // Blur and black change the pixels under the mark and none outside it.
  const json& black = result(marks, "black");
  EXPECT_EQ(black["area"], 120 * 80);
  EXPECT_EQ(black["inside"], 120 * 80);
  EXPECT_EQ(black["black"], 120 * 80);
  EXPECT_EQ(black["exactBlack"], "0,0,0");
  EXPECT_EQ(black["outside"], 0);
  EXPECT_EQ(black["encodes"], 1);
  expect_jpeg(black["picture"], 400, 300);

  const json& blur = result(marks, "blur");
  EXPECT_GT(blur["inside"].get<int>(), 120 * 80 * 9 / 10);
  EXPECT_EQ(blur["outside"], 0);
  // A 120 × 80 rectangle becomes a mosaic of 10 × 7 blocks: at most 70 colours where the
  // noise had thousands.
  EXPECT_LE(blur["colours"].get<int>(), 70);
  EXPECT_GT(blur["coloursBefore"].get<int>(), 5000);
  EXPECT_EQ(blur["encodes"], 1);
  expect_jpeg(blur["picture"], 400, 300);

  // Outline marks draw in their colour, and only around themselves.
  const json& box = result(marks, "box");
  // Mark colour (#dc2626) on the middle of each side.
  EXPECT_EQ(box["edges"], json::array({true, true, true, true}));
  EXPECT_EQ(box["innerChanged"], 0) << "the box is an outline";
  EXPECT_GT(box["inside"].get<int>(), 2 * (120 + 80) * 2);
  EXPECT_EQ(box["outside"], 0);
  EXPECT_EQ(box["encodes"], 1);

  const json& arrow = result(marks, "arrow");
  EXPECT_EQ(arrow["shaft"], json::array({true, true, true}));
  EXPECT_EQ(arrow["head"], true);
  EXPECT_EQ(arrow["outside"], 0);
  EXPECT_EQ(arrow["encodes"], 1);

  const json& pen = result(marks, "pen");
  EXPECT_EQ(pen["points"], json::array({true, true, true, true, true})) << "every point of the stroke";
  EXPECT_EQ(pen["outside"], 0);
  EXPECT_EQ(pen["encodes"], 1);

  // A note: text in the colour with a white outline; Escape closes the field and adds nothing.
  const json& note = result(marks, "note");
  EXPECT_EQ(note["escapeChanged"], 0);
  EXPECT_EQ(note["encodesAfterEscape"], 0);
  EXPECT_GT(note["red"].get<int>(), 20);
  EXPECT_GT(note["white"].get<int>(), 20);
  EXPECT_EQ(note["outside"], 0);
  EXPECT_EQ(note["encodes"], 1);

  // A click, or a pen stroke ending where it began, adds nothing and encodes nothing.
  for (const char* name : {"click", "penLoop"}) {
    const json& r = result(marks, name);
    EXPECT_EQ(r["changed"], 0) << name;
    EXPECT_EQ(r["encodes"], 0) << name;
  }
}

TEST(EditorEngine, CropKeepsTheExactPartAndUndoBringsBackPictureAndMarks) {
  const json crop = run_group("crop");
  SCOPED_TRACE(crop.dump());
  const json& r = result(crop, "crop");
  EXPECT_EQ(r["size"], json::array({200, 150}));
  EXPECT_EQ(r["differingFromMarked"], 0) << "the kept part, black mark included, pixel for pixel";
  expect_jpeg(r["picture"], 200, 150);
  EXPECT_EQ(r["boxPressed"], "true") << "a crop goes back to the box tool";
  EXPECT_EQ(r["undoneSize"], json::array({400, 300}));
  EXPECT_EQ(r["undoneDiffering"], 0) << "first Undo: the uncropped picture with its mark";
  EXPECT_EQ(r["bareDiffering"], 0) << "second Undo: the mark is gone too";
  EXPECT_EQ(r["undoDisabled"], true);

  const json& edges = result(crop, "cropEdges");
  EXPECT_EQ(edges["tooSmall"], json::array({400, 300})) << "15 px wide is too narrow to crop";
  EXPECT_EQ(edges["fromOutside"], json::array({100, 100}));
  EXPECT_EQ(edges["differing"], 0) << "kept from the picture's left edge";
}

// A 4K screenshot on its way into the form: scaled to 2400 px, then shrunk further while
// its JPEG is over 2 MiB; an edit of it is encoded within the same limits.
TEST(EditorEngine, FourKScreenshotsLeaveAsJpegWithinTheLimits) {
  const json shots = run_group("screenshot");
  SCOPED_TRACE(shots.dump());
  const json& smooth = result(shots, "smooth4k");
  expect_jpeg(smooth["prepared"], kMaxSide, 1350);
  expect_jpeg(smooth["edited"], kMaxSide, 1350);

  const json& noisy = result(shots, "noisy4k");
  expect_jpeg(noisy["prepared"], 0, 0);
  expect_jpeg(noisy["edited"], 0, 0);
  for (const char* step : {"prepared", "edited"}) {
    const json& p = noisy[step];
    EXPECT_LE(std::max(p["width"].get<int>(), p["height"].get<int>()), kMaxSide) << step;
    EXPECT_NEAR(p["width"].get<double>() / p["height"].get<double>(), 3840.0 / 2160.0, 0.01) << step;
  }

  // Over the limit: smaller by 0.75 per pass until it fits; never fitting: the sixth
  // shrink at quality 0.4.
  const json& shrink = result(shots, "shrink");
  expect_jpeg(shrink["fits"], 0, 0);
  EXPECT_LE(shrink["fits"]["bytes"].get<long>(), shrink["limit"].get<long>());
  EXPECT_LT(shrink["fits"]["width"].get<int>(), kMaxSide);
  int width = 2400, height = 1350;
  for (int pass = 0; pass < 6; ++pass) {
    width = static_cast<int>(std::floor(width * 0.75 + 0.5));
    height = static_cast<int>(std::floor(height * 0.75 + 0.5));
  }
  ASSERT_TRUE(shrink["never"].is_object());
  EXPECT_EQ(shrink["never"]["width"], width);
  EXPECT_EQ(shrink["never"]["height"], height);
  std::cout << "4K screenshot prepared in " << smooth["ms"] << " ms (smooth), " << noisy["ms"] << " ms (noise)"
            << std::endl;
}

}  // namespace
}  // namespace velmora::e2e
