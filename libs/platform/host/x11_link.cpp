#include "libs/platform/host/x11_link.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kInvalidParameter = 87;

// Xlib reports protocol errors through one process-wide handler, which a toolkit in the same
// process (GDK in the desktop program) also sets, and GDK ends the program on an error it did
// not expect. So the handler is ours for every checked request: errors on the links' own
// connections are kept here (each checked request clears the code, syncs and reads it under
// `g_error_lock`), and errors on any other connection go to the handler that was there before.
std::mutex g_error_lock;
std::atomic<int> g_last_error{0};
std::mutex g_displays_lock;
std::set<Display*> g_link_displays;                   // guarded by g_displays_lock
std::atomic<XErrorHandler> g_other_handler{nullptr};  // the handler for other connections
int record_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_displays_lock);
    if (g_link_displays.contains(display)) {
      g_last_error.store(event->error_code);
      return 0;
    }
  }
  const XErrorHandler other = g_other_handler.load();
  return other != nullptr ? other(display, event) : 0;
}
// Requires g_error_lock held.
void own_error_handler() {
  const XErrorHandler previous = XSetErrorHandler(record_error);
  if (previous != record_error) g_other_handler.store(previous);
}

// Runs `request` and reports the X error it caused (0: none).
template <typename F>
int checked(Display* display, F request) {
  std::lock_guard lock(g_error_lock);
  own_error_handler();
  g_last_error.store(0);
  request();
  XSync(display, False);
  return g_last_error.exchange(0);
}

unsigned int modifier_mask(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModWin) mask |= Mod4Mask;
  return mask;
}
constexpr unsigned int kIgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr std::uint32_t kCombination = kModAlt | kModControl | kModShift | kModWin;

