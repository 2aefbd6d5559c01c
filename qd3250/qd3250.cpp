// SPDX-License-Identifier: MIT
#include "qd3250/demo.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <qd3250/detail/message.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/session_inputs.h"
#include "platform/console/tick_clock.h"
#include "platform/graphics/graphics.h"
#include "platform/process/exit.h"
#include "platform/process/log_file.h"
#include "platform/process/version.h"

namespace qd3250_demo {

using platform::check_counter;
using platform::hard_latch;
using platform::read_latched;
using platform::write_command_all;
using qd3250::INPUT_MODE;
using qd3250::MASTER_RESET;
using qd3250::QUAD_X1;
using qd3250::QUAD_X2;
using qd3250::QUAD_X4;
using qd3250::RESET_COUNTER;

using platform::circle;
using platform::clock;
using platform::closegraph;
using platform::clreol;
using platform::clrscr;
using platform::delay;
using platform::directvideo;
using platform::discard_input_line;
using platform::getch;
using platform::gotoxy;
using platform::initgraph;
using platform::kbhit;
using platform::linerel;
using platform::moveto;
using platform::outtextxy;
using platform::printf;
using platform::scanf;
using platform::setcolor;
using platform::setgraphmode;
using platform::settextjustify;
using platform::wait_next_tick;
using platform::wherey;
using std::toupper;

char version[5] = QD3250_VERSION;
std::int32_t resolution = 1;
std::int16_t multiplier = 4;
std::int32_t last_time = 0;
std::int32_t this_time = 0;

std::int32_t encoder1_pos = 0, encoder2_pos = 0, encoder3_pos = 0, encoder4_pos = 0;
std::int32_t encoder1_oldpos = 0, encoder2_oldpos = 0, encoder3_oldpos = 0, encoder4_oldpos = 0;
std::int32_t encoder1_timepos = 0, encoder2_timepos = 0, encoder3_timepos = 0, encoder4_timepos = 0;
float encoder1_speed = 0.0f, encoder2_speed = 0.0f, encoder3_speed = 0.0f, encoder4_speed = 0.0f;

namespace {

constexpr std::int32_t WINDOW_TICKS = 8;  // a window closes once more have passed
constexpr double TICKS_PER_MINUTE = 1092.0;
constexpr std::int32_t WRAP_THRESHOLD = 0x400000;  // a quarter of the 24-bit range
constexpr std::uint32_t SIGN_BIT_24 = 0x00800000;
constexpr std::uint32_t HIGH_BYTE = 0xFF000000;
constexpr std::uint32_t LOW_24_BITS = 0x00FFFFFF;

// Resolutions whose counts per revolution at x4 still fit a signed 32-bit integer.
constexpr std::int32_t MAX_RESOLUTION = INT32_MAX / 4;
constexpr std::int32_t MIN_RESOLUTION = INT32_MIN / 4;

constexpr const char* TITLE = "Veltramark Corp.  QD3250 demo V%s ";
constexpr const char* RESOLUTION_PROMPT = "Enter resolution of encoders (CPR):  ";
constexpr int RESOLUTION_ROW = 3;
constexpr int PROMPT_COLUMNS = 37;  // the prompt's length; typed text starts after it

constexpr int DIAL_X = 320;
constexpr int DIAL_Y = 240;
constexpr int DIAL_RADIUS = 202;
constexpr double NEEDLE_LENGTH = 200.0;
constexpr double PI = 3.141592653589793;

constexpr int LABEL_X = 5;
constexpr int LIGHTBLUE = 9;
constexpr int LIGHTGREEN = 10;
constexpr int LIGHTRED = 12;
constexpr int YELLOW = 14;
constexpr int ENCODER1_COLOUR = LIGHTRED;
constexpr int ENCODER2_COLOUR = LIGHTBLUE;
constexpr int ENCODER3_COLOUR = LIGHTGREEN;
constexpr int ENCODER4_COLOUR = YELLOW;

constexpr int MULTIPLIER_COLUMN = 28;  // the digit at the end of help row 3
constexpr int MULTIPLIER_ROW = 3;
constexpr unsigned PASS_PAUSE_MS = 20;

// Set by reset_encoders: the counts under the open window were zeroed (and maybe counted
// under another multiplier), so the window restarts at the next reading instead of turning
// that jump into a speed. Opening it at the reading rather than at the reset keeps the
// window aligned to a tick edge.
bool window_restart = false;
// Set by read_encoders when its reading closed the speed window, for the readings log.
bool window_closed = false;

// Signed 32-bit difference, wrapping as the card's arithmetic does.
std::int32_t difference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// resolution x multiplier, multiplier widened first, low 32 bits kept.
std::int32_t counts_per_revolution() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(resolution) *
                                   static_cast<std::uint32_t>(static_cast<std::int32_t>(multiplier)));
}

