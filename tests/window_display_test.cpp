// SPDX-License-Identifier: MIT
// The window display on a headless X server started for these tests: what the window shows,
// what the server shows, and the keys it hands to the keyboard; and that the SDL library is
// loaded only when a window is wanted, never linked into the programs.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/pty_terminal.h"
#include "support/rgb_image.h"

// The programs start without the desktop and sound libraries: SDL is not linked in.
TEST(WindowLibraryTest, programs_link_no_desktop_or_sound_library) {
  for (const char* program : {"qd3250", "quadpeek", "3250"}) {
    const test::PipedResult r =
        test::run_piped({"/usr/bin/ldd", test::bin(program)}, test::PipedProcess::Input::file("/dev/null"));
    ASSERT_EQ(r.status.status(), 0) << r.err;
    for (const char* library : {"libSDL2", "libX11", "libwayland", "libpulse", "libasound"}) {
      EXPECT_EQ(r.out.find(library), std::string::npos) << program << " loads " << library;
    }
  }
}

// A window that cannot be had is said at start, before the title and the first prompt.
TEST(WindowLibraryTest, qd3250_without_a_desktop_refuses_a_window_before_its_first_output) {
  for (const char* display : {"DISPLAY", "DISPLAY=:31998"}) {
    const test::PipedResult r =
        test::run_piped({test::bin("qd3250"), "--display=window"}, test::PipedProcess::Input::text("1000\n"),
                        test::DEFAULT_TIMEOUT, {"WAYLAND_DISPLAY", display});
    EXPECT_EQ(r.status.status(), 2) << display;
    EXPECT_EQ(r.out, "") << display;
    EXPECT_EQ(r.err.rfind("qd3250: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("window"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

#if QD_WITH_WINDOW

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <qd3250/detail/cleanup.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"
#include "platform/console/script.h"
#include "platform/display/choose.h"
#include "platform/display/display_entry.h"
#include "platform/display/window_display.h"
#include "platform/graphics/png.h"
#include "platform/process/exit.h"
#include "support/streams.h"
#include "support/x_server.h"
#include "support/xwd_image.h"

namespace {

using platform::Screen;
using platform::VGA_PALETTE;
using platform::WindowDisplay;

// One X server for the whole suite.
class WindowDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<test::XServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static std::string screen_file() { return server_->screen_file(); }

  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << "no headless X server (" << test::XServer::PROGRAM << ")";
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    platform::reset_keyboard();
  }

  static inline std::unique_ptr<test::XServer> server_;
};

void open_window(WindowDisplay& display) {
  try {
    display.open();
  } catch (const platform::ProgramExit& e) {
    FAIL() << e.message;
  }
}

std::uint32_t palette(int colour) { return VGA_PALETTE[static_cast<std::size_t>(colour)]; }

// The SDL the display loaded: the tests put events into its queue.
void push_event(SDL_Event event) {
  void* library = ::dlopen(platform::SDL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the window display has not loaded " << platform::SDL_LIBRARY;
  const auto push = reinterpret_cast<decltype(&SDL_PushEvent)>(::dlsym(library, "SDL_PushEvent"));
  ASSERT_NE(push, nullptr);
  push(&event);
  ::dlclose(library);
}

using ServerScreen = test::XwdImage;  // the X server's -fbdir screen file

TEST_F(WindowDisplayTest, window_shows_the_screen_in_palette_colours_and_takes_changed_cells) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    auto s = std::make_unique<Screen>();
    // A stripe of each colour, and the corners.
    for (int colour = 0; colour < 16; ++colour) {
      for (int y = 100; y < 140; ++y)
        for (int x = colour * 40; x < colour * 40 + 40; ++x) s->at(x, y) = static_cast<std::uint8_t>(colour);
    }
    s->at(0, 0) = 15;
    s->at(639, 479) = 14;
    s->dirty.set();
    WindowDisplay display(scale);
    ASSERT_NO_FATAL_FAILURE(open_window(display));
    display.present(*s);
    s->dirty.reset();
    for (int colour = 0; colour < 16; ++colour) {
      EXPECT_EQ(display.shown_pixel(colour * 40 + 20, 120), palette(colour)) << "colour " << colour;
    }
    EXPECT_EQ(display.shown_pixel(0, 0), palette(15));
    EXPECT_EQ(display.shown_pixel(1, 0), palette(0));
    EXPECT_EQ(display.shown_pixel(639, 479), palette(14));

    // Only the dirty cell is taken: a pixel changed without marking its cell stays as shown.
    s->at(300, 300) = 12;
    s->dirty[static_cast<std::size_t>((300 / 16) * 80 + 300 / 8)] = true;
    s->at(500, 400) = 12;
    display.present(*s);
    EXPECT_EQ(display.shown_pixel(300, 300), palette(12));
    EXPECT_EQ(display.shown_pixel(500, 400), palette(0));
    EXPECT_EQ(display.shown_pixel(0, 0), palette(15));
    display.close();
  }
}

TEST_F(WindowDisplayTest, x_server_shows_what_the_window_was_given) {
  auto s = std::make_unique<Screen>();
  for (int colour = 0; colour < 16; ++colour) {
    for (int y = 100; y < 140; ++y)
      for (int x = colour * 40; x < colour * 40 + 40; ++x) s->at(x, y) = static_cast<std::uint8_t>(colour);
  }
  s->dirty.set();
  WindowDisplay display(1);
  ASSERT_NO_FATAL_FAILURE(open_window(display));
  display.present(*s);
  s->dirty.reset();
  s->at(300, 300) = 12;
  s->dirty[static_cast<std::size_t>((300 / 16) * 80 + 300 / 8)] = true;
  display.present(*s);

  const ServerScreen server(screen_file());
  ASSERT_TRUE(server.is_32_bit_lsb_first()) << "unexpected server screen format";
  // With no window manager the window stands where it was asked to: centred.
  const int left = (server.width() - platform::SCREEN_W) / 2;
  const int top = (server.height() - platform::SCREEN_H) / 2;
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(server.pixel(left + colour * 40 + 20, top + 120), palette(colour)) << "colour " << colour;
  }
  EXPECT_EQ(server.pixel(left + 300, top + 300), palette(12));
  EXPECT_EQ(server.pixel(left + 301, top + 300), palette(0));
  display.close();
}

// The whole program in a window: what the X server shows is what its screenshot holds.
TEST_F(WindowDisplayTest, qd3250_window_shows_exactly_its_screenshot) {
  const std::string png = server_->dir() + "/dial.png";
  test::PtyTerminal t({test::bin("qd3250"), "--display=window", "--sim-rpm=0,0,0,0", "--screenshot=" + png},
                      25, 80, {"DISPLAY=" + server_->display(), "WAYLAND_DISPLAY"});
  ASSERT_TRUE(t.wait_for_text(3, "Enter resolution of encoders (CPR):")) << t.screen();
  t.type("1000\r");
  const int left = (800 - platform::SCREEN_W) / 2;
  const int top = (600 - platform::SCREEN_H) / 2;
  // The shafts stand still, so once the readouts are up the picture no longer changes.
  // The terminal stays quiet while the window draws, so look at the server's screen now and
  // then.
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    t.pump_for(test::Millis{50});
    const ServerScreen server(screen_file());
    shown = server.pixel(left + 320, top + 38) == palette(15) &&  // top of the dial
            server.pixel(left + 320, top + 439) == palette(14);   // needle 4, straight down
  }
  ASSERT_TRUE(shown) << "the dial never showed";
  t.pump_for(test::Millis{300});
  const ServerScreen server(screen_file());
  t.type("q");
  const auto status = t.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 0);

  const std::vector<std::uint32_t> shot = test::read_png_file(png).value_or(test::RgbImage{}).rgb;
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(platform::SCREEN_W * platform::SCREEN_H));
  int differing = 0;
  for (int y = 0; y < platform::SCREEN_H; ++y) {
    for (int x = 0; x < platform::SCREEN_W; ++x) {
      if (server.pixel(left + x, top + y) != shot[static_cast<std::size_t>(y * platform::SCREEN_W + x)]) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0);
  // The readouts are in it: "0.00 deg" of encoder 1 on row 12 is not all black.
  bool text = false;
  for (int y = 11 * 16; y < 12 * 16; ++y)
    for (int x = 8; x < 12 * 8; ++x)
      text = text || shot[static_cast<std::size_t>(y * platform::SCREEN_W + x)] != 0;
  EXPECT_TRUE(text);
}

