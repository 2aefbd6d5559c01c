// SPDX-License-Identifier: MIT
// The console as a whole: the switch the programs set, and the reset the tests use. Its parts
// are text_output.cpp (with cursor.cpp and text_screen.cpp), gathered_output.cpp,
// held_prompt.cpp, and line_input.cpp (with scan.cpp).
#include "platform/console/console.h"

#include "platform/console/cursor.h"
#include "platform/console/gathered_output.h"
#include "platform/console/held_prompt.h"
#include "platform/console/keyboard.h"
#include "platform/console/line_input.h"
#include "platform/console/text_screen.h"

namespace platform {

int directvideo = 0;

void reset_console() {
  reset_gathered_output();
  clear_text_screen();
  reset_keyboard();
  place_cursor(1, 1);
  forget_streams();
  reset_line_input();
  drop_held_prompt();
}

}  // namespace platform
