// SPDX-License-Identifier: MIT
// The graphics screen on the Linux framebuffer of a virtual console.

#include "platform/display/console_display.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <qd3250/detail/cleanup.h>
#include <qd3250/detail/message.h>
#include <qd3250/detail/signal_mask.h>
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::add_cleanup;
using qd3250::detail::add_stop_handlers;
using qd3250::detail::change_signal_mask;
using qd3250::detail::handled_signal_set;
using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

constexpr unsigned VIRTUAL_CONSOLE_MAJOR = 4;  // /dev/tty1../dev/tty63; above are serial lines
constexpr unsigned LAST_VIRTUAL_CONSOLE = 63;
constexpr unsigned FRAMEBUFFER_MAJOR = 29;  // /dev/fbN
constexpr int RELEASE_SIGNAL = SIGUSR1;     // the kernel asks us to let go of the screen
constexpr int ACQUIRE_SIGNAL = SIGUSR2;     // the screen is ours again

// For the signal handlers, the cleanup and the stop handlers: only these, no object.
volatile sig_atomic_t g_console_fd = -1;
volatile sig_atomic_t g_console_number = 0;
volatile sig_atomic_t g_owned = 0;     // a display is open on the console
volatile sig_atomic_t g_graphics = 0;  // the console is in graphics mode on our behalf
volatile sig_atomic_t g_released = 0;  // another console has the screen
volatile sig_atomic_t g_redraw = 0;    // the framebuffer no longer shows our picture

// Async-signal-safe, as all of these. False when the console refused graphics mode.
bool take_console() {
  const int fd = g_console_fd;
  // Set first: a release asked for from here on is answered.
  g_graphics = 1;
  vt_mode mode{};
  mode.mode = VT_PROCESS;
  mode.relsig = RELEASE_SIGNAL;
  mode.acqsig = ACQUIRE_SIGNAL;
  const bool taken = ::ioctl(fd, VT_SETMODE, &mode) == 0 && ::ioctl(fd, KDSETMODE, KD_GRAPHICS) == 0;
  const int taken_errno = errno;
  // Started, or continued, while another console is shown: ours comes with the acquire signal.
  vt_stat state{};
  g_released = ::ioctl(fd, VT_GETSTATE, &state) == 0 && state.v_active != g_console_number;
  g_redraw = 1;
  errno = taken_errno;
  return taken;
}

// Text mode makes the kernel draw the console's text screen again.
void give_back_console() {
  if (g_graphics == 0) return;
  g_graphics = 0;
  const int fd = g_console_fd;
  ::ioctl(fd, KDSETMODE, KD_TEXT);
  vt_mode mode{};
  mode.mode = VT_AUTO;
  ::ioctl(fd, VT_SETMODE, &mode);
}

void resume_console() {
  if (g_owned != 0) take_console();
}

// The kernel refuses a release that nobody asked for: a stray SIGUSR1 changes nothing.
extern "C" void on_release(int) {
  const int saved_errno = errno;
  if (g_graphics != 0 && ::ioctl(g_console_fd, VT_RELDISP, 1) == 0) g_released = 1;
  errno = saved_errno;
}

// Drawing starts again only if the console really is the one shown.
extern "C" void on_acquire(int) {
  const int saved_errno = errno;
  if (g_graphics != 0) {
    ::ioctl(g_console_fd, VT_RELDISP, VT_ACKACQ);
    vt_stat state{};
    if (::ioctl(g_console_fd, VT_GETSTATE, &state) == 0 && state.v_active == g_console_number) {
      g_released = 0;
      g_redraw = 1;
    }
  }
  errno = saved_errno;
}

struct sigaction g_old_release {};
struct sigaction g_old_acquire {};

sigset_t release_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, RELEASE_SIGNAL);
  return set;
}