void read_count(int k, std::int32_t& pos, std::int32_t& oldpos) {
  std::uint32_t l = static_cast<std::uint32_t>(read_latched(k));
  if (l & SIGN_BIT_24) l |= HIGH_BYTE;
  oldpos = pos;
  pos = static_cast<std::int32_t>(l);
}

// Measures a counter that passed between 8388607 and -8388608 by the shorter way round.
void correct_wrap(std::int32_t pos, std::int32_t& timepos) {
  if (difference(pos, timepos) > WRAP_THRESHOLD) {
    timepos = static_cast<std::int32_t>(static_cast<std::uint32_t>(timepos) & LOW_24_BITS);
  } else if (difference(timepos, pos) > WRAP_THRESHOLD) {
    timepos = static_cast<std::int32_t>(static_cast<std::uint32_t>(timepos) | HIGH_BYTE);
  }
}

float speed(std::int32_t pos, std::int32_t timepos, std::int32_t counts, float minutes) {
  return static_cast<float>(static_cast<double>(difference(pos, timepos)) /
                            (static_cast<double>(counts) * static_cast<double>(minutes)));
}

void needle(std::int32_t p) {
  moveto(DIAL_X, DIAL_Y);
  const std::int32_t c = counts_per_revolution();
  if (c == 0) {  // no divisor: the needle rests straight down, as at count 0
    linerel(0, static_cast<int>(NEEDLE_LENGTH));
    return;
  }
  const double theta = static_cast<double>(p) * PI * 2.0 / static_cast<double>(c);
  linerel(static_cast<int>(std::sin(theta) * NEEDLE_LENGTH),
          static_cast<int>(std::cos(theta) * NEEDLE_LENGTH));
}

// Readouts of encoder n sit in column 2 of rows 4n+7 (count), 4n+8 (angle), 4n+9 (speed).
constexpr int count_row(int n) { return 4 * n + 7; }
constexpr int angle_row(int n) { return 4 * n + 8; }
constexpr int speed_row(int n) { return 4 * n + 9; }
constexpr int READOUT_COLUMN = 2;

void print_count(int n, std::int32_t pos) {
  gotoxy(READOUT_COLUMN, count_row(n));
  printf("%11ld", static_cast<long>(pos));
}

void print_angle(int n, std::int32_t pos) {
  gotoxy(READOUT_COLUMN, angle_row(n));
  printf("%7.2f deg", shaft_angle(pos));
}

void print_speed(int n, float speed) {
  gotoxy(READOUT_COLUMN, speed_row(n));
  printf("%7.1f RPM", static_cast<double>(speed) + 0.0);  // never "-0.0", as for the angle
}

// Asks until a usable resolution is typed: a number, not 0, whose counts per revolution at
// x4 fit 32 bits. Negative values mirror the dial and are fine.
void read_resolution() {
  for (;;) {
    gotoxy(1, RESOLUTION_ROW);
    printf("%s", RESOLUTION_PROMPT);
    const int got = scanf("%ld", &resolution);
    if (got < 0) {
      throw platform::ProgramExit(platform::EXIT_USAGE,
                                  qd3250::detail::message("no resolution given (end of input)"));
    }
    if (got == 1 && resolution != 0 && resolution >= MIN_RESOLUTION && resolution <= MAX_RESOLUTION) {
      return;
    }
    discard_input_line();
    // Blank what was typed, so the prompt is asked again on a clean line; a long entry
    // wrapped onto the rows above where its Enter left the cursor. Each row is blanked to
    // the terminal's own end of line: on a wider terminal the entry runs past column 80.
    const int echo_end_row = wherey();
    gotoxy(PROMPT_COLUMNS + 1, RESOLUTION_ROW);
    clreol();
    for (int row = RESOLUTION_ROW + 1; row < echo_end_row; ++row) {
      gotoxy(1, row);
      clreol();
    }
  }
}

unsigned data_address(int k) { return platform::data_port(k); }

// ---- The readings log (--log), beside the readouts --------------------------------------------

constexpr double TICKS_PER_SECOND = TICKS_PER_MINUTE / 60.0;
constexpr const char* LOG_HEADER =
    "seconds,utc,multiplier,count1,angle1_deg,speed1_rpm,count2,angle2_deg,speed2_rpm,"
    "count3,angle3_deg,speed3_rpm,count4,angle4_deg,speed4_rpm,window_closed";

bool log_started = false;
std::int32_t first_reading_time = 0;
std::int64_t first_reading_utc_ns = 0;

