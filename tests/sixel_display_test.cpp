// SPDX-License-Identifier: MIT
// The sixel display: the images it sends decoded again into pixels (they must rebuild the
// screen exactly, sending only the bands that changed), the size rule, and the program in a
// terminal that has sixel graphics and in one that has not.

#include "platform/display/sixel_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qd3250/detail/cleanup.h>
#include "platform/display/choose.h"
#include "platform/graphics/graphics.h"
#include "support/dial_screen.h"
#include "support/pipe_sink.h"
#include "support/pty_terminal.h"

namespace {

using platform::SCREEN_H;
using platform::SCREEN_W;

// A sixel terminal that told its cells as w x h pixels (0 x 0: told nothing).
platform::TerminalGraphics told_cells(int w, int h) {
  platform::TerminalGraphics told;
  told.sixel = true;
  told.cell_w = w;
  told.cell_h = h;
  return told;
}

// A sixel image begins with a device control string, then its parameters and 'q'.
constexpr const char* IMAGE_START = "\x1bP";

// A terminal's sixel canvas: each image goes to the cell the cursor was moved to just
// before it and must set every pixel of its raster size, no more (an opaque image of whole
// cells); the rest of its last band of six rows is painted in register 0, as Konsole paints it.
// Colours are kept as the registers' percentages.
struct Canvas {
  int w, h, cell_w, cell_h;
  std::vector<int> rgb;  // -1: never drawn
  Canvas(int width, int height, int cw, int ch)
      : w(width), h(height), cell_w(cw), cell_h(ch), rgb(static_cast<std::size_t>(w * h), -1) {}

  // Applies every image in `bytes`; adds the pixel rows each image touched.
  void apply(const std::string& bytes, std::vector<int>* touched_rows = nullptr) {
    std::size_t at = 0;
    while ((at = bytes.find(IMAGE_START, at)) != std::string::npos) {
      const std::size_t end = bytes.find("\x1b\\", at);
      ASSERT_NE(end, std::string::npos);
      const std::size_t csi = bytes.rfind("\x1b[", at);
      ASSERT_NE(csi, std::string::npos);
      int row = 0, col = 0;
      ASSERT_EQ(std::sscanf(bytes.c_str() + csi, "\x1b[%d;%dH", &row, &col), 2);
      ASSERT_EQ(bytes[at - 1], 'H') << "no cursor move right before the image";
      const std::size_t q = bytes.find_first_not_of("0123456789;", at + 2);  // past its parameters
      ASSERT_LT(q, end);
      ASSERT_EQ(bytes[q], 'q');
      image(bytes.substr(q + 1, end - q - 1), (col - 1) * cell_w, (row - 1) * cell_h, touched_rows);
      at = end;
    }
  }

