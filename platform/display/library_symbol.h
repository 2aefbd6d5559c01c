// SPDX-License-Identifier: MIT
// A function of a library opened with dlopen, into a pointer of its own type.
#pragma once

#include <dlfcn.h>

namespace platform {

template <typename F>
bool take_symbol(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

}  // namespace platform
