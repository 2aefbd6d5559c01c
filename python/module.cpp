// SPDX-License-Identifier: MIT
// The card library for Python: a Card over a port bus (the simulated card, the real backends,
// a trace), counts as ints, the library's errors as exceptions with the same messages.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qd3250/qd3250.h>

namespace py = pybind11;

namespace {

// A clock that stands still until advanced, so a script or a test can turn the shafts by hand.
class ScriptClock {
 public:
  void advance(double seconds) { time_.advance_ns(static_cast<std::int64_t>(seconds * 1e9)); }
  double now() { return static_cast<double>(time_.now_ns()) / 1e9; }
  qd3250::Clock& source() { return time_; }

 private:
  qd3250::VirtualClock time_;
};

// What every bus object in Python holds: the bus, and whatever it needs to stay alive.
class Bus {
 public:
  virtual ~Bus() = default;
  qd3250::PortBus& bus() {
    if (!bus_) throw std::runtime_error("the bus is closed");
    return *bus_;
  }
  int in(int port) { return bus().in(checked_port(port)); }
  void out(int port, int value) {
    if (value < 0 || value > 0xFF) throw py::value_error("a byte is 0 to 0xFF");
    bus().out(checked_port(port), static_cast<qd3250::Byte>(value));
  }
  virtual void close() { bus_.reset(); }

 protected:
  static qd3250::Port checked_port(int port) {
    if (port < 0 || port > 0xFFFF) throw py::value_error("a port is 0 to 0xFFFF");
    return static_cast<qd3250::Port>(port);
  }
  std::unique_ptr<qd3250::PortBus> bus_;
};

class SimulatedCard : public Bus {
 public:
  SimulatedCard(int address, int cpr, std::optional<std::vector<double>> rpm,
                std::map<int, std::string> motion, std::vector<std::pair<int, int>> bad_bytes,
                ScriptClock* clock)
      : clock_(clock) {
    qd3250::sim::Config config;
    // The same rules and messages as the programs' --sim- options.
    auto option = [&](const std::string& text) {
      std::string error;
      if (!qd3250::sim::parse_option(text, config, error)) throw py::value_error(error);
    };
    if (address < 0 || address > 0xFFFF) throw py::value_error("an address is 0 to 0xFFFF");
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(address));
    option(std::string("--sim-address=") + hex);
    option("--sim-cpr=" + std::to_string(cpr));
    if (rpm) {
      std::string list;
      for (double r : *rpm) list += (list.empty() ? "" : ",") + py::str(py::float_(r)).cast<std::string>();
      option("--sim-rpm=" + list);
    }
    for (const auto& [k, profile] : motion) option("--sim-motion=" + std::to_string(k) + ":" + profile);
    for (const auto& [k, b] : bad_bytes)
      option("--sim-bad-byte=" + std::to_string(k) + ":" + std::to_string(b));
    auto card = std::make_unique<qd3250::sim::SimCard>(config, clock_ ? clock_->source() : monotonic_);
    card_ = card.get();
    bus_ = std::move(card);
  }
  qd3250::sim::SimCard& card() {
    bus();
    return *card_;
  }

 private:
  qd3250::MonotonicClock monotonic_;
  ScriptClock* clock_;
  qd3250::sim::SimCard* card_ = nullptr;
};

class IoPorts : public Bus {
 public:
  IoPorts() { bus_ = std::make_unique<qd3250::IoPortBus>(); }
};

class DevPort : public Bus {
 public:
  DevPort(const std::string& path, int base) {
    bus_ = std::make_unique<qd3250::DevPortBus>(path, checked_port(base));
  }
};

class Trace : public Bus {
 public:
  Trace(py::object inner, const std::string& path) : inner_(std::move(inner)), path_(path) {
    Bus& wrapped = inner_.cast<Bus&>();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    auto trace = std::make_unique<qd3250::TraceBus>(wrapped.bus(), fd, path);
    trace_ = trace.get();
    bus_ = std::move(trace);
  }
  ~Trace() override {
    try {
      close();
    } catch (...) {
    }
  }
  void close() override {
    if (!bus_) return;
    trace_->finish();
    bus_.reset();
  }

 private:
  py::object inner_;  // keeps the traced bus alive
  std::string path_;
  qd3250::TraceBus* trace_ = nullptr;
};

// The card operations on one bus and base.
class Card {
 public:
  Card(py::object bus, int base) : bus_obj_(std::move(bus)), bus_(&bus_obj_.cast<Bus&>()) {
    set_base(base);
  }
  int base() const { return base_; }
  void set_base(int base) {
    if (base < 0 || base > static_cast<int>(qd3250::LAST_CARD_BASE)) {
      char text[96];
      std::snprintf(text, sizeof text, "the card's nine ports must lie below 0x10000: base 0 to 0x%X",
                    qd3250::LAST_CARD_BASE);
      throw py::value_error(text);
    }
    base_ = base;
  }

  template <typename F>
  auto on_card(F&& f) {
    if (closed_) throw std::runtime_error("the card is closed");
    qd3250::Card card(bus_->bus(), static_cast<qd3250::Port>(base_));
    return f(card);
  }

  static int counter(int k) {
    if (k < 1 || k > qd3250::COUNTERS) throw py::value_error("a counter is 1 to 4");
    return k;
  }
  static qd3250::Byte byte(int value) {
    if (value < 0 || value > 0xFF) throw py::value_error("a command is one byte, 0 to 0xFF");
    return static_cast<qd3250::Byte>(value);
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    bus_->close();
  }

