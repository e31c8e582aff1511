// window_focus.exe X Y: a click at the screen point (X, Y) as far as the window manager's part
// goes: the top-most shown top-level window there is raised and gets the input focus. The test's
// private X server runs no window manager, so a click alone moves no focus there. Ends 0 once
// the focus is set (printing the window's title and rectangle), 1 (naming the shown windows)
// when no window is at the point.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::string title_of(Display* display, Window window) {
  char* title = nullptr;
  std::string out;
  if (XFetchName(display, window, &title) != 0 && title != nullptr) {
    out = title;
    XFree(title);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: window_focus.exe X Y\n";
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cerr << "cannot open the display\n";
    return 2;
  }
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count);
  // The children come bottom first: the top-most window at the point is the last one found.
  Window hit = None;
  std::string seen;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    const std::string title = title_of(display, children[i]);
    const std::string rect = std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) +
                             "+" + std::to_string(a.y);
    seen += (seen.empty() ? "" : ", ") + ("\"" + title + "\" " + rect);
    if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) hit = children[i];
  }
  if (children != nullptr) XFree(children);
  if (hit == None) {
    std::cerr << "no shown window at " << x << "," << y << "; shown: " << seen << "\n";
    XCloseDisplay(display);
    return 1;
  }
  XRaiseWindow(display, hit);
  XSetInputFocus(display, hit, RevertToParent, CurrentTime);
  XSync(display, False);
  std::cout << title_of(display, hit) << "\n";
  XCloseDisplay(display);
  return 0;
}