  void image(const std::string& s, int left, int top, std::vector<int>* touched_rows) {
    int reg[256] = {};
    int colour = 0, x = 0, band = 0, width = 0, height = 0;
    std::size_t i = 0;
    auto number = [&] {
      int v = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
      return v;
    };
    ASSERT_EQ(s.compare(0, 5, "\"1;1;"), 0) << "no raster attributes";
    i = 5;
    width = number();
    ++i;
    height = number();
    ASSERT_EQ(width % cell_w, 0);
    ASSERT_EQ(height % cell_h, 0);
    std::vector<bool> set(static_cast<std::size_t>(width * height));
    while (i < s.size()) {
      const char c = s[i];
      if (c == '#') {
        ++i;
        const int n = number();
        if (i < s.size() && s[i] == ';') {
          ++i;
          number();  // 2: RGB
          int v[3];
          for (int& k : v) {
            ++i;
            k = number() * 255 / 100;
          }
          reg[n] = v[0] << 16 | v[1] << 8 | v[2];
        }
        colour = reg[n];
        continue;
      }
      if (c == '$' || c == '-') {
        x = 0;
        band += c == '-';
        ++i;
        continue;
      }
      int repeat = 1;
      if (c == '!') {
        ++i;
        repeat = number();
      }
      const int bits = s[i++] - '?';
      ASSERT_GE(bits, 0);
      ASSERT_LT(bits, 64);
      for (int r = 0; r < repeat; ++r, ++x) {
        for (int b = 0; b < 6; ++b) {
          if ((bits >> b & 1) == 0) continue;
          const int y = band * 6 + b;
          ASSERT_LT(x, width);
          ASSERT_LT(y, height);
          set[static_cast<std::size_t>(y * width + x)] = true;
          ASSERT_LT(left + x, w);
          ASSERT_LT(top + y, h);
          rgb[static_cast<std::size_t>((top + y) * w + left + x)] = colour;
          if (touched_rows != nullptr) touched_rows->push_back(top + y);
        }
      }
    }
    EXPECT_EQ(std::count(set.begin(), set.end(), false), 0) << "transparent pixels in an image";
    // As Konsole does: the rest of the last band is painted in register 0 over what is below.
    for (int y = height; y % 6 != 0 && top + y < h; ++y)
      for (int col = 0; col < width && left + col < w; ++col)
        rgb[static_cast<std::size_t>((top + y) * w + left + col)] = reg[0];
  }
};

// The palette colour nearest to what the terminal shows (the registers hold whole percent).
int palette_index(int rgb) {
  int best = -1, best_d = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const auto p = static_cast<int>(platform::VGA_PALETTE[static_cast<std::size_t>(i)]);
    int d = 0;
    for (int shift : {16, 8, 0}) {
      const int e = (p >> shift & 0xFF) - (rgb >> shift & 0xFF);
      d += e * e;
    }
    if (d < best_d) best = i, best_d = d;
  }
  return best_d <= 3 * 2 * 2 ? best : -1;
}

