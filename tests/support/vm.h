// SPDX-License-Identifier: MIT
// A virtual PC for the tests that need a real kernel and a real I/O port bus.
//
// VirtualPc builds a small initramfs (busybox, the given programs with the shared libraries
// `ldd` names and their loader, a generated /init), boots the machine's own kernel
// (/boot/vmlinuz-*) in qemu-system-x86_64 with fixed memory, no network and no disk, and runs
// a shell script inside as root. At each recorded port an isa-debugcon device writes every
// byte the guest sends there into a file on the host and answers every read with the
// read-back byte, so a test sees what reached the bus, port by port.
//
// Two serial lines: ttyS0 is the kernel's and the script's console (read live by the host,
// shown when a boot fails), ttyS1 carries the results, raw and length-prefixed, so that
// kernel messages can never mix into them. The guest uses KVM only where it really boots
// (a CPU with VMX or SVM, /dev/kvm answering, and the guest reaching its script within
// KVM_READY_TIMEOUT); otherwise it runs under TCG. QD_VM_ACCEL=tcg or kvm forces one.
// QD_VM_KEEP=1 keeps the work folder (initramfs, console, port records) for a look by hand.
//
// The script is plain busybox sh (cwd /, PATH=/bin, stdin /dev/null) with these functions:
//   qdvm_case NAME COMMAND  runs COMMAND with `set -o pipefail` in its own folder
//                           /tmp/cases/NAME (mode 1777, so a program that gave up root can
//                           write there), stdin /dev/null unless COMMAND redirects it; then
//                           sends its standard output, standard error and exit status, and
//                           every file COMMAND left in its folder, as the case's result.
//   qdvm_on_tty1 COMMAND    runs COMMAND with standard input, output and error on the first
//                           virtual console, which becomes its controlling terminal; waits.
//   qdvm_mark TEXT          prints "qdvm: TEXT" on the console, for wait_for_console.
// The guest prints "qdvm: ready" before the script and "qdvm: done" after it, then powers
// off. A user `qdvm` (uid and gid 1000) exists for tests that drop privileges.
//
// Beyond the serial console the machine can have a screen: `standard_vga` gives it QEMU's
// standard VGA (with `kernel_args` such as "vga=0x312" the kernel's VESA framebuffer console
// comes up on tty1), and `monitor` opens QEMU's monitor on a unix socket, through which
// monitor("sendkey q") types on the guest's keyboard and monitor("screendump FILE") writes
// the screen as a PPM image. A test starts the machine, waits for a mark, talks to the
// monitor, then calls finish():
//
//   test::VirtualPc pc({.programs = {test::bin("3250")},
//                       .script = "qdvm_case one '3250 --card=ioport | head -n 3'",
//                       .recorded_ports = {{0x300, 0xE9}, {0x301, 0xE9}}});
//   const test::VmResult& r = pc.finish();
//   ASSERT_TRUE(r.failure.empty()) << r.failure;
//   r.cases.at("one").out;  r.ports.at(0x301);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test {

struct VmOptions {
  std::vector<std::string> programs{};  // host paths; each lands in the guest's /bin
  std::string script{};                 // run by /init as root, see above
  // A recording device at each port, answering every read with the byte given.
  std::map<std::uint16_t, std::uint8_t> recorded_ports{};
  int memory_mb = 256;
  std::chrono::seconds timeout{300};  // boot, script and power-off; generous for TCG on 2 cores
  bool standard_vga = false;          // else the machine has no display adapter at all
  std::string kernel_args{};          // added to the kernel's command line
  bool monitor = false;               // QEMU's monitor on a unix socket, for monitor()
};

struct VmCase {
  std::string out;
  std::string err;
  int status = -1;
  std::map<std::string, std::string> files;  // what the command left in its folder
};

struct VmResult {
  std::string failure;  // empty when the guest ran its script and powered off in time
  std::string accel;    // "kvm" or "tcg"
  std::string console;  // everything ttyS0 and QEMU itself printed
  std::map<std::string, VmCase> cases;
  std::map<std::uint16_t, std::string> ports;  // bytes written to each recorded port, in order
};

// `text` as one word of the guest's shell, in single quotes.
std::string shell_quote(const std::string& text);

class VirtualPc {
 public:
  // Builds the initramfs and starts the machine. Throws std::runtime_error when QEMU, the
  // kernel or busybox is missing (scripts/setup.sh --tests installs them) or a file cannot be made.
  explicit VirtualPc(VmOptions options);
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // Reads the console until it holds `text` (after what earlier waits consumed) or the
  // timeout passes or the machine stops.
  bool wait_for_console(std::string_view text, std::chrono::milliseconds timeout);
  // One command to QEMU's monitor (needs options.monitor); its reply without the prompt.
  std::string monitor(std::string_view command);
  // Waits for the power-off (killing the machine at the timeout) and collects the results.
  // Once finished, returns the same result again.
  const VmResult& finish();

  const std::string& work_dir() const { return dir_; }

 private:
  void start(const std::string& accel);
  void stop();
  // Reads what QEMU printed, waiting at most `timeout_ms`; false once the pipe has ended.
  bool read_console(int timeout_ms);

  VmOptions options_;
  std::string dir_;
  std::string accel_;
  pid_t pid_ = -1;
  int console_fd_ = -1;
  int monitor_fd_ = -1;
  std::string console_;
  std::size_t console_seen_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool finished_ = false;
  VmResult result_;
};

}  // namespace test