 private:
  py::object bus_obj_;
  Bus* bus_;
  int base_ = qd3250::DEFAULT_CARD_BASE;
  bool closed_ = false;
};

}  // namespace

PYBIND11_MODULE(qd3250, m) {
  m.doc() = "The QD3250 encoder card: card operations over the simulated card, the real ports or a trace.";

  static py::exception<qd3250::BackendError> backend_error(m, "BackendError", PyExc_OSError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const qd3250::BackendError& e) {
      backend_error(e.what());
    }
  });

  for (auto [name, value] : {std::pair{"MASTER_RESET", qd3250::MASTER_RESET}, {"INPUT_MODE", qd3250::INPUT_MODE},
                             {"QUAD_X1", qd3250::QUAD_X1}, {"QUAD_X2", qd3250::QUAD_X2},
                             {"QUAD_X4", qd3250::QUAD_X4}, {"RESET_COUNTER", qd3250::RESET_COUNTER},
                             {"RESET_POINTER", qd3250::RESET_POINTER}, {"LOAD_COUNTER", qd3250::LOAD_COUNTER},
                             {"LATCH_COUNTER", qd3250::LATCH_COUNTER}})
    m.attr(name) = static_cast<int>(value);
  m.attr("COUNTERS") = qd3250::COUNTERS;
  m.attr("DEFAULT_BASE") = static_cast<int>(qd3250::DEFAULT_CARD_BASE);

  py::class_<ScriptClock>(m, "VirtualClock", "A clock that moves only when advanced.")
      .def(py::init<>())
      .def("advance", &ScriptClock::advance, py::arg("seconds"))
      .def_property_readonly("now", &ScriptClock::now);

  py::class_<Bus>(m, "Bus", "A port bus: byte reads and writes at 16-bit port numbers.")
      .def("read", &Bus::in, py::arg("port"))
      .def("write", &Bus::out, py::arg("port"), py::arg("value"))
      .def("close", &Bus::close);

  py::class_<SimulatedCard, Bus>(m, "SimulatedCard",
                                 "The simulated card: four counters driven by turning shafts.")
      .def(py::init<int, int, std::optional<std::vector<double>>, std::map<int, std::string>,
                    std::vector<std::pair<int, int>>, ScriptClock*>(),
           py::arg("address") = static_cast<int>(qd3250::sim::DEFAULT_ADDRESS), py::arg("cpr") = qd3250::sim::DEFAULT_CPR,
           py::arg("rpm") = py::none(), py::arg("motion") = std::map<int, std::string>{},
           py::arg("bad_bytes") = std::vector<std::pair<int, int>>{}, py::arg("clock") = nullptr,
           py::keep_alive<1, 7>())
      .def("count", [](SimulatedCard& s, int k) { return s.card().count(Card::counter(k)); }, py::arg("k"),
           "The live count of counter k, as the card holds it (0 to 0xFFFFFF).")
      .def("mode", [](SimulatedCard& s, int k) { return s.card().mode(Card::counter(k)); }, py::arg("k"),
           "Counts per encoder cycle that counter k is set to: 1, 2 or 4.");

  py::class_<IoPorts, Bus>(m, "IoPorts", "The real card through the x86 port instructions (needs root).")
      .def(py::init<>());
  py::class_<DevPort, Bus>(m, "DevPort", "The real card through /dev/port (needs root).")
      .def(py::init<const std::string&, int>(), py::arg("path") = "/dev/port",
           py::arg("base") = static_cast<int>(qd3250::DEFAULT_CARD_BASE));
  py::class_<Trace, Bus>(m, "Trace", "Forwards to another bus and writes every access to a file.")
      .def(py::init<py::object, const std::string&>(), py::arg("bus"), py::arg("path"))
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Trace& t, py::args) { t.close(); });

  py::class_<Card>(m, "Card", "The card's operations at a base address on a bus.")
      .def(py::init<py::object, int>(), py::arg("bus"), py::arg("base") = static_cast<int>(qd3250::DEFAULT_CARD_BASE))
      .def_property("base", &Card::base, &Card::set_base)
      .def("write_command",
           [](Card& c, int k, int cmd) { c.on_card([&](qd3250::Card& q) { q.write_command(Card::counter(k), Card::byte(cmd)); }); },
           py::arg("k"), py::arg("cmd"))
      .def("write_command_all", [](Card& c, int cmd) { c.on_card([&](qd3250::Card& q) { q.write_command_all(Card::byte(cmd)); }); },
           py::arg("cmd"))
      .def("write_preset",
           [](Card& c, int k, long value) {
             if (value < 0 || value > 0xFFFFFF) throw py::value_error("a preset is 0 to 0xFFFFFF");
             c.on_card([&](qd3250::Card& q) { q.write_preset(Card::counter(k), static_cast<std::uint32_t>(value)); });
           },
           py::arg("k"), py::arg("value"))
      .def("read_latched", [](Card& c, int k) { return c.on_card([&](qd3250::Card& q) { return q.read_latched(Card::counter(k)); }); },
           py::arg("k"))
      .def("hard_latch", [](Card& c) { c.on_card([](qd3250::Card& q) { q.hard_latch(); }); })
      .def("soft_latch", [](Card& c, int k) { c.on_card([&](qd3250::Card& q) { q.soft_latch(Card::counter(k)); }); }, py::arg("k"))
      .def("check_counter", [](Card& c, int k) { return c.on_card([&](qd3250::Card& q) { return q.check_counter(Card::counter(k)); }); },
           py::arg("k"))
      .def("close", &Card::close, "Gives the ports back; the card can no longer be used.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Card& c, py::args) { c.close(); });
}
