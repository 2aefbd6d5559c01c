// SPDX-License-Identifier: MIT
// The real card through /dev/port (or --devport-path, a character device of a test's own).
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <qd3250/port_bus.h>

#include <qd3250/detail/capabilities.h>
#include <qd3250/detail/message.h>
#include "platform/process/output_file.h"
#include "platform/process/privileges.h"
#include "platform/runtime/backend_entry.h"

namespace platform {

namespace {

struct DevportOptions {
  std::string path = "/dev/port";  // --devport-path
};

// The kernel's I/O port device, under whatever name.
const dev_t PORT_DEVICE = makedev(1, 4);

// Ports are reached through a character device only. Root opening one for the user who ran
// sudo opens the kernel's port device alone: any other (memory, CMOS) would hand that user
// what only root may read or write.
const char* not_a_port_device(int, const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return "not a character device";
  if (st.st_rdev != PORT_DEVICE && root_for_sudo_user())
    return "not the I/O port device, the only one root opens for another user";
  return nullptr;
}

std::unique_ptr<qd3250::PortBus> open_port_device(const std::string& path, qd3250::Port base) {
  std::string reason;
  const int fd = open_device(path, not_a_port_device, reason);
  if (fd >= 0) return std::make_unique<qd3250::DevPortBus>(fd, path);
  // Only the system's refusal to a process without the capability is cured by privileges.
  const char* advice = (errno == EACCES || errno == EPERM) && !qd3250::detail::has_raw_io_capability()
                           ? "run as root or with CAP_SYS_RAWIO, or use --card=sim"
                           : "use --card=ioport or --card=sim";
  char ports[32];
  std::snprintf(ports, sizeof ports, "0x%X-0x%X", unsigned{base}, unsigned{base} + qd3250::CARD_PORTS - 1);
  throw qd3250::BackendError("cannot open " + qd3250::detail::shown(path) + " for I/O ports " + ports + " (" +
                             reason + "); " + advice);
}

}  // namespace

extern const BackendEntry backend_entry_devport{
    .name = "devport",
    .argument = nullptr,
    .help = "the real card through /dev/port (needs root or CAP_SYS_RAWIO)",
    .man = nullptr,
    .keeps_port_access = false,
    .make = [](const Options& options, const ProgramInfo& info) -> std::unique_ptr<qd3250::PortBus> {
      return open_port_device(options.own.of<DevportOptions>().path, info.initial_base);
    },
    .add_options =
        [](std::vector<OptionRow>& rows, OwnOptions& into) {
          rows.push_back(file_option("devport-path", "DEVICE",
                                     "use the character device DEVICE instead of /dev/port; through\n"
                                     "sudo only the port device itself",
                                     into.of<DevportOptions>().path));
        },
    .refuse = nullptr,
    .file = [](const Options& options) { return options.own.of<DevportOptions>().path; },
};

}  // namespace platform
