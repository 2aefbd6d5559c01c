// SPDX-License-Identifier: MIT
// The built qd3250_exporter on the simulated card, scraped over loopback: the time of one
// scrape of /metrics on a connection of its own (a thread started and ended in the server
// each time), and its resident memory after 10,000 such scrapes against the same after the
// first 1,000, which a leak per request or per thread would push up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/figures.h"

namespace {

struct Exporter {
  pid_t pid = -1;
  int port = 0;
};

Exporter start_exporter() {
  Exporter started;
  int out[2];
  if (pipe(out) != 0) std::abort();
  started.pid = fork();
  if (started.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(QD_BIN_DIR "/qd3250_exporter", "qd3250_exporter", "--resolution=1000", "--listen=127.0.0.1:0",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  const std::size_t colon = line.rfind(':');
  if (colon == std::string::npos) std::abort();
  started.port = std::atoi(line.c_str() + colon + 1);
  return started;
}

void stop_exporter(const Exporter& e) {
  kill(e.pid, SIGTERM);
  waitpid(e.pid, nullptr, 0);
}

// One GET /metrics on a new connection, read to the server's close; the bytes received.
std::size_t scrape(const Exporter& e) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(e.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t total = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
      char buffer[8192];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return total;
}

double resident_mb(const Exporter& e) {
  std::ifstream status("/proc/" + std::to_string(e.pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return bench::NONE;
}

void BM_scrape_metrics(benchmark::State& state) {
  const Exporter e = start_exporter();
  for (auto _ : state) benchmark::DoNotOptimize(scrape(e));
  stop_exporter(e);
}
BENCHMARK(BM_scrape_metrics)->MinTime(1.0);

void print_figures(const bench::Results& r) {
  const Exporter e = start_exporter();
  int done = 0;
  for (; done < 1000; ++done) scrape(e);
  const double after_1000 = resident_mb(e);
  for (; done < 10000; ++done) scrape(e);
  const double after_10000 = resident_mb(e);
  stop_exporter(e);
  bench::figure("one exporter scrape of /metrics on a connection of its own", r.ns("BM_scrape_metrics"), "ns",
                "<= 5e6");
  bench::figure("exporter resident memory after 10,000 scrapes, against after the first 1,000", after_10000,
                "MB", "< 1.1x", after_1000);
}

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, print_figures); }
