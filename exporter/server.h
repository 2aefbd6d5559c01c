// SPDX-License-Identifier: MIT
// The exporter's HTTP server: read-only routes over the latest poll, bounded in connections,
// request size and time. Its threads never touch the card or the program's state: the poll
// loop hands each reading over, and every request reads the one handed over last.
#pragma once

#include <cstddef>
#include <string>

#include "exporter/metrics.h"
#include "exporter/options.h"

namespace exporter {

// At most this many connections at once; more are closed as they come.
inline constexpr unsigned MAX_CONNECTIONS = 256;
// A request's head must arrive within this many seconds of the connection or of the answer
// before; a connection that sends nothing for as long is closed too.
inline constexpr unsigned REQUEST_SECONDS = 10;
// Headers of a request beyond about this many bytes get 431.
inline constexpr unsigned REQUEST_BYTES = 16 * 1024;
// Watchers of the dial's event stream at once; more get 503.
inline constexpr unsigned MAX_STREAMS = 32;
// Events a watcher has not taken yet, in bytes; past them it is dropped (a few seconds' worth).
inline constexpr std::size_t STREAM_BYTES = 64 * 1024;

// Binds and listens; -1 with a one-line reason in `error`.
int open_listener(const ListenAddress& listen, std::string& error);
// "http://127.0.0.1:9324/" for the socket `fd` listens on.
std::string listener_url(int fd);

// Serves on `fd` (from open_listener) from now on, `version` in qd3250_build_info. Throws
// std::runtime_error when the server cannot be started.
void start_server(int fd, std::string version);
// The reading every request from now on answers with; an event for every watcher of the
// stream. Never waits for a client.
void publish(const Reading& reading);
// Ends the event streams (an "end" event, for which their watchers get a moment), stops
// serving and closes every connection; nothing when not serving.
void stop_server();

}  // namespace exporter
