// SPDX-License-Identifier: MIT
// What the process's capabilities allow, for messages that advise privileges.
#pragma once

namespace qd3250::detail {

// CAP_SYS_RAWIO is in effect (root's, or granted): a refused port is then not a matter of
// privileges, and a message does not advise them.
bool has_raw_io_capability();

}  // namespace qd3250::detail
