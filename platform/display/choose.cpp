// Choosing where the graphics screen is shown.

#include "platform/display/choose.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/streams.h"
#include "platform/display/console_display.h"
#include "platform/display/sixel_display.h"
#include "platform/display/terminal_display.h"
#include "platform/process/exit.h"
#include "platform/process/message.h"
#include "platform/process/write_all.h"
#if QD_WITH_WINDOW
#include "platform/display/window_display.h"
#endif

namespace platform {

namespace {

DisplayOptions& options_storage() {
  static DisplayOptions options;
  return options;
}

class NoDisplay final : public Display {
 public:
  void open() override {}
  void present(const Screen&) override {}
  void close() override {}
};

bool graphical_display_reachable() {
#if QD_WITH_WINDOW
  return desktop_reachable();
#else
  return false;
#endif
}

}  // namespace

void set_display_options(const DisplayOptions& options) {
  options_storage() = options;
  set_screenshot_path(options.screenshot_path);
}
const DisplayOptions& display_options() { return options_storage(); }

namespace {

// `auto` on a virtual console whose framebuffer cannot show the screen says why, once.
void note_no_framebuffer(const std::string& problem, DisplayKind instead) {
  const char* fallback =
      instead == DisplayKind::Terminal ? "drawing it in the terminal\n" : "not showing it\n";
  const std::string line =
      message("no framebuffer for the graphics screen at " +
              shown(display_options().framebuffer_path) + " (" + problem + "); " + fallback);
  write_all(STDERR_FILENO, line.data(), line.size());
}

// Why the terminal cannot take the screen's sequences.
std::string dumb_terminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' ? "TERM is " + std::string(term) : "TERM is not set";
}

DisplayKind resolve(DisplayKind requested, bool note) {
  if (requested != DisplayKind::Auto) return requested;
  if (graphical_display_reachable()) return DisplayKind::Window;
  const bool tty = isatty(STDOUT_FILENO) == 1;
  const DisplayKind text = tty && terminal_takes_escapes() ? DisplayKind::Terminal : DisplayKind::None;
  if (note && tty && text == DisplayKind::None) {
    const std::string line = message(dumb_terminal() + ": not showing the graphics screen\n");
    write_all(STDERR_FILENO, line.data(), line.size());
  }
  if (virtual_console_fd() >= 0) {
    const std::string problem = framebuffer_device_problem(display_options().framebuffer_path);
    if (problem.empty()) return DisplayKind::Console;
    if (note) note_no_framebuffer(problem, text);
  }
  return text;
}

}  // namespace

DisplayKind resolve_display_kind(DisplayKind requested) { return resolve(requested, false); }

namespace {

// A screenshot is written at the very end: a path that cannot take it is said at the start.
void check_screenshot_path(const std::string& path) {
  if (path.empty()) return;
  struct stat st {};
  const char* problem = nullptr;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) problem = "not a regular file";
    else if (::access(path.c_str(), W_OK) != 0) problem = std::strerror(errno);
  } else {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0) problem = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode)) problem = std::strerror(ENOTDIR);
    else if (::access(dir.c_str(), W_OK | X_OK) != 0) problem = std::strerror(errno);
  }
  if (problem == nullptr) return;
  throw ProgramExit(EXIT_USAGE, message("cannot write the screenshot " + shown(path) + " (" + problem + ")"));
}

}  // namespace

void prepare_display() {
  DisplayOptions& options = options_storage();
  check_screenshot_path(options.screenshot_path);
  options.kind = resolve(options.kind, true);
  if ((options.kind == DisplayKind::Terminal || options.kind == DisplayKind::Sixel) && !terminal_takes_escapes())
    throw ProgramExit(EXIT_USAGE, message(std::string(options.kind == DisplayKind::Terminal ? "--display=terminal"
                                                                                           : "--display=sixel") +
                                          " needs a terminal with screen control (" + dumb_terminal() + ")"));
  if (options.kind == DisplayKind::Sixel) ensure_sixel_terminal();
  if (options.kind == DisplayKind::Console) ensure_console(options.framebuffer_path);
  if (options.kind != DisplayKind::Window) return;
#if QD_WITH_WINDOW
  ensure_desktop();
#else
  throw ProgramExit(EXIT_USAGE, message("this build has no window display; use --display=terminal"));
#endif
}

std::unique_ptr<Display> make_display() {
  const DisplayOptions& options = display_options();
  switch (resolve_display_kind(options.kind)) {
    case DisplayKind::Terminal:
      return std::make_unique<TerminalDisplay>(STDOUT_FILENO,
                                               terminal_colours_from_environment(options.colours),
                                               terminal_traits(std::getenv("TERM"), options.glyphs));
    case DisplayKind::Sixel:
      return std::make_unique<SixelDisplay>(STDOUT_FILENO, options.scale);
    case DisplayKind::Console:
      return std::make_unique<ConsoleDisplay>(options.framebuffer_path, virtual_console_fd());
    case DisplayKind::Window:
#if QD_WITH_WINDOW
      return std::make_unique<WindowDisplay>(options.scale);
#else
      throw ProgramExit(EXIT_USAGE, message("this build has no window display; use --display=terminal"));
#endif
    case DisplayKind::Auto:
    case DisplayKind::None:
      break;
  }
  return std::make_unique<NoDisplay>();
}

}  // namespace platform
