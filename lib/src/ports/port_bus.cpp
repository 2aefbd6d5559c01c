// SPDX-License-Identifier: MIT
#include <qd3250/port_bus.h>

#include <cstdio>

namespace qd3250 {

// Words and throws the refusal of a base whose nine ports would pass 0xFFFF. The sum is made in
// unsigned, so 0xFFF8 shows 0xFFF8-0x10000 instead of wrapping round.
std::string card_base_error(Port base) {
  char text[160];
  std::snprintf(text, sizeof text,
                "no access to I/O ports 0x%X-0x%X: the card's nine ports would pass the last port "
                "0xFFFF; use a base address of at most 0x%X",
                unsigned{base}, unsigned{base} + CARD_PORTS - 1, LAST_CARD_BASE);
  return text;
}

void PortBus::check_card_base(Port base) {
  if (base > LAST_CARD_BASE) throw BackendError(card_base_error(base));
}

}  // namespace qd3250
