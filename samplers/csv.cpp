// SPDX-License-Identifier: MIT
#include "samplers/csv.h"

#include <cstdio>
#include <string>

#include <qd3250/clock.h>

#include "lib/src/process/write_all.h"
#include "platform/console/script.h"

namespace samplers {

namespace {

constexpr std::uint32_t SIGN_BIT_24 = 0x00800000;
constexpr std::uint32_t LOW_24_BITS = 0x00FFFFFF;

std::int64_t start_ns = 0;
long sample_number = 0;

void write_line(const std::string& line) {
  platform::write_all(platform::sample_fd(), line.data(), line.size());
}

}  // namespace

bool csv_output() { return platform::sample_format() == platform::SampleFormat::Csv; }

void print_csv_header(int counters) {
  std::string line = "sample,seconds";
  for (int k = 1; k <= counters; ++k) {
    line += ",count" + std::to_string(k) + ",hex" + std::to_string(k);
  }
  line += '\n';
  start_ns = qd3250::current_clock().now_ns();
  sample_number = 0;
  write_line(line);
}

std::int64_t sample_time() { return qd3250::current_clock().now_ns(); }

void print_csv_sample(std::int64_t at, std::initializer_list<std::int32_t> latched) {
  const std::int64_t ns = at - start_ns;
  char field[64];
  std::snprintf(field, sizeof field, "%ld,%lld.%06lld", ++sample_number,
                static_cast<long long>(ns / 1'000'000'000),
                static_cast<long long>(ns % 1'000'000'000 / 1000));
  std::string line = field;
  for (const std::int32_t value : latched) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value) & LOW_24_BITS;
    const long count = (bits & SIGN_BIT_24) != 0 ? static_cast<long>(bits) - 0x1000000L
                                                 : static_cast<long>(bits);
    std::snprintf(field, sizeof field, ",%ld,%06lX", count, static_cast<unsigned long>(bits));
    line += field;
  }
  line += '\n';
  write_line(line);
}

}  // namespace samplers
