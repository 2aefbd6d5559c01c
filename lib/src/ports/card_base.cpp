// SPDX-License-Identifier: MIT
// A card base as the options give it.
#include <charconv>
#include <cstdio>

#include <qd3250/port_bus.h>

namespace qd3250 {

bool parse_card_base(std::string_view text, Port& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  // A card's nine ports end at 0xFFFF at the latest.
  if (value > LAST_CARD_BASE) return false;
  out = static_cast<Port>(value);
  return true;
}

std::string last_card_base_text() {
  char text[8];
  std::snprintf(text, sizeof text, "%X", LAST_CARD_BASE);
  return text;
}

}  // namespace qd3250