SDL_Event key_down(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event text(const char* typed) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, typed, sizeof e.text.text - 1);
  return e;
}

SDL_Event quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

TEST_F(WindowDisplayTest, window_events_become_the_keys_getch_delivers) {
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"closing the window", {quit()}, {27}},
      {"a letter: its text only", {key_down(SDLK_m), text("m")}, {'m'}},
      {"a shifted letter", {key_down(SDLK_r, KMOD_LSHIFT), text("R")}, {'R'}},
      {"non-ASCII text is dropped", {text("\xc3\xa9")}, {}},
      {"Enter", {key_down(SDLK_RETURN)}, {13}},
      {"Esc", {key_down(SDLK_ESCAPE)}, {27}},
      {"Backspace", {key_down(SDLK_BACKSPACE)}, {8}},
      {"Tab", {key_down(SDLK_TAB)}, {9}},
      {"up", {key_down(SDLK_UP)}, {0, 72}},
      {"down", {key_down(SDLK_DOWN)}, {0, 80}},
      {"left", {key_down(SDLK_LEFT)}, {0, 75}},
      {"right", {key_down(SDLK_RIGHT)}, {0, 77}},
      {"F1", {key_down(SDLK_F1)}, {0, 59}},
      {"F10", {key_down(SDLK_F10)}, {0, 68}},
      {"Ctrl-C", {key_down(SDLK_c, KMOD_LCTRL)}, {3}},
      {"a modifier alone", {key_down(SDLK_LSHIFT)}, {}},
  };
  constexpr int END = '~';  // typed after each case: the keys before it are the case's
  WindowDisplay display(1);
  ASSERT_NO_FATAL_FAILURE(open_window(display));
  display.poll_events();  // the window's own start-up events
  platform::reset_keyboard();
  for (const Case& c : cases) {
    for (const SDL_Event& e : c.events) ASSERT_NO_FATAL_FAILURE(push_event(e));
    ASSERT_NO_FATAL_FAILURE(push_event(text("~")));
    display.poll_events();
    std::vector<int> keys;
    for (int key = platform::getch(); key != END; key = platform::getch()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.what;
  }
  display.close();
}

