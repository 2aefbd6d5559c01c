// SPDX-License-Identifier: MIT
// One poll of the card as the exporter keeps it, and that poll as the Prometheus text format,
// as OpenMetrics and as one JSON event of the dial page's stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <qd3250/card.h>

namespace exporter {

struct Reading {
  std::int64_t polls = 0;  // polls so far, this one included
  bool up = false;         // the card answered this poll as it did at set-up
  std::int32_t resolution = 0;
  int multiplier = 0;
  bool window_closed = false;  // this poll closed the speed window
  struct Counter {
    std::int32_t count = 0;      // signed 24-bit, as the dial shows it
    std::int64_t unwrapped = 0;  // follows the 24-bit wraps from poll to poll
    double angle = 0;            // degrees within the revolution, as the dial's readout
    float speed = 0;             // rev/min over the last closed speed window
  } counter[qd3250::COUNTERS];
};

enum class Format { Text, OpenMetrics };

// The format a scraper's Accept header asks for: OpenMetrics when it names
// application/openmetrics-text with a weight no lower than the text format's.
Format negotiate(std::string_view accept);
const char* content_type(Format format);

// The metrics of `reading`, in `format`, ending as that format ends. Without a card that
// answers, only what does not come from the counters.
std::string metrics_text(const Reading& reading, Format format, std::string_view version);

// The reading as the dial page's event: {"pass":..,"up":..,"multiplier":..,"resolution":..,
// "window_closed":..,"counters":[{"count":..,"angle":..,"speed":..} x 4]}, the angle and speed
// in the readouts' (and the readings log's) decimals.
std::string event_json(const Reading& reading);

}  // namespace exporter
