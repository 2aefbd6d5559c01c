// SPDX-License-Identifier: MIT
#include "support/vm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kvm.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/temp_file.h"

namespace test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* QEMU = "qemu-system-x86_64";
constexpr const char* BUSYBOX = "/bin/busybox";
constexpr std::chrono::seconds KVM_READY_TIMEOUT{20};
// Printed on the console by `qdvm_mark ready` in INIT; the two texts must stay the same.
constexpr const char* READY_MARK = "qdvm: ready";
// The tag and the end mark are also written out in INIT's printf lines, which must match these.
constexpr const char* RESULT_TAG = "@@qdvm ";
constexpr const char* RESULT_END = "@@qdvm-end\n";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Upper-case and padded with zeros: hex(0x300, 4) is "0300". A value with more digits is not cut.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// ---- the initramfs: a "newc" cpio archive, which the kernel unpacks into its first root ----

class Cpio {
 public:
  void directory(const std::string& path) {
    // The leading slash is dropped so that the key matches the ones make_parents() stores; a
    // directory added twice is written once.
    if (dirs_.insert(path.substr(1)).second) entry(path, S_IFDIR | 0755, {}, 0, 0);
  }
  void file(const std::string& path, std::string data, unsigned mode = 0755) {
    entry(path, S_IFREG | mode, std::move(data), 0, 0);
  }
  void char_device(const std::string& path, unsigned major, unsigned minor) {
    entry(path, S_IFCHR | 0600, {}, major, minor);
  }
  std::string finish() {
    entry("TRAILER!!!", 0, {}, 0, 0);
    // The archive is moved out, so a Cpio is good for one finish().
    return std::move(out_);
  }

 private:
  void entry(const std::string& path, unsigned mode, std::string data, unsigned major, unsigned minor) {
    std::string name = path;
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    // The kernel does not create missing directories while unpacking, so the parents must come
    // earlier in the archive.
    if (name != "TRAILER!!!") make_parents(name);
    // The thirteen header fields in "newc" order. Each entry has its own inode number and a link
    // count of 1, so none is taken for a hard link; the name's size includes its closing NUL.
    const unsigned fields[] = {++inode_,
                               mode,
                               0,
                               0,
                               1,
                               0,
                               static_cast<unsigned>(data.size()),
                               0,
                               0,
                               major,
                               minor,
                               static_cast<unsigned>(name.size() + 1),
                               0};
    out_ += "070701";
    for (unsigned f : fields) out_ += hex(f, 8);
    out_ += name;
    out_ += '\0';
    // Header and name together are filled up to a multiple of four, and so is the data. For "init"
    // that is 110 + 5 = 115 bytes, and one NUL makes 116.
    pad();
    out_ += data;
    pad();
  }
  void make_parents(const std::string& name) {
    // Works from the outermost directory inwards: "lib/a/b.so" gives "lib", then "lib/a". When
    // entry() calls back in here for a parent, that parent's own parents are already in dirs_, so
    // the recursion ends.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string parent = name.substr(0, slash);
      if (dirs_.insert(parent).second) entry(parent, S_IFDIR | 0755, {}, 0, 0);
    }
  }
  // The outer remainder turns a fill of 4 into 0 when the size is already a multiple.
  void pad() { out_.append((4 - out_.size() % 4) % 4, '\0'); }

  std::string out_;
  std::set<std::string> dirs_;
  unsigned inode_ = 0;
};