void expect_canvas_shows(const Canvas& canvas, const platform::Screen& screen, int scale) {
  int mismatches = 0;
  for (int y = 0; y < SCREEN_H * scale; ++y) {
    for (int x = 0; x < SCREEN_W * scale; ++x) {
      const int shown = canvas.rgb[static_cast<std::size_t>(y * canvas.w + x)];
      const int want = screen.at(x / scale, y / scale);
      const int got = shown < 0 ? -1 : palette_index(shown);
      if (got != want && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " shows " << got << ", want " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

using SixelScreen = test::DialScreen;

TEST_P(SixelScreen, images_rebuild_the_screen_exactly_and_a_pass_sends_only_changed_bands) {
  const int scale = GetParam();
  test::PipeSink sink;
  platform::SixelDisplay display(sink.fd(), scale, told_cells(6, 13));
  display.open();
  const int canvas_w = SCREEN_W * scale + 6, canvas_h = SCREEN_H * scale + 13;
  Canvas canvas(canvas_w, canvas_h, 6, 13);
  display.present(drawn());
  drawn().dirty.reset();
  canvas.apply(sink.take());
  expect_canvas_shows(canvas, drawn(), scale);

  // Needles turning, each pass decoded on top of the last.
  for (int pass = 0; pass < 12; ++pass) {
    for (int k = 0; k < 4; ++k) needle(0, pass * 0.3 * (k + 1));
    for (int k = 0; k < 4; ++k) needle(9 + k, (pass + 1) * 0.3 * (k + 1));
    display.present(drawn());
    drawn().dirty.reset();
    canvas.apply(sink.take());
  }
  expect_canvas_shows(canvas, drawn(), scale);

  // One pixel: one image of the one cell that holds it, in a few bytes.
  platform::putpixel(600, 100, 14);
  display.present(drawn());
  drawn().dirty.reset();
  const std::string pass = sink.take();
  std::vector<int> rows;
  canvas.apply(pass, &rows);
  expect_canvas_shows(canvas, drawn(), scale);
  ASSERT_FALSE(rows.empty());
  for (int y : rows) EXPECT_EQ(y / 13, 100 * scale / 13) << "row " << y;
  EXPECT_LT(pass.size(), 100u);

  // Nothing changed: nothing sent, although the cells are marked.
  drawn().dirty.set();
  display.present(drawn());
  EXPECT_EQ(sink.take(), "");

  // Ctrl-Z and fg: the shell's screen while stopped, then the whole picture again.
  qd3250::detail::run_suspends();
  qd3250::detail::run_resumes();
  const std::string around_stop = sink.take();
  EXPECT_NE(around_stop.find(platform::LEAVE_SCREEN), std::string::npos);
  EXPECT_NE(around_stop.find("\x1b[?1049h"), std::string::npos);
  display.present(drawn());
  Canvas again(canvas_w, canvas_h, 6, 13);
  again.apply(sink.take());
  expect_canvas_shows(again, drawn(), scale);
  display.close();
  EXPECT_EQ(sink.take(), platform::LEAVE_SCREEN);
}

// A pass looks for changes cell row by cell row of the picture: a pixel alone on the first or
// the last pixel row of one, or in a corner of the picture, is sent as well as one inside.
TEST_P(SixelScreen, a_lone_pixel_at_the_edge_of_a_cell_row_or_of_the_picture_is_sent) {
  const int scale = GetParam();
  test::PipeSink sink;
  platform::SixelDisplay display(sink.fd(), scale, told_cells(6, 13));
  display.open();
  Canvas canvas(SCREEN_W * scale + 6, SCREEN_H * scale + 13, 6, 13);
  display.present(drawn());
  drawn().dirty.reset();
  canvas.apply(sink.take());
  struct Pixel {
    int x, y;
  };
  const Pixel pixels[] = {{100, 32}, {101, 47}, {320, 240}, {0, 0}, {639, 0}, {0, 479}, {639, 479}};
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    platform::putpixel(p.x, p.y, 14);
    display.present(drawn());
    drawn().dirty.reset();
    canvas.apply(sink.take());
    expect_canvas_shows(canvas, drawn(), scale);
  }
  display.close();
}

INSTANTIATE_TEST_SUITE_P(Scales, SixelScreen, ::testing::Values(1, 2));

TEST(SixelSize, too_small_terminal_shows_one_line_in_its_own_colours_until_the_picture_fits) {
  struct Case {
    winsize size;
    platform::TerminalGraphics told;
    int scale;
    const char* notice;  // nullptr: fits
  };
  const Case cases[] = {
      {{40, 110, 660, 520}, told_cells(0, 0), 1, nullptr},
      {{40, 110, 660, 480},
       told_cells(0, 0),
       1,
       "Please enlarge the terminal to at least 640 x 492 pixels (now 660 x 480)"},
      {{40, 100, 600, 520},
       told_cells(0, 0),
       1,
       "Please enlarge the terminal to at least 640 x 493 pixels (now 600 x 520)"},
      {{80, 220, 1320, 1040}, told_cells(0, 0), 2, nullptr},
      {{40, 110, 0, 0}, told_cells(6, 13), 1, nullptr},  // the cell size the terminal told
      {{30, 110, 0, 0},
       told_cells(6, 13),
       1,
       "Please enlarge the terminal to at least 640 x 493 pixels (now 660 x 390)"},
      {{31, 80, 0, 0}, told_cells(0, 0), 1, nullptr},  // nothing known: cells of 8 x 16
      {{30, 80, 0, 0}, told_cells(0, 0), 1, "Please enlarge the terminal to at least 80 x 31 (now 80 x 30)"},
      {{30, 40, 0, 0},
       told_cells(0, 0),
       1,
       "Please enlarge the terminal to at least\r\n80 x 31 (now 40 x 30)"},
      // Hostile answers: a cell of 100000 pixels is no cell size; sizes never overflow.
      {{40, 65535, 0, 0}, told_cells(100000, 100000), 1, nullptr},
      {{20, 65535, 0, 0},
       told_cells(100000, 100000),
       1,
       "Please enlarge the terminal to at least 80 x 31 (now 65535 x 20)"},
      {{20, 65535, 65535, 20},
       told_cells(1000, 1000),
       1,
       "Please enlarge the terminal to at least 640 x 481 pixels (now 65535 x 20)"},
      {{65535, 65535, 65535, 65535}, told_cells(0, 0), 1, nullptr},
  };
  auto screen = std::make_unique<platform::Screen>();
  screen->dirty.set();
  screen->pixels[0] = 15;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.ws_col) + " x " + std::to_string(c.size.ws_row) + ", " +
                 std::to_string(c.size.ws_xpixel) + " x " + std::to_string(c.size.ws_ypixel));
    int master = -1, slave = -1;
    winsize size = c.size;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    auto take = [&] {
      std::string s;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(master, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
      return s;
    };
    {
      platform::SixelDisplay display(slave, c.scale, c.told);
      display.open();
      take();
      display.present(*screen);
      const std::string sent = take();
      if (c.notice == nullptr) {
        EXPECT_NE(sent.find(IMAGE_START), std::string::npos);
      } else {
        // Cleared in the terminal's own colours, then the line, and no image.
        EXPECT_EQ(sent, std::string("\x1b[0m\x1b[H\x1b[2J") + c.notice);
        // Large enough again: the whole picture.
        winsize fits{50, 230, 1380, 1100};
        ::ioctl(master, TIOCSWINSZ, &fits);
        display.present(*screen);
        EXPECT_NE(take().find(IMAGE_START), std::string::npos);
      }
      display.close();
    }
    ::close(slave);
    ::close(master);
  }
}

TEST(SixelProgram, terminal_without_sixel_graphics_is_refused_in_one_line_before_any_output) {
  // The emulator answers the device attributes without 4.
  test::PtyTerminal t({test::bin("qd3250"), "--display=sixel"}, 30, 132);
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 2);
  EXPECT_EQ(t.row(1),
            "qd3250: the terminal does not say it has sixel graphics (asked for its device "
            "attributes); use --display=terminal");
  EXPECT_EQ(t.row(2), "");
  EXPECT_EQ(t.output().find("\x1b[?1049h\x1b[?25l"), std::string::npos);
}