// While the picture is drawn the screen is not let go: another console must not get half of it.
class ReleaseHeld {
 public:
  ReleaseHeld() {
    const sigset_t set = release_signal_set();
    change_signal_mask(SIG_BLOCK, &set, &old_);
  }
  ~ReleaseHeld() { change_signal_mask(SIG_SETMASK, &old_, nullptr); }
  ReleaseHeld(const ReleaseHeld&) = delete;
  ReleaseHeld& operator=(const ReleaseHeld&) = delete;

 private:
  sigset_t old_;
};

// Throws std::runtime_error saying why the framebuffer cannot serve.
FbLayout read_layout(int fd) {
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  if (::ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ::ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0)
    throw std::runtime_error("not a framebuffer");
  if (fix.type != FB_TYPE_PACKED_PIXELS || fix.visual != FB_VISUAL_TRUECOLOR)
    throw std::runtime_error("its pixels are not true colour");
  FbLayout layout;
  layout.geometry.width = static_cast<int>(var.xres);
  layout.geometry.height = static_cast<int>(var.yres);
  layout.geometry.line_length = fix.line_length;
  layout.geometry.format = {var.bits_per_pixel,
                            {var.red.offset, var.red.length},
                            {var.green.offset, var.green.length},
                            {var.blue.offset, var.blue.length}};
  layout.visible_offset = static_cast<std::size_t>(var.yoffset) * fix.line_length +
                          static_cast<std::size_t>(var.xoffset) * (var.bits_per_pixel / 8);
  layout.memory_bytes = fix.smem_len;
  const std::string problem = framebuffer_problem(
      layout.geometry,
      layout.visible_offset < layout.memory_bytes ? layout.memory_bytes - layout.visible_offset : 0);
  if (!problem.empty()) throw std::runtime_error(problem);
  return layout;
}

// Only a framebuffer device is opened, and never as a controlling terminal: the path comes
// from the command line. Throws std::runtime_error with the reason.
int open_framebuffer(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(std::strerror(errno));
  if (!S_ISCHR(st.st_mode) || ::major(st.st_rdev) != FRAMEBUFFER_MAJOR)
    throw std::runtime_error("not a framebuffer");
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::major(st.st_rdev) != FRAMEBUFFER_MAJOR) {
    ::close(fd);
    throw std::runtime_error("not a framebuffer");
  }
  return fd;
}

void* map_memory(int fd, std::size_t bytes) {
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) throw std::runtime_error(std::strerror(errno));
  return base;
}

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw ProgramExit(EXIT_USAGE, message("cannot show the graphics screen on the framebuffer " + shown(path) +
                                        " (" + reason + ")"));
}

}  // namespace

int virtual_console_fd() {
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // Only the controlling terminal's modes are ours to change.
    if (::tcgetsid(fd) < 0) continue;
    const unsigned number = ::minor(st.st_rdev);
    if (::major(st.st_rdev) == VIRTUAL_CONSOLE_MAJOR && number >= 1 && number <= LAST_VIRTUAL_CONSOLE)
      return fd;
  }
  return -1;
}

std::string framebuffer_device_problem(const std::string& path) {
  int fd = -1;
  try {
    fd = open_framebuffer(path);
    const FbLayout layout = read_layout(fd);
    ::munmap(map_memory(fd, layout.memory_bytes), layout.memory_bytes);
    ::close(fd);
    return {};
  } catch (const std::runtime_error& e) {
    if (fd >= 0) ::close(fd);
    return e.what();
  }
}

void ensure_console(const std::string& framebuffer_path) {
  if (virtual_console_fd() < 0) {
    throw ProgramExit(EXIT_USAGE, message("--display=console needs a Linux virtual console; "
                                          "standard output and input are not one"));
  }
  const std::string problem = framebuffer_device_problem(framebuffer_path);
  if (!problem.empty()) refuse(framebuffer_path, problem);
}

ConsoleDisplay::ConsoleDisplay(std::string framebuffer_path, int console_fd)
    : path_(std::move(framebuffer_path)), console_fd_(console_fd) {}

