// qdtrace: reads a port trace from a file or standard input and prints the card operations it
// holds, flagging what breaks the card's protocol.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "lib/src/process/message.h"
#include "lib/src/process/write_all.h"
#include "platform/process/standard_fds.h"
#include "platform/process/version.h"
#include "qdtrace/decoder.h"

namespace {

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_FAULTS = 1;
constexpr int EXIT_UNREADABLE = 2;  // also: a usage error

constexpr std::size_t READ_BLOCK = 1 << 20;
constexpr std::size_t WRITE_AT = 1 << 16;
constexpr std::size_t LONGEST_KEPT = 32;  // of a line cut by a block end; longer is malformed anyway

constexpr const char* USAGE =
    "Usage: qdtrace [OPTION]... [FILE]\n"
    "prints the QD3250 card operations a port trace (--trace of qd3250, quadpeek, 3250) holds,\n"
    "one a line, and flags what breaks the card's protocol, with the trace's line number;\n"
    "reads standard input when FILE is - or not given\n"
    "\n"
    "  --base=HEX   the card's base port (default: found from the traffic)\n"
    "  --summary    print how many of each operation and fault the trace holds, instead\n"
    "               of the operations\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0      the trace keeps to the card's protocol\n"
    "  1      protocol faults or malformed lines found\n"
    "  2      a usage error, or the input cannot be read\n";

// Whole, straight to the descriptor: stdio drops what a full non-blocking pipe refuses.
void put(int fd, const std::string& text) { platform::write_all(fd, text.data(), text.size()); }

int fail(const std::string& line, int status) {
  put(STDERR_FILENO, platform::message(line) + "\n");
  return status;
}

bool write_out(std::string& text) {
  const bool ok = platform::write_all(STDOUT_FILENO, text.data(), text.size());
  text.clear();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  platform::open_standard_descriptors();
  platform::set_program_name("qdtrace");
  std::optional<qd3250::Port> base;
  bool summary = false;
  const char* path = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--help") {
      put(STDOUT_FILENO, USAGE);
      return EXIT_CLEAN;
    } else if (!options_done && arg == "--version") {
      put(STDOUT_FILENO, "qdtrace " QD3250_VERSION "\n");
      return EXIT_CLEAN;
    } else if (!options_done && arg == "--summary") {
      summary = true;
    } else if (!options_done && arg.starts_with("--base=")) {
      qd3250::Port b = 0;
      if (!qd3250::parse_card_base(arg.substr(7), b)) {
        return fail("bad value '" + platform::shown(arg.substr(7)) +
                        "' for --base (a hexadecimal port of 1 to 4 digits, at most FFF7, e.g. --base=300)",
                    EXIT_UNREADABLE);
      }
      base = b;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return fail("unknown option '" + platform::shown(arg) + "' (see --help)", EXIT_UNREADABLE);
    } else if (path != nullptr) {
      return fail("one trace at a time: unexpected argument '" + platform::shown(arg) + "' (see --help)",
                  EXIT_UNREADABLE);
    } else {
      path = argv[i];
    }
  }

  const bool from_stdin = path == nullptr || std::string_view(path) == "-";
  const std::string name = from_stdin ? "standard input" : platform::shown(path);
  const int fd = from_stdin ? STDIN_FILENO : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail("cannot read " + name + " (" + std::strerror(errno) + ")", EXIT_UNREADABLE);

  qdtrace::Decoder decoder(base);
  std::string out;
  out.reserve(WRITE_AT + 4096);
  std::string cut;  // the start of a line that a block end cut
  bool cut_too_long = false;
  std::string block(READ_BLOCK, '\0');
  auto flush = [&]() {
    if (summary) {
      out.clear();
      return true;
    }
    return write_out(out);
  };
  auto take_line = [&](std::string_view text) {
    decoder.line(text, out);
    if (out.size() >= WRITE_AT && !flush()) {
      std::exit(fail(std::string("cannot write standard output (") + std::strerror(errno) + ")", EXIT_UNREADABLE));
    }
  };

  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + name + " (" + std::strerror(errno) + ")", EXIT_UNREADABLE);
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
  if (!from_stdin) ::close(fd);

  decoder.finish(out);
  if (summary) out = qdtrace::summary_text(decoder.summary());
  if (!write_out(out)) {
    return fail(std::string("cannot write standard output (") + std::strerror(errno) + ")", EXIT_UNREADABLE);
  }
  const std::uint64_t faults = decoder.summary().fault_count();
  if (faults == 0) return EXIT_CLEAN;
  put(STDERR_FILENO, platform::message(std::to_string(faults) +
                                       (faults == 1 ? " protocol fault in " : " protocol faults in ") +
                                       std::to_string(decoder.summary().lines) + " lines") +
                         "\n");
  return EXIT_FAULTS;
}
