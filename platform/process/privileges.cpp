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
#include <optional>
#include <string>
#include <string_view>

#include <qd3250/detail/message.h>
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

[[noreturn]] void malformed(const std::string& what) {
  throw ProgramExit(EXIT_USAGE, message("cannot tell which user ran sudo: " + what +
                                        "; unset SUDO_UID and SUDO_GID to run as root"));
}

// The id `name` holds: decimal digits alone, below the all-ones value that setresuid reads
// as "leave unchanged".
unsigned id_from_env(const char* name, const char* other) {
  const char* text = std::getenv(name);
  // Called only once at least one of the pair is set, so a missing variable here means half a
  // pair, not a plain root login.
  if (text == nullptr) malformed(std::string(other) + " is set without " + name);
  const std::string_view s(text);
  unsigned id = 0;
  const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  // The digit test is needed because from_chars stops quietly at the first other character: "10x"
  // would give 10. 4294967296 fails as out of range; 4294967295 parses but is the reserved
  // all-ones value.
  if (!digits || std::from_chars(s.data(), s.data() + s.size(), id).ec != std::errc{} ||
      id == static_cast<unsigned>(-1)) {
    malformed(std::string(name) + " '" + shown(s) + "' is not a decimal id");
  }
  return id;
}

struct SudoUser {
  uid_t uid;
  gid_t gid;
};

// nullopt: not root, or root not through sudo (neither variable set).
std::optional<SudoUser> sudo_user() {
  if (::geteuid() != 0 || (std::getenv("SUDO_UID") == nullptr && std::getenv("SUDO_GID") == nullptr))
    return std::nullopt;
  // Both ids are parsed before the uid is compared with 0, so a malformed SUDO_GID throws even
  // when SUDO_UID is 0.
  const SudoUser user{id_from_env("SUDO_UID", "SUDO_GID"), id_from_env("SUDO_GID", "SUDO_UID")};
  if (user.uid == 0) return std::nullopt;  // sudo run by root itself
  return user;
}

[[noreturn]] void cannot(const char* what) {
  // Reads errno, so call it directly after the call that failed.
  throw ProgramExit(EXIT_USAGE,
                    message(std::string("cannot give up root (") + what + ": " + std::strerror(errno) + ")"));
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

bool root_for_sudo_user() { return sudo_user().has_value(); }

void drop_privileges(bool keep_rawio) {
  const std::optional<SudoUser> user = sudo_user();
  if (!user) return;
  const auto [uid, group] = *user;
  // Must come before setresuid: leaving uid 0 otherwise clears the permitted capabilities, and
  // capset could not bring them back.
  if (keep_rawio && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) cannot("PR_SET_KEEPCAPS");
  // Groups change while the process is still root, since after setresuid it may no longer set
  // them. This also drops root's supplementary groups.
  if (::setgroups(1, &group) != 0) cannot("setgroups");
  if (::setresgid(group, group, group) != 0) cannot("setgid");
  if (::setresuid(uid, uid, uid) != 0) cannot("setuid");
  if (keep_rawio) {
    // PR_SET_KEEPCAPS saves the permitted set only; the effective set was emptied by setresuid, so
    // capset raises CAP_SYS_RAWIO again and drops the rest.
    if (!keep_only_rawio()) cannot("capset");
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  }
  // For good: no way back to root.
  if (::setuid(0) == 0 || ::geteuid() == 0) {
    // A setuid that succeeded sets no errno, so one is supplied for the message.
    errno = EPERM;
    cannot("root could be taken back");
  }
}

}  // namespace platform
