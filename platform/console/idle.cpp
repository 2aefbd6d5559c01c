/*
 * Holds one callback, null until set; a newly set one replaces the last.
 */
#include "platform/console/idle.h"

namespace platform {

namespace {
IdleHook current_hook = nullptr;
}

void set_idle_hook(IdleHook hook) { current_hook = hook; }
bool idle_hook_set() { return current_hook != nullptr; }

void run_idle_hook() {
  if (current_hook != nullptr) current_hook();
}

}  // namespace platform