// While keys come from elsewhere (a replayed trace), what is typed into the window is not the
// program's, but closing the window still quits, ahead of the source's next key.
TEST_F(WindowDisplayTest, closing_the_window_quits_while_keys_come_from_a_replay) {
  WindowDisplay display(1);
  ASSERT_NO_FATAL_FAILURE(open_window(display));
  display.poll_events();
  platform::reset_keyboard();
  int taken = 0;
  platform::set_key_source({[] { return false; }, [&taken] { return ++taken, 'm'; }});
  ASSERT_NO_FATAL_FAILURE(push_event(text("r")));
  display.poll_events();
  EXPECT_EQ(platform::kbhit(), 0) << "a key typed into the window";
  ASSERT_NO_FATAL_FAILURE(push_event(quit()));
  display.poll_events();
  EXPECT_NE(platform::kbhit(), 0);
  EXPECT_EQ(platform::getch(), 27);
  EXPECT_EQ(taken, 0) << "the source's key was taken";
  platform::reset_keyboard();
  platform::reset_script();
  display.close();
}

// What `auto` resolves to while standard output is a file, not a terminal.
std::string auto_kind_with_stdout_a_file() {
  const int null_fd = ::open("/dev/null", O_WRONLY);
  std::string kind;
  {
    test::Redirect out(STDOUT_FILENO, null_fd);
    kind = platform::resolve_display("auto").name;
  }
  ::close(null_fd);
  return kind;
}

TEST_F(WindowDisplayTest, auto_display_is_the_window_only_where_a_server_answers) {
  EXPECT_STREQ(platform::resolve_display("auto").name, "window");

  // A DISPLAY naming no server, standard output a file: nothing to show on.
  ::setenv("DISPLAY", ":31999", 1);
  EXPECT_EQ(auto_kind_with_stdout_a_file(), "none");
}

