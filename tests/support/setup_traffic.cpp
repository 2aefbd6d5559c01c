#include "support/setup_traffic.h"

#include <initializer_list>

namespace test {
namespace {

// Master reset, input mode, quadrature x4, reset the byte pointer.
constexpr std::initializer_list<qd3250::Byte> SETUP_COMMANDS = {0x20, 0x68, 0xC3, 0x04};

qd3250::Port control_port(qd3250::Port base, int k) {
  return static_cast<qd3250::Port>(base + 2 * (k - 1) + 1);
}

}  // namespace

std::vector<Access> qd3250_setup(qd3250::Port base) {
  std::vector<Access> v;
  for (qd3250::Byte cmd : SETUP_COMMANDS) {
    for (int k = 1; k <= 4; ++k) v.push_back(W(control_port(base, k), cmd));
  }
  return v;
}

std::vector<Access> quadpeek_setup(qd3250::Port base) {
  std::vector<Access> v;
  for (int k = 1; k <= 4; ++k) {
    for (qd3250::Byte cmd : SETUP_COMMANDS) v.push_back(W(control_port(base, k), cmd));
  }
  return v;
}

std::vector<Access> sampler3250_setup() {
  return {W(0x301, 0x20), W(0x301, 0x68), W(0x301, 0xC3), W(0x301, 0x04),
          W(0x301, 0x01), W(0x300, 0x44), W(0x300, 0x00), W(0x300, 0x00), W(0x301, 0x08)};
}

}  // namespace test
