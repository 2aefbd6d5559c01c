// SPDX-License-Identifier: MIT
#include "exporter/metrics.h"

#include <charconv>
#include <string>
#include <vector>

#include "qd3250/demo.h"

namespace exporter {

namespace {

// Turns one Reading into text for its consumers. negotiate picks a Format from the Accept header,
// metrics_text writes the metrics in it, and content_type gives the header that must go with the
// same Format. Inside metrics_text each Family has its metadata written by add_family, directly
// followed by its samples, and the two formats differ in the order and the names of that metadata.
// event_json is a separate path that writes the same Reading for the dial page's stream.
enum class Type { Gauge, Counter };

struct Family {
  const char* name;  // as the samples are named; a counter's ends in _total
  Type type;
  const char* unit;  // OpenMetrics' UNIT, the name's last part; nullptr: none
  const char* help;
};

// The shortest text that reads back as `value` in its own type: a float speed is not shown
// with the digits of its widening to double.
template <typename Real>
std::string number(Real value) {
  // 32 characters hold the shortest form of any double, so the error code is not looked at.
  // to_chars adds no terminator, hence the string built from two pointers. A float 0.1 gives
  // "0.1"; widened to double first it would give 0.10000000149011612.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

void add_family(std::string& out, const Family& family, Format format) {
  // A view, so cutting the suffix below leaves family.name whole for the samples. Six characters
  // go without a check, so a counter's name must end in _total: qd3250_polls_total becomes
  // qd3250_polls.
  std::string_view name = family.name;
  if (format == Format::OpenMetrics) {
    // OpenMetrics names a counter's family without the _total its sample carries.
    if (family.type == Type::Counter) name.remove_suffix(6);
    out += "# TYPE ";
    out += name;
    out += family.type == Type::Counter ? " counter\n" : " gauge\n";
    if (family.unit != nullptr) {
      out += "# UNIT ";
      out += name;
      out += ' ';
      out += family.unit;
      out += '\n';
    }
  }
  out += "# HELP ";
  out += name;
  out += ' ';
  out += family.help;
  out += '\n';
  // Here TYPE follows HELP and keeps the full name. The text format has no UNIT line, so the unit
  // is not written.
  if (format == Format::Text) {
    out += "# TYPE ";
    out += name;
    out += family.type == Type::Counter ? " counter\n" : " gauge\n";
  }
}

// Value and labels are written as they come, so the caller supplies label text already quoted and
// escaped. Without labels the braces are left out too.
void add_sample(std::string& out, const char* name, const std::string& value,
                const std::string& labels = {}) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += value;
  out += '\n';
}

// One sample per counter, labelled 1 to 4.
template <typename Value>
void add_per_counter(std::string& out, const Family& family, Format format, const Reading& reading,
                     Value value) {
  add_family(out, family, format);
  for (int k = 0; k < qd3250::COUNTERS; ++k) {
    // `value` picks the field and formats it, so one loop serves integers and floating-point
    // numbers. Index 0 is labelled counter="1".
    add_sample(out, family.name, value(reading.counter[k]), "counter=\"" + std::to_string(k + 1) + "\"");
  }
}

// The result points into the caller's text and must not outlive it. Text of blanks alone comes
// back empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A media range's q parameter, 1 without one; 0 for one that does not parse.
double weight(std::string_view range) {
  // Goes from semicolon to semicolon, passing over other parameters: "text/plain; version=0.0.4;
  // q=0.5" skips the version and gives 0.5.
  for (std::size_t at = range.find(';'); at != std::string_view::npos; at = range.find(';', at + 1)) {
    // For the last parameter the inner find returns npos; the huge length that results is cut by
    // substr to the end of the text.
    std::string_view item = trimmed(range.substr(at + 1, range.find(';', at + 1) - at - 1));
    if (!item.starts_with("q=") && !item.starts_with("Q=")) continue;
    item.remove_prefix(2);
    double q = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), q);
    // The whole item must be a number from 0 to 1. "0.5x", "1.5" and an empty value all give 0,
    // which makes negotiate ignore the range.
    return ec == std::errc{} && end == item.data() + item.size() && q >= 0 && q <= 1 ? q : 0;
  }
  return 1;
}

// Compares without parameters and without regard to ASCII case, so "Text/Plain;q=0.5" matches
// "text/plain". Only `range` is folded: `type` must be passed in lower case.
bool same_type(std::string_view range, std::string_view type) {
  range = trimmed(range.substr(0, range.find(';')));
  if (range.size() != type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char ch = range[i] >= 'A' && range[i] <= 'Z' ? static_cast<char>(range[i] - 'A' + 'a') : range[i];
    if (ch != type[i]) return false;
  }
  return true;
}

}  // namespace

