#include <qd3250/port_bus.h>

#include <charconv>
#include <cstdio>

namespace qd3250 {

namespace {
PortBus* current_bus = nullptr;
}

PortBus& port_bus() {
  if (current_bus == nullptr) throw BackendError("no port backend was set up");
  return *current_bus;
}

void set_port_bus(PortBus* bus) { current_bus = bus; }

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

void PortBus::check_card_base(Port base) {
  if (base <= LAST_CARD_BASE) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "no access to I/O ports 0x%X-0x%X: the card's nine ports would pass the last port "
                "0xFFFF; use a base address of at most 0x%X",
                unsigned{base}, unsigned{base} + CARD_PORTS - 1, LAST_CARD_BASE);
  throw BackendError(text);
}

}  // namespace qd3250
