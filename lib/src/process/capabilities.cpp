// SPDX-License-Identifier: MIT
#include <qd3250/detail/capabilities.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qd3250::detail {

// Asks the kernel for the caller's effective capabilities and tests the CAP_SYS_RAWIO bit; if that
// call fails, an effective user ID of root decides.
bool has_raw_io_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

}  // namespace qd3250::detail
