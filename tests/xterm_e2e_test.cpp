// SPDX-License-Identifier: MIT
// qd3250's dial in real terminals under a headless X server, read back with xwd: in a light and
// in a dark xterm the terminal display shows the dial on the screen's black in the VGA colours,
// and in xterm's own font, which has neither braille nor blocks, with --glyphs=ascii; in an
// xterm with sixel graphics (-ti vt340), in mlterm, in kitty and in Konsole the picture equals
// the screenshot, pixel for pixel, after keys, a resize and a stop.
//
// Each terminal gets a fixed font and size. The program reads its keys from a FIFO the test
// writes to, or, in kitty and Konsole, from the terminal itself, typed into its window in a
// shell with job control, where Ctrl-Z and fg work as they do for a user. The test waits on
// what the window shows, polling it, never on time alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "support/pty_terminal.h"
#include "support/rgb_image.h"
#include "support/temp_file.h"
#include "support/x_server.h"
#include "support/xwd_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::VGA_PALETTE;

constexpr const char* XTERM = "/usr/bin/xterm";
constexpr const char* MLTERM = "/usr/bin/mlterm";
constexpr const char* KITTY = "/usr/bin/kitty";
constexpr const char* KONSOLE = "/usr/bin/konsole";
constexpr const char* XWD = "/usr/bin/xwd";
constexpr const char* XDOTOOL = "/usr/bin/xdotool";
constexpr auto WAIT = std::chrono::seconds(30);  // a busy machine starts an xterm slowly
constexpr const char* FONT = "DejaVu Sans Mono:antialias=false";
constexpr int COLUMNS = 100, ROWS = 40;
// kitty's cells are 6 x 13 pixels, Konsole's 8 x 17: these hold the picture and a row more.
constexpr int KITTY_COLUMNS = 110, KITTY_ROWS = 40;
constexpr int KONSOLE_COLUMNS = 82, KONSOLE_ROWS = 30;

void pause_ms(int ms) {
  const timespec ts{ms / 1000, ms % 1000 * 1'000'000L};
  nanosleep(&ts, nullptr);
}

// A window's pixels as 0xRRGGBB.
using Image = test::RgbImage;

// The window as an image, from the dump xwd wrote.
std::optional<Image> read_xwd(const std::string& path) {
  const test::XwdImage dump(path);
  if (!dump.is_32_bit_lsb_first() || dump.width() <= 0 || dump.height() <= 0) return std::nullopt;
  Image image;
  image.width = dump.width();
  image.height = dump.height();
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.rgb.push_back(dump.pixel(x, y));
  return image;
}

// The palette index whose colour this is, allowing for sixel's whole percents; -1: none.
int palette_index(std::uint32_t rgb, int tolerance = 2) {
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t p = VGA_PALETTE[static_cast<std::size_t>(i)];
    bool near = true;
    for (int shift : {16, 8, 0})
      near = near && std::abs(static_cast<int>(p >> shift & 0xFF) - static_cast<int>(rgb >> shift & 0xFF)) <=
                         tolerance;
    if (near) return i;
  }
  return -1;
}

// One X server for the suite.
class XtermTest : public ::testing::Test {
 protected:
  // Room for a terminal made larger than the picture.
  static void SetUpTestSuite() { server_ = std::make_unique<test::XServer>("1280x1024x24"); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << "no headless X server (" << test::XServer::PROGRAM << ")";
    if (::access(XTERM, X_OK) != 0 || ::access(XWD, X_OK) != 0) GTEST_SKIP() << "no xterm or xwd";
  }

  static const std::string& display() { return server_->display(); }

  static inline std::unique_ptr<test::XServer> server_;
};

// The terminals under test.
enum class Terminal {
  Xterm,       // a fixed font, DejaVu Sans Mono, not anti-aliased
  StockXterm,  // xterm's default font: without xfonts-base, the X server's built-in fixed
  Mlterm,
  Kitty,  // OpenGL through Mesa's software renderer
  Konsole,
};

struct RunOptions {
  // An interactive shell with job control in the terminal, which the test types into as a user
  // does (start_in_shell, keys, press); else the terminal runs the program, its keys from a FIFO.
  bool in_shell = false;
};