// Runs a command with the test's X server; its standard output.
std::string x_command(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

// Another client destroys the window or kills its connection: an X error or a lost connection; either way the
// clean-up runs and the program ends with one line of its own and status 2, never Xlib's message and
// status 1.
TEST_F(WindowDisplayTest, window_killed_by_another_client_ends_with_one_line_and_status_2) {
  if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "no xdotool";
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    test::PtyTerminal t({test::bin("qd3250"), "--display=window"}, 25, 120,
                        {"DISPLAY=" + server_->display(), "WAYLAND_DISPLAY"});
    ASSERT_TRUE(t.wait_for_text(3, "Enter resolution of encoders (CPR):")) << t.screen();
    t.type("1000\r");
    // Looked for until it shows, within a bound far above a loaded machine's start-up: the
    // test is about the end, not about how soon the window opens.
    std::string window;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.empty() && std::chrono::steady_clock::now() < give_up) {
      t.pump_for(test::Millis{20});
      window = x_command("xdotool search --pid " + std::to_string(t.pid()) + " 2>/dev/null | head -1");
    }
    ASSERT_FALSE(window.empty()) << "no window within 30 s\n" << t.screen();
    // Some runs kill at once, some once the dial is drawing; windowkill closes the program's
    // connection, windowclose destroys the window under a connection that stays.
    t.pump_for(test::Millis{run % 4 * 30});
    x_command(std::string(run % 2 == 0 ? "xdotool windowkill " : "xdotool windowclose ") + window);
    const auto status = t.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status(), 2) << t.screen();
    const std::string screen = t.screen();
    EXPECT_EQ(screen.find("X Error"), std::string::npos) << screen;
    const bool ours = screen.find("qd3250: lost the connection to the X display") != std::string::npos ||
                      screen.find("qd3250: the X display") != std::string::npos;
    EXPECT_TRUE(ours) << screen;
  }
}

TEST_F(WindowDisplayTest, window_that_cannot_open_ends_the_program_with_one_line_and_status_2) {
  ::unsetenv("DISPLAY");
  platform::set_display_options({"window", "", {}});
  auto display = platform::make_display();
  try {
    display->open();
    ADD_FAILURE() << "opened a window without a display";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.status, platform::EXIT_USAGE);
    EXPECT_NE(e.message.find("cannot open a window"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
  }
}

// A TCP X display that takes connections and never answers, as a stuck ssh forwarding does.
class SilentXDisplay {
 public:
  SilentXDisplay() {
    for (int n = 60; n < 100 && display_.empty(); ++n) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0) {
        display_ = "127.0.0.1:" + std::to_string(n);
      } else {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  ~SilentXDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

TEST(WindowLibraryTest, x_display_that_never_answers_is_given_up_within_a_bound) {
  const SilentXDisplay silent;
  ASSERT_FALSE(silent.display().empty()) << "no free port for a listener";
  // auto: the terminal, once the wait is over.
  test::PtyTerminal t({test::bin("qd3250")}, 25, 80, {"DISPLAY=" + silent.display(), "WAYLAND_DISPLAY"});
  EXPECT_TRUE(t.wait_for_text(3, "Enter resolution of encoders (CPR):", test::Millis{10000})) << t.screen();
  // A window asked for: one line, status 2.
  test::PtyTerminal w({test::bin("qd3250"), "--display=window"}, 25, 120,
                      {"DISPLAY=" + silent.display(), "WAYLAND_DISPLAY"});
  const auto status = w.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status(), 2);
  EXPECT_EQ(w.row(1), "qd3250: cannot open a window (the X display " + silent.display() +
                          " does not answer); use --display=terminal or --display=none");
}

// A local X display that takes every connection, sends `answer` and then nothing more, the
// connection left open: a server stalled in the middle of its reply, or something else than
// an X server listening there. On the abstract socket Xlib tries first, so no file is made.
class FakeXServer {
 public:
  explicit FakeXServer(std::string answer) : answer_(std::move(answer)) {
    for (int n = 4000; n < 4100 && display_.empty(); ++n) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::access(path.c_str(), F_OK) != 0 &&
          ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0) {
        display_ = ":" + std::to_string(n);
      } else {
        ::close(fd_);
        fd_ = -1;
      }
    }
    if (fd_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { serve(); });
  }
  ~FakeXServer() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  void serve() {
    std::vector<int> clients;
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || p[1].revents != 0) break;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      (void)!::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      clients.push_back(client);
    }
    for (int client : clients) ::close(client);
  }

  std::string answer_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::string display_;
};

// A refusal whose header promises a 28-byte reason, of which only 4 bytes come.
const std::string STALLED_ANSWER = std::string("\x00\x19\x0b\x00\x00\x00\x07\x00", 8) + "Prot";
const std::string JUNK_ANSWER = "HTTP/1.1 400 Bad Request\r\n\r\n";

