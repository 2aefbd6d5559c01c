// SPDX-License-Identifier: MIT
#include "platform/console/script.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <deque>

#include <qd3250/clock.h>

#include "platform/console/tick_clock.h"

namespace platform {

namespace {

// Keeps the script of a run as state shared by the whole file: queued answers, two limits that end
// the run, and a sampling schedule. Setters fill it before use, and some of the questions asked
// later change it: take_answer removes an entry, run_over_at_poll uses up a poll, and
// next_sample_ns moves the schedule on, so an extra call to one of them alters the run.
struct GivenAnswer {
  std::string format;
  Answer answer;
};
std::deque<GivenAnswer> answers;
std::optional<std::uint16_t> base_given;

std::optional<long> polls_left;
std::optional<std::int64_t> end_ns;
bool over = false;

std::optional<std::int64_t> interval_ns;
std::int64_t pace_origin_ns = 0;
std::int64_t samples_due = 0;  // moments handed out so far

SampleFormat format = SampleFormat::Hex;
int csv_fd = STDOUT_FILENO;

std::int64_t to_ns(double seconds) { return std::llround(seconds * 1e9); }

}  // namespace

void give_answer(const char* answer_format, std::string text, std::string refusal, std::string given_as) {
  answers.push_back({answer_format, {std::move(text), std::move(refusal), std::move(given_as)}});
}

bool answers_waiting() { return !answers.empty(); }

std::optional<Answer> take_answer(const char* answer_format) {
  for (auto it = answers.begin(); it != answers.end(); ++it) {
    // Answers for another format are passed over and keep their place in the queue.
    if (it->format != answer_format) continue;
    Answer a = std::move(it->answer);
    answers.erase(it);
    return a;
  }
  return std::nullopt;
}

void set_given_base(std::optional<std::uint16_t> base) { base_given = base; }
std::optional<std::uint16_t> given_base() { return base_given; }

void end_run_after(std::optional<long> polls, std::optional<double> seconds) {
  polls_left = polls;
  end_ns.reset();
  if (seconds) end_ns = qd3250::current_clock().now_ns() + to_ns(*seconds);
  over = false;
}

void end_run_now() { over = true; }

bool run_over_at_poll() {
  // The poll that uses up the count already reports the end: with 3 polls, two pass and the third
  // is over.
  if (polls_left && !over && --*polls_left <= 0) over = true;
  return run_over();
}

bool run_over() {
  if (!over && end_ns && qd3250::current_clock().now_ns() >= *end_ns) over = true;
  return over;
}

std::optional<std::int64_t> run_end_ns() { return end_ns; }

void pace_samples(std::optional<double> seconds) {
  interval_ns.reset();
  // At least 1 ns, because next_sample_ns divides by the interval.
  if (seconds) interval_ns = std::max<std::int64_t>(1, to_ns(*seconds));
  samples_due = 0;
}

std::optional<std::int64_t> next_sample_ns() {
  if (!interval_ns) return std::nullopt;
  const std::int64_t now = paced_now_ns();
  if (samples_due == 0) pace_origin_ns = now;
  std::int64_t due = pace_origin_ns + samples_due * *interval_ns;
  if (now - due > *interval_ns) {
    // With origin 0, interval 10 and 20 due, a call at 47 is 27 late: 47 / 10 gives 4, so 40 is
    // returned and 50 comes next. Counting from the origin keeps the original grid.
    samples_due = (now - pace_origin_ns) / *interval_ns;
    due = pace_origin_ns + samples_due * *interval_ns;
  }
  ++samples_due;
  return due;
}

void set_sample_output(SampleFormat output_format, int fd) {
  format = output_format;
  csv_fd = fd;
}
SampleFormat sample_format() { return format; }
int sample_fd() { return csv_fd; }

void reset_script() {
  answers.clear();
  base_given.reset();
  polls_left.reset();
  end_ns.reset();
  over = false;
  interval_ns.reset();
  samples_due = 0;
  format = SampleFormat::Hex;
  csv_fd = STDOUT_FILENO;
}

}  // namespace platform