// qd3250 in a terminal, its standard input a FIFO, or a shell there to type into.
class XtermRun {
 public:
  XtermRun(const std::string& display, const std::string& name, Terminal terminal,
           const std::vector<std::string>& terminal_options, const std::vector<std::string>& program_args,
           RunOptions run = {})
      : display_(display), dir_(name), terminal_(terminal), run_(run) {
    const std::string fifo = dir_.path + "/keys";
    if (dir_.path.empty() || ::mkfifo(fifo.c_str(), 0600) != 0) return;
    // Read and write: opening it does not wait for the program to open it.
    keys_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string size = std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + "+0+0";
    std::vector<std::string> argv;
    switch (terminal_) {
      case Terminal::Xterm:
        argv = {XTERM, "-fa", FONT, "-fs", "8", "-geometry", size, "-b", "0", "+sb"};
        break;
      case Terminal::StockXterm:
        argv = {XTERM, "-geometry", size, "-b", "0", "+sb"};
        break;
      case Terminal::Mlterm:
        argv = {MLTERM, "-g", size, "--sb=false", "-w", "12"};
        break;
      case Terminal::Kitty:
        argv = {KITTY,
                "--config",
                "NONE",
                "-o",
                "font_family=DejaVu Sans Mono",
                "-o",
                "font_size=8",
                "-o",
                "remember_window_size=no",
                "-o",
                "initial_window_width=" + std::to_string(KITTY_COLUMNS) + "c",
                "-o",
                "initial_window_height=" + std::to_string(KITTY_ROWS) + "c",
                "-o",
                "window_padding_width=0",
                "-o",
                "background=#203040",
                "-o",
                "enable_audio_bell=no",
                "-o",
                "cursor_blink_interval=0"};
        break;
      case Terminal::Konsole:
        argv = {KONSOLE,
                "--nofork",
                "--separate",
                "--hide-menubar",
                "--hide-tabbar",
                "-p",
                "TerminalColumns=" + std::to_string(KONSOLE_COLUMNS),
                "-p",
                "TerminalRows=" + std::to_string(KONSOLE_ROWS)};
        break;
    }
    argv.insert(argv.end(), terminal_options.begin(), terminal_options.end());
    // The shell in the terminal says which window it is (the terminals' WINDOWID) and which
    // process the program is, then becomes it.
    const std::string script = "echo $$ > '" + dir_.path + "/pid'; echo $WINDOWID > '" + dir_.path +
                               "/window.tmp' && mv '" + dir_.path + "/window.tmp' '" + dir_.path +
                               "/window'; exec \"$0\" \"$@\" < '" + fifo + "'";
    if (terminal_ != Terminal::Kitty) argv.push_back("-e");
    if (run_.in_shell) {
      argv.insert(argv.end(), {"bash", "--norc", "--noprofile", "-i"});
    } else {
      argv.insert(argv.end(), {"sh", "-c", script, test::bin("qd3250")});
      argv.insert(argv.end(), program_args.begin(), program_args.end());
    }
    const std::string home = dir_.path + "/home";
    const std::string runtime = home + "/run";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(runtime.c_str(), 0700);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::unsetenv("COLORTERM");  // what the terminal says of itself must do
      ::unsetenv("TMUX");
      ::unsetenv("STY");
      // kitty and Konsole keep their settings and caches in a home of their own, draw through
      // Mesa's software renderer and X, and need no session bus.
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
      ::setenv("PS1", "$ ", 1);
      if (run_.in_shell) {
        // The shell says when it reads a command, and starts where the test leaves its script.
        ::setenv("PROMPT_COMMAND", ("touch '" + dir_.path + "/prompt'").c_str(), 1);
        if (::chdir(dir_.path.c_str()) != 0) ::_exit(126);
      }
      ::setenv("HISTFILE", "/dev/null", 1);
      const int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }

