// SPDX-License-Identifier: MIT
// The one-line messages of the programs: "qd3250: cannot open ...". Every layer may build one;
// only the start-up module knows which program runs, and names it here once.
#pragma once

#include <string>
#include <string_view>

namespace qd3250::detail {

// Until set, the name the process was started under.
void set_program_name(const char* name);
const char* program_name();

// "name: text".
std::string message(std::string_view text);

// `text` from outside (an argument, a path) as it may appear in a one-line message: control
// bytes shown as \n, \t, \r or \xHH, so none can break the line or steer the terminal.
std::string shown(std::string_view text);

}  // namespace qd3250::detail
