// SPDX-License-Identifier: MIT
// The bus alone, for the virtual PC's benchmark: the port accesses 3250 makes per sample (the
// soft latch of counter 1, the byte pointer's reset, three reads of its data port), in a bare
// loop until it is killed. `port_loop mark` writes one 0xFF to the control port instead, so the
// benchmark can tell one run's accesses from the next in the port's record.
#include <sys/io.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  constexpr unsigned short DATA = 0x300;
  constexpr unsigned short CONTROL = 0x301;
  if (ioperm(DATA, 2, 1) != 0) {
    std::perror("port_loop: ioperm");
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "mark") == 0) {
    outb(0xFF, CONTROL);
    return 0;
  }
  for (;;) {
    outb(0x02, CONTROL);  // latch counter 1
    outb(0x01, CONTROL);  // reset its byte pointer
    for (int b = 0; b < 3; ++b) {
      const unsigned char byte = inb(DATA);
      asm volatile("" : : "r"(byte));
    }
  }
}