// The command's exit status is dropped: one that fails gives whatever it printed, perhaps nothing.
std::string run_capture(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The shared libraries and the loader a dynamic program needs: ldd's "=> /path (" entries and
// its line that starts with the loader's own path.
std::vector<std::string> shared_libraries(const std::string& program) {
  std::vector<std::string> libraries;
  std::istringstream lines(run_capture("ldd '" + program + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, arrow, path;
    words >> first >> arrow;
    // "libc.so.6 => /lib/libc.so.6 (0x...)" gives the third word. "=> not found" is passed over
    // because "not" does not start with a slash, and the vdso line because it has no arrow.
    if (arrow == "=>" && words >> path && path.front() == '/') libraries.push_back(path);
    if (!first.empty() && first.front() == '/') libraries.push_back(first);
  }
  return libraries;
}

// The newest of the machine's kernels.
std::string kernel_path() {
  std::vector<std::string> kernels;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/boot", ec)) {
    if (e.path().filename().string().rfind("vmlinuz-", 0) == 0) kernels.push_back(e.path());
  }
  if (kernels.empty()) fail("no kernel in /boot (install linux-image-amd64: scripts/setup.sh --tests)");
  std::sort(kernels.begin(), kernels.end(), [](const std::string& a, const std::string& b) {
    // Compares runs of digits as numbers, so 6.1.0-10 comes after 6.1.0-9; plain string order
    // would put it before.
    return ::strverscmp(a.c_str(), b.c_str()) < 0;
  });
  return kernels.back();
}

bool on_path(const std::string& program) {
  // `command -v` is built into the shell, hence system(). The name goes in unquoted and must be a
  // plain word.
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The guest's first process. Descriptor 3 is the second serial port, set raw so that the terminal
// layer changes no byte and the announced lengths hold. qdvm_case runs a command in its own
// directory, then sends its output, errors, status and each regular file that `*` matches. The
// script is sourced, so it can call these functions. The power-off makes QEMU exit, which finish()
// waits for.
constexpr const char* INIT = R"sh(#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
exec 0</dev/null 1>/dev/console 2>&1
exec 3<>/dev/ttyS1
stty raw -echo <&3

qdvm_mark() { echo "qdvm: $*"; }
qdvm_send() {
  printf '@@qdvm %s %s\n' "$1" "$(wc -c < "$2")" >&3
  cat "$2" >&3
  printf '\n' >&3
}
qdvm_case() {
  mkdir -p "/tmp/cases/$1" && chmod 1777 "/tmp/cases/$1" && cd "/tmp/cases/$1" || return
  qdvm_mark "case $1"
  (set -o pipefail; eval "$2") > "../$1.out" 2> "../$1.err"
  echo $? > "../$1.status"
  qdvm_send "$1/.out" "../$1.out"
  qdvm_send "$1/.err" "../$1.err"
  qdvm_send "$1/.status" "../$1.status"
  for f in *; do [ -f "$f" ] && qdvm_send "$1/$f" "$f"; done
  cd /
}
qdvm_on_tty1() { setsid -c sh -c "$1" </dev/tty1 >/dev/tty1 2>&1; }

qdvm_mark ready
. /script.sh
qdvm_mark done
printf '@@qdvm-end\n' >&3
exec 3>&-
poweroff -f
)sh";

std::string build_initramfs(const VmOptions& options) {
  Cpio cpio;
  // INIT mounts onto some of these, so they must exist before it runs.
  for (const char* d : {"/bin", "/proc", "/sys", "/dev", "/tmp", "/etc"}) cpio.directory(d);
  // The kernel opens the console for the first process before INIT has mounted devtmpfs, so the
  // node must be in the archive.
  cpio.char_device("/dev/console", 5, 1);
  cpio.file(BUSYBOX, read_file(BUSYBOX));
  // A set, because programs share libraries and each should be stored once.
  std::set<std::string> libraries;
  for (const std::string& program : options.programs) {
    // A program keeps just its file name, so the script finds it on PATH; two programs must not
    // have the same one.
    cpio.file("/bin/" + fs::path(program).filename().string(), read_file(program));
    for (const std::string& lib : shared_libraries(program)) libraries.insert(lib);
  }
  // Stored under the names the programs ask for, with the contents of what they point to.
  for (const std::string& lib : libraries) cpio.file(lib, read_file(fs::canonical(lib)));
  cpio.file("/etc/passwd", "root:x:0:0:root:/:/bin/sh\nqdvm:x:1000:1000:qdvm:/tmp:/bin/sh\n", 0644);
  cpio.file("/etc/group", "root:x:0:\nqdvm:x:1000:\n", 0644);
  // The default mode 0755 matters here: the kernel must be able to execute it.
  cpio.file("/init", INIT);
  cpio.file("/script.sh", options.script, 0644);
  return cpio.finish();
}

// KVM is tried only where the processor offers hardware virtualisation and /dev/kvm answers;
// some sandboxes offer a /dev/kvm on which a kernel never boots.
bool kvm_may_work() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string text((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
  // The flags of Intel and AMD; the leading space keeps them from matching the tail of a longer
  // word.
  if (text.find(" vmx") == std::string::npos && text.find(" svm") == std::string::npos) return false;
  const int fd = ::open("/dev/kvm", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::ioctl(fd, KVM_GET_API_VERSION, 0) == KVM_API_VERSION;
  ::close(fd);
  return ok;
}

// The results channel: "@@qdvm CASE/FILE LENGTH\n", LENGTH bytes, "\n"; files named ".out",
// ".err" and ".status" are the command's own.
void parse_results(const std::string& text, VmResult& result) {
  std::size_t at = 0;
  while (text.compare(at, std::strlen(RESULT_TAG), RESULT_TAG) == 0) {
    const std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) break;
    std::istringstream header(text.substr(at + std::strlen(RESULT_TAG), eol - at));
    std::string name;
    std::size_t length = 0;
    // The data and the line break after it must both be there, which also keeps `at` within the
    // text for the next compare.
    if (!(header >> name >> length) || eol + 1 + length + 1 > text.size()) break;
    const std::string data = text.substr(eol + 1, length);
    // For "@@qdvm a/.status 2\n0\n\n" the header's break is at 18 and the data "0\n" at 19, so the
    // next entry starts at 18 + 1 + 2 + 1 = 22.
    at = eol + 1 + length + 1;
    const std::size_t slash = name.find('/');
    VmCase& c = result.cases[name.substr(0, slash)];
    const std::string file = name.substr(slash + 1);
    if (file == ".out")
      c.out = data;
    else if (file == ".err")
      c.err = data;
    else if (file == ".status")
      c.status = std::atoi(data.c_str());
    else
      c.files[file] = data;
  }
  // Exactly the end mark must be left over. A failure found earlier is kept, since it is likely to
  // explain the cut.
  if (text.compare(at, std::string::npos, RESULT_END) != 0 && result.failure.empty()) {
    result.failure = "the results from the guest are cut short after " + std::to_string(at) + " of " +
                     std::to_string(text.size()) + " bytes";
  }
}

}  // namespace

std::string shell_quote(const std::string& text) {
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // opens it again: it's becomes 'it'\''s'.
  for (char ch : text) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

VirtualPc::VirtualPc(VmOptions options) : options_(std::move(options)) {
  if (!on_path(QEMU))
    fail(std::string(QEMU) + " is missing (install qemu-system-x86: scripts/setup.sh --tests)");
  if (::access(BUSYBOX, X_OK) != 0)
    fail("busybox is missing (install busybox-static: scripts/setup.sh --tests)");
  // Tells apart the virtual PCs of one test process, whose id is the same for all of them.
  static int serial = 0;
  dir_ = ::testing::TempDir() + "qdvm-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  {
    // The inner block closes the file, so that its buffered bytes are written out before QEMU is
    // started on it.
    std::ofstream out(dir_ + "/initramfs.cpio", std::ios::binary);
    out << build_initramfs(options_);
    if (!out) fail("cannot write the initramfs in " + dir_);
  }
  const char* forced = std::getenv("QD_VM_ACCEL");
  if (forced != nullptr && *forced != '\0') {
    // A forced accelerator gets no trial and no fallback; the constructor returns without waiting
    // for the boot.
    start(forced);
    return;
  }
  if (kvm_may_work()) {
    start("kvm");
    if (wait_for_console(READY_MARK, KVM_READY_TIMEOUT)) return;
    // Kills the first QEMU and moves console_seen_ past its output, so that later waits cannot
    // match text from the failed boot.
    stop();
    console_ += "\n[qdvm: no boot under KVM in time; starting again under TCG]\n";
  }
  start("tcg");
}

VirtualPc::~VirtualPc() {
  stop();
  const char* keep = std::getenv("QD_VM_KEEP");
  // Any value but an empty one keeps the directory for a look at it afterwards.
  if (keep == nullptr || *keep == '\0') {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void VirtualPc::start(const std::string& accel) {
  accel_ = accel;
  // Set anew at each start, so time lost on KVM does not count against the run under TCG.
  deadline_ = Clock::now() + options_.timeout;
  // The order of the -serial options counts: the first is ttyS0, the kernel's console, and the
  // second ttyS1, the results. With panic=-1 a panic reboots at once, and -no-reboot turns that
  // into an exit, so a crashed guest ends the run before the timeout.
  std::vector<std::string> args = {QEMU,
                                   "-nodefaults",
                                   "-no-user-config",
                                   "-machine",
                                   "pc",
                                   "-accel",
                                   accel,
                                   "-m",
                                   std::to_string(options_.memory_mb),
                                   "-smp",
                                   "1",
                                   "-display",
                                   "none",
                                   "-vga",
                                   options_.standard_vga ? "std" : "none",
                                   "-no-reboot",
                                   "-kernel",
                                   kernel_path(),
                                   "-initrd",
                                   dir_ + "/initramfs.cpio",
                                   "-append",
                                   "console=ttyS0 panic=-1 quiet " + options_.kernel_args,
                                   "-chardev",
                                   "stdio,id=console,signal=off",
                                   "-serial",
                                   "chardev:console",
                                   "-chardev",
                                   "file,id=results,path=" + dir_ + "/results",
                                   "-serial",
                                   "chardev:results"};
  if (options_.monitor) {
    args.insert(args.end(), {"-monitor", "unix:" + dir_ + "/monitor,server=on,wait=off"});
  }
  for (const auto& [port, readback] : options_.recorded_ports) {
    // Port 0x378 gives "port0378", both the device's id and the file that finish() reads back.
    const std::string id = "port" + hex(port, 4);
    args.insert(args.end(), {"-chardev", "file,id=" + id + ",path=" + dir_ + "/" + id, "-device",
                             "isa-debugcon,iobase=0x" + hex(port, 4) + ",chardev=" + id + ",readback=0x" +
                                 hex(readback, 2)});
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of QEMU; the copies dup2 makes do not
  // inherit the flag and stay open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe: " + std::string(std::strerror(errno)));
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = ::fork();
  // In the child, a failed exec leaves through _exit, so that the parent's buffered output and
  // exit handlers do not run a second time.
  if (pid_ == 0) {
    ::dup2(null_fd, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(null_fd);
  ::close(pipe_fds[1]);
  // The parent has closed its write end, so the end of input here means that QEMU has let go of
  // its output; finish() depends on that.
  console_fd_ = pipe_fds[0];
  if (pid_ < 0) fail("fork: " + std::string(std::strerror(errno)));
}

// May be called at any time and more than once: each descriptor and the pid become -1 once dealt
// with. After the kill the process is waited for, so no zombie remains.
void VirtualPc::stop() {
  if (monitor_fd_ >= 0) ::close(monitor_fd_);
  monitor_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  if (console_fd_ >= 0) ::close(console_fd_);
  console_fd_ = -1;
  console_seen_ = console_.size();
}

// Takes at most one piece of output. True means that the console is still open, even if nothing
// came in time; false means that it has ended.
bool VirtualPc::read_console(int timeout_ms) {
  if (console_fd_ < 0) return false;
  pollfd p{console_fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(console_fd_, buffer, sizeof buffer);
  if (n > 0) {
    console_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  ::close(console_fd_);
  console_fd_ = -1;
  return false;
}

bool VirtualPc::wait_for_console(std::string_view text, std::chrono::milliseconds timeout) {
  // The caller's timeout cannot reach past the run's own deadline.
  const auto until = std::min(Clock::now() + timeout, deadline_);
  for (;;) {
    // Each turn searches again from the last match, so a text split over two reads is still found.
    const std::size_t found = console_.find(text, console_seen_);
    if (found != std::string::npos) {
      // A match is used up: waiting for the same text again needs a new occurrence.
      console_seen_ = found + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Output that ends gives false at once; what was read before has already been searched.
    if (left.count() <= 0 || !read_console(static_cast<int>(left.count()))) return false;
  }
}

std::string VirtualPc::monitor(std::string_view command) {
  constexpr std::string_view PROMPT = "(qemu) ";
  auto read_to_prompt = [&](std::string& reply) {
    char buffer[4096];
    // A reply has no length of its own and counts as complete when the text ends with the prompt.
    while (reply.size() < PROMPT.size() ||
           reply.compare(reply.size() - PROMPT.size(), PROMPT.size(), PROMPT) != 0) {
      pollfd p{monitor_fd_, POLLIN, 0};
      // Ten seconds for each piece, not for the whole reply.
      if (::poll(&p, 1, 10'000) <= 0) fail("QEMU's monitor did not answer");
      const ssize_t n = ::read(monitor_fd_, buffer, sizeof buffer);
      if (n <= 0) fail("QEMU's monitor closed");
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    reply.resize(reply.size() - PROMPT.size());
  };
  if (!options_.monitor) fail("the virtual PC was started without a monitor");
  // The connection is made at the first command and kept for later ones until stop().
  if (monitor_fd_ < 0) {
    monitor_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ + "/monitor";
    // sun_path is a short fixed array; a path of exactly its size would leave no room for the NUL.
    if (path.size() >= sizeof address.sun_path) fail("monitor socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(monitor_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      fail("cannot reach QEMU's monitor at " + path + ": " + std::strerror(errno));
    }
    std::string banner;
    // The greeting ends with a prompt of its own; left unread, it would be taken for the first
    // command's reply.
    read_to_prompt(banner);
  }
  const std::string line = std::string(command) + "\n";
  // Without MSG_NOSIGNAL, writing to a QEMU that has gone would raise SIGPIPE and end the test
  // program.
  if (::send(monitor_fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    fail("cannot write to QEMU's monitor");
  }
  std::string reply;
  read_to_prompt(reply);
  // The monitor echoes the command line first.
  const std::size_t echo_end = reply.find('\n');
  return echo_end == std::string::npos ? std::string{} : reply.substr(echo_end + 1);
}

const VmResult& VirtualPc::finish() {
  // Later calls return the stored result, since the process is gone by then.
  if (finished_) return result_;
  finished_ = true;
  // Reading on until the end also keeps the guest going: a full pipe would hold up QEMU's writes.
  while (console_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      result_.failure =
          "the virtual PC did not power off within " + std::to_string(options_.timeout.count()) + " s";
      break;
    }
    // The cap keeps the milliseconds within an int for poll; the loop comes round again for the
    // rest.
    read_console(static_cast<int>(std::min<long long>(left, 60'000)));
  }
  int status = 0;
  // Waits for the exit status if the console ended by itself; after a timeout QEMU may still be
  // running, and stop() kills it.
  if (result_.failure.empty() && pid_ > 0) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // A death by signal is shown the way a shell does it: SIGKILL, 9, gives 137.
      result_.failure = "QEMU ended with status " +
                        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
  }
  stop();
  result_.accel = accel_;
  result_.console = console_;
  std::error_code ec;
  // Read after stop(), when QEMU can write no more to it. A missing file counts as empty and so
  // lacks the end mark.
  const std::string results = fs::exists(dir_ + "/results", ec) ? read_file(dir_ + "/results") : "";
  parse_results(results, result_);
  for (const auto& [port, readback] : options_.recorded_ports) {
    const std::string path = dir_ + "/port" + hex(port, 4);
    // Each recorded port gets an entry, an empty one if QEMU made no file for it.
    result_.ports[port] = fs::exists(path, ec) ? read_file(path) : "";
  }
  if (!result_.failure.empty()) {
    // Added last, so that a failure reported by parse_results() also carries the accelerator and
    // the console's text.
    result_.failure += " (" + accel_ + "); its console showed:\n" + console_;
  }
  return result_;
}

}  // namespace test