// A terminal that answers only after the timeout: refused, and the late answer is read, not
// left for the shell.
TEST(SixelProgram, an_answer_after_the_timeout_is_refused_and_not_left_in_the_input) {
  int master = -1, slave = -1;
  winsize size{40, 110, 660, 520};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::setenv("TERM", "xterm", 1);
    ::execl(test::bin("qd3250").c_str(), "qd3250", "--display=sixel", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.find("\x1b[c") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
  }
  ASSERT_NE(out.find("\x1b[c"), std::string::npos);
  ::poll(nullptr, 0, 1400);
  const std::string answer = "\x1b[?62;4;22c";
  ASSERT_EQ(::write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) == 1 && ::read(master, buf, sizeof buf) > 0) continue;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // What the shell would read next.
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(slave, F_SETFL, O_NONBLOCK);
  EXPECT_LE(::read(slave, buf, sizeof buf), 0) << "the answer was left in the input";
  ::close(slave);
  ::close(master);
}

// qd3250 in a pseudo-terminal that answers, as a sixel terminal does, that it has sixel
// graphics and is 660 x 520 pixels; the test plays the terminal from its master side.
class SixelPty {
 public:
  explicit SixelPty(std::vector<std::string> args) {
    winsize size{40, 110, 660, 520};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm", 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~SixelPty() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads until `text` has come (answering the device attributes query on the way).
  bool wait_for(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !read_some()) return false;
    }
    return true;
  }
  // Reads to the end and gives the exit status as a shell shows it; -1 on a timeout.
  int wait_exit() {
    while (read_some()) {
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      ::poll(nullptr, 0, 20);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }
  void send_signal(int sig) { ASSERT_EQ(::kill(pid_, sig), 0); }
  // Reads what comes for `ms` milliseconds.
  void read_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && read_some()) {
    }
  }

 private:
  bool read_some() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the program has ended
    output_.append(buf, static_cast<std::size_t>(n));
    if (!answered_ && output_.find("\x1b[c") != std::string::npos) {
      answered_ = true;
      type("\x1b[?62;4;22c");
    }
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool answered_ = false;
  std::string output_;
};

TEST(SixelProgram, a_sixel_terminal_gets_the_dial_as_images_and_its_screen_back_at_the_end) {
  SixelPty t({test::bin("qd3250"), "--display=sixel"});
  ASSERT_TRUE(t.wait_for("(CPR):")) << t.output();
  t.type("1000\r");
  ASSERT_TRUE(t.wait_for("\x1b[?1049h\x1b[?25l"));
  ASSERT_TRUE(t.wait_for(IMAGE_START));
  t.type("q");
  EXPECT_EQ(t.wait_exit(), 0);
  const std::string& out = t.output();
  // Then the program's text drawn again where it stood (a terminal without an alternate
  // screen would have lost it), the cursor back where the text left it.
  const std::size_t left = out.rfind(platform::LEAVE_SCREEN);
  ASSERT_NE(left, std::string::npos);
  const std::string after = out.substr(left + std::strlen(platform::LEAVE_SCREEN));
  EXPECT_EQ(after.substr(0, 8),
            "\x1b"
            "7\x1b[1;1H")
      << after;
  EXPECT_NE(after.find("\x1b[3;1HEnter resolution of encoders (CPR):  1000"), std::string::npos) << after;
  EXPECT_EQ(after.substr(after.size() - 2),
            "\x1b"
            "8");
}