  ~XtermRun() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (keys_ >= 0) ::close(keys_);
  }

  // Sends the program a signal, as a Ctrl-Z or the shell's fg would.
  void signal(int sig) {
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
  }

  void type(const std::string& keys) {
    ASSERT_EQ(::write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The xterm's window as it shows now; nullopt before it is there.
  std::optional<Image> capture() {
    if (window_.empty()) {
      std::ifstream in(dir_.path + "/window");
      if (!(in >> window_)) return std::nullopt;
    }
    const std::string file = dir_.path + "/shot.xwd";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::execl(XWD, "xwd", "-id", window_.c_str(), "-nobdrs", "-silent", "-out", file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return read_xwd(file);
  }

  // Captures the window until `condition` holds for a capture, or the wait is over.
  std::optional<Image> wait_for(const std::function<bool(const Image&)>& condition) {
    const auto end = Clock::now() + WAIT;
    while (Clock::now() < end) {
      if (auto image = capture(); image && condition(*image)) return image;
      pause_ms(100);
    }
    return std::nullopt;
  }

  // In the shell: waits for the terminal's window, then types the command that runs qd3250
  // with `args` (and without a desktop, so that auto cannot take a window).
  void start_in_shell(const std::vector<std::string>& args) {
    // Keys go to the window under the pointer: there is no window manager to give focus.
    std::string found;
    ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid_)}, &found));
    window_ = found.substr(0, found.find('\n'));
    ASSERT_TRUE(xdotool({"mousemove", "--window", window_, "40", "40"}));
    // The command is a script that the test types the name of: a terminal starting up under
    // load may take keys with a modifier that was not held (kitty typed "sh -c" as "SH _C"),
    // and its name needs none. Typed once the shell shows its prompt.
    std::string line = "echo $$ > " + dir_.path + "/pid; exec env -u DISPLAY " + test::bin("qd3250");
    for (const std::string& a : args) line += " " + a;
    std::ofstream(dir_.path + "/run") << line << "\n";
    const auto end = Clock::now() + WAIT;
    while (::access((dir_.path + "/prompt").c_str(), F_OK) != 0) {
      ASSERT_LT(Clock::now(), end) << "the shell in the terminal never showed its prompt";
      pause_ms(50);
    }
    keys("sh run");
    press("Return");
  }
  // Typed into the window, as a user types; press takes a key's name ("Return", "ctrl+z").
  void keys(const std::string& text) { EXPECT_TRUE(xdotool({"type", "--delay", "15", text})); }
  void press(const std::string& key) { EXPECT_TRUE(xdotool({"key", key})); }

  // The window takes a new size in pixels, as a user's drag gives it.
  void resize(int width, int height) {
    ASSERT_FALSE(window_.empty());
    ASSERT_TRUE(xdotool({"windowsize", window_, std::to_string(width), std::to_string(height)}));
  }

  // In the shell: waits for the program's end alone.
  bool wait_program_exit() {
    const auto end = Clock::now() + WAIT;
    while (Clock::now() < end) {
      if (program_gone()) return true;
      pause_ms(20);
    }
    return false;
  }

  // Waits for the program to end, then for its terminal. mlterm now and then misses its child's
  // end and sits in poll() until the next X event; what is tested is the program's end, so a
  // terminal still there a while after it is ended here.
  bool wait_exit() {
    const auto end = Clock::now() + WAIT;
    bool program_ended = false;
    auto program_end = end;
    while (Clock::now() < end) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return ended_ = true;
      if (!program_ended && program_gone()) {
        program_ended = true;
        program_end = Clock::now();
      }
      if (program_ended && Clock::now() - program_end > std::chrono::seconds(5)) {
        std::fprintf(stderr, "the program ended; its terminal did not, and is ended here\n");
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        return ended_ = true;
      }
      pause_ms(20);
    }
    // What is still running, and where it waits, for the failure's report.
    if (std::system("ps -eo pid,ppid,stat,wchan:24,args | grep -E 'qd3250|xterm|mlterm' >&2") != 0) {
    }
    return false;
  }

 private:
  // Runs xdotool on the display; its output into `out` when asked.
  bool xdotool(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "xdotool");
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(XDOTOOL, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      if (out != nullptr) out->append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The program (the terminal's child, so not ours to wait for) has exited: gone, or a zombie
  // its terminal has not collected.
  bool program_gone() {
    const pid_t pid = program_pid();
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
  }

  // The program's pid, which the shell in the terminal writes before it becomes the program;
  // 0 until then.
  pid_t program_pid() {
    if (pid_of_program_ <= 0) {
      std::ifstream in(dir_.path + "/pid");
      if (!(in >> pid_of_program_)) pid_of_program_ = 0;
    }
    return pid_of_program_;
  }

  std::string display_;
  test::TempDir dir_;
  pid_t pid_of_program_ = 0;
  Terminal terminal_;
  RunOptions run_;
  int keys_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string window_;
};

// Pixels of each palette colour within the picture's top-left w x h.
std::map<int, int> palette_counts(const Image& image, int w, int h, int tolerance = 2) {
  std::map<int, int> counts;
  for (int y = 0; y < std::min(h, image.height); ++y)
    for (int x = 0; x < std::min(w, image.width); ++x) ++counts[palette_index(image.at(x, y), tolerance)];
  return counts;
}

// With QD_XTERM_PICTURES=DIR the captures are kept there as PNGs (the README's pictures).
bool keeping_pictures() {
  const char* dir = std::getenv("QD_XTERM_PICTURES");
  return dir != nullptr && *dir != '\0';
}

void keep_picture(const Image& image, const std::string& name) {
  if (!keeping_pictures()) return;
  const char* dir = std::getenv("QD_XTERM_PICTURES");
  std::vector<unsigned char> bytes;
  for (const std::uint32_t v : image.rgb) {
    bytes.push_back(static_cast<unsigned char>(v >> 16));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
    bytes.push_back(static_cast<unsigned char>(v));
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const std::string path = std::string(dir) + "/" + name + ".png";
  EXPECT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0, nullptr)) << path;
}

