// SPDX-License-Identifier: MIT
// What the plug-ins' own options took (a card backend's, a display's), held in the options
// every plug-in is handed without the shared header naming them. Each plug-in keeps its
// values in a type of its own files and finds them by that type; an option several plug-ins
// take is one type that each of them reads.
#pragma once

#include <any>
#include <map>
#include <typeindex>
#include <typeinfo>

namespace platform {

class OwnOptions {
 public:
  // For the option rows to take into: the T held, made with T's defaults the first time. It
  // stays where it is while others are added.
  template <class T>
  T& of() {
    std::any& held = held_[std::type_index(typeid(T))];
    if (!held.has_value()) held.emplace<T>();
    return std::any_cast<T&>(held);
  }
  // For the plug-in that reads them: the T the command line gave, or T's defaults.
  template <class T>
  const T& of() const {
    const auto it = held_.find(std::type_index(typeid(T)));
    if (it != held_.end()) return std::any_cast<const T&>(it->second);
    static const T defaults{};
    return defaults;
  }

 private:
  std::map<std::type_index, std::any> held_;
};

}  // namespace platform
