// SPDX-License-Identifier: MIT
#include "platform/display/pixel_scale.h"

#include <algorithm>

namespace platform {

namespace {

// The parser takes a single digit, so this cannot exceed 9; the help, word list and error text
// repeat the 8 by hand.
constexpr int MAX_SCALE = 8;

}  // namespace

void add_scale_option(std::vector<OptionRow>& rows, OwnOptions& into) {
  if (std::any_of(rows.begin(), rows.end(), [](const OptionRow& row) { return row.name == "scale"; })) return;
  OptionRow scale;
  scale.name = "scale";
  scale.arg = "N";
  scale.help = "enlarge the picture N times where it is shown as pixels, 1 to 8";
  scale.default_value = "1";
  scale.example = "2";
  scale.complete = Complete::Words;
  scale.words = "1 2 3 4 5 6 7 8";
  // Captures a reference into `into`, which must therefore outlive every copy of this row.
  scale.take = [&factor = into.of<PixelScale>().factor](std::string_view v) {
    // The length test comes first, so empty text never reaches v[0]; "08" and "+2" are refused
    // too.
    if (v.size() != 1 || v[0] < '1' || v[0] > '0' + MAX_SCALE)
      return bad_value("--scale", v, "use a whole number 1 to 8");
    factor = v[0] - '0';
    return std::string();
  };
  rows.push_back(scale);
}

}  // namespace platform
