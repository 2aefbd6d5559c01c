// SPDX-License-Identifier: MIT
// qd3250's dial on the Linux framebuffer of a virtual PC's first console (see support/vm.h):
// QEMU's standard VGA with the kernel's VESA framebuffer at 640 x 480, in 24 and in 16 bits per
// pixel. Keys are typed on the PC's keyboard through QEMU's monitor, and the monitor's
// screendump is what the screen shows. Each boot checks, from the screen's side:
//   - the dial on the screen is the program's own screenshot, pixel for pixel (at 16 bits per
//     pixel: the same palette colour in every pixel);
//   - switching to the second console shows that console, and switching back shows the whole
//     dial again;
//   - after a quit key, and after SIGTERM, the console is back in text mode with its text;
//     Ctrl-Z in a shell gives the shell its text screen, and fg the whole dial back;
//   - `auto` picks the framebuffer there, and falls back to the terminal with a note where
//     the framebuffer cannot be had.
// The second console is also how the host tells the guest to send SIGTERM: a line typed there;
// an empty line typed on the first console, that the host has taken its dump of a text screen.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/graphics.h"
#include "support/pty_terminal.h"
#include "support/rgb_image.h"
#include "support/vm.h"

namespace {

using namespace std::chrono_literals;

constexpr int W = platform::SCREEN_W;
constexpr int H = platform::SCREEN_H;

using Image = test::RgbImage;

// A binary PPM (P6, maxval 255), as QEMU's screendump writes it.
std::optional<Image> parse_ppm(const std::string& data) {
  std::size_t at = 0;
  auto field = [&]() -> std::string {
    while (at < data.size() && (std::isspace(static_cast<unsigned char>(data[at])) || data[at] == '#')) {
      if (data[at] == '#')
        at = data.find('\n', at);
      else
        ++at;
    }
    const std::size_t start = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  if (field() != "P6") return std::nullopt;
  Image img;
  img.width = std::atoi(field().c_str());
  img.height = std::atoi(field().c_str());
  if (field() != "255") return std::nullopt;
  ++at;  // the one whitespace before the pixels
  const auto n = static_cast<std::size_t>(img.width * img.height);
  if (img.width <= 0 || img.height <= 0 || data.size() < at + 3 * n) return std::nullopt;
  img.rgb.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at + 3 * i);
    img.rgb[i] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  return img;
}

std::size_t colours_in(const Image& img) {
  return std::set<std::uint32_t>(img.rgb.begin(), img.rgb.end()).size();
}

// The palette index nearest to a colour (a 16-bit framebuffer keeps 5 or 6 bits of each).
int nearest_palette_index(std::uint32_t rgb) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t p = platform::VGA_PALETTE[static_cast<std::size_t>(i)];
    long d = 0;
    for (int shift : {16, 8, 0}) {
      const long diff = static_cast<long>((rgb >> shift) & 0xFF) - static_cast<long>((p >> shift) & 0xFF);
      d += diff * diff;
    }
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// The first pixel where the screen differs from the screenshot, or "" when none does.
std::string compare_with_screenshot(const Image& screen, const Image& shot, bool exact) {
  if (screen.width != W || screen.height != H) {
    return "the screen is " + std::to_string(screen.width) + " x " + std::to_string(screen.height);
  }
  if (shot.width != W || shot.height != H) return "the screenshot is not 640 x 480";
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const std::uint32_t s = screen.at(x, y), want = shot.at(x, y);
      const bool same =
          exact ? s == want
                : platform::VGA_PALETTE[static_cast<std::size_t>(nearest_palette_index(s))] == want;
      if (!same) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel %d,%d shows %06X, the screenshot %06X", x, y, s, want);
        return text;
      }
    }
  }
  return "";
}

