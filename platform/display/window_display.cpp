// SPDX-License-Identifier: MIT
// The graphics screen in a desktop window.
//
// The SDL library is opened with dlopen when a window is first wanted and its few functions
// are taken into a table; SDL's headers give only types and constants. Loading it at start
// would bring its desktop and sound libraries into every run, and into the samplers.
//
// No renderer: the accelerated one would bring in GL for what is a 16-colour picture. Each
// pass converts the dirty cells' pixels, scaled, straight into the window's surface and sends
// one rectangle per row of cells that changed. The screen's palette indices are kept, so that
// a new surface (after a size change) or an exposed window can be drawn again whole.
//
// Keys: text keys arrive as SDL_TEXTINPUT (so shift and the keyboard layout apply) and every
// other key as SDL_KEYDOWN; a key is taken from only one of the two, never both. Closing the
// only window makes SDL send SDL_QUIT, which becomes one quit key.

#include "platform/display/window_display.h"

#include <SDL.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qd3250/clock.h>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/console/keyboard.h"
#include "platform/display/library_symbol.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::run_cleanups;
using qd3250::detail::shown;
using qd3250::detail::write_all;

namespace {

constexpr int ESC = 27;
constexpr int ENTER = 13;
constexpr int BACKSPACE = 8;
constexpr int TAB = 9;

// Keys that getch delivers as 0 and then the PC scan code.
struct ScanKey {
  SDL_Keycode sym;
  int code;
};
constexpr ScanKey SCAN_KEYS[] = {
    {SDLK_F1, 59},   {SDLK_F2, 60},   {SDLK_F3, 61},       {SDLK_F4, 62},     {SDLK_F5, 63},
    {SDLK_F6, 64},   {SDLK_F7, 65},   {SDLK_F8, 66},       {SDLK_F9, 67},     {SDLK_F10, 68},
    {SDLK_HOME, 71}, {SDLK_UP, 72},   {SDLK_PAGEUP, 73},   {SDLK_LEFT, 75},   {SDLK_RIGHT, 77},
    {SDLK_END, 79},  {SDLK_DOWN, 80}, {SDLK_PAGEDOWN, 81}, {SDLK_INSERT, 82}, {SDLK_DELETE, 83},
};

void key_down(const SDL_KeyboardEvent& key) {
  const SDL_Keycode sym = key.keysym.sym;
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      push_key(ENTER);
      return;
    case SDLK_ESCAPE:
      push_key(ESC);
      return;
    case SDLK_BACKSPACE:
      push_key(BACKSPACE);
      return;
    case SDLK_TAB:
      push_key(TAB);
      return;
    default:
      break;
  }
  for (const ScanKey& k : SCAN_KEYS) {
    if (k.sym == sym) {
      push_key(0);
      push_key(k.code);
      return;
    }
  }
  // Control letters make no text event; as on the console they are codes 1 to 26.
  if ((key.keysym.mod & KMOD_CTRL) != 0 && sym >= SDLK_a && sym <= SDLK_z) {
    push_key(static_cast<int>(sym - SDLK_a) + 1);
  }
}

void text_input(const char* text) {
  // The program's keys are ASCII; other characters typed into the window are dropped.
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F) push_key(c);
  }
}

// The SDL functions the display uses, taken from the library at run time.
struct Sdl {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_Quit) Quit;
  decltype(&SDL_CreateWindow) CreateWindow;
  decltype(&SDL_DestroyWindow) DestroyWindow;
  decltype(&SDL_GetWindowSurface) GetWindowSurface;
  decltype(&SDL_UpdateWindowSurfaceRects) UpdateWindowSurfaceRects;
  decltype(&SDL_MapRGB) MapRGB;
  decltype(&SDL_GetRGB) GetRGB;
  decltype(&SDL_FillRect) FillRect;
  decltype(&SDL_StartTextInput) StartTextInput;
  decltype(&SDL_PollEvent) PollEvent;
};

Sdl sdl{};
const char* library_name = SDL_LIBRARY;
bool library_loaded = false;