ConsoleDisplay::~ConsoleDisplay() { close(); }

void ConsoleDisplay::open() {
  if (open_) return;
  struct stat st {};
  if (console_fd_ < 0 || ::fstat(console_fd_, &st) != 0) refuse(path_, "not on a virtual console");
  try {
    fb_fd_ = open_framebuffer(path_);
    follow_layout();
  } catch (const std::runtime_error& e) {
    release_framebuffer();
    refuse(path_, e.what());
  }

  struct sigaction sa {};
  sa.sa_mask = handled_signal_set();
  sigaddset(&sa.sa_mask, RELEASE_SIGNAL);
  sigaddset(&sa.sa_mask, ACQUIRE_SIGNAL);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = on_release;
  sigaction(RELEASE_SIGNAL, &sa, &g_old_release);
  sa.sa_handler = on_acquire;
  sigaction(ACQUIRE_SIGNAL, &sa, &g_old_acquire);

  g_console_fd = console_fd_;
  g_console_number = static_cast<sig_atomic_t>(::minor(st.st_rdev));
  add_cleanup(give_back_console);
  add_stop_handlers(give_back_console, resume_console);
  g_owned = 1;
  open_ = true;
  if (!take_console()) {
    const std::string reason = std::strerror(errno);
    close();
    throw ProgramExit(EXIT_USAGE,
                      message("cannot put the virtual console in graphics mode (" + reason + ")"));
  }
}

// The layout the framebuffer has now: another console may have panned it or changed its mode
// while it was away. Maps the memory again and starts a new picture when it changed.
void ConsoleDisplay::follow_layout() {
  const FbLayout layout = read_layout(fb_fd_);
  if (picture_ && layout == layout_) return;
  picture_.reset();
  if (map_ != nullptr && layout_.memory_bytes != layout.memory_bytes) {
    ::munmap(map_, map_bytes_);
    map_ = nullptr;
  }
  if (map_ == nullptr) {
    map_ = map_memory(fb_fd_, layout.memory_bytes);
    map_bytes_ = layout.memory_bytes;
  }
  layout_ = layout;
  picture_ = std::make_unique<FramebufferDisplay>(
      layout.geometry, std::span<std::uint8_t>(static_cast<std::uint8_t*>(map_) + layout.visible_offset,
                                               map_bytes_ - layout.visible_offset));
}

void ConsoleDisplay::redraw(const Screen& screen) {
  g_redraw = 0;
  try {
    follow_layout();
  } catch (const std::runtime_error&) {
    // A mode the picture does not fit: nothing is drawn until it is back.
    picture_.reset();
    return;
  }
  picture_->redraw(screen);
}

void ConsoleDisplay::present(const Screen& screen) {
  if (!open_) return;
  last_screen_ = &screen;
  const ReleaseHeld held;
  if (g_released != 0) return;
  if (g_redraw != 0 || !picture_) {
    redraw(screen);
  } else {
    picture_->present(screen);
  }
}

void ConsoleDisplay::poll_events() {
  if (!open_ || last_screen_ == nullptr || g_redraw == 0) return;
  const ReleaseHeld held;
  if (g_released != 0) return;
  redraw(*last_screen_);
}

void ConsoleDisplay::release_framebuffer() {
  picture_.reset();
  layout_ = {};
  if (map_ != nullptr) ::munmap(map_, map_bytes_);
  map_ = nullptr;
  if (fb_fd_ >= 0) ::close(fb_fd_);
  fb_fd_ = -1;
}

void ConsoleDisplay::close() {
  if (!open_) return;
  open_ = false;
  g_owned = 0;
  give_back_console();
  sigaction(RELEASE_SIGNAL, &g_old_release, nullptr);
  sigaction(ACQUIRE_SIGNAL, &g_old_acquire, nullptr);
  release_framebuffer();
  last_screen_ = nullptr;
}

}  // namespace platform