// The console's text screen: the title line at the top as before the dial, nothing in the
// lower half where the dial was.
std::string shows_the_text_screen(const Image& screen, const Image& before_dial) {
  if (screen.width != W || screen.height != H || before_dial.width != W) return "no 640 x 480 screen";
  bool title = false;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < W; ++x) {
      if (screen.at(x, y) != before_dial.at(x, y)) return "the title line is not as it was";
      title = title || screen.at(x, y) != 0;
    }
  }
  if (!title) return "no title line";
  for (int y = H / 2; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (screen.at(x, y) != 0)
        return "something is drawn in the lower half at " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "";
}

// A case whose command runs on the first console.
std::string tty1_case(const std::string& name, const std::string& command) {
  return "qdvm_case " + name + " " + test::shell_quote("qdvm_on_tty1 " + test::shell_quote(command)) + "\n";
}

constexpr const char* STILL = " --sim-rpm=0,0,0,0";  // a dial that stands still between dumps

// What one boot saw, step by step; `failure` says where it stopped.
struct ConsoleBoot {
  test::VmResult result;
  std::string failure;
  Image before_dial, dial, dial_after_m, second_console, dial_back, after_quit;
  Image auto_dial, after_sigterm;
  Image fallback_dial, after_fallback;
  Image stop_dial, stopped, dial_after_fg;
};

class Host {
 public:
  explicit Host(test::VirtualPc& pc) : pc_(pc) {}

  Image dump() {
    const std::string path = pc_.work_dir() + "/screen.ppm";
    pc_.monitor("screendump " + path);
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<Image> img = parse_ppm(data);
    if (!img) throw std::runtime_error("the screendump is no PPM");
    return *img;
  }

  // A screen that stays the same over two dumps and satisfies `wanted`.
  template <typename Wanted>
  std::optional<Image> settled(Wanted wanted, std::chrono::seconds timeout = 60s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::optional<Image> last;
    while (std::chrono::steady_clock::now() < until) {
      Image now = dump();
      if (last && now == *last && wanted(now)) return now;
      last = std::move(now);
      std::this_thread::sleep_for(300ms);
    }
    return std::nullopt;
  }

  void type(const std::string& keys) {
    for (char ch : keys) {
      switch (ch) {
        case '\n':
          key("ret");
          break;
        case ' ':
          key("spc");
          break;
        case '-':
          key("minus");
          break;
        case '>':
          key("shift-dot");
          break;
        case '/':
          key("slash");
          break;
        case ',':
          key("comma");
          break;
        case '.':
          key("dot");
          break;
        case '=':
          key("equal");
          break;
        case ';':
          key("semicolon");
          break;
        case '$':
          key("shift-4");
          break;
        case '?':
          key("shift-slash");
          break;
        default:
          key(std::string(1, ch));
          break;
      }
    }
  }
  void key(const std::string& name) {
    keys_sent += name + " ";
    pc_.monitor("sendkey " + name);
  }
  std::string keys_sent;  // for a failure message
  bool mark(const std::string& text) { return pc_.wait_for_console("qdvm: " + text, 120s); }

 private:
  test::VirtualPc& pc_;
};

bool is_dial(const Image& img) { return colours_in(img) >= 4; }
bool is_text(const Image& img) { return colours_in(img) <= 3; }
// The program's title on the top line (a cursor alone lights a few pixels there).
bool has_title(const Image& img) {
  int lit = 0;
  for (int y = 0; y < 16 && y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) lit += img.at(x, y) != 0;
  return lit > 100;
}

// From the program's resolution prompt (`prompt`: the text screen then) to the standing dial.
std::string answer_prompt(Host& host, Image& prompt, Image& dial) {
  auto text = host.settled(has_title);
  if (!text) return "no resolution prompt on the screen";
  prompt = *text;
  host.type("1000\n");
  auto picture = host.settled(is_dial);
  if (!picture) return "no dial on the screen";
  dial = *picture;
  return "";
}

