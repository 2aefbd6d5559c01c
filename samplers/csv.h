// SPDX-License-Identifier: MIT
// The samplers' --format=csv: a header line, then one line per sample with its number (from
// 1), the seconds since the header on the monotonic clock, and per counter the count as a
// signed decimal (bit 23 is the sign) and the latched value as six hex digits. LF endings;
// the lines go to the sample output (platform/console/script.h), gathered as the console gathers.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace samplers {

bool csv_output();
// "sample,seconds,count1,hex1[,count2,hex2,...]"; the clock for the seconds starts here.
void print_csv_header(int counters);
// The moment to give a sample, taken just before it is latched.
std::int64_t sample_time();
// One sample: its moment and the latched values of counters 1, 2, ... in order.
void print_csv_sample(std::int64_t at, std::initializer_list<std::int32_t> latched);

}  // namespace samplers
