/*
 * Starts messages with the program's name, taken from program_invocation_short_name until one is
 * set.
 */
#include "platform/process/message.h"

#include <cerrno>

namespace platform {

namespace {
const char* current_name = nullptr;
}

// Keeps only the pointer, so the string must outlive every later message.
void set_program_name(const char* name) { current_name = name; }

const char* program_name() {
  return current_name != nullptr ? current_name : program_invocation_short_name;
}

std::string message(std::string_view text) {
  std::string s = program_name();
  s += ": ";
  s += text;
  return s;
}

}  // namespace platform
