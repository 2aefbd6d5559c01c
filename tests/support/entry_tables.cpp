// SPDX-License-Identifier: MIT
#include "support/entry_tables.h"

#include "platform/display/display_entry.h"
#include "platform/runtime/backend_entry.h"

namespace test {

std::vector<std::string> card_values() {
  std::vector<std::string> values;
  for (const platform::BackendEntry* entry : platform::backend_entries()) {
    values.push_back(entry->name);
    // An entry without an argument stays the bare name; one with an argument gets it after a
    // colon, as name "replay" with argument "FILE" gives "replay:FILE".
    if (entry->argument != nullptr) values.back() += std::string(":") + entry->argument;
  }
  return values;
}

std::vector<std::string> display_values() {
  std::vector<std::string> values{"auto"};
  for (const platform::DisplayEntry* entry : platform::display_entries()) values.push_back(entry->name);
  return values;
}

std::string use_one_of(const std::vector<std::string>& values) {
  std::string text = "use";
  // The first value is tested before the last, so a single value gives "use a"; two give "use a or
  // b", and an empty list leaves just "use".
  for (std::size_t i = 0; i < values.size(); ++i)
    text += (i == 0 ? " " : i + 1 == values.size() ? " or " : ", ") + values[i];
  return text;
}

}  // namespace test
