// SPDX-License-Identifier: MIT
#include <qd3250/trace.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <qd3250/detail/buffered_file.h>
#include <qd3250/detail/message.h>

namespace qd3250 {

namespace {

// Writes the trace of a session as text lines and reads such lines back. TraceBus passes an access
// to the inner bus first and appends its line to a buffered file afterwards, so an access that
// throws leaves no line. In the other direction parse_trace_line turns a line into a TraceLine, or
// nullopt when it is malformed, and trace_line_text gives its text again for messages. Free text
// goes through trace_text and trace_bytes, which keep control bytes from breaking a line.
constexpr char HEX[] = "0123456789ABCDEF";
constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr std::int64_t NS_PER_DAY = 86'400 * NS_PER_S;

// Hex digit values, -1 for anything else: a trace is read at tens of millions of lines a second.
constexpr std::array<std::int8_t, 256> HEX_VALUE = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
    t[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return t;
}();

// The cast keeps a byte above 0x7F from becoming a negative index where char is signed. i must lie
// inside t.
int hex_at(std::string_view t, std::size_t i) { return HEX_VALUE[static_cast<unsigned char>(t[i])]; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` decimal digits at `t[at]`, as a number; -1 when they are not there.
std::int64_t digits_at(std::string_view t, std::size_t at, std::size_t count) {
  if (t.size() < at + count) return -1;
  // Callers ask for at most ten digits, so n cannot overflow.
  std::int64_t n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(t[i])) return -1;
    n = n * 10 + (t[i] - '0');
  }
  return n;
}

// An optional minus and 1 to `most` digits, the whole of `t`: into `out`, negated for the minus.
bool parse_decimal(std::string_view t, std::size_t most, std::int64_t& out) {
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  if (t.empty() || t.size() > most) return false;
  // No leading zeros but for 0 itself: one spelling for each number.
  if (t.size() > 1 && t[0] == '0') return false;
  const std::int64_t n = digits_at(t, 0, t.size());
  // A minus before 0 is refused and leaves out untouched, which parse_seconds relies on.
  if (n < 0 || (negative && n == 0)) return false;
  out = negative ? -n : n;
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day at their end; January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March. Every five months from March on have 153 days, and the rounding spreads
  // the 30s and 31s: 1 May gives (153 * 2 + 2) / 5 + 1 - 1 = 61, the days of March and April.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, which
  // therefore comes out as 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365: one in 1460 days, but for the turn of a
  // century, and the one that closes the 400 years.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which the next line puts
  // into the following year.
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ"
std::optional<std::int64_t> parse_utc(std::string_view t) {
  // The length is tested first, so the fixed positions after it can be read.
  if (t.size() != 30 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[19] != '.' || t[29] != 'Z') {
    return std::nullopt;
  }
  const std::int64_t y = digits_at(t, 0, 4), mo = digits_at(t, 5, 2), d = digits_at(t, 8, 2);
  const std::int64_t h = digits_at(t, 11, 2), mi = digits_at(t, 14, 2), s = digits_at(t, 17, 2);
  const std::int64_t ns = digits_at(t, 20, 9);
  // The OR of all the numbers is negative as soon as one of them is -1, the mark of a missing
  // digit.
  if ((y | mo | d | h | mi | s | ns) < 0 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  const std::int64_t day = days_from_civil(y, mo, d);
  std::int64_t y2 = 0, m2 = 0, d2 = 0;
  // A day the month does not have comes back as another date: 2023-02-30 returns as 2 March, and 2
  // is not 30.
  civil_from_days(day, y2, m2, d2);
  if (d2 != d) return std::nullopt;  // the 31st of a month of 30 days, a 29 February too many
  // Nanoseconds since 1970 reach from 1677 to 2262 only.
  std::int64_t at = 0;
  if (__builtin_mul_overflow(day, NS_PER_DAY, &at) ||
      __builtin_add_overflow(at, ((h * 60 + mi) * 60 + s) * NS_PER_S + ns, &at)) {
    return std::nullopt;
  }
  return at;
}

// "S.NNNNNNNNN", S of at most ten digits, an optional minus before it.
std::optional<std::int64_t> parse_seconds(std::string_view t) {
  const std::size_t point = t.find('.');
  if (point == std::string_view::npos || t.size() != point + 10) return std::nullopt;
  std::int64_t s = 0;
  // parse_decimal refuses "-0", but "-0.500000000" needs it: s stays 0 and the minus is taken from
  // the text below.
  if (!parse_decimal(t.substr(0, point), 10, s) && t.substr(0, point) != "-0") return std::nullopt;
  const std::int64_t fraction = digits_at(t, point + 1, 9);
  if (fraction < 0) return std::nullopt;
  const bool negative = t[0] == '-';
  if (negative && s == 0 && fraction == 0) return std::nullopt;  // "-0.000000000"
  // One second below the limit leaves room for the fraction, so the sum below cannot overflow.
  constexpr std::int64_t MOST_SECONDS = INT64_MAX / NS_PER_S - 1;
  if (s > MOST_SECONDS || s < -MOST_SECONDS) return std::nullopt;
  // The fraction is added to the magnitude and the sign put on last. For "-1.500000000", adding it
  // to -1 would give half a second before zero instead of one and a half.
  const std::int64_t whole = s < 0 ? -s : s;
  const std::int64_t ns = whole * NS_PER_S + fraction;
  return negative ? -ns : ns;
}

bool is_name(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c))) return false;
  }
  return true;
}

std::optional<TraceLine> session_line(std::string_view t) {
  // The caller must have ruled out an empty line.
  const char kind = t[0];
  if (t.size() == 1) {
    // The number tells the two A lines apart: 0 for a bare one, 1 for one with text.
    if (kind == 'A') return TraceLine{'A', 0, 0, 0};
    return std::nullopt;
  }
  if (t[1] != ' ') return std::nullopt;
  const std::string_view rest = t.substr(2);
  std::int64_t n = 0;
  switch (kind) {
    case 'T':
      // Ten digits reach beyond int32_t, so the range is tested as well.
      if (!parse_decimal(rest, 10, n) || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
      return TraceLine{'T', 0, 0, n};
    case 'C': {
      const std::optional<std::int64_t> ns = parse_seconds(rest);
      if (!ns) return std::nullopt;
      return TraceLine{'C', 0, 0, *ns};
    }
    case 'U': {
      const std::optional<std::int64_t> ns = parse_utc(rest);
      if (!ns) return std::nullopt;
      return TraceLine{'U', 0, 0, *ns};
    }
    case 'A':
      if (rest.empty() || !trace_bytes(rest)) return std::nullopt;
      // rest is a view into the caller's line, so the TraceLine is good only as long as that text
      // stays in place.
      return TraceLine{'A', 0, 0, 1, rest};
    case 'H': {
      const std::size_t space = rest.find(' ');
      // The name ends at the first space; the value may hold more of them, but neither may be
      // empty.
      if (space == std::string_view::npos || !is_name(rest.substr(0, space)) || space + 1 == rest.size() ||
          !trace_bytes(rest.substr(space + 1))) {
        return std::nullopt;
      }
      return TraceLine{'H', 0, 0, 0, rest};
    }
    case 'E':
      if (!parse_decimal(rest, 3, n) || n < 0 || n > 255) return std::nullopt;
      return TraceLine{'E', 0, 0, n};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<TraceLine> parse_trace_line(std::string_view t) {
  // Drops what a CR LF line end leaves behind. No recorded text loses a byte by it, as trace_text
  // writes a carriage return as \x0D.
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  // An access is nine characters; a session's line of nine ("A 0x300\n") is not one.
  if (t.size() == 9 && (t[0] == 'W' || t[0] == 'R')) {
    if (t[1] != ' ' || t[6] != ' ') return std::nullopt;
    const int p0 = hex_at(t, 2), p1 = hex_at(t, 3), p2 = hex_at(t, 4), p3 = hex_at(t, 5);
    const int v0 = hex_at(t, 7), v1 = hex_at(t, 8);
    if ((p0 | p1 | p2 | p3 | v0 | v1) < 0) return std::nullopt;
    // "W 0301 20" becomes port 0x0301 and value 0x20.
    return TraceLine{t[0], static_cast<Port>((p0 << 12) | (p1 << 8) | (p2 << 4) | p3),
                     static_cast<Byte>((v0 << 4) | v1)};
  }
  if (t.size() == 4 && t[0] == 'K' && t[1] == ' ') {
    const int v0 = hex_at(t, 2), v1 = hex_at(t, 3);
    if ((v0 | v1) < 0) return std::nullopt;
    return TraceLine{'K', 0, static_cast<Byte>((v0 << 4) | v1)};
  }
  if (t.empty()) return std::nullopt;
  return session_line(t);
}

std::string trace_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c > 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else if (c == ' ' && i + 1 < bytes.size()) {
      // A space is plain only when something follows it; the last one becomes \x20, because
      // trace_bytes refuses a text that ends in a plain space.
      text += ' ';
    } else {
      const char escape[] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xF]};
      text.append(escape, sizeof escape);
    }
  }
  return text;
}

// Accepts just the spellings trace_text produces, so every byte string has a single text. Empty
// text gives empty bytes, not nullopt.
std::optional<std::string> trace_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      // A space may not end the text: it would not survive an editor.
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E ||
          (c == ' ' && i + 1 == text.size())) {
        return std::nullopt;
      }
      bytes += c;
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (i + 1 == text.size()) return std::nullopt;
    const char e = text[++i];
    if (e == '\\') {
      bytes += '\\';
    } else if (e == 'n') {
      bytes += '\n';
    } else if (e == 'x' && i + 2 < text.size()) {
      // i stands on the x, and the condition above has made sure that both digits are there.
      const char h = text[i + 1], l = text[i + 2];
      // Upper-case digits only, and only for a byte that has no other spelling.
      if (!((is_digit(h) || (h >= 'A' && h <= 'F')) && (is_digit(l) || (l >= 'A' && l <= 'F')))) {
        return std::nullopt;
      }
      const auto b = static_cast<unsigned char>((hex_at(text, i + 1) << 4) | hex_at(text, i + 2));
      const bool last = i + 3 == text.size();
      if (b == '\\' || b == '\n' || (b > 0x20 && b < 0x7F) || (b == ' ' && !last)) return std::nullopt;
      bytes += static_cast<char>(b);
      // Steps over the two digits; the loop's own increment then passes the last of them.
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::string trace_seconds(std::int64_t ns) {
  const bool negative = ns < 0;
  // Negating as unsigned also works for INT64_MIN, whose magnitude no int64_t can hold.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%s%llu.%09llu", negative ? "-" : "",
                              static_cast<unsigned long long>(magnitude / NS_PER_S),
                              static_cast<unsigned long long>(magnitude % NS_PER_S));
  return std::string(text, static_cast<std::size_t>(n));
}

std::string trace_utc(std::int64_t unix_ns) {
  // Floor division: an instant before 1970 still names the second it lies in.
  std::int64_t day = unix_ns / NS_PER_DAY;
  std::int64_t rest = unix_ns % NS_PER_DAY;
  // Division rounds toward zero: -1 gives day 0 and rest -1, which becomes day -1 and the last
  // nanosecond of it, 1969-12-31T23:59:59.999999999Z.
  if (rest < 0) {
    --day;
    rest += NS_PER_DAY;
  }
  std::int64_t y = 0, m = 0, d = 0;
  civil_from_days(day, y, m, d);
  const std::int64_t s = rest / NS_PER_S;
  char text[40];
  // An int64_t of nanoseconds stays within four-digit years, so the text has the 30 characters
  // parse_utc asks for.
  const int n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09lldZ",
                              static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                              static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                              static_cast<long long>(s % 60), static_cast<long long>(rest % NS_PER_S));
  return std::string(text, static_cast<std::size_t>(n));
}

std::string trace_line_text(const TraceLine& l) {
  char text[16];
  switch (l.kind) {
    case 'R':
    case 'W':
      std::snprintf(text, sizeof text, "%c %04X %02X", l.kind, unsigned{l.port}, unsigned{l.value});
      return text;
    case 'K':
      std::snprintf(text, sizeof text, "K %02X", unsigned{l.value});
      return text;
    case 'T':
    case 'E':
      return std::string{l.kind, ' '} + std::to_string(l.number);
    case 'C':
      return "C " + trace_seconds(l.number);
    case 'U':
      return "U " + trace_utc(l.number);
    case 'A':
      return l.number == 0 ? std::string("A") : "A " + std::string(l.text);
    case 'H':
      return "H " + std::string(l.text);
    default:
      return std::string(1, l.kind);
  }
}

class TraceBus::File : public detail::BufferedFile {
  using BufferedFile::BufferedFile;
};

// inner is used through a reference and must outlive this object; fd passes to the file.
TraceBus::TraceBus(PortBus& inner, int fd, std::string path)
    : inner_(inner),
      file_(std::make_unique<File>(fd, std::move(path), BUFFER_LINES * LINE_SIZE, "trace file")) {}

// Defaulted here, where File is a complete type, as deleting it requires.
TraceBus::~TraceBus() = default;

Byte TraceBus::in(Port port) {
  const Byte value = inner_.in(port);
  append('R', port, value);
  return value;
}

void TraceBus::out(Port port, Byte value) {
  inner_.out(port, value);
  // When this throws, the write to the port has already been made.
  append('W', port, value);
}

void TraceBus::key(int code) {
  // Only the low byte is recorded, as the K line has two digits: -1 is written as FF.
  const auto k = static_cast<unsigned>(code) & 0xFFu;
  const char line[] = {'K', ' ', HEX[k >> 4], HEX[k & 0xF], '\n'};
  if (!file_->append(line, sizeof line)) fail();
}

// The name is written as it is, so it must consist of lower-case letters and digits, and the value
// must not be empty; parse_trace_line refuses the line otherwise.
void TraceBus::header(std::string_view name, std::string_view value) {
  append_line("H " + std::string(name) + " " + trace_text(value) + "\n");
}

void TraceBus::ticks(std::int32_t ticks) {
  // The longest line, "T -2147483648" with its break and the closing null, takes 15 bytes.
  char line[16];
  const int n = std::snprintf(line, sizeof line, "T %d\n", static_cast<int>(ticks));
  append_line(std::string_view(line, static_cast<std::size_t>(n)));
}

void TraceBus::time(std::int64_t ns_since_start) { append_line("C " + trace_seconds(ns_since_start) + "\n"); }

void TraceBus::wall_time(std::int64_t unix_ns) { append_line("U " + trace_utc(unix_ns) + "\n"); }

void TraceBus::line_read(std::optional<std::string_view> bytes) {
  // No line and an empty one are both written as a bare A, since an A with a space and nothing
  // after it would be refused on reading.
  append_line(bytes && !bytes->empty() ? "A " + trace_text(*bytes) + "\n" : std::string("A\n"));
}

// Keeps the status within the 0 to 255 that the reader accepts: 256 is written as 0, -1 as 255.
void TraceBus::end(int status) { append_line("E " + std::to_string(status & 0xFF) + "\n"); }

void TraceBus::append_line(std::string_view line) {
  // A line longer than the buffer (a prompt's very long entry) goes in pieces.
  constexpr std::size_t PIECE = BUFFER_LINES * LINE_SIZE;
  // PIECE is also the capacity the file was created with, the most that one append takes.
  while (line.size() > PIECE) {
    if (!file_->append(line.data(), PIECE)) fail();
    line.remove_prefix(PIECE);
  }
  if (!file_->append(line.data(), line.size())) fail();
}

void TraceBus::append(char dir, Port port, Byte value) {
  // The fixed width matters to ReplayBus::fetch, which looks for the break in the tenth byte. A
  // read of 0x44 from port 0x300 gives "R 0300 44".
  const char line[LINE_SIZE] = {dir,
                                ' ',
                                HEX[(port >> 12) & 0xF],
                                HEX[(port >> 8) & 0xF],
                                HEX[(port >> 4) & 0xF],
                                HEX[port & 0xF],
                                ' ',
                                HEX[value >> 4],
                                HEX[value & 0xF],
                                '\n'};
  if (!file_->append(line, LINE_SIZE)) fail();
}

void TraceBus::flush() {
  if (!file_->flush()) fail();
}

// Called before destruction when the caller must learn of a failed last write or close, which
// comes out here as an exception.
void TraceBus::finish() {
  if (!file_->finish()) fail();
}

// Tracing stops there; a trace with a hole in it would mislead.
void TraceBus::fail() {
  // The error number comes from the file, which kept it when the write failed; errno may have
  // changed since.
  throw BackendError("cannot write the trace file " + detail::shown(file_->path()) + " (" +
                     std::strerror(file_->error()) + ")");
}

}  // namespace qd3250
