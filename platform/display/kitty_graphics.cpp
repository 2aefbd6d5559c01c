// SPDX-License-Identifier: MIT
// kitty's graphics commands and shared memory objects.

#include "platform/display/kitty_graphics.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <qd3250/clock.h>

#include <qd3250/detail/write_all.h>

namespace platform {

using qd3250::detail::write_all;

namespace {

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t CHUNK = 4096;  // base64 characters a chunk, whole groups of four

}  // namespace

void append_base64(std::string& out, const std::uint8_t* data, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + (n + 2) / 3 * 4);
  char* p = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    *p++ = BASE64[v >> 18];
    *p++ = BASE64[v >> 12 & 63];
    *p++ = BASE64[v >> 6 & 63];
    *p++ = BASE64[v & 63];
  }
  if (i < n) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0u);
    *p++ = BASE64[v >> 18];
    *p++ = BASE64[v >> 12 & 63];
    *p++ = i + 1 < n ? BASE64[v >> 6 & 63] : '=';
    *p++ = '=';
  }
}

void append_kitty_command(std::string& out, std::string_view keys, const std::uint8_t* payload,
                          std::size_t n) {
  const std::size_t start = out.size();
  append_base64(out, payload, n);
  const std::string encoded = out.substr(start);
  out.resize(start);
  std::size_t at = 0;
  do {
    const std::size_t take = std::min(CHUNK, encoded.size() - at);
    const bool more = at + take < encoded.size();
    out += "\x1b_G";
    // The keys go with the first chunk; the others say only whether more follow.
    if (at == 0) {
      out += keys;
      if (more) out += ",m=1";
    } else {
      out += more ? "m=1" : "m=0";
    }
    if (take > 0) {
      out += ';';
      out.append(encoded, at, take);
    }
    out += KITTY_COMMAND_END;
    at += take;
  } while (at < encoded.size());
}

std::string put_in_shared_memory(const std::uint8_t* data, std::size_t n) {
  // Unique within the machine: the process and a count; a name someone else holds is refused.
  static std::atomic<unsigned> made{0};
  const std::string name = "/qd3250-" + std::to_string(::getpid()) + "-" +
                           std::to_string(qd3250::MonotonicClock().now_ns() % 1000000) + "-" +
                           std::to_string(made++);
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  // Written, not mapped: a full /dev/shm is then an error, not a SIGBUS.
  const bool ok = write_all(fd, reinterpret_cast<const char*>(data), n);
  ::close(fd);
  if (ok) return name;
  ::shm_unlink(name.c_str());
  return std::string();
}

}  // namespace platform
