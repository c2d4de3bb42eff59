/*
 * Reads another program's accessibility tree over AT-SPI, sends it real mouse and key input
 * through XTest, and measures how labels are drawn from grabbed screen pixels. A test usually goes
 * from application_of to find or find_text, then passes the element's box to click, or to
 * settled_picture and label_ink. An Element owns one reference to its remote object and asks it
 * again on each query, so answers can change between two calls. An element that is missing or has
 * gone away gives empty values instead of errors. Input and screen grabs each open their own X
 * connection and share no state with the tree.
 */
#include "tests/e2e/accessibility.hpp"

#include <atspi/atspi.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/e2e/harness.hpp"

namespace velmora::e2e {

using namespace std::chrono_literals;

namespace {

AtspiAccessible* as_accessible(void* object) { return static_cast<AtspiAccessible*>(object); }

// Every AT-SPI call may fail (the element went away); a failure reads as nothing.
struct Failure {
  // Null until a call reports an error; value() tests it directly, because the number returned
  // cannot show a failure.
  GError* error = nullptr;
  // The GError is allocated by the failing call and owned here, so early returns need no cleanup
  // of their own.
  ~Failure() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

// Takes ownership of a GLib string: copies it, then frees it with g_free, which accepts null. The
// argument must not be used afterwards.
std::string take_text(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// A null object, a missing state set and a state that is not set all read as false, so a negative
// answer does not prove that the element still exists. The state set comes with its own reference,
// released here.
bool has_state(void* object, AtspiStateType state) {
  if (!object) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(as_accessible(object));
  if (!states) return false;
  const bool yes = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return yes;
}

// An X connection for the length of one scope. d is null when the display cannot be opened, so
// each user checks it before the first request.
struct DisplayHandle {
  Display* d = XOpenDisplay(nullptr);
  ~DisplayHandle() {
    if (d) XCloseDisplay(d);
  }
};

}  // namespace

// Size first, then position, as in X geometry strings: {10, 20, 300, 40} gives "300x40+10+20".
std::string describe(const ScreenBox& box) {
  std::ostringstream out;
  out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
  return out.str();
}

// Adds no reference: the one the caller received from AT-SPI becomes this element's and is dropped
// by the destructor. Passing a borrowed pointer would release it once too often.
Element::Element(void* accessible) : object_(accessible) {}
Element::Element(const Element& other) : object_(other.object_ ? g_object_ref(other.object_) : nullptr) {}
// Without the self-check, dropping the old reference could destroy the very object that is about
// to be referenced again.
Element& Element::operator=(const Element& other) {
  if (this != &other) {
    if (object_) g_object_unref(object_);
    object_ = other.object_ ? g_object_ref(other.object_) : nullptr;
  }
  return *this;
}
Element::~Element() {
  if (object_) g_object_unref(object_);
}

std::string Element::role() const {
  if (!object_) return {};
  Failure failure;
  return take_text(atspi_accessible_get_role_name(as_accessible(object_), failure.out()));
}

std::string Element::name() const {
  if (!object_) return {};
  Failure failure;
  return take_text(atspi_accessible_get_name(as_accessible(object_), failure.out()));
}

// Gives nothing when the object has no Component interface or the extents call fails. A box that
// is returned may still have no area, which is why click checks its size.
std::optional<ScreenBox> Element::box() const {
  if (!object_) return std::nullopt;
  AtspiComponent* component = atspi_accessible_get_component_iface(as_accessible(object_));
  if (!component) return std::nullopt;
  Failure failure;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, failure.out());
  g_object_unref(component);
  if (!rect) return std::nullopt;
  ScreenBox box{rect->x, rect->y, rect->width, rect->height};
  g_free(rect);
  return box;
}

std::vector<Element> Element::children() const {
  std::vector<Element> out;
  if (!object_) return out;
  Failure failure;
  const gint count = atspi_accessible_get_child_count(as_accessible(object_), failure.out());
  // A child that cannot be fetched is left out, so the result can be shorter than count and a
  // position in it need not equal the child's index in the tree. With a count of zero or less the
  // loop does not run.
  for (gint i = 0; i < count; ++i) {
    Failure child_failure;
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(as_accessible(object_), i, child_failure.out()))
      out.emplace_back(child);
  }
  return out;
}

int Element::process_id() const {
  if (!object_) return -1;
  Failure failure;
  return static_cast<int>(atspi_accessible_get_process_id(as_accessible(object_), failure.out()));
}

std::string Element::attribute(const std::string& key) const {
  if (!object_) return {};
  Failure failure;
  GHashTable* attributes = atspi_accessible_get_attributes(as_accessible(object_), failure.out());
  if (!attributes) return {};
  // The value belongs to the table, so it is copied before the table is released. An absent
  // attribute and an empty one both come back as an empty string.
  const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, key.c_str()));
  std::string out = value ? value : "";
  g_hash_table_unref(attributes);
  return out;
}

