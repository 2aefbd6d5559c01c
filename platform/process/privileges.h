// SPDX-License-Identifier: MIT
// Running as root through sudo: root is needed only to reach the ports. Once the backend has
// them (an open /dev/port, an ioperm grant), the program goes on as the user who ran sudo,
// so that the files it writes and the libraries it loads are the user's business only.
#pragma once

namespace platform {

// Root through sudo: euid 0 and SUDO_UID and SUDO_GID naming a user other than root. Throws
// ProgramExit (status 2, one line) when root finds either set but the two are not a pair of
// decimal ids: going on as root then would be a silent surprise. False when not root.
bool root_for_sudo_user();

// Root through sudo: becomes that user (setgroups, setgid, setuid), for good. With
// `keep_rawio` it keeps CAP_SYS_RAWIO and no other capability, for an ioperm grant of a base
// chosen later. Does nothing otherwise. Throws ProgramExit (status 2) when the change does
// not take, or as root_for_sudo_user does.
void drop_privileges(bool keep_rawio);

}  // namespace platform
