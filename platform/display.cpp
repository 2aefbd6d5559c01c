// Choosing where the graphics screen is shown.

#include "display.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime.h"
#include "terminal_display.h"
#if QD_WITH_WINDOW
#include "window_display.h"
#endif

namespace platform {

namespace {

// Built on first use, so the options can be set or read even while other static objects are being
// initialised.
DisplayOptions& options_storage() {
  static DisplayOptions options;
  return options;
}

// Stands in when nothing is shown, so that make_display returns an object in that case too and its
// caller needs no null check.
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

void set_display_options(const DisplayOptions& options) { options_storage() = options; }
const DisplayOptions& display_options() { return options_storage(); }

// Never returns Auto. A desktop wins over a terminal; with no desktop and output sent to a pipe,
// the result is None.
DisplayKind resolve_display_kind(DisplayKind requested) {
  if (requested != DisplayKind::Auto) return requested;
  if (graphical_display_reachable()) return DisplayKind::Window;
  if (isatty(STDOUT_FILENO) == 1) return DisplayKind::Terminal;
  return DisplayKind::None;
}

void prepare_display() {
  DisplayOptions& options = options_storage();
  // The settled kind is stored back, so a later make_display given these options does not probe
  // the environment again.
  options.kind = resolve_display_kind(options.kind);
  if (options.kind != DisplayKind::Window) return;
#if QD_WITH_WINDOW
  ensure_desktop();
#else
  // Only an explicit request gets here: without window support, Auto never resolves to Window.
  throw ProgramExit(EXIT_USAGE, std::string(program_invocation_short_name) +
                                    ": this build has no window display; use --display=terminal");
#endif
}

std::unique_ptr<Display> make_display(const DisplayOptions& options) {
  switch (resolve_display_kind(options.kind)) {
    case DisplayKind::Terminal:
      return std::make_unique<TerminalDisplay>(STDOUT_FILENO);
    case DisplayKind::Window:
#if QD_WITH_WINDOW
      return std::make_unique<WindowDisplay>(options.scale);
#else
      throw ProgramExit(EXIT_USAGE,
                        std::string(program_invocation_short_name) +
                            ": this build has no window display; use --display=terminal");
#endif
    // Auto cannot come out of resolve_display_kind; it is listed so that the switch names every
    // kind.
    case DisplayKind::Auto:
    case DisplayKind::None:
      break;
  }
  return std::make_unique<NoDisplay>();
}

}  // namespace platform
