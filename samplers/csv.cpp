// SPDX-License-Identifier: MIT
#include "samplers/csv.h"

#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/console/script.h"
#include "platform/console/tick_clock.h"

namespace samplers {

namespace {

// Writes counter samples as CSV lines to the platform's sample descriptor. print_csv_header has to
// come before the first sample, because it sets the start time and restarts the numbering that
// print_csv_sample relies on. Sample times must come from sample_time, which reads the same clock
// as that start.
constexpr std::uint32_t SIGN_BIT_24 = 0x00800000;
constexpr std::uint32_t LOW_24_BITS = 0x00FFFFFF;

std::int64_t start_ns = 0;
long sample_number = 0;

void write_line(const char* line, std::size_t size) {
  platform::write_samples(platform::sample_fd(), line, size);
}

}  // namespace

bool csv_output() { return platform::sample_format() == platform::SampleFormat::Csv; }

void print_csv_header(int counters) {
  std::string line = "sample,seconds";
  for (int k = 1; k <= counters; ++k) {
    line += ",count" + std::to_string(k) + ",hex" + std::to_string(k);
  }
  line += '\n';
  // Taken before the header is written, so the time spent writing it counts towards the first
  // sample's seconds.
  start_ns = platform::paced_now_ns();
  sample_number = 0;
  write_line(line.data(), line.size());
}

std::int64_t sample_time() { return platform::paced_now_ns(); }

// sample,seconds to the microsecond, then each count signed and as 24-bit hex.
void print_csv_sample(std::int64_t at, std::initializer_list<std::int32_t> latched) {
  // Microseconds are cut off, not rounded: 1234567890 ns prints as 1.234567.
  const std::int64_t ns = at - start_ns;
  // Sized for up to four counts; a longer list needs a larger buffer.
  char line[32 + 4 * 24];
  auto n = static_cast<std::size_t>(std::snprintf(line, sizeof line, "%ld,%ld.%06ld", ++sample_number,
                                                  static_cast<long>(ns / 1'000'000'000),
                                                  static_cast<long>(ns % 1'000'000'000 / 1000)));
  for (const std::int32_t value : latched) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value) & LOW_24_BITS;
    // Subtracting 2^24 when bit 23 is set gives the signed count: 0xFFFFFF becomes -1 and 0x800000
    // becomes -8388608.
    const long count =
        (bits & SIGN_BIT_24) != 0 ? static_cast<long>(bits) - 0x1000000L : static_cast<long>(bits);
    n += static_cast<std::size_t>(
        std::snprintf(line + n, sizeof line - n, ",%ld,%06lX", count, static_cast<unsigned long>(bits)));
  }
  line[n++] = '\n';  // the fields take at most 20 + 18 + 4 * 16 bytes
  write_line(line, n);
}

}  // namespace samplers
