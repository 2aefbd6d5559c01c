// SPDX-License-Identifier: MIT
#include "platform/console/held_prompt.h"

#include <string>

#include "platform/console/gathered_output.h"
#include "platform/console/keyboard.h"
#include "platform/console/script.h"

namespace platform {

namespace {

// Gathers the pieces of an unfinished output line until a line break completes it, or until the
// line input writes it out or drops it.
std::string held;

}  // namespace

bool holding_prompt() { return answers_waiting() && !stdout_is_terminal(); }

void hold_prompt(const char* text, std::size_t size) {
  held.append(text, size);
  const std::size_t last_break = held.rfind('\n');
  if (last_break == std::string::npos) return;
  // With "a\nb" held, "a\n" goes out and "b" stays.
  gather_console_text(held.data(), last_break + 1);
  held.erase(0, last_break + 1);
}

void write_held_prompt() {
  gather_console_text(held.data(), held.size());
  held.clear();
}

void drop_held_prompt() { held.clear(); }

}  // namespace platform