// The terminal's picture, `left` and `top` pixels into the window, equals the screenshot by
// palette colour.
void expect_picture_equals_screenshot(const Image& shown, const Image& shot, int left, int top) {
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  ASSERT_GE(shown.width, 640 + left);
  ASSERT_GE(shown.height, 480 + top);
  int mismatches = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int want = palette_index(shot.at(x, y));
      const int got = palette_index(shown.at(x + left, y + top));
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": the terminal shows " << std::hex
                      << shown.at(x + left, y + top) << ", the screenshot " << shot.at(x, y);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

void expect_picture_equals_screenshot(const Image& shown, const std::string& png, int margin) {
  const auto shot = test::read_png_file(png);
  ASSERT_TRUE(shot.has_value());
  expect_picture_equals_screenshot(shown, *shot, margin, margin);
}

// The same where the terminal's bars and margins put the picture: it is looked for by the
// screenshot's white pixels (the circle and the title), then compared whole.
void expect_picture_found_equals_screenshot(const Image& shown, const std::string& png) {
  const auto shot = test::read_png_file(png);
  ASSERT_TRUE(shot.has_value());
  std::vector<std::pair<int, int>> white;
  for (int y = 0; y < shot->height && white.size() < 200; y += 3)
    for (int x = 0; x < shot->width; x += 7)
      if (palette_index(shot->at(x, y)) == 15) white.emplace_back(x, y);
  ASSERT_FALSE(white.empty());
  for (int top = 0; top + 480 <= shown.height; ++top) {
    for (int left = 0; left + 640 <= shown.width; ++left) {
      const bool here = std::all_of(white.begin(), white.end(), [&](const std::pair<int, int>& p) {
        return palette_index(shown.at(p.first + left, p.second + top)) == 15;
      });
      if (!here) continue;
      expect_picture_equals_screenshot(shown, *shot, left, top);
      return;
    }
  }
  ADD_FAILURE() << "the screenshot's picture is nowhere in the window";
}

// Waits until the picture has been unchanged for longer than the speed readouts take to show
// a stop.
std::optional<Image> wait_settled(XtermRun& run, int margin) {
  std::optional<Image> last;
  auto changed = Clock::now();
  return run.wait_for([&](const Image& image) {
    if (!last || last->rgb != image.rgb) changed = Clock::now();
    last = image;
    return Clock::now() - changed > std::chrono::milliseconds(2500) &&
           palette_counts(image, 640 + margin, 480 + margin)[15] > 1000;
  });
}

TEST_F(XtermTest, terminal_display_shows_the_dial_in_the_vga_colours_on_light_and_dark) {
  // No --colors: the exact palette comes from what the terminal says of itself.
  struct Theme {
    const char* name;
    Terminal terminal;
    std::vector<std::string> options, args;
    int tolerance;  // per colour channel
  };
  const std::vector<std::string> args = {"--display=terminal", "--sim-rpm=12,-7.5,30,3"};
  std::vector<std::string> blocks = args;
  blocks.push_back("--glyphs=blocks");  // mlterm's default font here has no braille
  // mlterm shows a 24-bit colour within 10 of a 256-colour palette entry as that entry
  // (light yellow 255,255,85 as 255,255,95); xterm shows every one exactly.
  const Theme themes[] = {
      {"light", Terminal::Xterm, {"-bg", "white", "-fg", "black"}, args, 2},
      {"dark", Terminal::Xterm, {"-bg", "black", "-fg", "white"}, args, 2},
      {"mlterm", Terminal::Mlterm, {"-b", "white", "-f", "black", "--aa=false"}, blocks, 10}};
  for (const Theme& theme : themes) {
    SCOPED_TRACE(theme.name);
    if (theme.terminal == Terminal::Mlterm && ::access(MLTERM, X_OK) != 0) continue;
    XtermRun run(display(), theme.name, theme.terminal, theme.options, theme.args);
    run.type("1000\n");
    // The picture's 80 x 30 cells, centred in the window's COLUMNS x ROWS.
    int picture_w = 0, picture_h = 0;
    auto picture = [&](const Image& image) {
      picture_w = image.width * 80 / COLUMNS;
      picture_h = image.height * 30 / ROWS;
      Image part;
      part.width = picture_w;
      part.height = picture_h;
      const int left = image.width / COLUMNS * ((COLUMNS - 80) / 2);
      const int top = image.height / ROWS * ((ROWS - 30) / 2);
      for (int y = 0; y < picture_h; ++y)
        for (int x = 0; x < picture_w; ++x) part.rgb.push_back(image.at(left + x, top + y));
      return part;
    };
    std::string seen;
    const auto shown = run.wait_for([&](const Image& image) {
      std::map<int, int> n = palette_counts(picture(image), picture_w, picture_h, theme.tolerance);
      seen.clear();
      for (const auto& [colour, count] : n)
        seen += " " + std::to_string(colour) + ":" + std::to_string(count);
      // Circle (white), readouts (light grey), the labels and needles in their colours.
      return n[15] > 300 && n[7] > 300 && n[12] > 50 && n[9] > 50 && n[10] > 50 && n[14] > 50;
    });
    ASSERT_TRUE(shown.has_value()) << "the dial did not show in the VGA colours; pixels of each:" << seen;
    if (keeping_pictures() && std::string(theme.name) == "light") {
      // For the README: the dial once the shafts have turned a while.
      const auto start = Clock::now();
      const auto later =
          run.wait_for([&](const Image&) { return Clock::now() - start > std::chrono::seconds(3); });
      ASSERT_TRUE(later.has_value());
      keep_picture(*later, "dial-light-terminal");
    }
    std::map<int, int> n = palette_counts(picture(*shown), picture_w, picture_h, theme.tolerance);
    const int area = picture_w * picture_h;
    // The screen's black under everything, whatever the terminal's own background.
    EXPECT_GT(n[0], area * 85 / 100) << "black pixels of " << area;
    // Blocks light whole quarters of a cell where braille lights dots.
    const int white_percent = theme.args == blocks ? 6 : 3;
    EXPECT_LT(n[15], area * white_percent / 100) << "white pixels of " << area;
    EXPECT_EQ(n[-1], 0) << "pixels in no palette colour";
    run.type("q");
    EXPECT_TRUE(run.wait_exit());
  }
}

TEST_F(XtermTest, sixel_picture_equals_the_screenshot_pixel_for_pixel) {
  const test::TempDir dir("sixel_screenshot");
  const std::string png = dir.path + "/dial.png";
  {
    // Shafts that turn for a second and stop: then the picture stays what the screenshot at
    // the end holds.
    XtermRun run(display(), "sixel", Terminal::Xterm, {"-ti", "vt340"},
                 {"--display=sixel", "--sim-motion=1:step:40:0:1", "--sim-motion=2:step:-25:0:1",
                  "--sim-motion=3:step:90:0:1", "--sim-motion=4:step:10:0:1", "--screenshot=" + png});
    run.type("1000\n");
    const auto shown = wait_settled(run, 0);
    ASSERT_TRUE(shown.has_value()) << "no settled sixel picture";
    run.type("q");
    ASSERT_TRUE(run.wait_exit());

    expect_picture_equals_screenshot(*shown, png, 0);
  }
  if (keeping_pictures()) {
    // For the README: the shafts turning.
    XtermRun run(display(), "sixel_turning", Terminal::Xterm, {"-ti", "vt340"}, {"--display=sixel"});
    run.type("1000\n");
    const auto start = Clock::now();
    const auto later =
        run.wait_for([&](const Image&) { return Clock::now() - start > std::chrono::seconds(3); });
    ASSERT_TRUE(later.has_value());
    keep_picture(*later, "dial-sixel");
  }
}

// mlterm replaces the cells an image covers, keeping nothing under its transparent pixels:
// the picture must still equal the screenshot while the shafts turn, after M and R, and after
// a stop and a continue.
TEST_F(XtermTest, sixel_picture_in_mlterm_equals_the_screenshot_after_turning_keys_and_a_stop) {
  if (::access(MLTERM, X_OK) != 0) GTEST_SKIP() << "no mlterm";
  const test::TempDir dir("mlterm_sixel");
  const std::string png = dir.path + "/dial.png";
  constexpr int MARGIN = 2;  // mlterm's own, inside its window
  XtermRun run(display(), "mlterm", Terminal::Mlterm, {},
               {"--display=sixel", "--sim-motion=1:step:40:0:3", "--sim-motion=2:step:-25:0:3",
                "--sim-motion=3:step:90:0:3", "--sim-motion=4:step:10:0:3", "--screenshot=" + png});
  run.type("1000\n");
  ASSERT_TRUE(run.wait_for([&](const Image& image) {
    return palette_counts(image, 640 + MARGIN, 480 + MARGIN)[15] > 1000;
  })) << "no sixel picture";
  pause_ms(500);
  run.type("M");
  pause_ms(300);
  run.type("R");
  pause_ms(300);
  run.signal(SIGTSTP);
  pause_ms(500);
  run.signal(SIGCONT);
  const auto shown = wait_settled(run, MARGIN);
  ASSERT_TRUE(shown.has_value()) << "no settled sixel picture";
  run.type("q");
  ASSERT_TRUE(run.wait_exit());
  expect_picture_equals_screenshot(*shown, png, MARGIN);
}

// No picture in the window: none of the screen's black (which the terminals under test do not
// have for a background) and none of the needles' colours, only the shell's own screen.
bool no_picture(const Image& image) {
  std::map<int, int> n = palette_counts(image, image.width, image.height);
  return n[0] < 2000 && n[12] + n[9] + n[10] + n[14] < 100;
}

// The dial as pixels in `terminal` through `args`' display: shafts turning, then M, R, a
// resize, Ctrl-Z and fg, the shafts coming to rest; the settled window equals the screenshot
// by palette colour, the stopped one and the one after the end show no image.
void expect_pixels_through_keys_resize_and_stop(const std::string& display, const std::string& name,
                                                Terminal terminal, std::vector<std::string> args) {
  const test::TempDir dir(name + "_shot");
  const std::string png = dir.path + "/dial.png";
  args.insert(args.end(),
              {"--resolution=1000", "--sim-motion=1:step:40:0:6", "--sim-motion=2:step:-25:0:6",
               "--sim-motion=3:step:90:0:6", "--sim-motion=4:step:10:0:6", "--screenshot=" + png});
  XtermRun run(display, name, terminal, {}, {}, {.in_shell = true});
  ASSERT_NO_FATAL_FAILURE(run.start_in_shell(args));
  auto picture = [](const Image& image) {
    return palette_counts(image, image.width, image.height)[15] > 1000;
  };
  ASSERT_TRUE(run.wait_for(picture)) << "no picture";
  pause_ms(500);
  run.keys("M");
  pause_ms(300);
  run.keys("R");
  pause_ms(300);
  ASSERT_NO_FATAL_FAILURE(run.resize(900, 700));
  ASSERT_TRUE(run.wait_for([&](const Image& image) { return image.width == 900 && picture(image); }))
      << "no picture after the resize";
  run.press("ctrl+z");
  EXPECT_TRUE(run.wait_for(no_picture)) << "an image stayed while the program was stopped";
  run.keys("fg\n");
  const auto shown = wait_settled(run, 900);
  ASSERT_TRUE(shown.has_value()) << "no settled picture";
  keep_picture(*shown, name);
  run.keys("q");
  ASSERT_TRUE(run.wait_program_exit());
  const auto after = run.wait_for(no_picture);
  EXPECT_TRUE(after.has_value()) << "an image was left behind";
  if (after) keep_picture(*after, name + "-after");
  expect_picture_found_equals_screenshot(*shown, png);
}

// kitty, asked by auto: the images through shared memory, exact to the pixel.
TEST_F(XtermTest, kitty_shows_the_dial_as_exact_pixels_through_keys_a_resize_and_a_stop) {
  if (::access(KITTY, X_OK) != 0) GTEST_SKIP() << "no kitty";
  expect_pixels_through_keys_resize_and_stop(display(), "kitty", Terminal::Kitty, {});
}

// Konsole by sixel, and asked by auto, through kitty's protocol as far as Konsole has it: the
// images in the sequences (it reads no shared memory), placed over the picture.
TEST_F(XtermTest, konsole_shows_the_dial_as_exact_pixels_by_sixel_and_by_kittys_protocol) {
  if (::access(KONSOLE, X_OK) != 0) GTEST_SKIP() << "no konsole";
  {
    SCOPED_TRACE("sixel");
    expect_pixels_through_keys_resize_and_stop(display(), "konsole_sixel", Terminal::Konsole,
                                               {"--display=sixel"});
  }
  {
    SCOPED_TRACE("auto");
    expect_pixels_through_keys_resize_and_stop(display(), "konsole_auto", Terminal::Konsole, {});
  }
}

// xterm's own font where xfonts-base is not installed, the X server's built-in fixed, has
// neither braille nor blocks: the dial's lines show there only with --glyphs=ascii.
TEST_F(XtermTest, ascii_glyphs_show_the_dial_in_a_font_without_braille_or_blocks) {
  // Pixels of the circle's colour and the needles' within the dial, right of the readouts and
  // below the help lines: the picture's cells 14 to 65 of rows 5 to 28, in a window of
  // COLUMNS x ROWS.
  auto dial = [](const Image& image) {
    Image part;
    const int cell_w = image.width / COLUMNS, cell_h = image.height / ROWS;
    const int left = ((COLUMNS - 80) / 2 + 14) * cell_w, top = ((ROWS - 30) / 2 + 5) * cell_h;
    part.width = 52 * cell_w;
    part.height = 24 * cell_h;
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x) part.rgb.push_back(image.at(left + x, top + y));
    std::map<int, int> n = palette_counts(part, part.width, part.height);
    return std::vector<int>{n[15], n[12], n[9], n[10], n[14]};
  };
  std::vector<int> lit[2];
  for (const int ascii : {0, 1}) {
    SCOPED_TRACE(ascii ? "ascii" : "braille");
    XtermRun run(display(), ascii ? "stock_ascii" : "stock_braille", Terminal::StockXterm, {"-u8"},
                 {"--display=terminal", "--glyphs=" + std::string(ascii ? "ascii" : "braille"),
                  // Each shaft turns for half a second and stops, whatever the machine's load, at
                  // 90, -135, 180 and 315 degrees: four needles apart, none hiding another.
                  "--sim-motion=1:step:30:0:0.5", "--sim-motion=2:step:-45:0:0.5",
                  "--sim-motion=3:step:60:0:0.5", "--sim-motion=4:step:105:0:0.5"});
    run.type("1000\n");
    // The readouts in light grey show that the dial is up.
    ASSERT_TRUE(run.wait_for(
        [&](const Image& image) { return palette_counts(image, image.width, image.height)[7] > 300; }));
    pause_ms(1500);
    const auto shown = run.capture();
    ASSERT_TRUE(shown.has_value());
    keep_picture(*shown, ascii ? "dial-ascii" : "dial-stock-braille");
    lit[ascii] = dial(*shown);
    run.type("q");
    EXPECT_TRUE(run.wait_exit());
  }
  for (std::size_t colour = 0; colour < 5; ++colour) EXPECT_GT(lit[1][colour], 40) << "colour #" << colour;
  EXPECT_GT(lit[1][0], 120) << "the circle";
  // Braille in the same font shows nothing there, or the font was not one without braille.
  if (lit[0][0] > 100) GTEST_SKIP() << "xterm's default font here has braille";
}

}  // namespace
