// SPDX-License-Identifier: MIT
// What the backend and display tables offer on the command line, for tests that name every
// value: a backend or display added to its table then needs no test changed.
#pragma once

#include <string>
#include <vector>

namespace test {

// --card's values in --help's order, with the argument's form: "sim", ..., "replay:FILE".
std::vector<std::string> card_values();
// --display's values: "auto", then every display in --help's order.
std::vector<std::string> display_values();

// "use a, b or c", as a refused value lists the good ones.
std::string use_one_of(const std::vector<std::string>& values);

}  // namespace test
