// SPDX-License-Identifier: MIT
#include "platform/runtime/scripted_run.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <qd3250/detail/message.h>
#include "platform/card/card.h"
#include "platform/console/keyboard.h"
#include "platform/console/script.h"
#include "platform/options/command_line.h"
#include "platform/process/exit.h"
#include "platform/process/standard_fds.h"

namespace platform {

using qd3250::detail::message;

namespace {

// Turns parsed options into prompt answers, a card base, run limits and an output mode before the
// program starts. The resolution answer is handed over first, then the bases, then the stopping
// point and the pace. CSV output comes last, since it takes standard output away from the
// program's own text.
std::string hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

void start_scripted_run(const Options& options, const ProgramInfo& info) {
  if (options.resolution && (info.graphics || info.resolution_prompt)) {
    const std::string value = std::to_string(*options.resolution);
    // The refusal text is built here, while the option's name and value are at hand.
    give_answer("%ld", value, message(bad_value("--resolution", value, RESOLUTION_WANTED)),
                "--resolution=" + value);
  }
  if (!options.bases.empty()) {
    // The cast keeps the low 16 bits, so a high base turns negative: 0x8300 is stored as -32000.
    base = static_cast<std::int16_t>(options.bases[0]);
    set_given_base(options.bases[0]);
    // Answers for prompts that take any entry: never refused.
    const std::size_t first_answer = info.base_use == ProgramInfo::BaseUse::Prompt ? 0 : 1;
    // With bases 300 and 310, a program that prompts gets both as answers; another gets only 310,
    // because 300 is already its base.
    for (std::size_t i = first_answer; i < options.bases.size(); ++i) {
      give_answer("%x", hex(options.bases[i]), {}, "--base=" + hex(options.bases[i]));
    }
  }
  std::optional<long> polls;
  // A sampler asks for a key before each sample: N samples take N + 1 questions; the dial
  // program asks after each pass.
  if (options.count) {
    // A sampler's count of 5 becomes 6 polls; LONG_MAX stays as it is, because adding one would
    // overflow.
    polls = !info.sampler || *options.count == LONG_MAX ? *options.count : *options.count + 1;
  }
  end_run_after(polls, options.duration);
  pace_samples(options.interval);
  if (options.format == SampleFormat::Csv) {
    const int fd = take_standard_output();
    if (fd < 0) {
      throw ProgramExit(EXIT_USAGE, message(std::string("cannot keep standard output for the CSV "
                                                        "lines (") +
                                            std::strerror(errno) + ")"));
    }
    forget_streams();
    set_sample_output(SampleFormat::Csv, fd);
  }
}

}  // namespace platform