void add_encoder(std::string& record, std::int32_t pos, float speed) {
  record += ',' + std::to_string(pos);
  record += ',' + readout_number(shaft_angle(pos), 2);
  record += ',' + readout_number(static_cast<double>(speed), 1);
}

}  // namespace

void log_reading() {
  if (!log_started) {
    platform::log_line(LOG_HEADER);
    first_reading_time = this_time;
    first_reading_utc_ns = platform::utc_now_ns();
    log_started = true;
  }
  const double seconds = static_cast<double>(difference(this_time, first_reading_time)) / TICKS_PER_SECOND;
  char time_fields[64];
  std::snprintf(time_fields, sizeof time_fields, "%.3f,", seconds);
  std::string record = time_fields;
  record += platform::utc_text(first_reading_utc_ns + std::llround(seconds * 1e9));
  record += ',' + std::to_string(multiplier);
  add_encoder(record, encoder1_pos, encoder1_speed);
  add_encoder(record, encoder2_pos, encoder2_speed);
  add_encoder(record, encoder3_pos, encoder3_speed);
  add_encoder(record, encoder4_pos, encoder4_speed);
  record += window_closed ? ",1" : ",0";
  platform::log_line(record);
}

double shaft_angle(std::int32_t pos) {
  const std::int32_t c = counts_per_revolution();
  if (c == 0) return 0.0;  // no revolution to measure within
  const std::int32_t r = pos % c;
  // + 0.0: a zero over a negative count (a negative resolution) is -0.0, shown "-0.00".
  return (r * 360.0) / c + 0.0;
}

std::string readout_number(double value, int decimals) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string field(text, static_cast<std::size_t>(n));
  if (field[0] == '-' && field.find_first_not_of("0.", 1) == std::string::npos) field.erase(0, 1);
  return field;
}

bool speed_window_closed() { return window_closed; }

void read_encoders() {
  window_closed = false;
  this_time = clock();
  while (clock() == this_time) wait_next_tick();
  this_time = clock();

  hard_latch();
  read_count(1, encoder1_pos, encoder1_oldpos);
  read_count(2, encoder2_pos, encoder2_oldpos);
  read_count(3, encoder3_pos, encoder3_oldpos);
  read_count(4, encoder4_pos, encoder4_oldpos);

  if (window_restart) {
    window_restart = false;
    encoder1_timepos = encoder1_pos;
    encoder2_timepos = encoder2_pos;
    encoder3_timepos = encoder3_pos;
    encoder4_timepos = encoder4_pos;
    last_time = this_time;
    return;
  }

  const std::int32_t elapsed = difference(this_time, last_time);
  if (elapsed <= WINDOW_TICKS) return;
  const float minutes = static_cast<float>(elapsed / TICKS_PER_MINUTE);

  correct_wrap(encoder1_pos, encoder1_timepos);
  correct_wrap(encoder2_pos, encoder2_timepos);
  correct_wrap(encoder3_pos, encoder3_timepos);
  correct_wrap(encoder4_pos, encoder4_timepos);

  // With no counts per revolution there is no speed to give: the speeds hold their values
  // while the windows go on opening and closing.
  const std::int32_t counts = counts_per_revolution();
  if (counts != 0) {
    encoder1_speed = speed(encoder1_pos, encoder1_timepos, counts, minutes);
    encoder2_speed = speed(encoder2_pos, encoder2_timepos, counts, minutes);
    encoder3_speed = speed(encoder3_pos, encoder3_timepos, counts, minutes);
    encoder4_speed = speed(encoder4_pos, encoder4_timepos, counts, minutes);
  }

  encoder1_timepos = encoder1_pos;
  encoder2_timepos = encoder2_pos;
  encoder3_timepos = encoder3_pos;
  encoder4_timepos = encoder4_pos;
  last_time = this_time;
  window_closed = true;
}

void reset_encoders() {
  write_command_all(RESET_COUNTER);
  encoder1_oldpos = encoder1_pos;
  encoder1_pos = 0;
  encoder2_oldpos = encoder2_pos;
  encoder2_pos = 0;
  encoder3_oldpos = encoder3_pos;
  encoder3_pos = 0;
  encoder4_oldpos = encoder4_pos;
  encoder4_pos = 0;
  window_restart = true;
}

int test() {
  int fail1 = 0, fail2 = 0, fail3 = 0, fail4 = 0;
  gotoxy(1, 5);
  fail1 = check_counter(1);
  if (fail1) printf("\nCounter 1 fails at address %X", data_address(1));
  fail2 = check_counter(2);
  if (fail2) printf("\nCounter 2 fails at address %X", data_address(2));
  fail3 = check_counter(3);
  if (fail3) printf("\nCounter 3 fails at address %X", data_address(3));
  fail4 = check_counter(4);
  if (fail4) printf("\nCounter 4 fails at address %X", data_address(4));
  return fail1 + fail2 + fail3 + fail4;
}

