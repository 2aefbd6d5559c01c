// SPDX-License-Identifier: MIT
// What the qd3250 module tests share: the program's globals put back, a virtual tick clock,
// a fake card that answers the presence test, standard input fed from a string, standard
// output caught in a pipe, and the graphics screen opened with no display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <qd3250/clock.h>

#include <qd3250/detail/message.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/scan.h"
#include "platform/console/tick_clock.h"
#include "platform/display/choose.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/png.h"
#include "qd3250/demo.h"
#include "support/fake_bus.h"
#include "support/streams.h"
#include "support/terminal_emulator.h"

namespace test {

// First instant of tick n: the tick clock counts 182 ticks per 10 s.
inline std::int64_t tick_ns(std::int64_t n) {
  constexpr std::int64_t NS_PER_10S = 10'000'000'000;
  return (n * NS_PER_10S + 181) / 182;
}

// Text of row `row` (from 1) of the graphics screen's text layer, cells without text as blanks.
inline std::string screen_row(int row) {
  std::string s;
  for (int col = 0; col < platform::CELL_COLS; ++col) {
    const char ch =
        platform::screen().text[static_cast<std::size_t>((row - 1) * platform::CELL_COLS + col)].ch;
    s += ch == 0 ? ' ' : ch;
  }
  return s;
}

// `length` characters of row `row` from column `column` (both from 1).
inline std::string screen_text(int column, int row, int length) {
  return screen_row(row).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(length));
}

// Standard output on a pseudo-terminal of 80 x 25, read back through a terminal emulator, so
// a test sees the text-mode screen as the user would.
class TerminalCapture {
 public:
  TerminalCapture() : redirect_(1, open_terminal()) { platform::reset_console(); }
  ~TerminalCapture() {
    close(master_);
    close(slave_);
    platform::reset_console();
  }
  TerminalCapture(const TerminalCapture&) = delete;
  TerminalCapture& operator=(const TerminalCapture&) = delete;

  // Row `row` (from 1) as the terminal shows it, 80 characters.
  std::string row(int row) {
    drain();
    std::string s = emulator_.row(row);
    s.resize(COLS, ' ');
    return s;
  }

 private:
  static constexpr int ROWS = 25;
  static constexpr int COLS = 80;

  int open_terminal() {
    winsize size{};
    size.ws_row = ROWS;
    size.ws_col = COLS;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty";
    return slave_;
  }
  // What the program wrote so far; a pty hands bytes over a moment after the write.
  void drain() {
    char buf[4096];
    pollfd fd{master_, POLLIN, 0};
    while (poll(&fd, 1, 10) > 0) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      emulator_.write(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  Redirect redirect_;
  TerminalEmulator emulator_{ROWS, COLS};
};

// The program's globals as at load, a virtual clock at tick 0, a fake bus, no display.
class Qd3250Test : public ::testing::Test {
 protected:
  void SetUp() override {
    qd3250_demo::reset_state_for_tests();
    qd3250::detail::set_program_name("qd3250");
    qd3250::set_clock(&time);
    platform::start_tick_clock();
    platform::DisplayOptions no_display;
    no_display.kind = "none";
    platform::set_display_options(no_display);
  }
  void TearDown() override {
    if (platform::graphics_active()) platform::closegraph();
    while (platform::kbhit()) platform::getch();
    platform::reset_console();
    qd3250::set_clock(nullptr);
    qd3250_demo::reset_state_for_tests();
  }

  // A card at `base` that passes the presence test, then reads `fallback` for every byte.
  void answer_presence_test(qd3250::Port base = 0x300) {
    for (int k = 1; k <= 4; ++k) {
      fake.bus.serve(static_cast<qd3250::Port>(base + 2 * (k - 1)),
                     {static_cast<qd3250::Byte>(0x11 * k), 0x55, 0xAA});
    }
  }
  // Three bytes of one reading of counter k, least significant first.
  void serve_count(int k, std::uint32_t count) {
    fake.bus.serve(platform::data_port(k),
                   {static_cast<qd3250::Byte>(count), static_cast<qd3250::Byte>(count >> 8),
                    static_cast<qd3250::Byte>(count >> 16)});
  }
  // The bus log from entry `from` on, without reads.
  std::vector<Access> writes_from(std::size_t from) const {
    std::vector<Access> out;
    for (std::size_t i = from; i < fake.bus.log.size(); ++i) {
      if (fake.bus.log[i].dir == 'W') out.push_back(fake.bus.log[i]);
    }
    return out;
  }

  qd3250::VirtualClock time;
  ScopedFakeBus fake;
};

}  // namespace test
