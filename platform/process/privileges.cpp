// SPDX-License-Identifier: MIT
#include "platform/process/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <qd3250/detail/message.h>
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::message;

namespace {

// A decimal id from the environment, or false.
bool id_from_env(const char* name, unsigned& id) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  return ec == std::errc{} && end == s.data() + s.size();
}

[[noreturn]] void cannot(const char* what) {
  throw ProgramExit(EXIT_USAGE, message(std::string("cannot give up root (") + what + ": " +
                                        std::strerror(errno) + ")"));
}

// Only CAP_SYS_RAWIO, permitted and effective; nothing to pass on.
bool keep_only_rawio() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[CAP_TO_INDEX(CAP_SYS_RAWIO)].permitted = CAP_TO_MASK(CAP_SYS_RAWIO);
  data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective = CAP_TO_MASK(CAP_SYS_RAWIO);
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

void drop_privileges(bool keep_rawio) {
  if (::geteuid() != 0) return;
  unsigned uid = 0;
  unsigned gid = 0;
  if (!id_from_env("SUDO_UID", uid) || !id_from_env("SUDO_GID", gid) || uid == 0) return;
  if (keep_rawio && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) cannot("PR_SET_KEEPCAPS");
  const gid_t group = gid;
  if (::setgroups(1, &group) != 0) cannot("setgroups");
  if (::setresgid(group, group, group) != 0) cannot("setgid");
  if (::setresuid(uid, uid, uid) != 0) cannot("setuid");
  if (keep_rawio) {
    if (!keep_only_rawio()) cannot("capset");
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  }
  // For good: no way back to root.
  if (::setuid(0) == 0 || ::geteuid() == 0) {
    errno = EPERM;
    cannot("root could be taken back");
  }
}

}  // namespace platform