Format negotiate(std::string_view accept) {
  double openmetrics = 0;
  double text = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    // Without a comma the length is npos, and substr takes all that is left.
    const std::string_view range = accept.substr(0, comma);
    const double q = weight(range);
    if (same_type(range, "application/openmetrics-text")) {
      if (q > openmetrics) openmetrics = q;
    } else if (same_type(range, "text/plain") || same_type(range, "text/*") || same_type(range, "*/*")) {
      if (q > text) text = q;
    }
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  // The test against 0 matters for an empty header: both weights are then 0 and the comparison
  // alone would choose OpenMetrics.
  return openmetrics > 0 && openmetrics >= text ? Format::OpenMetrics : Format::Text;
}

const char* content_type(Format format) {
  return format == Format::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                       : "text/plain; version=0.0.4; charset=utf-8";
}

std::string metrics_text(const Reading& reading, Format format, std::string_view version) {
  static const Family up{"qd3250_up", Type::Gauge, nullptr,
                         "1 while the card answers as it did at set-up, else 0."};
  static const Family build{"qd3250_build_info", Type::Gauge, nullptr,
                            "The exporter's version as a label; always 1."};
  static const Family polls{"qd3250_polls_total", Type::Counter, nullptr,
                            "Polls of the card since the exporter started."};
  static const Family resolution{"qd3250_resolution_cycles_per_revolution", Type::Gauge,
                                 "cycles_per_revolution", "Encoder cycles per revolution, as set at start."};
  static const Family multiplier{"qd3250_multiplier", Type::Gauge, nullptr,
                                 "Counts per encoder cycle: the quadrature mode, 1, 2 or 4."};
  static const Family position{"qd3250_position_counts", Type::Gauge, "counts",
                               "The counter's signed 24-bit count at the latest poll."};
  static const Family unwrapped{"qd3250_position_unwrapped_counts", Type::Gauge, "counts",
                                "The count followed across the 24-bit wraps since the exporter started."};
  static const Family angle{"qd3250_angle_degrees", Type::Gauge, "degrees",
                            "The shaft's angle within its revolution, with the count's sign."};
  static const Family speed{
      "qd3250_speed_rpm", Type::Gauge, "rpm",
      "The shaft's mean speed over the last closed speed window, in revolutions per minute."};

  std::string out;
  // Room for a usual page, to save regrowth; not a limit.
  out.reserve(4096);
  add_family(out, up, format);
  add_sample(out, up.name, reading.up ? "1" : "0");
  add_family(out, build, format);
  // The version goes into the label unescaped, so it must hold no quote, backslash or newline.
  std::string version_label = "version=\"";
  version_label += version;
  version_label += '"';
  add_sample(out, build.name, "1", version_label);
  add_family(out, polls, format);
  add_sample(out, polls.name, std::to_string(reading.polls));
  add_family(out, resolution, format);
  add_sample(out, resolution.name, std::to_string(reading.resolution));
  add_family(out, multiplier, format);
  add_sample(out, multiplier.name, std::to_string(reading.multiplier));
  // While the card is down these series are absent, so a scraper sees a gap and not a frozen
  // position or speed.
  if (reading.up) {
    using Counter = Reading::Counter;
    add_per_counter(out, position, format, reading, [](const Counter& c) { return std::to_string(c.count); });
    add_per_counter(out, unwrapped, format, reading,
                    [](const Counter& c) { return std::to_string(c.unwrapped); });
    add_per_counter(out, angle, format, reading, [](const Counter& c) { return number(c.angle); });
    add_per_counter(out, speed, format, reading, [](const Counter& c) { return number(c.speed); });
  }
  // OpenMetrics requires this as the last line, so new families belong above it.
  if (format == Format::OpenMetrics) out += "# EOF\n";
  return out;
}

// Stays on one line because publish puts it after a single "data: ", where a newline would end the
// field. Unlike metrics_text, it includes the counters even when `up` is false, so the page must
// look at `up` itself.
std::string event_json(const Reading& reading) {
  std::string out = "{\"pass\":" + std::to_string(reading.polls);
  out += reading.up ? ",\"up\":true" : ",\"up\":false";
  out += ",\"multiplier\":" + std::to_string(reading.multiplier);
  out += ",\"resolution\":" + std::to_string(reading.resolution);
  out += reading.window_closed ? ",\"window_closed\":true" : ",\"window_closed\":false";
  out += ",\"counters\":[";
  for (int k = 0; k < qd3250::COUNTERS; ++k) {
    const Reading::Counter& c = reading.counter[k];
    // The comma goes before each object but the first, so none trails at the end of the array.
    out += k == 0 ? "{" : ",{";
    out += "\"count\":" + std::to_string(c.count);
    out += ",\"angle\":" + qd3250_demo::readout_number(c.angle, 2);
    out += ",\"speed\":" + qd3250_demo::readout_number(static_cast<double>(c.speed), 1);
    out += "}";
  }
  out += "]}";
  return out;
}

}  // namespace exporter
