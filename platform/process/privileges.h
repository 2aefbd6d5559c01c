// SPDX-License-Identifier: MIT
// Running as root through sudo: root is needed only to reach the ports. Once the backend has
// them (an open /dev/port, an ioperm grant), the program goes on as the user who ran sudo,
// so that the files it writes and the libraries it loads are the user's business only.
#pragma once

namespace platform {

// Root through sudo (euid 0 and SUDO_UID/SUDO_GID naming another user): becomes that user
// (setgroups, setgid, setuid), for good. With `keep_rawio` it keeps CAP_SYS_RAWIO and no
// other capability, for an ioperm grant of a base chosen later. Does nothing otherwise.
// Throws ProgramExit (status 2) when the change does not take.
void drop_privileges(bool keep_rawio);

}  // namespace platform