// The library stays loaded once loaded: SDL and the desktop libraries behind it are not made
// to be unloaded from a running process. A failed load is tried again at the next request.
bool load_sdl() {
  if (library_loaded) return true;
  void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  library_loaded = take_symbol(library, "SDL_SetHint", sdl.SetHint) &&
                   take_symbol(library, "SDL_GetError", sdl.GetError) &&
                   take_symbol(library, "SDL_InitSubSystem", sdl.InitSubSystem) &&
                   take_symbol(library, "SDL_QuitSubSystem", sdl.QuitSubSystem) &&
                   take_symbol(library, "SDL_Quit", sdl.Quit) &&
                   take_symbol(library, "SDL_CreateWindow", sdl.CreateWindow) &&
                   take_symbol(library, "SDL_DestroyWindow", sdl.DestroyWindow) &&
                   take_symbol(library, "SDL_GetWindowSurface", sdl.GetWindowSurface) &&
                   take_symbol(library, "SDL_UpdateWindowSurfaceRects", sdl.UpdateWindowSurfaceRects) &&
                   take_symbol(library, "SDL_MapRGB", sdl.MapRGB) &&
                   take_symbol(library, "SDL_GetRGB", sdl.GetRGB) &&
                   take_symbol(library, "SDL_FillRect", sdl.FillRect) &&
                   take_symbol(library, "SDL_StartTextInput", sdl.StartTextInput) &&
                   take_symbol(library, "SDL_PollEvent", sdl.PollEvent);
  return library_loaded;
}

// Wall time, whatever clock the program runs on: a bound on waiting for another party.
std::int64_t monotonic_ms() { return qd3250::MonotonicClock().now_ns() / 1'000'000; }

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Xlib's default answer to a lost connection (the server ended, ssh -X dropped) is exit(1),
// and to a protocol error (another client destroyed the window) its own message and exit(1);
// both skip the clean-up and read as "no card". Ours clean up and end as an unavailable
// display does, in one line. SDL loads Xlib itself, so the functions are found in the library
// already loaded.
std::string lost_display_line;
std::string x_error_line;
// Xlib's XErrorEvent, as its documented layout; the header itself would bring Xlib's macros
// (None, Status, ...) into this file.
struct XErrorEvent {
  int type;
  void* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};
using XGetErrorTextFn = int (*)(void*, int, char*, int);
XGetErrorTextFn x_error_text = nullptr;

extern "C" int on_lost_x_connection(void*) {
  run_cleanups();
  write_all(STDERR_FILENO, lost_display_line.data(), lost_display_line.size());
  _exit(EXIT_USAGE);
}

extern "C" int on_x_error(void* display, XErrorEvent* error) {
  char text[128] = "";
  if (x_error_text != nullptr) x_error_text(display, error->error_code, text, sizeof text);
  run_cleanups();
  const std::string line = x_error_line + (text[0] != '\0' ? text : "protocol error") + ")\n";
  write_all(STDERR_FILENO, line.data(), line.size());
  _exit(EXIT_USAGE);
}

void handle_x_errors() {
  void* xlib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return;  // not on X (Wayland), or not through Xlib
  const std::string name = shown(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
  using IoHandler = int (*)(void*);
  using ErrorHandler = int (*)(void*, XErrorEvent*);
  IoHandler (*set_io)(IoHandler) = nullptr;
  ErrorHandler (*set_error)(ErrorHandler) = nullptr;
  if (take_symbol(xlib, "XSetIOErrorHandler", set_io)) {
    lost_display_line = message("lost the connection to the X display " + name + "\n");
    set_io(on_lost_x_connection);
  }
  if (take_symbol(xlib, "XSetErrorHandler", set_error)) {
    if (!take_symbol(xlib, "XGetErrorText", x_error_text)) x_error_text = nullptr;
    x_error_line = message("the X display " + name + " refused the window (");
    set_error(on_x_error);
  }
  ::dlclose(xlib);  // dropped a reference only: SDL keeps the library loaded
}

// Whether the X server DISPLAY names answers as one, within a bound: Xlib waits for the
// server's reply to a new connection without one, so a listener that never answers, or
// answers a little and then stalls, or answers with something else, would hang the start.
// The probe offers a protocol version no server speaks, which every server refuses at once,
// whole, without taking the connection as a client (a server whose last client leaves may
// reset); all of that refusal must arrive in the bound. A DISPLAY of a form not known here is
// left to Xlib.
constexpr int X_ANSWER_TIMEOUT_MS = 3000;

int connect_bounded(int fd, const sockaddr* address, socklen_t length, int timeout_ms) {
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return -1;
  return 0;
}

// A connected socket to the display's server, -1 when none; -2 when the form is not known.
int connect_x_server(const std::string& display, int timeout_ms) {
  const std::string::size_type colon = display.rfind(':');
  if (colon == std::string::npos || colon + 1 >= display.size()) return -2;
  std::string host = display.substr(0, colon);
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
    return -2;
  bool local = host.empty() || host == "unix";
  if (const auto slash = host.find('/'); slash != std::string::npos) {
    const std::string protocol = host.substr(0, slash);
    host = host.substr(slash + 1);
    if (protocol == "unix")
      local = true;
    else if (protocol != "tcp" && protocol != "inet")
      return -2;
  }
  if (local) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (bool abstract : {true, false}) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return -1;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
      const auto length =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
      if (connect_bounded(fd, reinterpret_cast<const sockaddr*>(&address), length, timeout_ms) == 0)
        return fd;
      ::close(fd);
    }
    return -1;
  }
  const std::string port = std::to_string(6000 + std::stoi(number));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd >= 0 && connect_bounded(fd, a->ai_addr, a->ai_addrlen, timeout_ms) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