// The steps of the key case: the prompt, the dial, M, the second console and back, quit.
std::string run_key_case(Host& host, ConsoleBoot& boot) {
  if (!host.mark("dial starting")) return "the first console's case did not start";
  if (std::string f = answer_prompt(host, boot.before_dial, boot.dial); !f.empty()) return f;
  host.type("m");
  auto after_m = host.settled([&](const Image& img) { return is_dial(img) && !(img == boot.dial); });
  if (!after_m) return "the M key changed nothing on the screen";
  boot.dial_after_m = *after_m;
  host.key("ctrl-alt-f2");
  auto second = host.settled([&](const Image& img) { return !(img == boot.dial_after_m); });
  if (!second) return "switching to the second console did not change the screen";
  boot.second_console = *second;
  host.key("ctrl-alt-f1");
  auto back = host.settled([&](const Image& img) { return img == boot.dial_after_m; });
  if (!back) return "back on the first console, the dial did not come back whole";
  boot.dial_back = *back;
  host.type("q");
  if (!host.mark("dial ended")) return "the program did not end after q";
  auto after = host.settled(is_text);
  if (!after) return "after q the screen shows no text screen";
  boot.after_quit = *after;
  host.type("\n");  // the guest waits for the dump
  return "";
}

// auto on the first console, SIGTERM typed for on the second.
std::string run_sigterm_case(Host& host, ConsoleBoot& boot) {
  if (!host.mark("auto starting")) return "the auto case did not start";
  Image before;
  if (std::string f = answer_prompt(host, before, boot.auto_dial); !f.empty()) return "auto: " + f;
  host.key("ctrl-alt-f2");
  if (!host.settled([&](const Image& img) { return !(img == boot.auto_dial); })) {
    return "switching to the second console did not change the screen";
  }
  host.type("t\n");  // read there: the guest goes back to the first console and sends SIGTERM
  if (!host.mark("sigterm ended")) return "the program did not end after SIGTERM";
  auto after =
      host.settled([&](const Image& img) { return shows_the_text_screen(img, before).empty(); }, 20s);
  boot.after_sigterm = after ? *after : host.dump();
  host.type("\n");
  return "";
}

