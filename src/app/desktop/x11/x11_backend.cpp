#include "app/desktop/x11/x11_backend.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QString>
#include <QWindow>

// Xlib last: its macros (None, Bool, KeyPress, ...) would clash with Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "app/desktop/terminal_windows.h"

namespace orvallo::desktop {

namespace {

// ---- Error trap ---------------------------------------------------------------------------
// Xlib has one error handler per process. Ours stays installed while any backend is open:
// errors on our connections are recorded in the innermost trap (or dropped outside one);
// errors on other connections (Qt's) go to the handler that was there before.

struct TrapState {
  Display* display;
  int errorCode;
};

std::vector<Display*> gDisplays;
TrapState* gTrap = nullptr;
XErrorHandler gPreviousHandler = nullptr;

int errorHandler(Display* display, XErrorEvent* event) {
  if (std::find(gDisplays.begin(), gDisplays.end(), display) != gDisplays.end()) {
    if (gTrap && gTrap->display == display && gTrap->errorCode == 0)
      gTrap->errorCode = event->error_code;
    return 0;
  }
  return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

void adoptDisplay(Display* display) {
  if (gDisplays.empty()) gPreviousHandler = XSetErrorHandler(errorHandler);
  gDisplays.push_back(display);
}

void releaseDisplay(Display* display) {
  gDisplays.erase(std::remove(gDisplays.begin(), gDisplays.end(), display), gDisplays.end());
  if (gDisplays.empty()) {
    XSetErrorHandler(gPreviousHandler);
    gPreviousHandler = nullptr;
  }
}

// Records the first error the server reports for the requests made while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : state_{display, 0}, outer_(gTrap) {
    XSync(display, False);  // earlier requests' errors are not this trap's
    gTrap = &state_;
  }
  ~ErrorTrap() {
    XSync(state_.display, False);
    gTrap = outer_;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has answered every request so far; true when one failed.
  bool failed() {
    XSync(state_.display, False);
    return state_.errorCode != 0;
  }
  int errorCode() {
    XSync(state_.display, False);
    return state_.errorCode;
  }

 private:
  TrapState state_;
  TrapState* outer_;
};

constexpr unsigned kShortcutModifiers = ControlMask | ShiftMask;

}  // namespace

// Runs a queued read after a request that may have pulled events into Xlib's queue: the
// socket notifier only fires for bytes still waiting on the socket.
struct DrainAfter {
  explicit DrainAfter(X11Backend* b) : backend(b) {}
  ~DrainAfter() { backend->drainLater(); }
  X11Backend* backend;
};

X11Backend::X11Backend(const char* displayName, QObject* parent) : QObject(parent) {
  Display* display = XOpenDisplay(displayName);
  if (!display) return;
  display_ = display;
  adoptDisplay(display);
  root_ = DefaultRootWindow(display);

  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  hasXTest_ = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);

  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  detectableRepeat_ = supported;

  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  timeWindow_ = XCreateWindow(display, root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                              CopyFromParent, CWEventMask, &attributes);
  XFlush(display);

  notifier_ = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11Backend::~X11Backend() {
  if (!display_) return;
  delete notifier_;
  ungrab();
  XDestroyWindow(display_, timeWindow_);
  XSync(display_, False);
  releaseDisplay(display_);
  XCloseDisplay(display_);
}

void X11Backend::drainLater() {
  if (display_ && XQLength(display_) > 0)
    QMetaObject::invokeMethod(this, &X11Backend::readEvents, Qt::QueuedConnection);
}

void X11Backend::readEvents() {
  if (!display_) return;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    switch (event.type) {
      case KeyPress:
        if (event.xkey.keycode != spaceKeycode_ || spaceKeycode_ == 0) break;
        ++rawPresses_;
        if (!shortcutDown_) {
          shortcutDown_ = true;
          if (pressed_) pressed_();
        }
        break;
      case KeyRelease: {
        if (event.xkey.keycode != spaceKeycode_ || spaceKeycode_ == 0) break;
        // Without detectable auto-repeat a held key sends release/press pairs with one
        // time stamp; such a release does not end the hold.
        if (!detectableRepeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
          XEvent next;
          XPeekEvent(display_, &next);
          if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
              next.xkey.time == event.xkey.time)
            break;
        }
        shortcutDown_ = false;
        break;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        // A new keymap may move Space or Num Lock: grab the combinations anew.
        if (event.xmapping.request != MappingPointer && !grabbedModifiers_.empty())
          registerGlobalShortcut(pressed_);
        break;
      default:
        break;
    }
  }
}

X11Backend::XAtom X11Backend::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