bool Element::showing() const { return has_state(object_, ATSPI_STATE_SHOWING); }
bool Element::enabled() const { return has_state(object_, ATSPI_STATE_ENABLED); }
// Toggle buttons report PRESSED where check boxes report CHECKED; either one counts as on.
bool Element::checked() const {
  return has_state(object_, ATSPI_STATE_CHECKED) || has_state(object_, ATSPI_STATE_PRESSED);
}
bool Element::focused() const { return has_state(object_, ATSPI_STATE_FOCUSED); }
std::optional<double> Element::value() const {
  if (!object_) return std::nullopt;
  AtspiValue* value = atspi_accessible_get_value_iface(as_accessible(object_));
  if (!value) return std::nullopt;
  Failure failure;
  const double current = atspi_value_get_current_value(value, failure.out());
  g_object_unref(value);
  // Zero is a valid reading, so only the error tells a failed call from a slider standing at 0.
  if (failure.error) return std::nullopt;
  return current;
}

bool Element::selected() const { return has_state(object_, ATSPI_STATE_SELECTED); }

std::string Element::text() const {
  if (!object_) return {};
  AtspiText* text = atspi_accessible_get_text_iface(as_accessible(object_));
  if (!text) return {};
  Failure failure;
  const gint count = atspi_text_get_character_count(text, failure.out());
  // The range is counted in characters, not in the bytes of the UTF-8 string that comes back.
  std::string out = count > 0 ? take_text(atspi_text_get_text(text, 0, count, failure.out())) : std::string();
  g_object_unref(text);
  return out;
}

namespace {

// The boxes of the element's visible characters (white space and empty boxes left out).
std::vector<ScreenBox> character_boxes(void* object) {
  std::vector<ScreenBox> boxes;
  if (!object) return boxes;
  AtspiText* text = atspi_accessible_get_text_iface(as_accessible(object));
  if (!text) return boxes;
  Failure failure;
  const gint count = atspi_text_get_character_count(text, failure.out());
  for (gint i = 0; i < count; ++i) {
    Failure char_failure;
    const guint c = atspi_text_get_character_at_offset(text, i, char_failure.out());
    if (c == ' ' || c == 0xA0 || c == '\n' || c == 0xFFFC) continue;  // U+FFFC: an embedded child
    AtspiRect* rect = atspi_text_get_character_extents(text, i, ATSPI_COORD_TYPE_SCREEN, char_failure.out());
    if (!rect) continue;
    if (rect->width > 0 && rect->height > 0) boxes.push_back({rect->x, rect->y, rect->width, rect->height});
    g_free(rect);
  }
  g_object_unref(text);
  return boxes;
}

}  // namespace

std::optional<ScreenBox> Element::text_box() const {
  const auto boxes = character_boxes(object_);
  if (boxes.empty()) return std::nullopt;
  // Starts from the first character and widens to cover the rest. Boxes {10, 20, 8, 12} and {18,
  // 20, 8, 12} give left 10 and right 26, so the result is {10, 20, 16, 12}; text wrapped over
  // several lines yields one box around all of them.
  int left = boxes[0].x, top = boxes[0].y, right = left + boxes[0].width, bottom = top + boxes[0].height;
  for (const auto& b : boxes) {
    left = std::min(left, b.x);
    top = std::min(top, b.y);
    right = std::max(right, b.x + b.width);
    bottom = std::max(bottom, b.y + b.height);
  }
  return ScreenBox{left, top, right - left, bottom - top};
}

bool Element::grab_focus() const {
  if (!object_) return false;
  AtspiComponent* component = atspi_accessible_get_component_iface(as_accessible(object_));
  if (!component) return false;
  Failure failure;
  const bool done = atspi_component_grab_focus(component, failure.out());
  g_object_unref(component);
  return done;
}

