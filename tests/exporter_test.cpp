// SPDX-License-Identifier: MIT
// The exporter's arithmetic and its answer to a scraper's Accept header, as tables.
#include <gtest/gtest.h>

#include <string>

#include "exporter/exporter.h"
#include "exporter/metrics.h"
#include "exporter/options.h"

namespace {

// Checks three pure functions of the exporter against tables of inputs and expected results, then
// searches the metrics page for what it must and must not hold. No card, socket or clock is
// involved, so the cases don't depend on each other or on order. In the wrap table, 8388600 to
// -8388600 differs by -16777200; adding 2^24 gives the shorter way, 16. Exactly half a turn counts
// as negative.
TEST(Exporter, counts_moved_goes_the_shorter_way_round_the_24_bit_wrap) {
  struct Case {
    std::int32_t from, to;
    std::int64_t moved;
  };
  const Case cases[] = {
      {0, 5, 5},
      {100, -100, -200},
      {8388600, -8388600, 16},   // up through the wrap
      {-8388600, 8388600, -16},  // down through it
      {0, 8388607, 8388607},     // the most either way
      {0, -8388608, -8388608},
      {-8388608, 8388607, -1},
      {-1, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exporter::counts_moved(c.from, c.to), c.moved) << c.from << " -> " << c.to;
  }
}

// A weight left out counts as 1, so the first case sets 1 against 0.5 for text. A wildcard alone
// doesn't select OpenMetrics, and a zero or unreadable weight rules it out.
TEST(Exporter, openmetrics_only_when_the_scraper_weighs_it_at_least_as_high_as_text) {
  using exporter::Format;
  struct Case {
    const char* accept;
    Format format;
  };
  const Case cases[] = {
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::OpenMetrics},                                     // Prometheus
      {"text/plain;version=0.0.4;q=1,*/*;q=0.1", Format::Text},  // Prometheus told to prefer text
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", Format::Text},  // a browser
      {"", Format::Text},
      {"Application/OpenMetrics-Text", Format::OpenMetrics},
      {"application/openmetrics-text;q=0", Format::Text},
      {"application/openmetrics-text; q=0.3, text/plain; q=0.5", Format::Text},
      {"application/openmetrics-text;q=nonsense", Format::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(exporter::negotiate(c.accept), c.format) << c.accept;
}

// Port 0 is accepted and 65536, one past the 16-bit range, is not. IPv6 needs brackets, since its
// own colons would hide where the port begins.
TEST(Exporter, listen_takes_numeric_addresses_with_a_port_or_none) {
  struct Case {
    const char* text;
    bool good;
  };
  const Case cases[] = {
      {"127.0.0.1:9324", true},  {"0.0.0.0:0", true},  {"[::1]:9324", true},  {"none", true},
      {"localhost:9324", false}, {"127.0.0.1", false}, {"127.0.0.1:", false}, {"127.0.0.1:65536", false},
      {"[::1]", false},          {"::1:9324", false},  {"1.2.3.4:-1", false},
  };
  for (const Case& c : cases) {
    exporter::ListenAddress address;
    EXPECT_EQ(exporter::parse_listen(c.text, address), c.good) << c.text;
  }
}

// Relies on a new Reading starting with up false.
TEST(Exporter, a_card_that_does_not_answer_shows_only_what_does_not_come_from_it) {
  exporter::Reading reading;
  reading.polls = 3;
  reading.resolution = 1000;
  reading.multiplier = 4;
  const std::string down = exporter::metrics_text(reading, exporter::Format::Text, "1.03");
  // The leading newline ties the match to a line's start, so HELP or TYPE text can't satisfy it.
  EXPECT_NE(down.find("\nqd3250_up 0\n"), std::string::npos);
  EXPECT_NE(down.find("\nqd3250_polls_total 3\n"), std::string::npos);
  EXPECT_EQ(down.find("counter=\""), std::string::npos);
  reading.up = true;
  const std::string up = exporter::metrics_text(reading, exporter::Format::OpenMetrics, "1.03");
  EXPECT_NE(up.find("qd3250_speed_rpm{counter=\"4\"} 0\n"), std::string::npos);
  // OpenMetrics requires this marker last; a scraper takes its absence for a truncated page.
  EXPECT_TRUE(up.ends_with("\n# EOF\n"));
}

}  // namespace