enum class Got { All, Late, Ended };

// `size` bytes from `fd` into `into` (nullptr: read and dropped) before `deadline_ms`.
Got read_before(int fd, unsigned char* into, std::size_t size, std::int64_t deadline_ms) {
  unsigned char dropped[4096];
  while (size > 0) {
    const std::int64_t left = deadline_ms - monotonic_ms();
    pollfd p{fd, POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return Got::Late;
    const std::size_t want = into != nullptr ? size : std::min(size, sizeof dropped);
    const ssize_t n = ::recv(fd, into != nullptr ? into : dropped, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Got::Ended;
    size -= static_cast<std::size_t>(n);
    if (into != nullptr) into += n;
  }
  return Got::All;
}

// The server's whole reply to a connection, as the X protocol lays it out: a status (0
// refused, 1 accepted, 2 more authentication wanted) and the length of what follows, in
// units of 4 bytes, in the byte order the client asked for; a refusal's reason fits in it.
Got read_x_reply(int fd, std::int64_t deadline_ms, bool& well_formed) {
  unsigned char head[8];
  const Got got = read_before(fd, head, sizeof head, deadline_ms);
  if (got != Got::All) return got;
  const std::size_t more = 4u * (head[6] | static_cast<std::size_t>(head[7]) << 8);
  well_formed = head[0] <= 2 && (head[0] != 0 || head[1] <= more) && (head[0] != 1 || more >= 32);
  return well_formed ? read_before(fd, nullptr, more, deadline_ms) : Got::All;
}

bool x_server_answers(const std::string& display, std::string& why) {
  const std::int64_t deadline = monotonic_ms() + X_ANSWER_TIMEOUT_MS;
  const int fd = connect_x_server(display, X_ANSWER_TIMEOUT_MS);
  if (fd == -2) return true;
  if (fd < 0) {
    why = "cannot connect to the X display " + shown(display);
    return false;
  }
  // Byte order (least significant first), protocol version 0.0, no authorisation.
  static constexpr char PROBE[12] = {'l', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool well_formed = false;
  const Got got = ::send(fd, PROBE, sizeof PROBE, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof PROBE)
                      ? read_x_reply(fd, deadline, well_formed)
                      : Got::Ended;
  ::close(fd);
  if (got == Got::All && well_formed) return true;
  why = "the X display " + shown(display) +
        (got == Got::Late ? " does not answer" : " does not answer as an X server does");
  return false;
}

enum class Video { Started, NoDesktop, NoLibrary, Failed };

// Starts SDL's video on the desktop the environment names, never on an offscreen or
// framebuffer driver; the library is loaded only when a desktop is named. Unless Started,
// `why` says what is missing.
Video start_desktop_video(std::string& why) {
  bool x11 = set_in_environment("DISPLAY");
  const bool wayland = set_in_environment("WAYLAND_DISPLAY");
  if (!x11 && !wayland) {
    why = "no graphical display: DISPLAY and WAYLAND_DISPLAY are not set";
    return Video::NoDesktop;
  }
  if (!load_sdl()) return Video::NoLibrary;
  if (x11 && !x_server_answers(std::getenv("DISPLAY"), why)) {
    if (!wayland) return Video::Failed;
    x11 = false;
  }
  // Only the desktops named: trying another one costs time and may print its own complaints.
  // An SDL_VIDEODRIVER the user set still wins over this hint.
  sdl.SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
  // The runtime owns SIGINT and SIGTERM; SDL must not turn them into window events.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window surface as the desktop's own image, never a GL texture behind it.
  sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Video only (it brings the event queue): no sound, joystick or sensor threads.
  if (sdl.InitSubSystem(SDL_INIT_VIDEO) != 0) {
    why = sdl.GetError();
    return Video::Failed;
  }
  handle_x_errors();
  return Video::Started;
}

// An X server whose only client leaves resets itself and refuses connections for a moment,
// so the probe's start of the video subsystem is kept until the window has its own (SDL
// counts the starts).
bool probe_holds_video = false;

void release_probe() {
  if (!probe_holds_video) return;
  probe_holds_video = false;
  sdl.QuitSubSystem(SDL_INIT_VIDEO);
}

[[noreturn]] void cannot_open(const std::string& why) {
  throw ProgramExit(EXIT_USAGE,
                    message("cannot open a window (" + why + "); use --display=terminal or --display=none"));
}

// Stores `value` as one pixel of `bytes` bytes, the way SDL packs pixels of that size.
void put_pixel(std::uint8_t* at, std::uint32_t value, int bytes) {
  const auto* from = reinterpret_cast<const std::uint8_t*>(&value);
  if constexpr (std::endian::native == std::endian::big) from += 4 - bytes;
  std::memcpy(at, from, static_cast<std::size_t>(bytes));
}

[[noreturn]] void cannot_load() {
  throw ProgramExit(EXIT_USAGE, message(std::string("cannot load ") + library_name +
                                        " for the window display (install libsdl2-2.0-0), or use "
                                        "--display=terminal"));
}

}  // namespace

void set_window_library(const char* soname) {
  library_name = soname;
  library_loaded = false;
}

bool desktop_reachable() {
  release_probe();
  std::string why;
  probe_holds_video = start_desktop_video(why) == Video::Started;
  return probe_holds_video;
}

void ensure_desktop() {
  release_probe();
  std::string why;
  switch (start_desktop_video(why)) {
    case Video::Started:
      probe_holds_video = true;
      return;
    case Video::NoLibrary:
      cannot_load();
    case Video::NoDesktop:
    case Video::Failed:
      break;
  }
  cannot_open(why);
}

WindowDisplay::WindowDisplay(int scale) : scale_(std::max(scale, 1)) {}

WindowDisplay::~WindowDisplay() { close(); }

void WindowDisplay::open() {
  if (window_ != nullptr) return;
  std::string why;
  const Video video = start_desktop_video(why);
  if (video == Video::NoLibrary) {
    release_probe();
    cannot_load();
  }
  started_ = video == Video::Started;
  if (started_) {
    window_ = sdl.CreateWindow("qd3250", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, SCREEN_W * scale_,
                               SCREEN_H * scale_, SDL_WINDOW_SHOWN);
  }
  release_probe();
  if (window_ != nullptr) {
    shown_.assign(static_cast<std::size_t>(SCREEN_W * SCREEN_H), BLACK);
    fetch_surface();
  }
  if (surface_ == nullptr) {
    if (why.empty()) why = sdl.GetError();
    close();
    cannot_open(why);
  }
  sdl.StartTextInput();
}

void WindowDisplay::close() {
  if (window_ != nullptr) sdl.DestroyWindow(window_);
  window_ = nullptr;
  surface_ = nullptr;
  if (started_) sdl.Quit();
  started_ = false;
}

void WindowDisplay::fetch_surface() {
  surface_ = sdl.GetWindowSurface(window_);
  if (surface_ == nullptr) return;
  for (std::size_t i = 0; i < mapped_.size(); ++i) {
    const std::uint32_t rgb = VGA_PALETTE[i];
    mapped_[i] = sdl.MapRGB(surface_->format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                            static_cast<Uint8>(rgb));
  }
  // A window the desktop made larger than asked is black beyond the screen.
  sdl.FillRect(surface_, nullptr, mapped_[BLACK]);
  draw(0, 0, SCREEN_W, SCREEN_H);
  const SDL_Rect all{0, 0, surface_->w, surface_->h};
  sdl.UpdateWindowSurfaceRects(window_, &all, 1);
}

void WindowDisplay::draw(int x0, int y0, int x1, int y1) {
  const int s = scale_;
  const int bytes = surface_->format->BytesPerPixel;
  const int pitch = surface_->pitch;
  // A window the desktop made smaller than asked shows what fits.
  const int left = x0 * s;
  const int right = std::min(x1 * s, surface_->w);
  const int bottom = std::min(y1 * s, surface_->h);
  if (left >= right) return;
  const auto span = static_cast<std::size_t>((right - left) * bytes);
  auto* const pixels = static_cast<std::uint8_t*>(surface_->pixels);
  for (int y = y0; y * s < bottom; ++y) {
    std::uint8_t* const first = pixels + static_cast<std::ptrdiff_t>(y * s) * pitch + left * bytes;
    const std::uint8_t* const source = &shown_[static_cast<std::size_t>(y * SCREEN_W)];
    std::uint8_t* at = first;
    for (int x = left; x < right; ++x, at += bytes) {
      const std::uint32_t value = mapped_[source[x / s]];
      // Four bytes is what desktops give; a fixed size lets the copy be a single store.
      if (bytes == 4) {
        std::memcpy(at, &value, 4);
      } else {
        put_pixel(at, value, bytes);
      }
    }
    // The other rows of an enlarged pixel are copies of its first.
    for (int r = 1; r < s && y * s + r < bottom; ++r) std::memcpy(first + r * pitch, first, span);
  }
}

void WindowDisplay::present(const Screen& screen) {
  if (surface_ == nullptr) return;
  // One rectangle per row of cells, from its first changed cell to its last.
  SDL_Rect rects[CELL_ROWS];
  int count = 0;
  for (int row = 0; row < CELL_ROWS; ++row) {
    int col0 = CELL_COLS, col1 = -1;
    for (int col = 0; col < CELL_COLS; ++col) {
      if (!screen.dirty[static_cast<std::size_t>(row * CELL_COLS + col)]) continue;
      col0 = std::min(col0, col);
      col1 = col;
      for (int y = row * CELL_H; y < (row + 1) * CELL_H; ++y) {
        const auto i = static_cast<std::size_t>(y * SCREEN_W + col * CELL_W);
        std::copy_n(&screen.pixels[i], CELL_W, &shown_[i]);
      }
      draw(col * CELL_W, row * CELL_H, (col + 1) * CELL_W, (row + 1) * CELL_H);
    }
    if (col1 < 0) continue;
    // Clipped to the surface: SDL refuses rectangles that reach beyond it.
    const int x = col0 * CELL_W * scale_;
    const int y = row * CELL_H * scale_;
    const int w = std::min((col1 + 1) * CELL_W * scale_, surface_->w) - x;
    const int h = std::min((row + 1) * CELL_H * scale_, surface_->h) - y;
    if (w > 0 && h > 0) rects[count++] = SDL_Rect{x, y, w, h};
  }
  if (count > 0) sdl.UpdateWindowSurfaceRects(window_, rects, count);
}

void WindowDisplay::poll_events() {
  if (window_ == nullptr) return;
  SDL_Event event;
  bool redraw = false;
  while (sdl.PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        push_quit_key();
        break;
      case SDL_KEYDOWN:
        key_down(event.key);
        break;
      case SDL_TEXTINPUT:
        text_input(event.text.text);
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          redraw = true;
        }
        break;
      default:
        break;
    }
  }
  if (redraw) fetch_surface();
}

std::uint32_t WindowDisplay::shown_pixel(int x, int y) {
  if (surface_ == nullptr) return 0;
  const int bytes = surface_->format->BytesPerPixel;
  const auto* at = static_cast<const std::uint8_t*>(surface_->pixels) +
                   static_cast<std::ptrdiff_t>(y * scale_) * surface_->pitch + x * scale_ * bytes;
  std::uint32_t value = 0;
  auto* to = reinterpret_cast<std::uint8_t*>(&value);
  if constexpr (std::endian::native == std::endian::big) to += 4 - bytes;
  std::memcpy(to, at, static_cast<std::size_t>(bytes));
  Uint8 r = 0, g = 0, b = 0;
  sdl.GetRGB(value, surface_->format, &r, &g, &b);
  return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
}

}  // namespace platform