bool Element::scroll_into_view() const {
  if (!object_) return false;
  AtspiComponent* component = atspi_accessible_get_component_iface(as_accessible(object_));
  if (!component) return false;
  Failure failure;
  const bool done = atspi_component_scroll_to(component, ATSPI_SCROLL_ANYWHERE, failure.out());
  g_object_unref(component);
  return done;
}

// Can be called repeatedly and from several threads; call_once runs atspi_init a single time.
void accessibility_init() {
  static std::once_flag once;
  std::call_once(once, [] { atspi_init(); });
}

// Looks only at the desktop's direct children, which are the registered applications. A program
// that has just started may not be there yet, so an empty element can mean "try again". The
// returned copy holds its own reference and outlives the list.
Element application_of(int pid) {
  accessibility_init();
  Element desktop(atspi_get_desktop(0));
  for (const auto& app : desktop.children())
    if (app.process_id() == pid) return app;
  return {};
}

namespace {

void collect(const Element& element, const std::function<bool(const Element&)>& match, std::vector<Element>& out,
             int depth) {
  // Far deeper than any page's tree; a loop in a broken tree must not hang the test.
  if (depth > 64) return;
  // A match is stored before its own subtree is searched, which gives document order, parents
  // ahead of children. Matching does not stop the descent, so nested matches are found too. The
  // root itself is never tested.
  for (const auto& child : element.children()) {
    if (match(child)) out.push_back(child);
    collect(child, match, out, depth + 1);
  }
}

}  // namespace

std::vector<Element> find_all(const Element& root, const std::function<bool(const Element&)>& match) {
  std::vector<Element> out;
  if (root) collect(root, match, out, 0);
  return out;
}

namespace {

// Prefers what is in view, but falls back to the first match of any kind. A non-empty result
// therefore does not prove that the element is visible; callers who need that must ask showing().
Element showing_first(const std::vector<Element>& found) {
  for (const auto& e : found)
    if (e.showing()) return e;
  return found.empty() ? Element() : found.front();
}

}  // namespace

// The name is requested only when the role already matches, which spares a query for the other
// elements.
Element find(const Element& root, const std::string& role, const std::string& name) {
  return showing_first(find_all(root, [&](const Element& e) { return e.role() == role && e.name() == name; }));
}

Element find_text(const Element& root, const std::string& role, const std::string& text) {
  return showing_first(find_all(root, [&](const Element& e) { return e.role() == role && e.text() == text; }));
}

// Elements out of view are listed as well, marked "(not showing)". An element's own text is added
// only where it differs from its name, with newlines turned into '|' and cut to 60 bytes, to keep
// the entry short.
std::string outline(const Element& root) {
  std::ostringstream out;
  for (const auto& e : find_all(root, [](const Element&) { return true; })) {
    out << "[" << e.role() << "] \"" << e.name() << "\"";
    if (!e.showing()) out << " (not showing)";
    if (auto b = e.box()) out << " " << describe(*b);
    std::string text = e.text();
    if (!text.empty() && text != e.name()) {
      std::replace(text.begin(), text.end(), '\n', '|');
      out << " text \"" << text.substr(0, 60) << "\"";
    }
    out << "\n";
  }
  return out.str();
}

void click_at(int x, int y) {
  DisplayHandle display;
  if (!display.d) return;
  XTestFakeMotionEvent(display.d, -1, x, y, CurrentTime);
  // XSync waits until the server has handled the motion. Without it the request could sit in the
  // client's buffer through the pause and reach the page together with the press.
  XSync(display.d, False);
  std::this_thread::sleep_for(30ms);  // the page sees the pointer arrive before the press
  XTestFakeButtonEvent(display.d, 1, True, CurrentTime);
  XSync(display.d, False);
  std::this_thread::sleep_for(30ms);
  XTestFakeButtonEvent(display.d, 1, False, CurrentTime);
  XSync(display.d, False);
}

// False means that the element had no box or no area to aim at. True says only that a click was
// attempted, so callers must wait for its effect themselves. A box {100, 50, 81, 20} is clicked at
// (140, 60).
bool click(const Element& element) {
  const auto box = element.box();
  if (!box || box->width <= 0 || box->height <= 0) return false;
  click_at(box->centre_x(), box->centre_y());
  return true;
}

