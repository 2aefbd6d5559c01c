// SPDX-License-Identifier: MIT
// A run as the command line scripted it: the answers a user would type at the prompts, when
// the run ends as if a quit key were pressed, the pace of the samplers and their output. The
// start-up module sets it before the program starts; the console's line input and keyboard,
// and the samplers, ask it. Nothing set: the programs run as they always did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// ---- answers to prompts ----

// `text` answers the next prompt whose scanf reads with `format` ("%ld" or "%x"), in place of
// a line of standard input. A program that refuses the answer (drops the line to ask again)
// ends with `refusal` as its one line and exit status 2. `given_as` names the option that
// gave it ("--base=310"), for a replay that finds another answer in its trace.
void give_answer(const char* format, std::string text, std::string refusal, std::string given_as = {});
bool answers_waiting();
struct Answer {
  std::string text;
  std::string refusal;
  std::string given_as;
};
// The first answer given for `format`, taken out; nullopt when there is none.
std::optional<Answer> take_answer(const char* format);

// The base address the command line names, if any (for a program whose base is fixed).
void set_given_base(std::optional<std::uint16_t> base);
std::optional<std::uint16_t> given_base();

// ---- the end of a run ----

// The run ends once kbhit has been asked `polls` times, or `seconds` after this call: kbhit
// then reports a key and getch returns Esc, a quit key, while standard input is left alone.
void end_run_after(std::optional<long> polls, std::optional<double> seconds);
// Ends the run now, as if its polls or its time had run out.
void end_run_now();
// For kbhit: one more poll; true once the run is over (and from then on).
bool run_over_at_poll();
// True once the run is over; counts nothing.
bool run_over();
// When the run ends by time, on qd3250::current_clock(); nullopt otherwise.
std::optional<std::int64_t> run_end_ns();

// ---- pace ----

// Samples `seconds` apart from the first one, on deadlines that do not drift; nullopt: as
// fast as they come.
void pace_samples(std::optional<double> seconds);
// The moment the next sample is due (the first is due at once), advancing the schedule; a
// sampler more than one interval late skips the moments it missed. nullopt when unpaced.
std::optional<std::int64_t> next_sample_ns();

// ---- what the samplers print ----

// How the samplers write a sample.
enum class SampleFormat { Hex, Csv };
// `fd` receives the CSV lines.
void set_sample_output(SampleFormat format, int fd);
SampleFormat sample_format();
int sample_fd();

// Everything back to unscripted; for tests.
void reset_script();

}  // namespace platform
