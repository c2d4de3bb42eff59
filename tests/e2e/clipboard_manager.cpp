// A desktop clipboard manager for the tests, in plain Xlib (the toolkit answers the keeping
// request itself and never shows it to a program). Asked by the clipboard's owner to keep its
// content, it reads the owner's text, takes the clipboard with it, prints "KEPT <text>" (or
// "KEPT-NONE") and answers; from then on it serves that text to whoever reads the clipboard.
// Prints "MANAGER" once it holds the manager selection. Given a number N, it answers only the
// first N keeping requests: it keeps the content of later ones as well, but prints
// "HELD <text>" and never answers them, like a manager that hangs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

Display* display = nullptr;
Window window = 0;
Atom manager, save_targets, clipboard, utf8, targets, incoming;
std::optional<std::string> kept;
long answers_left = -1;  // no limit

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void answer(const XSelectionRequestEvent& request, bool done) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = done ? request.property : None;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

// The owner's text as UTF-8; it answers while it waits for our answer.
std::optional<std::string> read_clipboard(Time time) {
  XConvertSelection(display, clipboard, utf8, incoming, window, time);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionNotify || event.xselection.selection != clipboard) continue;
    if (event.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(display, window, incoming, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        type == utf8 && format == 8)
      text = std::string(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return text;
  }
}

void keep_for_owner(const XSelectionRequestEvent& request) {
  kept = read_clipboard(request.time);
  if (kept) XSetSelectionOwner(display, clipboard, window, request.time);
  if (answers_left == 0) {
    say(kept ? "HELD " + *kept : "HELD-NONE");
    XFlush(display);
    return;
  }
  if (answers_left > 0) --answers_left;
  say(kept ? "KEPT " + *kept : "KEPT-NONE");
  if (request.property != None)
    XChangeProperty(display, request.requestor, request.property, XInternAtom(display, "NULL", False), 32,
                    PropModeReplace, nullptr, 0);
  answer(request, true);
}

void serve(const XSelectionRequestEvent& request) {
  const Atom property = request.property == None ? request.target : request.property;
  if (!kept) return answer(request, false);
  if (request.target == targets) {
    const Atom offered[] = {targets, utf8};
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
  } else if (request.target == utf8) {
    XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kept->data()), static_cast<int>(kept->size()));
  } else {
    return answer(request, false);
  }
  XSelectionRequestEvent done = request;
  done.property = property;
  answer(done, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) answers_left = std::strtol(argv[1], nullptr, 10);
  display = XOpenDisplay(nullptr);
  if (!display) return 1;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  utf8 = XInternAtom(display, "UTF8_STRING", False);
  targets = XInternAtom(display, "TARGETS", False);
  incoming = XInternAtom(display, "KEPT_CONTENT", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) return 1;
  say("MANAGER");
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) kept.reset();
    if (event.type != SelectionRequest) continue;
    const auto& request = event.xselectionrequest;
    if (request.selection == manager && request.target == save_targets)
      keep_for_owner(request);
    else if (request.selection == clipboard)
      serve(request);
    else
      answer(request, false);
  }
}
