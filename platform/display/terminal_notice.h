// SPDX-License-Identifier: MIT
// A notice on a screen just cleared, such as the one that asks for a larger terminal: in a
// terminal too narrow for its one line it is broken at blanks, never inside brackets, so that
// "(now 40 x 10)" reads whole.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` as lines of at most `columns` characters, one below the other from the cursor's row,
// "\r\n" between them; rows past `rows` are left out. A word or a bracket longer than a line
// stands on a line of its own, and the terminal cuts it.
std::string laid_out_notice(std::string_view text, int columns, int rows);

}  // namespace platform