int init() {
  clrscr();
  directvideo = 1;
  printf(TITLE, version);
  read_resolution();

  if (test() != 0) {
    gotoxy(1, 10);
    printf("Cannot access counters, enter address of QD3250 card (hex): ");
    scanf("%x", &base);
    if (test() != 0) {
      gotoxy(1, 12);
      printf("Cannot access counters, press any key to quit");
      getch();
      return 1;
    }
  }

  write_command_all(MASTER_RESET);
  write_command_all(INPUT_MODE);
  write_command_all(QUAD_X4);
  reset_encoders();
  draw_screen();
  last_time = clock();
  return 0;
}

void draw_screen() {
  int gdriver = platform::VGA;
  int gmode = platform::VGAHI;
  initgraph(&gdriver, &gmode, "");
  setgraphmode(platform::VGAHI);
  circle(DIAL_X, DIAL_Y, DIAL_RADIUS);
  settextjustify(0, 0);  // left, bottom: a label's point is the left end of its bottom edge
  setcolor(ENCODER1_COLOUR);
  outtextxy(LABEL_X, 159, "Encoder 1:");
  setcolor(ENCODER2_COLOUR);
  outtextxy(LABEL_X, 223, "Encoder 2:");
  setcolor(ENCODER3_COLOUR);
  outtextxy(LABEL_X, 287, "Encoder 3:");
  setcolor(ENCODER4_COLOUR);
  outtextxy(LABEL_X, 351, "Encoder 4:");

  gotoxy(1, 1);
  printf(TITLE, version);
  gotoxy(1, 2);
  printf("(Esc) to quit");
  gotoxy(1, 3);
  printf("(M) toggle multiplier  M = 4");
  gotoxy(1, 4);
  printf("(R)eset counters");
}

void show_readings() {
  print_count(1, encoder1_pos);
  print_count(2, encoder2_pos);
  print_count(3, encoder3_pos);
  print_count(4, encoder4_pos);

  print_angle(1, encoder1_pos);
  print_angle(2, encoder2_pos);
  print_angle(3, encoder3_pos);
  print_angle(4, encoder4_pos);

  print_speed(1, encoder1_speed);
  print_speed(2, encoder2_speed);
  print_speed(3, encoder3_speed);
  print_speed(4, encoder4_speed);

  update_vectors();
}

void update_vectors() {
  setcolor(platform::BLACK);
  needle(encoder1_oldpos);
  needle(encoder2_oldpos);
  needle(encoder3_oldpos);
  needle(encoder4_oldpos);

  setcolor(ENCODER1_COLOUR);
  needle(encoder1_pos);
  setcolor(ENCODER2_COLOUR);
  needle(encoder2_pos);
  setcolor(ENCODER3_COLOUR);
  needle(encoder3_pos);
  setcolor(ENCODER4_COLOUR);
  needle(encoder4_pos);
}

int main() {
  int ok = 1;
  if (init()) return platform::EXIT_NO_CARD;

  while (ok) {
    read_encoders();
    if (platform::log_open()) log_reading();
    show_readings();
    gotoxy(1, 1);
    delay(PASS_PAUSE_MS);

    if (kbhit()) {
      switch (toupper(getch())) {
        case 'M':
          reset_encoders();
          update_vectors();
          multiplier = static_cast<std::int16_t>(multiplier * 2);
          if (multiplier > 4) {
            multiplier = 1;
            write_command_all(QUAD_X1);
          }
          if (multiplier == 2) write_command_all(QUAD_X2);
          if (multiplier == 4) write_command_all(QUAD_X4);
          gotoxy(MULTIPLIER_COLUMN, MULTIPLIER_ROW);
          printf("%1d", multiplier);
          break;
        case 'R':
          reset_encoders();
          update_vectors();
          break;
        default:
          ok = 0;
          break;
      }
    }
  }

  closegraph();
  return platform::EXIT_OK;
}

void reset_state_for_tests() {
  base = platform::DEFAULT_BASE;
  resolution = 1;
  multiplier = 4;
  last_time = 0;
  this_time = 0;
  encoder1_pos = encoder2_pos = encoder3_pos = encoder4_pos = 0;
  encoder1_oldpos = encoder2_oldpos = encoder3_oldpos = encoder4_oldpos = 0;
  encoder1_timepos = encoder2_timepos = encoder3_timepos = encoder4_timepos = 0;
  encoder1_speed = encoder2_speed = encoder3_speed = encoder4_speed = 0.0f;
  window_restart = false;
  window_closed = false;
  log_started = false;
  first_reading_time = 0;
  first_reading_utc_ns = 0;
}

}  // namespace qd3250_demo
