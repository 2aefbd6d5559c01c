// SPDX-License-Identifier: MIT
// qdtrace: reads a port trace from a file or standard input and prints the card operations it
// holds, flagging what breaks the card's protocol.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include <qd3250/replay.h>
#include "platform/process/standard_fds.h"
#include "platform/process/version.h"
#include "qdtrace/csv_writer.h"
#include "qdtrace/decoder.h"
#include "qdtrace/options.h"
#include "qdtrace/vcd_writer.h"

namespace {

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_FAULTS = 1;
constexpr int EXIT_UNREADABLE = 2;  // also: a usage error

constexpr std::size_t READ_BLOCK = 1 << 20;
constexpr std::size_t WRITE_AT = 1 << 16;
// Of a line cut by a block end: a session's header and answers reach the library's longest
// trace line; a longer one is no trace line, malformed anyway.
constexpr std::size_t LONGEST_KEPT = qd3250::ReplayBus::LONGEST_LINE;

// Whole, straight to the descriptor: stdio drops what a full non-blocking pipe refuses.
void put(int fd, const std::string& text) { qd3250::detail::write_all(fd, text.data(), text.size()); }

int fail(const std::string& line, int status) {
  put(STDERR_FILENO, qd3250::detail::message(line) + "\n");
  return status;
}

bool write_out(std::string& text) {
  const bool ok = qd3250::detail::write_all(STDOUT_FILENO, text.data(), text.size());
  text.clear();
  return ok;
}

}  // namespace

// Splits what `fd` holds into lines for the decoder; a line cut by a block end is joined up.
// False, with errno, when the input cannot be read.
bool read_lines(int fd, qdtrace::Decoder& decoder, std::string& out, bool summary) {
  std::string cut;  // the start of a line that a block end cut
  bool cut_too_long = false;
  std::string block(READ_BLOCK, '\0');
  auto take_line = [&](std::string_view text) {
    decoder.line(text, out);
    if (out.size() < WRITE_AT) return;
    if (summary) {
      out.clear();
    } else if (!write_out(out)) {
      std::exit(
          fail(std::string("cannot write standard output (") + std::strerror(errno) + ")", EXIT_UNREADABLE));
    }
  };
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    std::string_view rest(block.data(), static_cast<std::size_t>(n));
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        cut_too_long = cut_too_long || cut.size() + rest.size() > LONGEST_KEPT;
        if (!cut_too_long) cut.append(rest);
        break;
      }
      if (!cut.empty() || cut_too_long) {
        cut_too_long = cut_too_long || cut.size() + nl > LONGEST_KEPT;
        if (!cut_too_long) cut.append(rest.substr(0, nl));
        take_line(cut_too_long ? std::string_view("?") : std::string_view(cut));
        cut.clear();
        cut_too_long = false;
      } else {
        take_line(rest.substr(0, nl));
      }
      rest.remove_prefix(nl + 1);
    }
  }
  if (!cut.empty() || cut_too_long) take_line(cut_too_long ? std::string_view("?") : std::string_view(cut));
  return true;
}

// One trace, decoded on its own. With several, each one's output is headed by its name and
// its reports carry it. An input that cannot be read is reported and the rest go on, as cat
// does; its status is 2, above the 1 of faults.
int decode_file(const char* path, bool several, bool first, std::optional<qd3250::Port> base, bool summary,
                qdtrace::Format format) {
  const bool from_stdin = std::string_view(path) == "-";
  const std::string name = from_stdin ? "standard input" : qd3250::detail::shown(path);
  const int fd = from_stdin ? STDIN_FILENO : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail("cannot read " + name + " (" + std::strerror(errno) + ")", EXIT_UNREADABLE);

  std::string out;
  out.reserve(WRITE_AT + 4096);
  // The CSV's rows name their file; a VCD is of one trace.
  std::optional<qdtrace::CsvWriter> csv;
  std::optional<qdtrace::VcdWriter> vcd;
  qdtrace::Listener* listener = nullptr;
  if (format == qdtrace::Format::Csv) {
    if (first) out += qdtrace::CsvWriter::header(several);
    listener = &csv.emplace(out, several ? name : std::string());
  } else if (format == qdtrace::Format::Vcd) {
    listener = &vcd.emplace(out, std::string("qdtrace ") + QD3250_VERSION);
  } else if (several) {
    out += (first ? "==> " : "\n==> ") + name + " <==\n";
  }
  qdtrace::Decoder decoder(base, several && listener == nullptr ? name + ": " : std::string(), listener);
  const bool read_ok = read_lines(fd, decoder, out, summary);
  const int read_errno = errno;
  if (!from_stdin) ::close(fd);
  if (!read_ok) {
    write_out(out);
    return fail("cannot read " + name + " (" + std::strerror(read_errno) + ")", EXIT_UNREADABLE);
  }
  decoder.finish(out);
  if (vcd) vcd->finish();
  if (summary) {
    out = several ? (first ? "==> " : "\n==> ") + name + " <==\n" : "";
    out += qdtrace::summary_text(decoder.summary());
  }
  if (!write_out(out)) {
    return fail(std::string("cannot write standard output (") + std::strerror(errno) + ")", EXIT_UNREADABLE);
  }
  const qdtrace::Summary& s = decoder.summary();
  const std::uint64_t faults = s.fault_count();
  if (faults == 0) return qdtrace::exit_status(s);
  put(STDERR_FILENO,
      qd3250::detail::message((several ? name + ": " : std::string()) + std::to_string(faults) +
                              (faults == 1 ? " protocol fault in " : " protocol faults in ") +
                              std::to_string(s.lines) + (s.lines == 1 ? " line" : " lines")) +
          "\n");
  return qdtrace::exit_status(s);
}

int main(int argc, char** argv) {
  platform::open_standard_descriptors();
  qd3250::detail::set_program_name("qdtrace");
  const qdtrace::ParsedOptions parsed = qdtrace::parse_options(argc, argv);
  switch (parsed.action) {
    case platform::CommandLine::Action::Help:
      put(STDOUT_FILENO, qdtrace::usage_text());
      return EXIT_CLEAN;
    case platform::CommandLine::Action::Version:
      put(STDOUT_FILENO, platform::version_text("qdtrace"));
      return EXIT_CLEAN;
    case platform::CommandLine::Action::Error:
      put(STDERR_FILENO, parsed.error + "\n");
      return EXIT_UNREADABLE;
    case platform::CommandLine::Action::Run:
      break;
  }
  const std::optional<qd3250::Port> base = parsed.options.base;
  const bool summary = parsed.options.summary;
  const qdtrace::Format format = parsed.options.format;
  std::vector<const char*> paths;
  for (const std::string& file : parsed.options.files) paths.push_back(file.c_str());
  if (paths.empty()) paths.push_back("-");
  const bool several = paths.size() > 1;
  if (summary && format != qdtrace::Format::Text) {
    return fail("--summary counts the operations; it does not go with --format=csv or --format=vcd",
                EXIT_UNREADABLE);
  }
  if (several && format == qdtrace::Format::Vcd) {
    return fail("--format=vcd writes one trace's changes; give one FILE", EXIT_UNREADABLE);
  }
  int status = EXIT_CLEAN;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int s = decode_file(paths[i], several, i == 0, base, summary, format);
    if (s > status) status = s;
  }
  return status;
}