// Shafts that stand still through the presence check (a loaded machine can stretch it across a
// count) and turn fast from 1.5 s on, so that every pass sends images.
const std::vector<std::string> TURNING_SHAFTS = {test::bin("qd3250"),
                                                 "--display=sixel",
                                                 "--sim-motion=1:step:0:300:1.5",
                                                 "--sim-motion=2:step:0:-200:1.5",
                                                 "--sim-motion=3:step:0:250:1.5",
                                                 "--sim-motion=4:step:0:100:1.5"};

// Up to the dial's images, then the terminal takes nothing until the pseudo-terminal is full.
void stall_a_pass(SixelPty& t) {
  ASSERT_TRUE(t.wait_for("(CPR):")) << t.output();
  t.type("1000\r");
  ASSERT_TRUE(t.wait_for(IMAGE_START)) << t.output();
  t.read_for(2000);
  ::poll(nullptr, 0, 1500);
}

// The terminal takes nothing for a while, so a pass stalls halfway through an image; a stop
// then must not hand the screen back inside it (the image's rest would show as text), nor take
// it over again there.
TEST(SixelProgram, a_stop_during_a_stalled_pass_hands_the_screen_back_between_images) {
  SixelPty t(TURNING_SHAFTS);
  ASSERT_NO_FATAL_FAILURE(stall_a_pass(t));
  // Its own session: the kernel does not stop it, the program hands over and takes back.
  t.send_signal(SIGTSTP);
  t.read_for(1000);
  t.type("q");
  ASSERT_EQ(t.wait_exit(), 0);
  const std::string& out = t.output();
  int handovers = 0;
  for (const std::string_view mark : {std::string_view("\x1b[?1049l"), std::string_view("\x1b[?1049h")}) {
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
      const std::size_t image = out.rfind("\x1bP", at);
      if (image == std::string::npos) continue;
      ++handovers;
      EXPECT_NE(out.find("\x1b\\", image), std::string::npos);
      EXPECT_LT(out.find("\x1b\\", image), at) << "inside the image at byte " << image;
    }
  }
  EXPECT_GE(handovers, 3) << "handed back and taken over again, and left at the end";
}

// Ended in a stalled pass, the program cancels the image cut short before it leaves the screen.
TEST(SixelProgram, an_end_during_a_stalled_pass_cancels_the_image_before_leaving_the_screen) {
  SixelPty t(TURNING_SHAFTS);
  ASSERT_NO_FATAL_FAILURE(stall_a_pass(t));
  t.send_signal(SIGTERM);
  EXPECT_EQ(t.wait_exit(), 128 + SIGTERM);
  const std::string& out = t.output();
  const std::size_t left = out.rfind(platform::LEAVE_SCREEN);
  ASSERT_NE(left, std::string::npos);
  const std::size_t image = out.rfind("\x1bP", left);
  ASSERT_NE(image, std::string::npos);
  const std::string_view after = std::string_view(out).substr(image, left - image);
  EXPECT_TRUE(after.find("\x1b\\") != std::string_view::npos || after.back() == '\x18')
      << "the screen was left inside an image";
}

TEST(SixelProgram, log_on_standard_output_is_refused_beside_the_sixel_screen) {
  SixelPty t({test::bin("qd3250"), "--display=sixel", "--log=-"});
  EXPECT_EQ(t.wait_exit(), 2);
  EXPECT_NE(t.output().find("qd3250: --log=- cannot share standard output with the screen in the terminal"),
            std::string::npos)
      << t.output();
  EXPECT_EQ(t.output().find("\x1b[?1049h\x1b[?25l"), std::string::npos);
}

}  // namespace