class Link final : public X11Link {
 public:
  Link(Display* display, Display* keys, Visual* visual, HotkeyPressed pressed)
      : display_(display), keys_(keys), visual_(visual), pressed_(std::move(pressed)) {
    colormap_ = XCreateColormap(display_, DefaultRootWindow(display_), visual_, AllocNone);
    // Named window pixmaps need Composite 0.2; XRender draws the scaled thumbnails.
    int event = 0, error = 0, major = 0, minor = 2;
    composite_ = XCompositeQueryExtension(display_, &event, &error) &&
                 XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2) &&
                 XRenderQueryExtension(display_, &event, &error);
    render_ = XRenderQueryExtension(display_, &event, &error);
    const std::string manager = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    compositor_ = XInternAtom(display_, manager.c_str(), False);
    surface_atom_ = XInternAtom(display_, "_VEXA_LAYERED_SURFACE", False);
    state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    above_ = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    // Maps and restacks of the root's children, to keep the top-most windows above them.
    XSelectInput(keys_, DefaultRootWindow(keys_), SubstructureNotifyMask);
    XFlush(keys_);
    stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    reader_ = std::thread([this] { read_keys(); });
  }
  ~Link() override {
    const std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof one);
    reader_.join();
    for (const auto& [window, surface] : surfaces_) XFreePixmap(display_, surface.pixmap);
    XFreeColormap(display_, colormap_);
    XCloseDisplay(keys_);
    XCloseDisplay(display_);
    std::lock_guard lock(g_displays_lock);
    g_link_displays.erase(keys_);
    g_link_displays.erase(display_);
  }

  WinResult<Hwnd> create(const Rect& r) override {
    std::lock_guard lock(mu_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.colormap = colormap_;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    const unsigned width = static_cast<unsigned>(std::max(1, r.right - r.left));
    const unsigned height = static_cast<unsigned>(std::max(1, r.bottom - r.top));
    Window window = 0;
    const int error = checked(display_, [&] {
      window = XCreateWindow(display_, DefaultRootWindow(display_), r.left, r.top, width, height, 0, 32, InputOutput,
                             visual_, CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attributes);
    });
    if (error != 0 || window == 0) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    // Click-through: an empty input shape. Never focused: no input hint.
    XserverRegion empty = XFixesCreateRegion(display_, nullptr, 0);
    XFixesSetWindowShapeRegion(display_, window, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(display_, empty);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display_, window, &hints);
    XSync(display_, False);
    return static_cast<Hwnd>(window);
  }
  void destroy(Hwnd window) override {
    {
      std::lock_guard lock(topmost_mu_);
      topmost_.erase(window);
    }
    std::lock_guard lock(mu_);
    (void)checked(display_, [&] {
      if (auto it = surfaces_.find(window); it != surfaces_.end()) {
        XFreePixmap(display_, it->second.pixmap);
        surfaces_.erase(it);
      }
      XDestroyWindow(display_, static_cast<Window>(window));
    });
  }
  void set_topmost(Hwnd window, bool topmost) override {
    {
      std::lock_guard lock(mu_);
      const int error = checked(display_, [&] {
        const auto w = static_cast<Window>(window);
        if (topmost) {
          XChangeProperty(display_, w, state_, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&above_), 1);
          XRaiseWindow(display_, w);
        } else {
          XDeleteProperty(display_, w, state_);
        }
      });
      if (error != 0) return;
    }
    std::lock_guard lock(topmost_mu_);
    if (topmost)
      topmost_.insert(window);
    else
      topmost_.erase(window);
  }
  bool exists(Hwnd window) override {
    std::lock_guard lock(mu_);
    XWindowAttributes attributes{};
    Status status = 0;
    const int error =
        checked(display_, [&] { status = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes); });
    return error == 0 && status != 0;
  }
  bool mapped(Hwnd window) override {
    std::lock_guard lock(mu_);
    XWindowAttributes attributes{};
    Status status = 0;
    const int error =
        checked(display_, [&] { status = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes); });
    return error == 0 && status != 0 && attributes.map_state == IsViewable;
  }
  void map(Hwnd window, bool shown) override {
    std::lock_guard lock(mu_);
    (void)checked(display_, [&] {
      if (shown) {
        XMapRaised(display_, static_cast<Window>(window));
        // A window shown again starts from its background: it gets its surface back at once.
        if (auto it = surfaces_.find(window); it != surfaces_.end()) copy_surface(window, it->second);
      } else {
        XUnmapWindow(display_, static_cast<Window>(window));
      }
    });
  }
  void move_resize(Hwnd window, const Rect& r) override {
    std::lock_guard lock(mu_);
    (void)checked(display_, [&] {
      XMoveResizeWindow(display_, static_cast<Window>(window), r.left, r.top,
                        static_cast<unsigned>(std::max(1, r.right - r.left)),
                        static_cast<unsigned>(std::max(1, r.bottom - r.top)));
      XRaiseWindow(display_, static_cast<Window>(window));
    });
  }
  std::optional<Rect> geometry(Hwnd window) override {
    std::lock_guard lock(mu_);
    XWindowAttributes a{};
    Status status = 0;
    const int error =
        checked(display_, [&] { status = XGetWindowAttributes(display_, static_cast<Window>(window), &a); });
    if (error != 0 || status == 0) return std::nullopt;
    return Rect{a.x, a.y, a.x + a.width, a.y + a.height};
  }
  WinResult<void> put_image(Hwnd window, const PixelImage& image) override {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
      return std::unexpected(WinError{kInvalidParameter});
    std::lock_guard lock(mu_);
    // Xlib only reads the data; the image is freed without it.
    XImage* ximage = XCreateImage(
        display_, visual_, 32, ZPixmap, 0, reinterpret_cast<char*>(const_cast<std::uint32_t*>(image.pixels.data())),
        static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), 32, image.width * 4);
    if (ximage == nullptr) return std::unexpected(WinError{kInvalidParameter});
    bool drawn = false;
    const int error = checked(display_, [&] {
      Surface* surface = surface_of(window);
      if (surface == nullptr) return;
      GC gc = XCreateGC(display_, surface->pixmap, 0, nullptr);
      XPutImage(display_, surface->pixmap, gc, ximage, 0, 0, 0, 0,
                static_cast<unsigned>(std::min(image.width, surface->width)),
                static_cast<unsigned>(std::min(image.height, surface->height)));
      XFreeGC(display_, gc);
      present(window, *surface);
      drawn = true;
    });
    ximage->data = nullptr;
    XDestroyImage(ximage);
    if (error != 0 || !drawn) return std::unexpected(WinError{kErrorInvalidWindowHandle});
    XFlush(display_);
    return {};
  }
  WinResult<PixelImage> read_image(Hwnd window) override {
    std::lock_guard lock(mu_);
    XWindowAttributes a{};
    Status status = 0;
    XImage* ximage = nullptr;
    const int error = checked(display_, [&] {
      status = XGetWindowAttributes(display_, static_cast<Window>(window), &a);
      if (status == 0) return;
      // What the window presented, also where a shape keeps it off the screen.
      const auto it = surfaces_.find(window);
      const bool presented = it != surfaces_.end() && it->second.width == a.width && it->second.height == a.height;
      const Drawable from = presented ? it->second.pixmap : static_cast<Window>(window);
      ximage = XGetImage(display_, from, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                         AllPlanes, ZPixmap);
    });
    if (error != 0 || status == 0 || ximage == nullptr) {
      if (ximage != nullptr) XDestroyImage(ximage);
      return std::unexpected(WinError{kErrorInvalidWindowHandle});
    }
    PixelImage out;
    out.width = a.width;
    out.height = a.height;
    out.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(ximage, x, y)));
    XDestroyImage(ximage);
    return out;
  }
  void watch(Hwnd window) override {
    std::lock_guard lock(mu_);
    redirect(window);
  }
  void move_other(Hwnd window, std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    redirect(window);
    (void)checked(display_, [&] {
      XMoveWindow(display_, static_cast<Window>(window), x, y);
      XRaiseWindow(display_, static_cast<Window>(window));
    });
  }
  WinResult<PixelImage> read_composited(Hwnd window) override {
    std::lock_guard lock(mu_);
    redirect(window);
    XWindowAttributes a{};
    Status status = 0;
    XImage* ximage = nullptr;
    const Pixmap surface = published_surface(window);
    const int error = checked(display_, [&] {
      status = XGetWindowAttributes(display_, static_cast<Window>(window), &a);
      if (status == 0 || a.width <= 0 || a.height <= 0) return;
      if (surface != 0) {
        ximage = XGetImage(display_, surface, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                           AllPlanes, ZPixmap);
      } else if (composite_) {
        const Pixmap pixmap = XCompositeNameWindowPixmap(display_, static_cast<Window>(window));
        ximage = XGetImage(display_, pixmap, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                           AllPlanes, ZPixmap);
        XFreePixmap(display_, pixmap);
      } else {
        ximage = XGetImage(display_, static_cast<Window>(window), 0, 0, static_cast<unsigned>(a.width),
                           static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
      }
    });
    if (error != 0 || status == 0 || ximage == nullptr) {
      if (ximage != nullptr) XDestroyImage(ximage);
      return std::unexpected(WinError{kErrorInvalidWindowHandle});
    }
    const std::uint32_t opaque = a.depth == 32 ? 0 : 0xFF000000u;
    PixelImage out;
    out.width = a.width;
    out.height = a.height;
    out.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(ximage, x, y)) | opaque);
    XDestroyImage(ximage);
    return out;
  }
  WinResult<void> draw_scaled(Hwnd destination, Hwnd source, const Rect& from, const Rect& to,
                              std::uint8_t opacity) override {
    std::lock_guard lock(mu_);
    if (!composite_) return std::unexpected(WinError{kDwmECompositionDisabled});
    redirect(source);
    // Looked up first: it makes requests of its own under the error lock.
    const Pixmap published = published_surface(source);
    XWindowAttributes s{}, d{};
    bool drawn = false;
    const int error = checked(display_, [&] {
      if (XGetWindowAttributes(display_, static_cast<Window>(source), &s) == 0 ||
          XGetWindowAttributes(display_, static_cast<Window>(destination), &d) == 0)
        return;
      XRenderPictFormat* source_format = XRenderFindVisualFormat(display_, s.visual);
      XRenderPictFormat* destination_format = XRenderFindVisualFormat(display_, d.visual);
      if (source_format == nullptr || destination_format == nullptr) return;
      const Pixmap pixmap =
          published != 0 ? published : XCompositeNameWindowPixmap(display_, static_cast<Window>(source));
      const auto release = [&] {
        if (published == 0) XFreePixmap(display_, pixmap);
      };
      const Picture from_picture = XRenderCreatePicture(display_, pixmap, source_format, 0, nullptr);
      Surface* surface = surface_of(destination);
      if (surface == nullptr) {
        release();
        return;
      }
      const Picture to_picture = XRenderCreatePicture(display_, surface->pixmap, destination_format, 0, nullptr);
      const XRenderColor clear{0, 0, 0, 0};
      XRenderFillRectangle(display_, PictOpSrc, to_picture, &clear, 0, 0, static_cast<unsigned>(d.width),
                           static_cast<unsigned>(d.height));
      const int dw = to.right - to.left, dh = to.bottom - to.top, sw = from.right - from.left,
                sh = from.bottom - from.top;
      if (dw > 0 && dh > 0 && sw > 0 && sh > 0) {
        // A destination pixel (to.left + i, to.top + j) samples the source at the transform of (i, j).
        XTransform transform{{{XDoubleToFixed(static_cast<double>(sw) / dw), 0, XDoubleToFixed(from.left)},
                              {0, XDoubleToFixed(static_cast<double>(sh) / dh), XDoubleToFixed(from.top)},
                              {0, 0, XDoubleToFixed(1)}}};
        XRenderSetPictureTransform(display_, from_picture, &transform);
        XRenderSetPictureFilter(display_, from_picture, FilterNearest, nullptr, 0);
        const auto alpha = static_cast<unsigned short>(opacity * 257);
        const XRenderColor mask_color{0, 0, 0, alpha};
        const Picture mask = opacity == 255 ? None : XRenderCreateSolidFill(display_, &mask_color);
        XRenderComposite(display_, PictOpSrc, from_picture, mask, to_picture, 0, 0, 0, 0, to.left, to.top,
                         static_cast<unsigned>(dw), static_cast<unsigned>(dh));
        if (mask != None) XRenderFreePicture(display_, mask);
      }
      XRenderFreePicture(display_, from_picture);
      XRenderFreePicture(display_, to_picture);
      release();
      present(destination, *surface);
      drawn = true;
    });
    if (error != 0 || !drawn) return std::unexpected(WinError{kEInvalidArg});
    XFlush(display_);
    return {};
  }
  std::vector<Rect> monitors() override {
    std::lock_guard lock(mu_);
    std::vector<Rect> out;
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display_, DefaultRootWindow(display_), True, &count);
    for (int i = 0; list != nullptr && i < count; ++i)
      out.push_back(Rect{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height});
    if (list != nullptr) XRRFreeMonitors(list);
    return out;
  }

  WinResult<void> grab(std::uint32_t modifiers, std::uint32_t virtual_key) override {
    const auto keysym = keysym_for_virtual_key(virtual_key);
    std::lock_guard lock(keys_mu_);
    const KeyCode code = keysym == 0 ? 0 : XKeysymToKeycode(keys_, keysym);
    if (code == 0) return std::unexpected(WinError{kInvalidParameter});
    const unsigned mask = modifier_mask(modifiers);
    const int error = checked(keys_, [&] {
      for (unsigned extra : kIgnoredMasks)
        XGrabKey(keys_, code, mask | extra, DefaultRootWindow(keys_), False, GrabModeAsync, GrabModeAsync);
    });
    if (error != 0) {
      (void)checked(keys_, [&] {
        for (unsigned extra : kIgnoredMasks) XUngrabKey(keys_, code, mask | extra, DefaultRootWindow(keys_));
      });
      return std::unexpected(WinError{error == BadAccess ? kErrorHotkeyAlreadyRegistered : kInvalidParameter});
    }
    grabbed_[{code, mask}] = {modifiers & kCombination, virtual_key};
    return {};
  }
  void ungrab(std::uint32_t modifiers, std::uint32_t virtual_key) override {
    const auto keysym = keysym_for_virtual_key(virtual_key);
    std::lock_guard lock(keys_mu_);
    const KeyCode code = keysym == 0 ? 0 : XKeysymToKeycode(keys_, keysym);
    if (code == 0) return;
    const unsigned mask = modifier_mask(modifiers);
    (void)checked(keys_, [&] {
      for (unsigned extra : kIgnoredMasks) XUngrabKey(keys_, code, mask | extra, DefaultRootWindow(keys_));
    });
    grabbed_.erase({code, mask});
  }

 private:
  void read_keys() {
    for (;;) {
      pollfd fds[2] = {{ConnectionNumber(keys_), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      {
        // Events already read into Xlib's queue do not show on the socket.
        std::unique_lock lock(keys_mu_);
        if (XPending(keys_) == 0) {
          lock.unlock();
          if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
          if (fds[1].revents != 0) return;
          continue;
        }
      }
      std::optional<std::pair<std::uint32_t, std::uint32_t>> hit;
      {
        std::lock_guard lock(keys_mu_);
        XEvent event;
        XNextEvent(keys_, &event);
        if (event.type == KeyPress) {
          const unsigned mask = event.xkey.state & (Mod1Mask | ControlMask | ShiftMask | Mod4Mask);
          if (auto it = grabbed_.find({static_cast<KeyCode>(event.xkey.keycode), mask}); it != grabbed_.end())
            hit = it->second;
        } else if (const auto moved = restacked_window(event); moved != 0 && !is_topmost(moved)) {
          raise_topmost_above(moved);
        }
      }
      if (hit) pressed_(hit->first, hit->second);
    }
  }

  // The root's child that a stacking event is about (0 for any other event).
  static Window restacked_window(const XEvent& event) {
    switch (event.type) {
      case MapNotify: return event.xmap.window;
      case ConfigureNotify: return event.xconfigure.window;
      case CirculateNotify: return event.xcirculate.window;
      default: return 0;
    }
  }

  // Requires keys_mu_ held. Whether `window` may stay above this link's top-most windows: one of
  // them, or one that says it is above others (a top-most window of another program, which keeps
  // its place in the band); any window when this link has none.
  bool is_topmost(Window window) {
    {
      std::lock_guard lock(topmost_mu_);
      if (topmost_.empty() || topmost_.contains(window)) return true;
    }
    bool above = false;
    (void)checked(keys_, [&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(keys_, window, state_, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; format == 32 && i < count; ++i) above = above || atoms[i] == above_;
        XFree(data);
      }
    });
    return above;
  }

  // Requires keys_mu_ held. Puts the top-most windows that `moved` now covers directly above it,
  // keeping their order: windows below it, and other top-most windows above it, stay where they
  // are. One destroyed meanwhile costs a BadWindow that `checked` swallows.
  void raise_topmost_above(Window moved) {
    std::set<Hwnd> own;
    {
      std::lock_guard lock(topmost_mu_);
      own = topmost_;
    }
    (void)checked(keys_, [&] {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(keys_, DefaultRootWindow(keys_), &root, &parent, &children, &count) == 0) return;
      std::vector<Window> covered;  // bottom to top
      bool above = false;
      for (unsigned i = 0; i < count && !above; ++i) {
        if (children[i] == moved)
          above = true;
        else if (own.contains(children[i]))
          covered.push_back(children[i]);
      }
      if (children != nullptr) XFree(children);
      if (!above) return;
      XWindowChanges changes{};
      changes.sibling = moved;
      changes.stack_mode = Above;
      for (const auto window : covered) {
        XConfigureWindow(keys_, window, CWSibling | CWStackMode, &changes);
        changes.sibling = window;
      }
    });
  }

  // What a window presented: its whole content at its size, alpha included, premultiplied.
  struct Surface {
    Pixmap pixmap = 0;
    int width = 0;
    int height = 0;
    bool shaped = false;  // the bounding shape is cut from the alpha
  };

  // Requires mu_ held, inside `checked`. The window's surface at the window's size: a new one
  // (transparent) when it had none or its size changed; null when the window is gone.
  Surface* surface_of(Hwnd window) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, static_cast<Window>(window), &a) == 0 || a.width <= 0 || a.height <= 0)
      return nullptr;
    Surface& surface = surfaces_[window];
    if (surface.pixmap != 0 && surface.width == a.width && surface.height == a.height) return &surface;
    if (surface.pixmap != 0) XFreePixmap(display_, surface.pixmap);
    surface.pixmap = XCreatePixmap(display_, static_cast<Window>(window), static_cast<unsigned>(a.width),
                                   static_cast<unsigned>(a.height), 32);
    surface.width = a.width;
    surface.height = a.height;
    XChangeProperty(display_, static_cast<Window>(window), surface_atom_, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&surface.pixmap), 1);
    GC gc = XCreateGC(display_, surface.pixmap, 0, nullptr);
    XSetForeground(display_, gc, 0);
    XFillRectangle(display_, surface.pixmap, gc, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
    XFreeGC(display_, gc);
    return &surface;
  }

  // Requires mu_ held. The surface a window of any link publishes (_VEXA_LAYERED_SURFACE), when
  // it has the window's size: what the window presented, read as other programs read a layered
  // window's bitmap, whole even where the window's shape keeps it off the screen. 0 for none.
  Pixmap published_surface(Hwnd window) {
    Pixmap found = 0;
    const int error = checked(display_, [&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, static_cast<Window>(window), surface_atom_, 0, 1, False, XA_PIXMAP, &type,
                             &format, &count, &after, &data) != Success ||
          data == nullptr)
        return;
      const Pixmap pixmap = type == XA_PIXMAP && format == 32 && count == 1 ? *reinterpret_cast<Pixmap*>(data) : 0;
      XFree(data);
      Window root = 0;
      int x = 0, y = 0;
      unsigned width = 0, height = 0, border = 0, depth = 0;
      XWindowAttributes a{};
      if (pixmap == 0 || XGetWindowAttributes(display_, static_cast<Window>(window), &a) == 0 ||
          XGetGeometry(display_, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0)
        return;
      if (depth == 32 && static_cast<int>(width) == a.width && static_cast<int>(height) == a.height) found = pixmap;
    });
    return error == 0 ? found : 0;
  }

  // Requires mu_ held. Whether a compositing manager runs on the screen (it owns the
  // _NET_WM_CM_S<screen> selection) and so blends 32-bit windows over what lies beneath.
  bool compositor_running() { return XGetSelectionOwner(display_, compositor_) != 0; }

  // Requires mu_ held, inside `checked`. Shows the surface on the window. A compositor blends its
  // premultiplied pixels, so the whole window is shown. Without one the server copies a 32-bit
  // window's pixels as they are (transparent pixels would be black over the game), so the window
  // is cut to its pixels that are at least half opaque (XRender's A1 conversion keeps the top bit
  // of alpha): only what the overlay draws covers the screen, and the rest shows what is beneath.
  void present(Hwnd window, Surface& surface) {
    const auto w = static_cast<Window>(window);
    if (!compositor_running() && render_) {
      const Pixmap mask =
          XCreatePixmap(display_, w, static_cast<unsigned>(surface.width), static_cast<unsigned>(surface.height), 1);
      const Picture from = XRenderCreatePicture(display_, surface.pixmap,
                                                XRenderFindStandardFormat(display_, PictStandardARGB32), 0, nullptr);
      const Picture to =
          XRenderCreatePicture(display_, mask, XRenderFindStandardFormat(display_, PictStandardA1), 0, nullptr);
      XRenderComposite(display_, PictOpSrc, from, 0, to, 0, 0, 0, 0, 0, 0, static_cast<unsigned>(surface.width),
                       static_cast<unsigned>(surface.height));
      XRenderFreePicture(display_, from);
      XRenderFreePicture(display_, to);
      XShapeCombineMask(display_, w, ShapeBounding, 0, 0, mask, ShapeSet);
      XFreePixmap(display_, mask);
      surface.shaped = true;
    } else if (surface.shaped) {
      XShapeCombineMask(display_, w, ShapeBounding, 0, 0, 0, ShapeSet);
      surface.shaped = false;
    }
    copy_surface(window, surface);
  }

  // Requires mu_ held.
  void copy_surface(Hwnd window, const Surface& surface) {
    GC gc = XCreateGC(display_, surface.pixmap, 0, nullptr);
    XCopyArea(display_, surface.pixmap, static_cast<Window>(window), gc, 0, 0, static_cast<unsigned>(surface.width),
              static_cast<unsigned>(surface.height), 0, 0);
    XFreeGC(display_, gc);
  }

  // Requires mu_ held.
  // A redirected window is watched for its end: its id may name another client's window later.
  void redirect(Hwnd window) {
    if (!composite_) return;
    XSync(display_, False);
    while (XPending(display_) > 0) {  // only the watched windows' structure events come here
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == DestroyNotify) redirected_.erase(event.xdestroywindow.window);
    }
    if (!redirected_.insert(window).second) return;
    if (checked(display_, [&] {
          XSelectInput(display_, static_cast<Window>(window), StructureNotifyMask);
          XCompositeRedirectWindow(display_, static_cast<Window>(window), CompositeRedirectAutomatic);
        }) != 0)
      redirected_.erase(window);
  }

  Display* display_;
  Display* keys_;
  Visual* visual_;
  Colormap colormap_ = 0;
  HotkeyPressed pressed_;
  std::mutex mu_;       // display_
  std::mutex keys_mu_;  // keys_ and grabbed_
  // (keycode, modifier mask) -> (MOD_ flags, virtual key)
  std::map<std::pair<KeyCode, unsigned>, std::pair<std::uint32_t, std::uint32_t>> grabbed_;
  UniqueFd stop_;
  std::thread reader_;
  bool composite_ = false;
  bool render_ = false;
  Atom compositor_ = 0;               // _NET_WM_CM_S<screen>
  Atom surface_atom_ = 0;             // _VEXA_LAYERED_SURFACE
  std::set<Hwnd> redirected_;         // guarded by mu_
  std::map<Hwnd, Surface> surfaces_;  // guarded by mu_: the windows of this link that presented
  Atom state_ = 0;                    // _NET_WM_STATE
  Atom above_ = 0;                    // _NET_WM_STATE_ABOVE
  std::mutex topmost_mu_;             // topmost_
  std::set<Hwnd> topmost_;            // this link's top-most windows
};

}  // namespace

std::uint64_t keysym_for_virtual_key(std::uint32_t vk) {
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // VK_F1 .. VK_F24
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);   // 'A' .. 'Z'
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);   // '0' .. '9'
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x13: return XK_Pause;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0xC0: return XK_grave;
    default: return 0;
  }
}

std::unique_ptr<X11Link> X11Link::open(const std::string& name, HotkeyPressed pressed) {
  if (name.empty()) return nullptr;
  XInitThreads();
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return nullptr;
  Display* keys = XOpenDisplay(name.c_str());
  XVisualInfo info{};
  int shape_event = 0, shape_error = 0;
  if (keys == nullptr || !XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info) ||
      !XFixesQueryExtension(display, &shape_event, &shape_error)) {
    if (keys != nullptr) XCloseDisplay(keys);
    XCloseDisplay(display);
    return nullptr;
  }
  {
    {
      std::lock_guard displays(g_displays_lock);
      g_link_displays.insert(display);
      g_link_displays.insert(keys);
    }
    std::lock_guard lock(g_error_lock);
    own_error_handler();
  }
  return std::make_unique<Link>(display, keys, info.visual, std::move(pressed));
}

}  // namespace vexa::platform::host