void type_text(const std::string& text) {
  DisplayHandle display;
  if (!display.d) return;
  const KeyCode shift = XKeysymToKeycode(display.d, XK_Shift_L);
  for (const char c : text) {
    // For printable ASCII the keysym equals the character code; a newline becomes the Return key.
    // The cast through unsigned char keeps bytes above 127 from turning negative.
    const KeySym symbol = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(display.d, symbol);
    // A character that the current keyboard map has no key for is skipped silently.
    if (code == 0) continue;
    // Compares against what the key gives without modifiers. 'A' sits on the key whose plain
    // symbol is 'a', so they differ and Shift is held around the press; 'a' matches and is typed
    // alone.
    const bool shifted = XkbKeycodeToKeysym(display.d, code, 0, 0) != symbol;
    if (shifted) XTestFakeKeyEvent(display.d, shift, True, CurrentTime);
    XTestFakeKeyEvent(display.d, code, True, CurrentTime);
    XTestFakeKeyEvent(display.d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display.d, shift, False, CurrentTime);
    XSync(display.d, False);
    std::this_thread::sleep_for(10ms);
  }
}

void move_pointer(int x, int y) {
  DisplayHandle display;
  if (!display.d) return;
  XTestFakeMotionEvent(display.d, -1, x, y, CurrentTime);
  XSync(display.d, False);
}

void turn_wheel(int x, int y, int notches) {
  DisplayHandle display;
  if (!display.d) return;
  // The wheel acts on whatever lies under the pointer, so the pointer has to arrive before the
  // first notch.
  XTestFakeMotionEvent(display.d, -1, x, y, CurrentTime);
  XSync(display.d, False);
  // X reports the wheel as buttons, 4 for up and 5 for down. A count of 3 presses and releases
  // button 5 three times, -2 does so twice with button 4, and 0 only moves the pointer.
  const unsigned button = notches > 0 ? 5 : 4;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(display.d, button, True, CurrentTime);
    XTestFakeButtonEvent(display.d, button, False, CurrentTime);
    XSync(display.d, False);
  }
}

// On failure the pixels stay empty and ok() is false. The box must lie wholly on the screen, since
// XGetImage answers any other rectangle with a BadMatch error. Reading the root window gives what
// is on the screen there, including other windows that overlap.
Picture::Picture(const ScreenBox& box) : box_(box) {
  DisplayHandle display;
  if (!display.d || box.width <= 0 || box.height <= 0) return;
  XImage* image = XGetImage(display.d, DefaultRootWindow(display.d), box.x, box.y, static_cast<unsigned>(box.width),
                            static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
  if (!image) return;
  pixels_.reserve(static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height));
  for (int y = 0; y < box.height; ++y)
    for (int x = 0; x < box.width; ++x) pixels_.push_back(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
}

// No range check: the position is in screen coordinates and must lie inside the box of a picture
// that is ok(). With a box at (100, 50) that is 20 wide, (103, 52) reads index 2 * 20 + 3 = 43.
unsigned long Picture::at(int x, int y) const {
  return pixels_[static_cast<std::size_t>((y - box_.y) * box_.width + (x - box_.x))];
}

bool Picture::save_png(const std::filesystem::path& path) const {
  if (!ok()) return false;
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, box_.width, box_.height);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  for (int y = 0; y < box_.height; ++y) {
    for (int x = 0; x < box_.width; ++x) {
      const unsigned long p = pixels_[static_cast<std::size_t>(y * box_.width + x)];
      // Rows of the pixbuf may be padded, so the row offset uses its stride instead of width * 3.
      // The pixel 0x336699 is written as the bytes 0x33, 0x66, 0x99.
      guchar* out = pixels + y * stride + x * 3;
      out[0] = static_cast<guchar>((p >> 16) & 0xff);
      out[1] = static_cast<guchar>((p >> 8) & 0xff);
      out[2] = static_cast<guchar>(p & 0xff);
    }
  }
  // An error here is not reported by itself; if the folder is really missing, the save below fails
  // and returns false.
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  return saved;
}

Picture settled_picture(const ScreenBox& box, std::chrono::milliseconds timeout) {
  // Unchanged over two grabs in a row, each several frames after the one before.
  Picture last(box);
  int same = 0;
  wait_until([&] {
    std::this_thread::sleep_for(120ms);
    Picture next(box);
    // Any change starts the count again, so success takes three equal pictures in a row, at least
    // 240 ms from the first to the last. Failed grabs of the same box also compare equal, so the
    // result can be a picture that is not ok().
    same = next == last ? same + 1 : 0;
    last = std::move(next);
    return same >= 2;
  }, timeout);
  return last;
}

