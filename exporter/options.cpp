// SPDX-License-Identifier: MIT
#include "exporter/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <string>

#include "platform/runtime/parse_options.h"

namespace exporter {

using platform::bad_value;
using platform::OptionGroup;
using platform::OptionRow;

namespace {

// Defines the exporter's command-line options and keeps their values. Each row added by
// add_options has a callback that checks its text and stores the result in the one Settings
// object, which the poll loop and the textfile code read through settings(). The default address
// goes through the same parse_listen as a typed one. own_outputs copies the path held at the time
// of the call, so it is of use only after parsing.
bool parse_port(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  // Digits only, so signs and blanks are refused. At most five of them keep the value under
  // 100000, which cannot overflow, so the result of from_chars needs no check; 65536 to 99999 fall
  // to the range test below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

ListenAddress default_listen() {
  ListenAddress address;
  // The result is not checked, since this text is well formed for any DEFAULT_PORT.
  parse_listen("127.0.0.1:" + std::to_string(DEFAULT_PORT), address);
  return address;
}

}  // namespace

// `out` is assigned only on success; a refused text leaves the earlier address in place.
bool parse_listen(std::string_view text, ListenAddress& out) {
  ListenAddress parsed;
  parsed.text = std::string(text);
  if (text == "none") {
    parsed.none = true;
    out = parsed;
    return true;
  }
  // The last colon, because an IPv6 address has its own: "[::1]:9324" splits into "[::1]" and
  // "9324".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(text.substr(0, colon));
  std::uint16_t port = 0;
  if (!parse_port(text.substr(colon + 1), port)) return false;
  // Brackets are required for IPv6. "::1:9324" leaves the host "::1", which goes to the IPv4
  // branch and is refused there, as is "[]".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1) return false;
    *reinterpret_cast<sockaddr_in6*>(&parsed.address) = v6;
    parsed.length = sizeof v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    // inet_pton reads numeric addresses and looks up no names, so "localhost:9324" is refused.
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return false;
    *reinterpret_cast<sockaddr_in*>(&parsed.address) = v4;
    // The length must match the family stored in the address: open_listener hands both to bind.
    parsed.length = sizeof v4;
  }
  out = parsed;
  return true;
}

Settings& settings() {
  // Built on the first call, so the defaults are in place whoever asks first. Callers share this
  // object by reference.
  static Settings s = [] {
    Settings defaults;
    defaults.listen = default_listen();
    return defaults;
  }();
  return s;
}

void add_options(platform::OptionTable& table) {
  OptionGroup group{"Exporter",
                    "What it serves and writes. It only latches and reads the card after setting it\n"
                    "up; no request changes the card.",
                    {}};
  OptionRow listen;
  listen.name = "listen";
  listen.arg = "ADDR:PORT";
  listen.help =
      "serve HTTP on ADDR:PORT, a numeric IPv4 address or [IPv6]\n"
      "one; port 0 takes a free port; none serves nothing";
  listen.default_value = "127.0.0.1:" + std::to_string(DEFAULT_PORT);
  listen.example = "0.0.0.0:" + std::to_string(DEFAULT_PORT);
  listen.man =
      ".IP\nOnly this machine can reach the default. The address it listens on is printed at\n"
      "start, as\n.BR \"Listening on http://ADDR:PORT/\" .";
  listen.take = [](std::string_view v) {
    if (!parse_listen(v, settings().listen))
      return bad_value("--listen", v,
                       "use ADDR:PORT with a numeric address, e.g. 127.0.0.1:9324, "
                       "[::1]:9324, or none");
    // An empty string means the value was taken; otherwise the text is the complaint.
    return std::string();
  };
  group.rows.push_back(listen);

  group.rows.push_back(platform::seconds_option("interval",
                                                "poll the card every SECONDS seconds; by default at\n"
                                                "every tick of the clock, 18.2 a second",
                                                "1", [](double s) { settings().interval = s; }));
  // back() is the row just pushed, so this must stay directly after its push_back.
  group.rows.back().man =
      ".IP\nEach poll is taken at the first tick after its time, so polls come at most once a tick;\n"
      "the schedule does not drift.";

  OptionRow textfile = platform::file_option("textfile", "PATH",
                                             "write the metrics to PATH (a .prom file) for node_exporter's\n"
                                             "textfile collector, every --textfile-interval",
                                             settings().textfile);
  textfile.take = [](std::string_view v) {
    // Wants a name before the suffix: "a.prom" passes, while ".prom" and "dir/.prom" are refused.
    if (v.size() <= 5 || !v.ends_with(".prom") || v.ends_with("/.prom"))
      return bad_value("--textfile", v,
                       "name a .prom file: node_exporter's textfile collector reads no other");
    settings().textfile = v;
    return std::string();
  };
  textfile.man =
      ".IP\nWritten to a new file beside it, then renamed over it, so the collector never reads\n"
      "half a file; removed when the exporter ends.";
  group.rows.push_back(textfile);

  group.rows.push_back(platform::seconds_option("textfile-interval", "seconds between writes of the textfile",
                                                "15", [](double s) { settings().textfile_interval = s; }));
  // Text for the help only; it must be kept equal to the initial textfile_interval in Settings.
  group.rows.back().default_value = "15";
  // The table gets a copy of the group, so rows have to be added before this.
  table.push_back(group);
}

std::vector<platform::OwnOutput> own_outputs() { return {{"--textfile", settings().textfile}}; }

}  // namespace exporter
