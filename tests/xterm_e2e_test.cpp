// SPDX-License-Identifier: MIT
// qd3250's dial in a real xterm under a headless X server, read back with xwd: in a light and
// in a dark terminal the terminal display shows the dial on the screen's black in the VGA
// colours; in an xterm with sixel graphics (-ti vt340) the picture equals the screenshot,
// pixel for pixel.
//
// Each xterm gets a fixed font (not anti-aliased, so that a pixel is one colour) and a fixed
// size; the program reads its keys from a FIFO the test writes to, and the test waits on what
// the window shows, polling it, never on time alone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
#include "support/rgb_image.h"
#include "support/pty_terminal.h"
#include "support/temp_file.h"
#include "support/x_server.h"
#include "support/xwd_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::VGA_PALETTE;

constexpr const char* XTERM = "/usr/bin/xterm";
constexpr const char* MLTERM = "/usr/bin/mlterm";
constexpr const char* XWD = "/usr/bin/xwd";
constexpr auto WAIT = std::chrono::seconds(30);  // a busy machine starts an xterm slowly
constexpr const char* FONT = "DejaVu Sans Mono:antialias=false";
constexpr int COLUMNS = 100, ROWS = 40;

void pause_ms(int ms) {
  const timespec ts{0, ms * 1'000'000L};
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
      near = near && std::abs(static_cast<int>(p >> shift & 0xFF) - static_cast<int>(rgb >> shift & 0xFF)) <= tolerance;
    if (near) return i;
  }
  return -1;
}

// One X server for the suite.
class XtermTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<test::XServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << "no headless X server (" << test::XServer::PROGRAM << ")";
    if (::access(XTERM, X_OK) != 0 || ::access(XWD, X_OK) != 0) GTEST_SKIP() << "no xterm or xwd";
  }

  static const std::string& display() { return server_->display(); }

  static inline std::unique_ptr<test::XServer> server_;
};

// qd3250 in an xterm, its standard input a FIFO.
class XtermRun {
 public:
  XtermRun(const std::string& display, const std::string& name,
           const std::vector<std::string>& xterm_options, const std::vector<std::string>& program_args,
           const char* terminal = XTERM)
      : display_(display), dir_(name), terminal_(terminal) {
    const std::string fifo = dir_.path + "/keys";
    if (dir_.path.empty() || ::mkfifo(fifo.c_str(), 0600) != 0) return;
    // Read and write: opening it does not wait for the program to open it.
    keys_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<std::string> argv =
        terminal_ == MLTERM
            ? std::vector<std::string>{MLTERM, "-g", std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + "+0+0",
                                       "--sb=false", "-w", "12"}
            : std::vector<std::string>{XTERM, "-fa", FONT, "-fs", "8", "-geometry",
                                       std::to_string(COLUMNS) + "x" + std::to_string(ROWS) + "+0+0",
                                       "-b", "0", "+sb"};
    argv.insert(argv.end(), xterm_options.begin(), xterm_options.end());
    // The shell in the xterm says which window it is (xterm's WINDOWID), then becomes qd3250.
    const std::string script = "echo $$ > '" + dir_.path + "/pid'; echo $WINDOWID > '" + dir_.path +
                               "/window.tmp' && mv '" + dir_.path + "/window.tmp' '" + dir_.path +
                               "/window'; exec \"$0\" \"$@\" < '" + fifo + "'";
    argv.insert(argv.end(), {"-e", "sh", "-c", script, test::bin("qd3250")});
    argv.insert(argv.end(), program_args.begin(), program_args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::unsetenv("COLORTERM");  // what the terminal says of itself must do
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
    if (std::system("ps -eo pid,ppid,stat,wchan:24,args | grep -E 'qd3250|xterm|mlterm' >&2") != 0) {}
    return false;
  }

 private:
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
  const char* terminal_;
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

// The terminal's picture, from its left and top margin in, equals the screenshot by palette
// colour.
void expect_picture_equals_screenshot(const Image& shown, const std::string& png, int margin) {
  const auto shot = test::read_png_file(png);
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 640);
  ASSERT_EQ(shot->height, 480);
  ASSERT_GE(shown.width, 640 + margin);
  ASSERT_GE(shown.height, 480 + margin);
  int mismatches = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int want = palette_index(shot->at(x, y));
      const int got = palette_index(shown.at(x + margin, y + margin));
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": the terminal shows " << std::hex
                      << shown.at(x + margin, y + margin) << ", the screenshot " << shot->at(x, y);
    }
  }
  EXPECT_EQ(mismatches, 0);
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
    const char* terminal;
    std::vector<std::string> options, args;
    int tolerance;  // per colour channel
  };
  const std::vector<std::string> args = {"--display=terminal", "--sim-rpm=12,-7.5,30,3"};
  std::vector<std::string> blocks = args;
  blocks.push_back("--glyphs=blocks");  // mlterm's default font here has no braille
  // mlterm shows a 24-bit colour within 10 of a 256-colour palette entry as that entry
  // (light yellow 255,255,85 as 255,255,95); xterm shows every one exactly.
  const Theme themes[] = {{"light", XTERM, {"-bg", "white", "-fg", "black"}, args, 2},
                          {"dark", XTERM, {"-bg", "black", "-fg", "white"}, args, 2},
                          {"mlterm", MLTERM, {"-b", "white", "-f", "black", "--aa=false"}, blocks, 10}};
  for (const Theme& theme : themes) {
    SCOPED_TRACE(theme.name);
    if (::access(theme.terminal, X_OK) != 0) continue;
    XtermRun run(display(), theme.name, theme.options, theme.args, theme.terminal);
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
      for (const auto& [colour, count] : n) seen += " " + std::to_string(colour) + ":" + std::to_string(count);
      // Circle (white), readouts (light grey), the labels and needles in their colours.
      return n[15] > 300 && n[7] > 300 && n[12] > 50 && n[9] > 50 && n[10] > 50 && n[14] > 50;
    });
    ASSERT_TRUE(shown.has_value()) << "the dial did not show in the VGA colours; pixels of each:" << seen;
    if (keeping_pictures() && std::string(theme.name) == "light") {
      // For the README: the dial once the shafts have turned a while.
      const auto start = Clock::now();
      const auto later = run.wait_for([&](const Image&) { return Clock::now() - start > std::chrono::seconds(3); });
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
    XtermRun run(display(), "sixel", {"-ti", "vt340"},
                 {"--display=sixel", "--sim-motion=1:step:40:0:1", "--sim-motion=2:step:-25:0:1",
                  "--sim-motion=3:step:90:0:1", "--sim-motion=4:step:10:0:1",
                  "--screenshot=" + png});
    run.type("1000\n");
    const auto shown = wait_settled(run, 0);
    ASSERT_TRUE(shown.has_value()) << "no settled sixel picture";
    run.type("q");
    ASSERT_TRUE(run.wait_exit());

    expect_picture_equals_screenshot(*shown, png, 0);
  }
  if (keeping_pictures()) {
    // For the README: the shafts turning.
    XtermRun run(display(), "sixel_turning", {"-ti", "vt340"}, {"--display=sixel"});
    run.type("1000\n");
    const auto start = Clock::now();
    const auto later = run.wait_for([&](const Image&) { return Clock::now() - start > std::chrono::seconds(3); });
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
  XtermRun run(display(), "mlterm", {},
               {"--display=sixel", "--sim-motion=1:step:40:0:3", "--sim-motion=2:step:-25:0:3",
                "--sim-motion=3:step:90:0:3", "--sim-motion=4:step:10:0:3", "--screenshot=" + png},
               MLTERM);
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

}  // namespace