TEST(WindowLibraryTest, x_display_that_stalls_mid_answer_or_answers_junk_is_given_up_within_a_bound) {
  const std::pair<std::string, const char*> servers[] = {
      {STALLED_ANSWER, " does not answer"}, {JUNK_ANSWER, " does not answer as an X server does"}};
  for (const auto& [answer, why] : servers) {
    const FakeXServer server(answer);
    ASSERT_FALSE(server.display().empty()) << "no free display number";
    SCOPED_TRACE(why);
    // auto: the terminal, once the wait is over.
    test::PtyTerminal t({test::bin("qd3250")}, 25, 80, {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY"});
    EXPECT_TRUE(t.wait_for_text(3, "Enter resolution of encoders (CPR):", test::Millis{10000})) << t.screen();
    // A window asked for: one line, status 2.
    const test::PipedResult r =
        test::run_piped({test::bin("qd3250"), "--display=window"}, test::PipedProcess::Input::text("1000\n"),
                        test::Millis{10000}, {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.status.status(), 2);
    EXPECT_EQ(r.err, "qd3250: cannot open a window (the X display " + server.display() + why +
                         "); use --display=terminal or --display=none\n");
    EXPECT_EQ(r.out, "");
  }
}

// The loader of a library missing on this machine; the real name is put back afterwards.
class MissingWindowLibrary {
 public:
  static constexpr const char* NAME = "libqd-no-such-library.so.0";
  MissingWindowLibrary() { platform::set_window_library(NAME); }
  ~MissingWindowLibrary() { platform::set_window_library(platform::SDL_LIBRARY); }
  MissingWindowLibrary(const MissingWindowLibrary&) = delete;
  MissingWindowLibrary& operator=(const MissingWindowLibrary&) = delete;
};

TEST(WindowLibraryTest, without_the_library_window_says_what_to_install_and_auto_falls_back) {
  const MissingWindowLibrary missing;
  ::setenv("DISPLAY", ":31999", 1);
  platform::set_display_options({"window", "", {}});
  auto display = platform::make_display();
  try {
    display->open();
    ADD_FAILURE() << "opened a window without its library";
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.status, platform::EXIT_USAGE);
    EXPECT_EQ(e.message, std::string(program_invocation_short_name) +
                             ": cannot load libqd-no-such-library.so.0 for the window display "
                             "(install libsdl2-2.0-0), or use --display=terminal");
  }

  EXPECT_EQ(auto_kind_with_stdout_a_file(), "none");
  ::unsetenv("DISPLAY");
}

// qd3250 run to its dial and quit, with the loader naming every library opened (LD_DEBUG).
// Only a window, or `auto` where a desktop is named, may open SDL; a named desktop that does
// not answer leaves `auto` on the terminal.
TEST(WindowLibraryTest, qd3250_opens_sdl_only_to_look_for_a_named_desktop) {
  struct Case {
    const char* display;
    test::EnvChanges desktop;
    bool opens_sdl;
    bool on_terminal;
  };
  const Case cases[] = {
      {"--display=terminal", {"DISPLAY=:31999"}, false, true},
      {"--display=none", {"DISPLAY=:31999"}, false, false},
      {"--display=auto", {"DISPLAY", "WAYLAND_DISPLAY"}, false, true},
      {"--display=auto", {"DISPLAY=:31999", "WAYLAND_DISPLAY"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display) + (c.opens_sdl ? " with a desktop named" : ""));
    test::EnvChanges env = c.desktop;
    env.push_back("LD_DEBUG=files");
    test::PtyTerminal t({test::bin("qd3250"), c.display}, 30, 80, env);
    ASSERT_TRUE(t.wait_for_text(0, "(CPR):"));
    t.type("1000\r");
    t.pump_for(test::Millis(300));
    EXPECT_EQ(t.alternate_screen(), c.on_terminal);
    t.type("\x1b");
    const auto status = t.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status(), 0);
    EXPECT_EQ(t.output().find("file=libSDL2") != std::string::npos, c.opens_sdl);
  }
}

}  // namespace

#else

TEST(WindowDisplayTest, not_built) { GTEST_SKIP() << "built without the window display"; }

#endif