std::vector<unsigned long> X11Backend::windowProperty(XWindow window, XAtom property, XAtom type) {
  std::vector<unsigned long> values;
  if (!display_ || window == 0) return values;
  ErrorTrap trap(display_);
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display_, window, property, 0, 1024, False, type, &actualType,
                                  &format, &count, &after, &data);
  if (status == Success && !trap.failed() && data && actualType == type && format == 32) {
    // Format 32 comes as an array of long, whatever the width of long.
    auto* longs = reinterpret_cast<unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

namespace {

std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type) {
  ErrorTrap trap(display);
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType,
                                  &format, &count, &after, &data);
  std::optional<std::string> text;
  if (status == Success && !trap.failed() && data && actualType == type && format == 8)
    text = std::string(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

bool hasWmState(Display* display, Window window, Atom wmState) {
  ErrorTrap trap(display);
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType,
                                  &actualType, &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && !trap.failed() && actualType != None;
}

std::vector<Window> childrenOf(Display* display, Window window, Window* parent) {
  ErrorTrap trap(display);
  Window rootReturn = 0, parentReturn = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> result;
  Status ok = XQueryTree(display, window, &rootReturn, &parentReturn, &children, &count);
  if (ok && !trap.failed()) {
    result.assign(children, children + count);
    if (parent) *parent = parentReturn;
  } else if (parent) {
    *parent = 0;
  }
  if (children) XFree(children);
  return result;
}

}  // namespace

bool X11Backend::hasEwmhWindowManager() {
  if (!display_) return false;
  DrainAfter drain(this);
  XAtom check = atom("_NET_SUPPORTING_WM_CHECK");
  auto onRoot = windowProperty(root_, check, XA_WINDOW);
  if (onRoot.empty() || onRoot[0] == 0) return false;
  // A window manager that has quit leaves the root's property behind; its check window is
  // gone then, or no longer points at itself.
  auto onCheck = windowProperty(onRoot[0], check, XA_WINDOW);
  if (onCheck.empty() || onCheck[0] != onRoot[0]) return false;
  auto supported = windowProperty(root_, atom("_NET_SUPPORTED"), XA_ATOM);
  XAtom active = atom("_NET_ACTIVE_WINDOW");
  return std::find(supported.begin(), supported.end(), active) != supported.end();
}

X11Backend::XWindow X11Backend::topLevelOf(XWindow window) {
  XWindow current = window;
  for (int depth = 0; depth < 64; ++depth) {
    XWindow parent = 0;
    childrenOf(display_, current, &parent);
    if (parent == 0) return 0;  // gone
    if (parent == root_) break;
    current = parent;
  }
  // A window manager that does not speak EWMH may still reparent clients into frames: the
  // application's own window is the one below that carries WM_STATE.
  XAtom wmState = atom("WM_STATE");
  if (hasWmState(display_, current, wmState)) return current;
  std::vector<XWindow> level{current};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<XWindow> next;
    for (XWindow w : level) {
      for (XWindow child : childrenOf(display_, w, nullptr)) {
        if (hasWmState(display_, child, wmState)) return child;
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return current;
}

WindowId X11Backend::activeWindow() {
  if (!display_) return 0;
  DrainAfter drain(this);
  if (hasEwmhWindowManager()) {
    auto active = windowProperty(root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    return active.empty() ? 0 : active[0];
  }
  Window focus = 0;
  int revert = 0;
  {
    ErrorTrap trap(display_);
    XGetInputFocus(display_, &focus, &revert);
  }
  if (focus == None || focus == PointerRoot || focus == root_) return 0;
  return topLevelOf(focus);
}

std::vector<X11Backend::XWindow> X11Backend::qtWindowsOnThisDisplay() const {
  std::vector<XWindow> windows;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return windows;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->display()) return windows;
  if (std::strcmp(DisplayString(x11->display()), DisplayString(display_)) != 0) return windows;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->handle()) windows.push_back(window->winId());
  return windows;
}

bool X11Backend::isOwnWindow(WindowId window) {
  if (!display_ || window == 0) return false;
  DrainAfter drain(this);
  auto pid = windowProperty(window, atom("_NET_WM_PID"), XA_CARDINAL);
  if (!pid.empty() && pid[0] == static_cast<unsigned long>(getpid())) return true;
  auto ours = qtWindowsOnThisDisplay();
  return std::find(ours.begin(), ours.end(), window) != ours.end();
}

bool X11Backend::windowExists(WindowId window) {
  if (!display_ || window == 0) return false;
  DrainAfter drain(this);
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  Status ok = XGetWindowAttributes(display_, window, &attributes);
  return ok != 0 && !trap.failed();
}

namespace {

// WM_CLASS holds two Latin-1 strings, instance and class; none when the window has no class.
std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window) {
  auto wmClass = textProperty(display, window, XA_WM_CLASS, XA_STRING);
  if (!wmClass) return std::nullopt;
  std::string instance = wmClass->substr(0, wmClass->find('\0'));
  std::string klass;
  if (auto end = wmClass->find('\0'); end != std::string::npos) {
    klass = wmClass->substr(end + 1);
    klass = klass.substr(0, klass.find('\0'));
  }
  return std::pair{std::move(instance), std::move(klass)};
}

}  // namespace

std::string X11Backend::windowTitle(WindowId window) {
  if (!display_ || window == 0) return {};
  DrainAfter drain(this);
  auto name = textProperty(display_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
  if (name && !name->empty()) return *name;
  // Without a name the class names the program.
  auto names = windowClass(display_, window);
  if (!names) return {};
  const std::string& chosen = names->second.empty() ? names->first : names->second;
  return QString::fromLatin1(chosen.data(), static_cast<qsizetype>(chosen.size())).toStdString();
}

PasteKeys X11Backend::pasteKeys(WindowId window) {
  if (!display_ || window == 0) return PasteKeys::controlV;
  DrainAfter drain(this);
  auto names = windowClass(display_, window);
  return names ? windowPasteKeys(names->first, names->second) : PasteKeys::controlV;
}

unsigned long X11Backend::serverTime() {
  // A zero-length append changes nothing but makes the server send a PropertyNotify that
  // carries its current time.
  XAtom property = atom("_ORVALLO_TIMESTAMP");
  XChangeProperty(display_, timeWindow_, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display_, timeWindow_, PropertyChangeMask, &event);
  return event.xproperty.time;
}

bool X11Backend::raiseWindow(WindowId window) {
  if (!display_ || window == 0) return false;
  DrainAfter drain(this);
  unsigned long time = serverTime();
  if (hasEwmhWindowManager()) {
    WindowId current = activeWindow();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // the request comes from an application
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = isOwnWindow(current) ? static_cast<long>(current) : 0;
    ErrorTrap trap(display_);
    Status sent = XSendEvent(display_, root_, False,
                             SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return sent != 0 && !trap.failed();
  }
  // No window manager to ask: raise it and give it the focus ourselves.
  ErrorTrap trap(display_);
  XRaiseWindow(display_, window);
  XSetInputFocus(display_, window, RevertToParent, time);
  return !trap.failed();
}

bool X11Backend::sendPaste(PasteKeys keys) {
  if (!display_ || !hasXTest_) return false;
  DrainAfter drain(this);
  std::vector<KeyCode> modifiers;
  KeySym keySym = XK_v;
  switch (keys) {
    case PasteKeys::controlV:
      modifiers = {XKeysymToKeycode(display_, XK_Control_L)};
      break;
    case PasteKeys::controlShiftV:
      modifiers = {XKeysymToKeycode(display_, XK_Control_L),
                   XKeysymToKeycode(display_, XK_Shift_L)};
      break;
    case PasteKeys::shiftInsert:
      modifiers = {XKeysymToKeycode(display_, XK_Shift_L)};
      keySym = XK_Insert;
      break;
    case PasteKeys::none:
      return false;
  }
  KeyCode key = XKeysymToKeycode(display_, keySym);
  if (key == 0 || std::find(modifiers.begin(), modifiers.end(), 0) != modifiers.end()) return false;
  ErrorTrap trap(display_);
  std::size_t held = 0;
  bool sent = true;
  while (sent && held < modifiers.size()) {
    sent = XTestFakeKeyEvent(display_, modifiers[held], True, CurrentTime);
    if (sent) ++held;
  }
  if (sent) {
    sent = XTestFakeKeyEvent(display_, key, True, CurrentTime) &&
           XTestFakeKeyEvent(display_, key, False, CurrentTime);
  }
  // The modifiers are let go whatever happened to the key, so that none is left held down.
  while (held > 0)
    sent = XTestFakeKeyEvent(display_, modifiers[--held], False, CurrentTime) && sent;
  return sent && !trap.failed();
}

unsigned X11Backend::numLockMask() {
  unsigned mask = 0;
  KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display_);
  if (!map) return 0;
  for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
  XFreeModifiermap(map);
  return mask;
}

ShortcutRegistration X11Backend::registerGlobalShortcut(std::function<void()> pressed) {
  if (!display_) return ShortcutRegistration::refused;
  DrainAfter drain(this);
  ungrab();
  pressed_ = std::move(pressed);
  spaceKeycode_ = XKeysymToKeycode(display_, XK_space);
  if (spaceKeycode_ == 0) return ShortcutRegistration::refused;

  std::vector<unsigned> variants{0, LockMask};
  if (unsigned numLock = numLockMask(); numLock != 0 && numLock != LockMask) {
    variants.push_back(numLock);
    variants.push_back(numLock | LockMask);
  }
  ErrorTrap trap(display_);
  for (unsigned variant : variants)
    XGrabKey(display_, static_cast<int>(spaceKeycode_), kShortcutModifiers | variant, root_, False,
             GrabModeAsync, GrabModeAsync);
  if (trap.failed()) {
    // Another client holds at least one variant (BadAccess). Half a shortcut that works only
    // with some lock keys would be worse than none.
    for (unsigned variant : variants)
      XUngrabKey(display_, static_cast<int>(spaceKeycode_), kShortcutModifiers | variant, root_);
    XSync(display_, False);
    return ShortcutRegistration::refused;
  }
  grabbedModifiers_ = variants;
  return ShortcutRegistration::registered;
}

void X11Backend::ungrab() {
  if (!display_ || grabbedModifiers_.empty()) return;
  ErrorTrap trap(display_);
  for (unsigned variant : grabbedModifiers_)
    XUngrabKey(display_, static_cast<int>(spaceKeycode_), kShortcutModifiers | variant, root_);
  grabbedModifiers_.clear();
}

}  // namespace orvallo::desktop