namespace {

// Sum of the differences in red, green and blue, from 0 to 765. 0x102030 against 0x112233 gives 1
// + 2 + 3 = 6.
int distance(unsigned long a, unsigned long b) {
  int d = 0;
  for (int shift : {16, 8, 0}) d += std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
  return d;
}

}  // namespace

// Adds the margin on all four sides: {10, 10, 20, 10} grown by 3 is {7, 7, 26, 16}. label_ink
// samples up to 2 px outside an element, so its picture needs a box grown by at least that much.
ScreenBox grown(const ScreenBox& box, int by) {
  return {box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by};
}

LabelInk label_ink(const Picture& picture, const ScreenBox& element) {
  // Borders are at most 2 px wide and corners at most 10 px round: 3 px in, the box holds
  // only the background and what is drawn on it.
  constexpr int kEdge = 3;
  // On white, 0xcccccc differs by 3 * 51 = 153 and is not ink, while black differs by 765 and is.
  constexpr int kStandsOut = 160;  // summed over the three channels; anti-aliased edges count less
  constexpr int kDiffers = 24;     // a border or a background, against the background inside
  LabelInk ink;
  const ScreenBox inner{element.x + kEdge, element.y + kEdge, element.width - 2 * kEdge, element.height - 2 * kEdge};
  // A failed grab, an element too small to search or one outside the picture gives the default
  // result with zero lines.
  if (!picture.ok() || inner.width <= 0 || inner.height <= 0 || !picture.box().contains(inner)) return ink;
  std::map<unsigned long, int> colours;
  for (int y = inner.y; y < inner.y + inner.height; ++y)
    for (int x = inner.x; x < inner.x + inner.width; ++x) ++colours[picture.at(x, y)];
  // On a tie the lowest colour value wins, because the map is sorted and max_element keeps the
  // first maximum.
  const unsigned long background =
      std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  bool in_band = false, on_edge = false;
  int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (int y = inner.y; y < inner.y + inner.height; ++y) {
    bool row_has_ink = false;
    for (int x = inner.x; x < inner.x + inner.width; ++x) {
      if (distance(picture.at(x, y), background) < kStandsOut) continue;
      row_has_ink = true;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      // Ink on the outermost searched row or column suggests a label that is cut off or runs into
      // the border, so inside becomes false.
      if (x == inner.x || x == inner.x + inner.width - 1 || y == inner.y || y == inner.y + inner.height - 1) on_edge = true;
    }
    // A line is counted where ink begins after a row without any: rows empty, ink, ink, empty, ink
    // make two lines.
    if (row_has_ink && !in_band) ++ink.lines;
    in_band = row_has_ink;
  }
  // right and bottom are the last inked pixels themselves, hence the + 1. Without ink the four
  // limits still hold their starting extremes and must not be used.
  if (ink.lines > 0) ink.ink = ScreenBox{left, top, right - left + 1, bottom - top + 1};
  ink.inside = ink.lines > 0 && !on_edge;
  // Framed: the box's own edge (its border) or the page just outside it (against its
  // background) differs from the background inside, along the straight parts of its sides.
  const int round = std::min({10, element.width / 2, element.height / 2});
  // Points outside the picture are not counted at all, so a tight margin lowers the number of
  // samples without counting against a frame.
  int differing = 0, sampled = 0;
  const auto sample = [&](int x, int y) {
    if (x < picture.box().x || y < picture.box().y || x >= picture.box().x + picture.box().width ||
        y >= picture.box().y + picture.box().height)
      return;
    ++sampled;
    if (distance(picture.at(x, y), background) > kDiffers) ++differing;
  };
  // Four tracks per side pair: the element's outermost pixels on both sides and the second pixel
  // beyond each. An element of 20x20 or less has round at half its size, leaving no straight part
  // to sample.
  for (int x = element.x + round; x < element.x + element.width - round; ++x)
    for (int y : {element.y, element.y + element.height - 1, element.y - 2, element.y + element.height + 1}) sample(x, y);
  for (int y = element.y + round; y < element.y + element.height - round; ++y)
    for (int x : {element.x, element.x + element.width - 1, element.x - 2, element.x + element.width + 1}) sample(x, y);
  // A quarter of the samples is enough, since a frame need not show on every track. A plain
  // background without a border differs only on the two outer tracks, which is half of them.
  ink.framed = sampled > 0 && differing * 4 >= sampled;
  return ink;
}

}  // namespace velmora::e2e
