// SPDX-License-Identifier: MIT
#include "exporter/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <qd3250/detail/signal_mask.h>
#include "exporter/dial_files.h"

namespace exporter {

namespace {

using Clock = std::chrono::steady_clock;

// A connection the watchdog keeps an eye on: `since` is when it began to wait for a
// request's head (its start, or the end of the answer before).
struct Tracked {
  int fd = -1;
  Clock::time_point since;
  bool waiting = true;
};

// One watcher of /events: what it has yet to be sent.
struct Stream {
  std::string pending;
  bool dropped = false;  // fell too far behind
  bool ended = false;    // the run is over: the rest is sent, then the stream ends
};

// A stream with nothing to send says so this often, which keeps it from the idle timeout and
// finds watchers that have gone.
constexpr auto KEEPALIVE = std::chrono::seconds(5);
constexpr std::size_t STREAM_SOCKET_BYTES = 16 * 1024;

struct State {
  MHD_Daemon* daemon = nullptr;
  std::string version;

  std::mutex reading_mutex;
  Reading latest;

  std::mutex streams_mutex;
  std::condition_variable streams_wake;
  std::list<Stream> streams;
  std::string latest_event;  // for a watcher that comes in between two polls
  bool ending = false;

  std::mutex tracked_mutex;
  std::list<Tracked> tracked;
  std::condition_variable watchdog_wake;
  bool watchdog_stop = false;
  std::thread watchdog;
};

State& state() {
  static State s;
  return s;
}

constexpr const char* LANDING_PAGE =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>qd3250_exporter</title></head>\n"
    "<body>\n"
    "<h1>qd3250_exporter</h1>\n"
    "<p>The four counters of a QD3250 encoder card, read only.</p>\n"
    "<ul>\n"
    "<li><a href=\"/metrics\">/metrics</a>: the readings for Prometheus</li>\n"
    "<li><a href=\"/dial\">/dial</a>: the dial, live</li>\n"
    "</ul>\n"
    "</body>\n"
    "</html>\n";

// The page's own scripts, styles, stream and icon, and nothing from anywhere else.
constexpr const char* DIAL_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* type,
                 const char* policy = "default-src 'none'") {
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Content-Security-Policy", policy);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Response* buffer_of(std::string_view body) {
  return MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
}

MHD_Result reply(MHD_Connection* connection, unsigned status, std::string_view body, const char* type,
                 const char* allow = nullptr) {
  MHD_Response* response = buffer_of(body);
  if (response != nullptr && allow != nullptr)
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  return queue(connection, status, response, type);
}

MHD_Result plain(MHD_Connection* connection, unsigned status, std::string_view text) {
  return reply(connection, status, text, "text/plain; charset=utf-8");
}

// Called on the stream's own thread: it may wait for the next event.
ssize_t read_stream(void* cls, uint64_t, char* buffer, size_t room) {
  Stream* stream = static_cast<Stream*>(cls);
  State& st = state();
  std::unique_lock lock(st.streams_mutex);
  st.streams_wake.wait_for(lock, KEEPALIVE,
                           [stream] { return !stream->pending.empty() || stream->dropped || stream->ended; });
  if (stream->dropped) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (stream->pending.empty()) {
    if (stream->ended) return MHD_CONTENT_READER_END_OF_STREAM;
    stream->pending = ":\n\n";
  }
  const std::size_t n = std::min(room, stream->pending.size());
  std::memcpy(buffer, stream->pending.data(), n);
  stream->pending.erase(0, n);
  return static_cast<ssize_t>(n);
}

void forget_stream(void* cls) {
  State& st = state();
  {
    std::lock_guard lock(st.streams_mutex);
    st.streams.remove_if([cls](const Stream& s) { return &s == cls; });
  }
  st.streams_wake.notify_all();
}

MHD_Result open_stream(MHD_Connection* connection) {
  State& st = state();
  Stream* stream = nullptr;
  {
    std::lock_guard lock(st.streams_mutex);
    if (!st.ending && st.streams.size() < MAX_STREAMS) {
      st.streams.emplace_back();
      stream = &st.streams.back();
      // How long a page waits before it comes back after losing the stream, then where it is.
      stream->pending = "retry: 2000\n\n" + st.latest_event;
    }
  }
  if (stream == nullptr) {
    MHD_Response* busy = buffer_of("enough watchers already; try again later\n");
    if (busy != nullptr) MHD_add_response_header(busy, MHD_HTTP_HEADER_RETRY_AFTER, "10");
    return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE, busy, "text/plain; charset=utf-8");
  }
  // The kernel would take megabytes for a watcher that reads nothing before the server saw it
  // stall; with a small send buffer it stalls within seconds and the idle timeout drops it.
  if (const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    const int bytes = static_cast<int>(STREAM_SOCKET_BYTES);
    ::setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_stream, stream, forget_stream);
  if (response == nullptr) {
    forget_stream(stream);
    return MHD_NO;
  }
  return queue(connection, MHD_HTTP_OK, response, "text/event-stream");
}

Tracked* tracked_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Tracked*>(info->socket_context) : nullptr;
}

void set_waiting(MHD_Connection* connection, bool waiting) {
  State& st = state();
  std::lock_guard lock(st.tracked_mutex);
  if (Tracked* t = tracked_of(connection)) {
    t->waiting = waiting;
    t->since = Clock::now();
  }
}

