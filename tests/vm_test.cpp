// SPDX-License-Identifier: MIT
// The built programs on a real kernel and a real I/O port bus, in a virtual PC (see
// support/vm.h). Recording devices sit at the card's nine ports; each answers reads with a
// byte of its own (0xE0 + offset at 0x300, 0xD0 + offset at 0x310), so a read of the wrong
// port shows in the values too. Each case checks, from the guest's side:
//   - what reached the bus, port by port, is exactly what the program's own trace says it
//     wrote;
//   - output, messages, exit status and trace are those of the same program code run here
//     on a bus that answers every read as the recording devices do.
// All cases of a table run in one boot; a recording device keeps one file for the whole
// boot, so each case's share of it starts after the bytes the cases before it wrote there.
#include "support/vm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "qd3250/demo.h"
#include "qdscan/info.h"
#include "samplers/3250.h"
#include "samplers/quadpeek.h"
#include "support/pty_terminal.h"
#include "support/setup_traffic.h"

using qd3250::Byte;
using qd3250::Port;

namespace {

constexpr Port BASE = qd3250::DEFAULT_CARD_BASE;
constexpr Port OTHER_BASE = 0x310;
constexpr int SAMPLE_LINES = 20;

using Readback = std::map<std::uint16_t, std::uint8_t>;

Readback card_ports(Port base, Byte first_readback) {
  Readback ports;
  for (unsigned k = 0; k < qd3250::CARD_PORTS; ++k) {
    ports[static_cast<Port>(base + k)] = static_cast<Byte>(first_readback + k);
  }
  return ports;
}

Readback merged(Readback a, const Readback& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string first_lines(const std::string& text, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

// The bytes a trace says were written, port by port; a line that is neither an access nor a
// key the program took ("K 71") fails the test when `report` is on. The session's own lines
// (header, times, answers, end) are not the bus's.
std::map<Port, std::string> writes_by_port(const std::string& trace, bool report = true) {
  std::map<Port, std::string> writes;
  int number = 0;
  for (const std::string& line : lines_of(test::port_lines(trace))) {
    ++number;
    if (line.size() == 4 && line.compare(0, 2, "K ") == 0) continue;
    unsigned port = 0, value = 0;
    char dir = 0, rest = 0;
    if (line.size() != 9 || std::sscanf(line.c_str(), "%c %4X %2X%c", &dir, &port, &value, &rest) != 3 ||
        (dir != 'W' && dir != 'R')) {
      if (report) ADD_FAILURE() << "trace line " << number << " is not an access: " << line;
      continue;
    }
    if (dir == 'W') writes[static_cast<Port>(port)] += static_cast<char>(value);
  }
  return writes;
}

std::string trace_of(const test::VmCase& c) {
  const auto it = c.files.find("trace");
  return it == c.files.end() ? std::string{} : it->second;
}

std::string hex_bytes(const std::string& bytes) {
  std::string s;
  char text[4];
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    std::snprintf(text, sizeof text, "%02X ", b);
    s += text;
  }
  return s;
}

// Case `index` of a boot's cases in order: its share of every recorded port is what its
// trace wrote there. Bytes that no trace accounts for shift the shares of the cases after
// them, and show in expect_no_stray_bytes.
void expect_bus_matches_trace(const test::VmResult& boot, const std::vector<std::string>& order,
                              std::size_t index) {
  std::map<Port, std::size_t> offset;
  for (std::size_t i = 0; i < index; ++i) {
    const auto it = boot.cases.find(order[i]);
    if (it == boot.cases.end()) continue;
    for (const auto& [port, bytes] : writes_by_port(trace_of(it->second), false)) {
      offset[port] += bytes.size();
    }
  }
  const test::VmCase& c = boot.cases.at(order[index]);
  const auto written = writes_by_port(trace_of(c));
  for (const auto& [port, record] : boot.ports) {
    const auto w = written.find(port);
    const std::string expected = w == written.end() ? "" : w->second;
    const std::string got = record.substr(std::min(offset[port], record.size()), expected.size());
    EXPECT_EQ(hex_bytes(got), hex_bytes(expected)) << "port 0x" << std::hex << port;
  }
}

// Nothing but the cases' own writes reached a recorded port.
void expect_no_stray_bytes(const test::VmResult& boot) {
  std::map<Port, std::size_t> total;
  for (const auto& [name, c] : boot.cases) {
    for (const auto& [port, bytes] : writes_by_port(trace_of(c), false)) {
      total[port] += bytes.size();
    }
  }
  for (const auto& [port, record] : boot.ports) {
    EXPECT_EQ(record.size(), total[port]) << "port 0x" << std::hex << port;
  }
}

// ---- the same program code on this machine, on a bus that answers as the recorders do ----

const Readback* host_readback = nullptr;

class ReadbackBus : public qd3250::PortBus {
 public:
  Byte in(Port port) override {
    const auto it = host_readback->find(port);
    return it == host_readback->end() ? 0xFF : it->second;  // an empty bus reads 0xFF
  }
  void out(Port, Byte) override {}
};

std::unique_ptr<qd3250::PortBus> make_readback_bus(qd3250::Clock&) { return std::make_unique<ReadbackBus>(); }

struct Program {
  platform::ProgramInfo info;
  int (*main)();
};

Program program(const std::string& name) {
  const platform::SimulatedCardHooks bus{.parse_option = nullptr, .make = make_readback_bus, .options = {}};
  if (name == "3250") return {{.name = "3250", .summary = "", .sim = bus}, sampler3250::main};
  if (name == "quadpeek") return {{.name = "quadpeek", .summary = "", .sim = bus}, quadpeek::main};
  if (name == "qdscan") {
    platform::ProgramInfo info = qdscan::program_info();
    info.sim = bus;
    return {info, qdscan::main};
  }
  return {{.name = "qd3250",
           .summary = "",
           .graphics = true,
           .sim = bus,
           .initial_base = qd3250::DEFAULT_CARD_BASE},
          qd3250_demo::main};
}

struct HostRun {
  std::string out;
  std::string err;
  std::string trace;
  int status = -1;
};

// Runs `name` with `args` in a child of this process, standard input `input`; with `lines`
// > 0 standard output is closed after that many lines, as `head -n lines` does.
HostRun run_here(const std::string& name, std::vector<std::string> args, const std::string& input, int lines,
                 const Readback& readback) {
  const std::string stem = ::testing::TempDir() + "vm_test_" + std::to_string(getpid()) + "_";
  const std::string trace_path = stem + "trace";
  const std::string err_path = stem + "err";
  args.insert(args.begin(), name);
  args.push_back("--trace=" + trace_path);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) ADD_FAILURE() << "pipe";
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    ADD_FAILURE() << "write";
  close(in[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err, 2);
    for (int fd : {in[0], out[0], out[1], err}) close(fd);
    host_readback = &readback;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Program p = program(name);
    _exit(platform::run_program(static_cast<int>(args.size()), argv.data(), p.info, p.main));
  }
  close(in[0]);
  close(out[1]);
  HostRun run;
  for (;;) {
    if (lines > 0 && std::count(run.out.begin(), run.out.end(), '\n') >= lines) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 20'000) <= 0) {
      ADD_FAILURE() << name << " on this machine gave no output for 20 s";
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (lines > 0) run.out = first_lines(run.out, lines);
  std::ifstream t(trace_path), e(err_path);
  run.trace.assign(std::istreambuf_iterator<char>(t), {});
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  std::remove(trace_path.c_str());
  std::remove(err_path.c_str());
  return run;
}

// ---- the programs on the bus ----

struct BusCase {
  const char* name;
  const char* program;
  const char* card;   // the real backend in the guest
  const char* input;  // standard input
  const char* args;   // more options, blank-separated
  int lines;          // output through `head -n lines`; 0: the program runs to its end
};

// 3250 knows only 0x300; quadpeek is told the other base, qd3250 and qdscan find no card at
// either.
const BusCase BUS_CASES[] = {
    {"sampler3250_ioport", "3250", "ioport", "", "", SAMPLE_LINES},
    {"sampler3250_devport", "3250", "devport", "", "", SAMPLE_LINES},
    {"quadpeek_ioport_300", "quadpeek", "ioport", "300\n", "", SAMPLE_LINES},
    {"quadpeek_devport_300", "quadpeek", "devport", "300\n", "", SAMPLE_LINES},
    {"quadpeek_ioport_310", "quadpeek", "ioport", "310\n", "", SAMPLE_LINES},
    {"quadpeek_devport_310", "quadpeek", "devport", "310\n", "", SAMPLE_LINES},
    {"qd3250_no_card_ioport", "qd3250", "ioport", "1000\n310\nq", "--display=none", 0},
    {"qd3250_no_card_devport", "qd3250", "devport", "1000\n310\nq", "--display=none", 0},
    {"qdscan_ioport", "qdscan", "ioport", "", "-y --range=300-310", 0},
    {"qdscan_devport", "qdscan", "devport", "", "-y --base=310,300", 0},
};

const Readback BUS_PORTS = merged(card_ports(BASE, 0xE0), card_ports(OTHER_BASE, 0xD0));

std::vector<std::string> split_args(const std::string& text) {
  std::vector<std::string> args;
  std::istringstream words(text);
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

std::string guest_command(const BusCase& c) {
  std::string input;
  for (const char* p = c.input; *p != '\0'; ++p)
    input += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  std::string command =
      "printf '" + input + "' | " + c.program + " --card=" + c.card + " " + c.args + " --trace=trace";
  if (c.lines > 0) command += " | head -n " + std::to_string(c.lines);
  return command;
}

template <typename Table>
std::vector<std::string> names_of(const Table& table) {
  std::vector<std::string> names;
  for (const auto& c : table) names.push_back(c.name);
  return names;
}

std::string case_line(const std::string& name, const std::string& command) {
  return "qdvm_case " + name + " " + test::shell_quote(command) + "\n";
}

std::vector<std::string> guest_programs() {
  return {test::bin("qd3250"), test::bin("quadpeek"), test::bin("3250"), test::bin("qdscan")};
}

const test::VmResult& bus_boot() {
  static std::optional<test::VmResult> result;
  if (!result) {
    std::string script;
    for (const BusCase& c : BUS_CASES) script += case_line(c.name, guest_command(c));
    // Last, a line typed on the keyboard through QEMU's monitor, read on the first console.
    script += case_line("keyboard_on_tty1",
                        "qdvm_on_tty1 'echo \"qdvm: reading tty1\" > /dev/console; read -t 120 -r "
                        "k; echo \"$k\" > key'");
    test::VirtualPc pc(
        {.programs = guest_programs(), .script = script, .recorded_ports = BUS_PORTS, .monitor = true});
    if (pc.wait_for_console("qdvm: reading tty1", std::chrono::minutes(5))) {
      for (const char* key : {"q", "d", "ret"}) pc.monitor(std::string("sendkey ") + key);
    }
    result = pc.finish();
  }
  return *result;
}

class OnTheBus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OnTheBus, writes_what_its_trace_says_and_behaves_as_on_a_bus_that_answers_alike) {
  const BusCase& c = BUS_CASES[GetParam()];
  const test::VmResult& boot = bus_boot();
  ASSERT_TRUE(boot.failure.empty()) << boot.failure;
  ASSERT_EQ(boot.cases.count(c.name), 1u) << "no result from the guest";
  const test::VmCase& vm = boot.cases.at(c.name);
  ASSERT_EQ(vm.files.count("trace"), 1u) << vm.err;

  expect_bus_matches_trace(boot, names_of(BUS_CASES), GetParam());

  std::vector<std::string> args = split_args(c.args);
  const HostRun here = run_here(c.program, args, c.input, c.lines, BUS_PORTS);
  EXPECT_EQ(vm.status, here.status);
  EXPECT_EQ(vm.out, here.out);
  EXPECT_EQ(vm.err, here.err);
  // On the bus alike; the session's header and times are each machine's own.
  std::vector<std::string> vm_trace = lines_of(test::port_lines(vm.files.at("trace")));
  std::vector<std::string> here_trace = lines_of(test::port_lines(here.trace));
  if (c.lines > 0) {
    // A sampler ends at a broken pipe, a few samples sooner or later.
    const std::size_t common = std::min(vm_trace.size(), here_trace.size());
    EXPECT_GT(common, static_cast<std::size_t>(c.lines));
    vm_trace.resize(common);
    here_trace.resize(common);
  }
  EXPECT_EQ(vm_trace, here_trace);
}

INSTANTIATE_TEST_SUITE_P(Programs, OnTheBus, ::testing::Range<std::size_t>(0, std::size(BUS_CASES)),
                         [](const auto& param_info) {
                           return std::string(BUS_CASES[param_info.param].name);
                         });

TEST(OnTheBusBoot, nothing_but_the_programs_writes_reaches_the_card_ports) {
  const test::VmResult& boot = bus_boot();
  ASSERT_TRUE(boot.failure.empty()) << boot.failure;
  EXPECT_EQ(boot.cases.size(), std::size(BUS_CASES) + 1);
  expect_no_stray_bytes(boot);
}

// What the samplers print comes from the bus: counter k's data port answers with its own
// byte in all three places.
TEST(OnTheBusBoot, samplers_print_the_bytes_the_bus_answered) {
  const test::VmResult& boot = bus_boot();
  ASSERT_TRUE(boot.failure.empty()) << boot.failure;
  EXPECT_EQ(lines_of(boot.cases.at("sampler3250_ioport").out).at(1), " position =  E0E0E0");
  EXPECT_EQ(lines_of(boot.cases.at("quadpeek_devport_310").out).at(1),
            "pos1 =  D0D0D0       pos2 =  D2D2D2       pos3 =  D4D4D4       pos4 =  D6D6D6");
}

// What a test of the screen needs: keys typed through the monitor reach a program on tty1.
TEST(OnTheBusBoot, keys_sent_through_the_monitor_reach_a_program_on_the_first_console) {
  const test::VmResult& boot = bus_boot();
  ASSERT_TRUE(boot.failure.empty()) << boot.failure;
  const test::VmCase& c = boot.cases.at("keyboard_on_tty1");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.files.count("key") ? c.files.at("key") : "", "qd\n");
}

// ---- hardening where the real bus matters ----
//
// A second boot: standard descriptors closed at start must not hand the port file's or the
// trace's number to the console (a recorder at 0x0000 catches stray text), a base whose ports
// pass 0xFFFF writes nothing (recorders at 0xFFFC..0xFFFF), and under sudo the program gives
// up root after the grant and still reaches the ports.

struct HardeningCase {
  const char* name;
  const char* command;  // as in the guest's shell
  int status;
};

const HardeningCase HARDENING_CASES[] = {
    // With standard output closed the port file or the trace would take its number.
    {"closed_stdout_devport",
     "printf '1000\\n300\\nq' | qd3250 --card=devport --display=none --trace=trace >&-", 1},
    {"closed_stdout_ioport",
     "printf '1000\\n300\\nq' | qd3250 --card=ioport --display=none --trace=trace >&-", 1},
    // FFFC + 8 would wrap to 0x0004 in 16 bits.
    {"base_past_ffff_devport", "printf 'FFFC\\n' | quadpeek --card=devport --trace=trace | head -n 3", 2},
    {"base_past_ffff_ioport", "printf 'FFFC\\n' | quadpeek --card=ioport --trace=trace | head -n 3", 2},
    // The ids are read while the sampler still runs, blocked on the pipe.
    {"sudo_ioport",
     "SUDO_UID=1000 SUDO_GID=1000 3250 --card=ioport --trace=trace | "
     "{ head -n 5; grep -E '^[UG]id' /proc/$(pidof 3250)/status > ids; }; s=$?; "
     "stat -c %u:%g trace > owner; exit $s",
     141},
    {"sudo_devport",
     "SUDO_UID=1000 SUDO_GID=1000 3250 --card=devport --trace=trace | "
     "{ head -n 5; grep -E '^[UG]id' /proc/$(pidof 3250)/status > ids; }; s=$?; "
     "stat -c %u:%g trace > owner; exit $s",
     141},
};

// The card's ports; 0x0000, where text written into /dev/port from its start would land;
// the four ports from 0xFFFC, where a base of 0xFFFC begins.
const Readback HARDENING_PORTS = merged(
    card_ports(BASE, 0xE0), {{0x0000, 0xE9}, {0xFFFC, 0xE9}, {0xFFFD, 0xE9}, {0xFFFE, 0xE9}, {0xFFFF, 0xE9}});

const test::VmResult& hardening_boot() {
  static std::optional<test::VmResult> result;
  if (!result) {
    std::string script;
    for (const HardeningCase& c : HARDENING_CASES) script += case_line(c.name, c.command);
    test::VirtualPc pc({.programs = guest_programs(), .script = script, .recorded_ports = HARDENING_PORTS});
    result = pc.finish();
  }
  return *result;
}

class Hardening : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Hardening, reaches_no_port_but_the_cards_and_only_what_its_trace_says) {
  const HardeningCase& c = HARDENING_CASES[GetParam()];
  const test::VmResult& boot = hardening_boot();
  ASSERT_TRUE(boot.failure.empty()) << boot.failure;
  ASSERT_EQ(boot.cases.count(c.name), 1u) << "no result from the guest";
  const test::VmCase& vm = boot.cases.at(c.name);
  EXPECT_EQ(vm.status, c.status) << vm.err;
  expect_bus_matches_trace(boot, names_of(HARDENING_CASES), GetParam());
  const std::string name = c.name;
  if (name.rfind("base_past_ffff", 0) == 0) {
    EXPECT_EQ(std::count(vm.err.begin(), vm.err.end(), '\n'), 1) << vm.err;
    EXPECT_NE(vm.err.find("0xFFFC"), std::string::npos) << vm.err;
  }
  if (name.rfind("sudo", 0) == 0) {
    EXPECT_EQ(vm.files.count("ids") ? vm.files.at("ids") : "",
              "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n");
    EXPECT_EQ(vm.files.count("owner") ? vm.files.at("owner") : "", "1000:1000\n");
    EXPECT_EQ(lines_of(vm.out).at(1), " position =  E0E0E0");
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Hardening, ::testing::Range<std::size_t>(0, std::size(HARDENING_CASES)),
                         [](const auto& param_info) {
                           return std::string(HARDENING_CASES[param_info.param].name);
                         });

TEST(HardeningBoot, nothing_but_the_programs_writes_reaches_a_recorded_port) {
  const test::VmResult& boot = hardening_boot();
  ASSERT_TRUE(boot.failure.empty()) << boot.failure;
  expect_no_stray_bytes(boot);
}

}  // namespace
