#pragma once
// The accessibility tree (AT-SPI) of a running program, as a screen reader sees it: its
// elements found by role and name, where they are on the screen and how their text is laid
// out; and real input aimed at them (XTest clicks and key presses), plus screen pictures.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::e2e {

struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
  bool contains(const ScreenBox& inner) const {
    return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width && inner.y + inner.height <= y + height;
  }
};
std::string describe(const ScreenBox& box);

// One accessible object; holds its own reference. Elements are looked up afresh for each step,
// since the page replaces its elements when it redraws.
class Element {
 public:
  Element() = default;
  explicit Element(void* accessible);  // takes over one reference
  Element(const Element& other);
  Element& operator=(const Element& other);
  ~Element();
  explicit operator bool() const { return object_ != nullptr; }

  std::string role() const;  // the AT-SPI role name: "push button", "combo box", "entry", ...
  std::string name() const;
  std::optional<ScreenBox> box() const;  // on the screen
  std::vector<Element> children() const;
  int process_id() const;
  std::string attribute(const std::string& key) const;  // an object attribute, such as "xml-roles"

  // States.
  bool showing() const;
  bool enabled() const;
  bool checked() const;  // a switch's or check box's checked state
  bool focused() const;

  // The element's own text (its Text interface) and the box around its characters on the
  // screen; none when it has no text.
  std::string text() const;
  std::optional<ScreenBox> text_box() const;

  bool selected() const;
  std::optional<double> value() const;  // a progress bar's or slider's current value  // an entry of a list or drop-down that is chosen

  bool grab_focus() const;
  // Scrolls the page until the element is in view; false when it cannot.
  bool scroll_into_view() const;

 private:
  void* object_ = nullptr;
};

// Starts the accessibility client in this process (once).
void accessibility_init();

// The accessible application of a running process; none until it has registered.
Element application_of(int pid);

// Every element below `root` that `match` accepts, depth first.
std::vector<Element> find_all(const Element& root, const std::function<bool(const Element&)>& match);
// The first element below `root` with this role and name, a showing one (in view) if there is.
Element find(const Element& root, const std::string& role, const std::string& name);
// The first element below `root` with this role whose own text is `text`, a showing one if there is.
Element find_text(const Element& root, const std::string& role, const std::string& text);
// Every showing element's role and name below `root`, one per line, for failure messages.
std::string outline(const Element& root);

// Real input: a left click at the middle of the element (XTest), and text typed key by key
// into whatever has the keyboard focus (plain ASCII).
bool click(const Element& element);
void click_at(int x, int y);
void move_pointer(int x, int y);
void type_text(const std::string& text);
// The mouse wheel turned by `notches` at (x, y): down for a positive count, up for a negative.
void turn_wheel(int x, int y, int notches);

// The screen's pixels in a box, and a PNG file of them.
class Picture {
 public:
  explicit Picture(const ScreenBox& box);
  bool ok() const { return !pixels_.empty(); }
  bool operator==(const Picture& other) const { return box_.x == other.box_.x && box_.y == other.box_.y &&
                                                       box_.width == other.box_.width && pixels_ == other.pixels_; }
  const ScreenBox& box() const { return box_; }
  // 0xRRGGBB at a screen position inside the box.
  unsigned long at(int x, int y) const;
  bool save_png(const std::filesystem::path& path) const;

 private:
  ScreenBox box_;
  std::vector<unsigned long> pixels_;  // row by row
};

// A picture of the box once the screen there has stopped changing (the page draws a frame
// after its accessibility tree has changed); the last one after `timeout`.
Picture settled_picture(const ScreenBox& box, std::chrono::milliseconds timeout = std::chrono::seconds(3));

// How a label is drawn inside its element's box: the box less a few pixels at its edges (its
// border and rounded corners) is searched for pixels that stand out from its background, the
// most common colour there.
struct LabelInk {
  int lines = 0;                 // bands of rows holding such pixels, one per line of text
  bool inside = false;           // none of them on the edge of the searched box
  bool framed = false;           // the box has a border or a background of its own
  std::optional<ScreenBox> ink;  // the box around those pixels
};
// `picture` holds the element's box and a few pixels around it.
LabelInk label_ink(const Picture& picture, const ScreenBox& element);
ScreenBox grown(const ScreenBox& box, int by);

}  // namespace velmora::e2e