MHD_Result answer(void*, MHD_Connection* connection, const char* url, const char* method, const char* version,
                  const char*, size_t*, void** request) {
  static int seen;
  if (*request != nullptr) return MHD_NO;  // a body we refused to read
  *request = &seen;
  set_waiting(connection, false);

  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD: this server is read-only\n",
                 "text/plain; charset=utf-8", "GET, HEAD");
  }
  if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH) != nullptr ||
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) !=
          nullptr) {
    return plain(connection, MHD_HTTP_BAD_REQUEST, "a GET takes no body\n");
  }
  if (std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 &&
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST) == nullptr) {
    return plain(connection, MHD_HTTP_BAD_REQUEST, "an HTTP/1.1 request names its Host\n");
  }
  const std::string_view path = url;
  if (path == "/metrics") {
    State& st = state();
    Reading reading;
    {
      std::lock_guard lock(st.reading_mutex);
      reading = st.latest;
    }
    const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
    const Format format = negotiate(accept != nullptr ? accept : "");
    return reply(connection, MHD_HTTP_OK, metrics_text(reading, format, st.version), content_type(format));
  }
  if (path == "/") return reply(connection, MHD_HTTP_OK, LANDING_PAGE, "text/html; charset=utf-8");
  if (path == "/events") return open_stream(connection);
  for (std::size_t i = 0; i < DIAL_FILE_COUNT; ++i) {
    if (path == DIAL_FILES[i].path) {
      return queue(connection, MHD_HTTP_OK, buffer_of(DIAL_FILES[i].body), DIAL_FILES[i].type, DIAL_POLICY);
    }
  }
  return plain(connection, MHD_HTTP_NOT_FOUND, "no such page; see /\n");
}

// The next request of a kept-alive connection must come within the bound, as the first did.
void completed(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  set_waiting(connection, true);
}

void connection_event(void*, MHD_Connection* connection, void** socket_context,
                      MHD_ConnectionNotificationCode code) {
  State& st = state();
  std::lock_guard lock(st.tracked_mutex);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    st.tracked.push_back({info != nullptr ? info->connect_fd : -1, Clock::now(), true});
    *socket_context = &st.tracked.back();
  } else if (*socket_context != nullptr) {
    // Told before the socket is closed, so no fd of another connection is ever shut down.
    const Tracked* gone = static_cast<Tracked*>(*socket_context);
    st.tracked.remove_if([gone](const Tracked& t) { return &t == gone; });
    *socket_context = nullptr;
  }
}

// A client that trickles its request in (or none at all) would hold a connection for as long
// as it likes under an idle timeout alone: past the bound its socket is shut down, which the
// server sees as the client's end and closes.
void watch_requests() {
  State& st = state();
  std::unique_lock lock(st.tracked_mutex);
  while (!st.watchdog_stop) {
    st.watchdog_wake.wait_for(lock, std::chrono::seconds(1));
    const Clock::time_point now = Clock::now();
    for (Tracked& t : st.tracked) {
      if (t.waiting && t.fd >= 0 && now - t.since > std::chrono::seconds(REQUEST_SECONDS)) {
        ::shutdown(t.fd, SHUT_RDWR);
        t.fd = -1;
      }
    }
  }
}

// The server's threads take no signal: the poll loop's thread handles them all.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    qd3250::detail::change_signal_mask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { qd3250::detail::change_signal_mask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

int open_listener(const ListenAddress& listen, std::string& error) {
  const int family = listen.address.ss_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "cannot listen on " + listen.text + " (" + std::strerror(errno) + ")";
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&listen.address), listen.length) != 0 ||
      ::listen(fd, static_cast<int>(MAX_CONNECTIONS)) != 0) {
    error = "cannot listen on " + listen.text + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string listener_url(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char host[INET6_ADDRSTRLEN] = "";
  unsigned port = 0;
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return "http://[" + std::string(host) + "]:" + std::to_string(port) + "/";
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  port = ntohs(v4->sin_port);
  return "http://" + std::string(host) + ":" + std::to_string(port) + "/";
}

void start_server(int fd, std::string version) {
  State& st = state();
  st.version = std::move(version);
  SignalsHeld held;
  st.watchdog_stop = false;
  st.watchdog = std::thread(watch_requests);
  // A thread per connection: a slow client holds only its own thread, and a scrape never
  // queues behind idle connections.
  st.daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
      answer, nullptr, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, MAX_CONNECTIONS,
      MHD_OPTION_CONNECTION_TIMEOUT, REQUEST_SECONDS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(REQUEST_BYTES), MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(256 * 1024),
      MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr, MHD_OPTION_NOTIFY_CONNECTION, connection_event,
      nullptr, MHD_OPTION_END);
  if (st.daemon == nullptr) {
    stop_server();
    throw std::runtime_error("cannot start the HTTP server");
  }
}

void publish(const Reading& reading) {
  State& st = state();
  {
    std::lock_guard lock(st.reading_mutex);
    st.latest = reading;
  }
  std::string event = "data: " + event_json(reading) + "\n\n";
  {
    std::lock_guard lock(st.streams_mutex);
    for (Stream& stream : st.streams) {
      if (stream.pending.size() + event.size() > STREAM_BYTES) stream.dropped = true;
      if (!stream.dropped && !stream.ended) stream.pending += event;
    }
    st.latest_event = std::move(event);
  }
  st.streams_wake.notify_all();
}

void stop_server() {
  State& st = state();
  {
    std::unique_lock lock(st.streams_mutex);
    st.ending = true;
    for (Stream& stream : st.streams) {
      stream.pending += "event: end\ndata: {}\n\n";
      stream.ended = true;
    }
    st.streams_wake.notify_all();
    st.streams_wake.wait_for(lock, std::chrono::seconds(2), [&st] { return st.streams.empty(); });
  }
  if (st.daemon != nullptr) {
    MHD_stop_daemon(st.daemon);
    st.daemon = nullptr;
  }
  if (st.watchdog.joinable()) {
    {
      std::lock_guard lock(st.tracked_mutex);
      st.watchdog_stop = true;
    }
    st.watchdog_wake.notify_all();
    st.watchdog.join();
  }
}

}  // namespace exporter