// auto with a framebuffer that cannot be had: the terminal display, in half blocks.
std::string run_fallback_case(Host& host, ConsoleBoot& boot) {
  if (!host.mark("fallback starting")) return "the fallback case did not start";
  if (!host.settled(has_title)) return "no prompt";
  host.type("1000\n");
  // The dial in character cells: coloured, with the needles' blocks in the lower half.
  auto dial = host.settled([](const Image& img) {
    for (int y = H / 2; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (img.at(x, y) != 0) return true;
    return false;
  });
  if (!dial) return "no dial in the terminal";
  boot.fallback_dial = *dial;
  host.type("q");
  if (!host.mark("fallback ended")) return "the fallback program did not end after q";
  return "";
}

// Ctrl-Z in an interactive shell on the first console, and fg. The command is typed into the
// shell itself, so that the program is the job the shell stops and continues.
std::string run_stop_case(Host& host, ConsoleBoot& boot) {
  if (!host.mark("shell up")) return "the shell case did not start";
  host.type(std::string("clear; qd3250 --display=console") + STILL + " 2>err\n");
  Image prompt;
  if (std::string f = answer_prompt(host, prompt, boot.stop_dial); !f.empty()) return f;
  host.key("ctrl-z");
  auto stopped = host.settled(is_text);
  if (!stopped) return "after Ctrl-Z the screen shows no text screen";
  boot.stopped = *stopped;
  host.type("fg\n");
  auto back = host.settled([&](const Image& img) { return img == boot.stop_dial; });
  if (!back) return "after fg the dial did not come back whole";
  boot.dial_after_fg = *back;
  host.type("q");
  if (!host.settled(is_text)) return "the program did not end after q";
  host.type("echo $? > status; exit\n");
  return "";
}

ConsoleBoot boot_console(const char* vga_mode, bool all_cases) {
  // A monitor that QEMU closed must fail the step, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  ConsoleBoot boot;
  std::string script =
      "echo 'qdvm second console' > /dev/tty2\n"           // opened once, so that it can be switched to
      "echo 0 > /sys/class/graphics/fbcon/cursor_blink\n"  // text screens that hold still
      "echo 'qdvm: dial starting'\n" +
      tty1_case("key", std::string("clear; qd3250 --display=console") + STILL +
                           " --screenshot=shot.png 2>err; echo $? > status; "
                           "echo 'qdvm: dial ended' > /dev/console; read -r t");
  if (all_cases) {
    script += "echo 'qdvm: auto starting'\n" +
              tty1_case("sigterm", std::string("clear; qd3250") + STILL +
                                       " 2>err </dev/tty1 & p=$!; read -r t </dev/tty2; chvt 1; "
                                       "sleep 2; kill -TERM $p; wait $p; echo $? > status; "
                                       "echo 'qdvm: sigterm ended' > /dev/console; read -r t");
    script += "echo 'qdvm: fallback starting'\n" +
              tty1_case("fallback", std::string("clear; TERM=linux qd3250") + STILL +
                                        " --fb=/dev/nofb 2>err; echo $? > status; "
                                        "echo 'qdvm: fallback ended' > /dev/console");
  }
  if (!all_cases) script += tty1_case("stop", "echo 'qdvm: shell up' > /dev/console; exec sh -i");
  // Last, and with nothing to type: a framebuffer that cannot be had, asked for by name.
  script += tty1_case("refused", "qd3250 --display=console --fb=/dev/nofb > out 2> err; echo $? > status");
  test::VirtualPc pc({.programs = {test::bin("qd3250")},
                      .script = script,
                      .standard_vga = true,
                      .kernel_args = std::string("vga=") + vga_mode,
                      .monitor = true});
  Host host(pc);
  try {
    boot.failure = run_key_case(host, boot);
    if (boot.failure.empty() && all_cases) boot.failure = run_sigterm_case(host, boot);
    if (boot.failure.empty() && all_cases) boot.failure = run_fallback_case(host, boot);
    if (boot.failure.empty() && !all_cases) boot.failure = run_stop_case(host, boot);
  } catch (const std::exception& e) {
    boot.failure = e.what();
  }
  if (!boot.failure.empty()) boot.failure += " (keys sent: " + host.keys_sent + ")";
  if (!boot.failure.empty()) {
    try {
      pc.monitor("quit");
    } catch (const std::exception&) {
    }
  }
  boot.result = pc.finish();
  if (!boot.failure.empty()) {
    for (const auto& [name, c] : boot.result.cases) {
      for (const auto& [file, data] : c.files) {
        if (file == "err" || file == "status") boot.failure += "; " + name + "/" + file + ": " + data;
      }
    }
    boot.failure += "; the console showed:\n" + boot.result.console;
  }
  return boot;
}

const ConsoleBoot& boot_24() {
  static const ConsoleBoot boot = boot_console("0x312", true);
  return boot;
}
const ConsoleBoot& boot_16() {
  static const ConsoleBoot boot = boot_console("0x311", false);
  return boot;
}

std::string file_of(const test::VmCase& c, const std::string& name) {
  return c.files.count(name) != 0 ? c.files.at(name) : "";
}

void expect_screen_is_screenshot(const ConsoleBoot& boot, bool exact) {
  ASSERT_EQ(boot.failure, "");
  ASSERT_TRUE(boot.result.failure.empty()) << boot.result.failure;
  const test::VmCase& c = boot.result.cases.at("key");
  EXPECT_EQ(file_of(c, "status"), "0\n") << file_of(c, "err");
  EXPECT_EQ(file_of(c, "err"), "");
  const std::optional<Image> shot = test::read_png_data(file_of(c, "shot.png"));
  ASSERT_TRUE(shot) << "no screenshot";
  EXPECT_EQ(compare_with_screenshot(boot.dial_after_m, *shot, exact), "");
  // The dial as it stood before M differs from the screenshot in M's digit only.
  EXPECT_NE(compare_with_screenshot(boot.dial, *shot, exact), "");
}

TEST(ConsoleAt24Bits, the_screen_shows_exactly_the_screenshot) {
  expect_screen_is_screenshot(boot_24(), true);
}

TEST(ConsoleAt16Bits, every_pixel_shows_the_screenshots_palette_colour) {
  expect_screen_is_screenshot(boot_16(), false);
}

TEST(ConsoleAt24Bits, the_second_console_shows_itself_and_the_dial_comes_back_whole) {
  const ConsoleBoot& boot = boot_24();
  ASSERT_EQ(boot.failure, "");
  EXPECT_TRUE(is_text(boot.second_console));
  EXPECT_EQ(boot.dial_back, boot.dial_after_m);
}

TEST(ConsoleAt24Bits, after_a_quit_key_the_console_shows_its_text_again) {
  const ConsoleBoot& boot = boot_24();
  ASSERT_EQ(boot.failure, "");
  EXPECT_EQ(shows_the_text_screen(boot.after_quit, boot.before_dial), "");
}

TEST(ConsoleAt16Bits, after_a_quit_key_the_console_shows_its_text_again) {
  const ConsoleBoot& boot = boot_16();
  ASSERT_EQ(boot.failure, "");
  EXPECT_EQ(shows_the_text_screen(boot.after_quit, boot.before_dial), "");
}

TEST(ConsoleAt24Bits, auto_picks_the_framebuffer_and_sigterm_gives_the_text_back) {
  const ConsoleBoot& boot = boot_24();
  ASSERT_EQ(boot.failure, "");
  const test::VmCase& c = boot.result.cases.at("sigterm");
  EXPECT_EQ(file_of(c, "status"), "143\n");
  EXPECT_EQ(file_of(c, "err"), "");
  // The same standing dial as --display=console showed before M.
  EXPECT_EQ(boot.auto_dial, boot.dial);
  EXPECT_TRUE(is_text(boot.after_sigterm));
  EXPECT_FALSE(boot.after_sigterm == boot.auto_dial);
}

TEST(ConsoleAt24Bits, auto_without_a_framebuffer_says_so_and_draws_in_the_terminal) {
  const ConsoleBoot& boot = boot_24();
  ASSERT_EQ(boot.failure, "");
  const test::VmCase& c = boot.result.cases.at("fallback");
  EXPECT_EQ(file_of(c, "status"), "0\n");
  EXPECT_EQ(file_of(c, "err"),
            "qd3250: no framebuffer for the graphics screen at /dev/nofb (No such file or directory); "
            "drawing it in the terminal\n");
  // The needles in their colours, drawn in character cells.
  EXPECT_TRUE(is_dial(boot.fallback_dial));
}

TEST(ConsoleAt16Bits, ctrl_z_gives_the_text_screen_to_the_shell_and_fg_the_whole_dial_back) {
  const ConsoleBoot& boot = boot_16();
  ASSERT_EQ(boot.failure, "");
  const test::VmCase& c = boot.result.cases.at("stop");
  EXPECT_EQ(file_of(c, "status"), "0\n") << file_of(c, "err");
  EXPECT_TRUE(is_text(boot.stopped));
  EXPECT_EQ(boot.dial_after_fg, boot.stop_dial);
}

TEST(ConsoleAt16Bits, a_framebuffer_asked_for_that_cannot_be_had_ends_with_one_line_before_any_output) {
  const ConsoleBoot& boot = boot_16();
  ASSERT_EQ(boot.failure, "");
  const test::VmCase& c = boot.result.cases.at("refused");
  EXPECT_EQ(file_of(c, "status"), "2\n");
  EXPECT_EQ(file_of(c, "out"), "");
  EXPECT_EQ(file_of(c, "err"),
            "qd3250: cannot show the graphics screen on the framebuffer /dev/nofb "
            "(No such file or directory)\n");
}

}  // namespace
