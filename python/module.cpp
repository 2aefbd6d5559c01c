// SPDX-License-Identifier: MIT
// The card library for Python: a Card over a port bus (the simulated card, the real backends,
// a trace, a replayed trace), counts as ints, the library's errors as exceptions with the same
// messages.
//
// Lifetimes and threads: each Python bus holds its C++ bus through a shared node, and so does
// everything stacked on it (a trace, a card), so nothing is freed under a user; close() ends a
// bus, and whatever is stacked on it then refuses. The bus work of a call runs outside the
// GIL under the lock of the device at the bottom of its stack: calls on different devices run
// at the same time, calls on one device one after the other.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <qd3250/qd3250.h>

#include "python/arguments.h"

namespace py = pybind11;

namespace {

// ---- arguments ------------------------------------------------------------------------------

// The type an argument's signature shows, as a template argument.
template <std::size_t N>
struct TypeName {
  // N counts the terminating NUL, so "int" gives N = 4 and `text` is a complete C string of the
  // same array type as the literal. const_name() in the caster below relies on that form.
  constexpr TypeName(const char (&name)[N]) { std::copy_n(name, N, text); }
  char text[N];
};

// An argument as Python passed it, taken by the function that knows its name.
template <TypeName Shown>
struct Arg {
  // A counted reference, so the object stays alive while the function checks it. It may be of any
  // type, None included, until one of the helpers below has judged it.
  py::object value;
};

using IntArg = Arg<"int">;
using FloatArg = Arg<"float">;
using PathArg = Arg<"str | os.PathLike[str]">;
using BusArg = Arg<"Bus">;
using ClockArg = Arg<"VirtualClock | None">;
using RpmArg = Arg<"Sequence[float] | None">;
using MotionArg = Arg<"Mapping[int, str] | None">;
using BadBytesArg = Arg<"Iterable[tuple[int, int]] | None">;
using TextArg = Arg<"str">;

// Gives one wording to every type complaint: a float given for `k` reads "k must be an int, not
// float". It needs the GIL, as it reads the object's type and builds a Python exception.
[[noreturn]] void wrong_type(const char* name, const char* wanted, py::handle got) {
  throw py::type_error(std::string(name) + " must be " + wanted + ", not " + Py_TYPE(got.ptr())->tp_name);
}

// An int as operator.index takes it (so never a float or a str), checked against `range`.
long long whole(const char* name, py::handle value, const qd3250_python::Range& range) {
  // Tested first so that the TypeError carries the argument's name. A bool passes, being an int to
  // Python: True counts as 1.
  if (!PyIndex_Check(value.ptr())) wrong_type(name, "an int", value);
  // The object's own __index__ runs here and may raise. Its exception is passed on unchanged.
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // An int outside long long sets `overflow` to 1 or -1 and raises nothing in Python, so it is
  // caught by the flag. The returned -1 means nothing in that case.
  const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0) {
    // The number does not fit the C++ formatter here, so Python writes it out, in the base the
    // range asks for. The message then has the same form as the one from checked(): name, value,
    // rule.
    std::string text =
        py::str(range.hex ? py::reinterpret_steal<py::object>(PyNumber_ToBase(number.ptr(), 16))
                          : py::object(py::str(number)));
    throw py::value_error(std::string(name) + " is " + text + ": " + range.rule);
  }
  try {
    // With `k` = 5 and COUNTER this throws "k is 5: a counter is 1 to 4", which the handler turns
    // into a ValueError.
    return qd3250_python::checked(name, v, range);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// For an argument taken directly from a signature; the overload above also serves handles found
// inside a dict or a tuple.
long long whole(const char* name, const IntArg& a, const qd3250_python::Range& range) {
  return whole(name, a.value, range);
}

// The name in the message is fixed as "k", so this suits only parameters called k. The range 1 to
// 4 makes the narrowing to int lossless.
int counter(const IntArg& k) { return static_cast<int>(whole("k", k, qd3250_python::COUNTER)); }
// The range check comes before the cast, so a value such as 0x120 is refused and not cut down to
// 0x20.
qd3250::Byte byte(const char* name, const IntArg& v) {
  return static_cast<qd3250::Byte>(whole(name, v, qd3250_python::BYTE));
}
qd3250::Port port(const char* name, const IntArg& v) {
  return static_cast<qd3250::Port>(whole(name, v, qd3250_python::PORT));
}
// Stricter than port(): the highest base is 0xFFF7, whose latch port, base + 8, is 0xFFFF, the
// last one a 16-bit port number can name.
qd3250::Port card_base(const char* name, const IntArg& v) {
  return static_cast<qd3250::Port>(whole(name, v, qd3250_python::BASE));
}

// Takes a float or an int, not an object that merely has __float__. NaN and the infinities come
// through, so the callers judge them.
double real(const char* name, py::handle value) {
  if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr())) wrong_type(name, "a number", value);
  const double v = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a valid result and the sign of a failure, so the error state has to be asked as
  // well. An int too large for a double, such as 10**400, fails here with OverflowError.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// The string comes back in UTF-8 with its full length, so a NUL inside it is kept.
std::string text(const char* name, py::handle value) {
  if (!PyUnicode_Check(value.ptr())) wrong_type(name, "a str", value);
  return value.cast<std::string>();
}

// A file name as open() takes it: a str or a path object, not empty.
std::string path(const char* name, const PathArg& a) {
  // Gives a new reference to a str or a bytes object, or null with an exception set.
  const auto fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(a.value.ptr()));
  if (!fspath) {
    // The pending exception has to go before wrong_type() throws one that names the argument.
    PyErr_Clear();
    wrong_type(name, "a str or a path", a.value);
  }
  // A path object may yield bytes, which PyOS_FSPath accepts but this module does not.
  if (!PyUnicode_Check(fspath.ptr())) wrong_type(name, "a str path", fspath);
  std::string p = fspath.cast<std::string>();
  if (p.empty()) throw py::value_error(std::string(name) + " is empty: give the file's name");
  // open() takes a C string and would stop at the NUL: "a\0b" would open "a".
  if (p.find('\0') != std::string::npos) throw py::value_error(std::string(name) + " holds a NUL character");
  return p;
}

// OSError with the errno's subclass (FileNotFoundError, PermissionError...) and the file name.
[[noreturn]] void os_error(int err, const std::string& file) {
  // The Python call below picks the exception's class from errno, so the caller saves the value
  // right after the failing call and it is put back here. An `err` of ENOENT becomes
  // FileNotFoundError.
  errno = err;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::str(file).ptr());
  throw py::error_already_set();
}

// ---- buses ----------------------------------------------------------------------------------

// The device at the bottom of a stack of buses: one call at a time reaches it.
struct Device {
  // Not recursive. All the nodes of one stack share this mutex, so work that already runs under it
  // must reach the lower buses directly and not through on_bus().
  std::mutex lock;
};

// One level in a stack of buses: it owns the C++ bus of that level and keeps the level below
// alive. It starts without a bus, which counts as closed, until a constructor calls set(); take()
// brings it back to that state for good as far as this module goes. Links run downwards only, so
// the shared pointers form no cycle.
class Node {
 public:
  // A Trace over a SimulatedCard takes over the card's Device, while a bus with nothing below it
  // makes its own. `inner` has been moved from by then, so device_ is chosen through inner_, which
  // must stay declared before it.
  Node(const char* kind, std::shared_ptr<Node> inner = nullptr)
      : kind_(kind),
        inner_(std::move(inner)),
        device_(inner_ ? inner_->device_ : std::make_shared<Device>()) {}

  std::mutex& lock() { return device_->lock; }
  const char* kind() const { return kind_; }
  std::shared_ptr<Node> inner() const { return inner_; }
  // Looks at this level alone: a trace over a closed card still answers false here, although bus()
  // refuses it.
  bool closed() const { return !bus_; }

  // Under lock(): the bus, if it and every bus below it are open.
  qd3250::PortBus& bus() {
    // Walks the whole stack, because a bus can be closed while others still stand on it. A closed
    // Trace gives "the Trace is closed"; an open one over a closed card gives "the SimulatedCard
    // under this Trace is closed".
    for (Node* n = this; n != nullptr; n = n->inner_.get()) {
      if (!n->bus_) {
        throw std::runtime_error(n == this ? std::string("the ") + kind_ + " is closed"
                                           : std::string("the ") + n->kind_ + " under this " + kind_ +
                                                 " is closed");
      }
    }
    return *bus_;
  }

  // The constructors call this before Python has the object, so no other thread can be using the
  // node yet.
  void set(std::unique_ptr<qd3250::PortBus> bus) { bus_ = std::move(bus); }
  // Under lock(). What the bus owns (a file, a grant, a descriptor) goes with it.
  std::unique_ptr<qd3250::PortBus> take() { return std::move(bus_); }
  // Kept as long as the bus: what it reads (a clock).
  void keep(std::shared_ptr<void> what) { kept_ = std::move(what); }

 private:
  // Only the pointer is stored, so the name must outlive the node; the callers pass string
  // literals.
  const char* kind_;
  std::shared_ptr<Node> inner_;
  std::shared_ptr<Device> device_;
  // Declared after inner_ and so destroyed before it: a bus that refers to the one below goes
  // first when the node dies.
  std::unique_ptr<qd3250::PortBus> bus_;
  std::shared_ptr<void> kept_;
};

// Runs `work` on the node's bus outside the GIL, under its device's lock. The node is held
// here too, so a caller that lets go of it meanwhile frees nothing.
template <typename Work>
auto on_bus(const std::shared_ptr<Node>& node, Work&& work) {
  // The order of these three locals matters. They end in reverse: the device's lock is released,
  // then the GIL is taken back, then the node is let go. A thread waiting for the GIL here
  // therefore no longer holds the device.
  const std::shared_ptr<Node> held = node;
  py::gil_scoped_release unlocked;
  std::lock_guard<std::mutex> guard(held->lock());
  // The stack is checked under the lock, so no close() can come between the check and the work.
  // `work` runs without the GIL and must not touch a Python object; callers convert their
  // arguments beforehand. An exception leaves through the locals above, so it is translated with
  // the GIL held again.
  return work(held->bus());
}

// A clock that stands still until advanced, so a script or a test can turn the shafts by hand.
class ScriptClock {
 public:
  // The clock is held through a shared pointer, so a simulated card can go on reading it after
  // Python has dropped this object.
  explicit ScriptClock(std::int64_t start_ns) : time_(std::make_shared<qd3250::VirtualClock>(start_ns)) {}
  void advance(const FloatArg& seconds) {
    // The step is measured against the present time, so the sum stays within the clock's range:
    // 1.5 seconds becomes 1500000000 ns. A refused step throws before the clock has moved.
    const std::int64_t step =
        qd3250_python::clock_step_ns("seconds", real("seconds", seconds.value), time_->now_ns());
    try {
      time_->advance_ns(step);
    } catch (const std::out_of_range& e) {  // another thread moved it meanwhile
      throw py::value_error(std::string("seconds: ") + e.what());
    }
  }
  // A double holds whole numbers exactly up to 2^53, so past about 104 days of nanoseconds the
  // result is rounded. The clock itself keeps the exact integer.
  double now() const { return static_cast<double>(time_->now_ns()) / 1e9; }
  std::shared_ptr<qd3250::VirtualClock> source() const { return time_; }

 private:
  std::shared_ptr<qd3250::VirtualClock> time_;
};

// What every bus object in Python is.
class Bus {
 public:
  virtual ~Bus() = default;
  const std::shared_ptr<Node>& node() const { return node_; }

  int read(const IntArg& p) {
    // Converted while the GIL is held, since it may run Python code. The lambda then captures a
    // plain number.
    const qd3250::Port at = port("port", p);
    return on_bus(node_, [&](qd3250::PortBus& bus) { return int{bus.in(at)}; });
  }
  void write(const IntArg& p, const IntArg& v) {
    const qd3250::Port at = port("port", p);
    // Both arguments are checked before the bus is reached, so a bad value causes no write at all.
    const qd3250::Byte value = byte("value", v);
    on_bus(node_, [&](qd3250::PortBus& bus) { bus.out(at, value); });
  }
  // Virtual, because the binding for Bus and its __exit__ call it through the base, and a Trace
  // has to write out its file first.
  virtual void close() {
    std::unique_ptr<qd3250::PortBus> gone;
    {
      // The GIL goes before the wait for the lock, so a long call on the device does not stop the
      // other Python threads.
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> guard(node_->lock());
      gone = node_->take();
      // Destroyed while the lock is still held, so giving back its resources cannot overlap with
      // an access on the same device. On a second close() there is nothing to take and nothing
      // happens.
      gone.reset();
    }
  }
  bool closed() const { return node_->closed(); }

 protected:
  // Makes a node with no bus in it. Each derived constructor has to call set() once its arguments
  // have passed, and if it throws, the empty node goes with the half-made object.
  explicit Bus(const char* kind, std::shared_ptr<Node> inner = nullptr)
      : node_(std::make_shared<Node>(kind, std::move(inner))) {}

  std::shared_ptr<Node> node_;
};

std::shared_ptr<Node> bus_node(const char* name, const BusArg& a) {
  // None and objects of other types stop here with a TypeError, so the result is not null and
  // Trace and Card can use it unchecked.
  if (!py::isinstance<Bus>(a.value)) {
    wrong_type(name, "a qd3250 bus (SimulatedCard, Trace, Replay, DevPort or IoPorts)", a.value);
  }
  return a.value.cast<Bus&>().node();
}

// Turns Python settings into the text of the matching --sim- options and lets parse_option() judge
// them, so the limits are not repeated here. The finished configuration and a clock make the
// SimCard, which the node then owns; the device's own view is read through a second, typed pointer
// to it.
class SimulatedCard : public Bus {
  // Whole numbers that the options' own rules judge.
  static constexpr qd3250_python::Range ANY{LLONG_MIN, LLONG_MAX, "", false};

 public:
  SimulatedCard(const IntArg& address, const IntArg& cpr, const RpmArg& rpm, const MotionArg& motion,
                const BadBytesArg& bad_bytes, const ClockArg& clock)
      : Bus("SimulatedCard") {
    // The options are applied to this one object in turn. A setting left at None adds no option
    // and keeps what the configuration starts with.
    qd3250::sim::Config config;
    // The programs' --sim- options, with their rules and words.
    auto option = [&](const char* name, py::handle given, const std::string& option_text) {
      std::string error;
      if (!qd3250::sim::parse_option(option_text, config, error)) {
        // Shows the argument as Python wrote it and not the option text made from it, followed by
        // the parser's own reason.
        throw py::value_error(std::string(name) + " is " + std::string(py::repr(given)) + ": " + error);
      }
    };
    const long long at = whole("address", address, qd3250_python::BASE);
    // substr(2) drops the "0x" that shown() puts in front: 0x300 becomes "--sim-address=300".
    option("address", address.value, "--sim-address=" + qd3250_python::shown(at, true).substr(2));
    const long long cycles = whole("cpr", cpr, ANY);
    option("cpr", cpr.value, "--sim-cpr=" + std::to_string(cycles));
    if (!rpm.value.is_none()) {
      // A str is a sequence too, so it is turned away by name; otherwise its characters would be
      // taken for speeds.
      if (!PySequence_Check(rpm.value.ptr()) || PyUnicode_Check(rpm.value.ptr())) {
        wrong_type("rpm", "a sequence of four speeds", rpm.value);
      }
      const auto speeds = py::reinterpret_borrow<py::sequence>(rpm.value);
      std::string list;
      for (py::handle r : speeds) {
        const double v = real("rpm", r);
        if (!std::isfinite(v))
          throw py::value_error("rpm is " + std::string(py::repr(rpm.value)) + ": speeds are finite numbers");
        // The longest finite double needs 309 digits, a sign, a point, six decimals and the NUL,
        // 318 characters in all, so nothing is cut off.
        char one[400];
        // Always plain decimals, never an exponent: 12 gives "12.000000" and -7.5 gives
        // "-7.500000". Anything finer than six decimals is rounded away.
        std::snprintf(one, sizeof one, "%.6f", v);
        // A comma goes before each speed but the first. The speeds are not counted here;
        // parse_option() gets the list whatever its length.
        list += (list.empty() ? "" : ",") + std::string(one);
      }
      option("rpm", rpm.value, "--sim-rpm=" + list);
    }
    if (!motion.value.is_none()) {
      // A first filter only. What passes goes through dict() below, which uses a dict as it is and
      // builds one from another mapping or raises its own error.
      if (!PyMapping_Check(motion.value.ptr()))
        wrong_type("motion", "a dict of shaft: profile", motion.value);
      for (auto item : py::reinterpret_borrow<py::dict>(py::dict(motion.value))) {
        const long long k = whole("motion", item.first, ANY);
        // One option for each shaft: {1: "ramp:0:30:10"} gives "--sim-motion=1:ramp:0:30:10". The
        // profile's text is passed on unread.
        option("motion", motion.value,
               "--sim-motion=" + std::to_string(k) + ":" + text("motion", item.second));
      }
    }
    if (!bad_bytes.value.is_none()) {
      // Accepts any iterable, a generator included; something that cannot be iterated raises
      // Python's own TypeError.
      for (py::handle pair : py::iter(bad_bytes.value)) {
        // The pair must be a tuple, a list of two is refused. The length is checked here so that
        // t[0] and t[1] below exist.
        if (!PyTuple_Check(pair.ptr()) || PyTuple_Size(pair.ptr()) != 2) {
          wrong_type("bad_bytes", "pairs (counter, byte)", pair);
        }
        const auto t = py::reinterpret_borrow<py::tuple>(pair);
        const long long k = whole("bad_bytes", t[0], ANY);
        const long long b = whole("bad_bytes", t[1], ANY);
        // The pair (2, 0) becomes "--sim-bad-byte=2:0", and the error shows the whole argument,
        // not just the failing pair. A generator can only show as its repr.
        option("bad_bytes", bad_bytes.value, "--sim-bad-byte=" + std::to_string(k) + ":" + std::to_string(b));
      }
    }
    std::shared_ptr<qd3250::Clock> time;
    if (clock.value.is_none()) {
      time = std::make_shared<qd3250::MonotonicClock>();
    } else {
      if (!py::isinstance<ScriptClock>(clock.value))
        wrong_type("clock", "a VirtualClock or None", clock.value);
      // Shares the caller's clock and does not copy its time: advancing the VirtualClock later
      // turns this card's shafts.
      time = clock.value.cast<ScriptClock&>().source();
    }
    auto card = std::make_unique<qd3250::sim::SimCard>(config, *time);
    // Taken before the move, after which the local pointer is null. The node stores a plain
    // PortBus, so this typed pointer is what the view functions use.
    sim_ = card.get();
    node_->set(std::move(card));
    // The SimCard was given a reference to the clock, so the node has to hold the clock as well,
    // even after the VirtualClock object is gone from Python.
    node_->keep(time);
  }

  // The device's own view, under its lock.
  template <typename View>
  auto view(const IntArg& k, View&& look) {
    // Checked with the GIL held, before the device is locked.
    const int counter_k = counter(k);
    // After close() this pointer no longer points to a card. It is followed only inside the
    // lambda, and on_bus() throws before running that if the bus is closed.
    qd3250::sim::SimCard* sim = sim_;
    return on_bus(node_, [&](qd3250::PortBus&) { return look(*sim, counter_k); });
  }

 private:
  qd3250::sim::SimCard* sim_ = nullptr;
};

// Takes no base: reads and writes name a full port, and a Card placed on the bus brings its own
// base.
class IoPorts : public Bus {
 public:
  IoPorts() : Bus("IoPorts") { node_->set(std::make_unique<qd3250::IoPortBus>()); }
};

class DevPort : public Bus {
 public:
  DevPort(const PathArg& device, const IntArg& base) : Bus("DevPort") {
    // Both arguments are settled while the GIL is held, since converting them calls into Python.
    const std::string p = path("path", device);
    const qd3250::Port at = card_base("base", base);
    std::unique_ptr<qd3250::PortBus> bus;
    {
      // Opening a device may block, so other Python threads run meanwhile. If it throws, leaving
      // this block takes the GIL back before the exception is translated.
      py::gil_scoped_release unlocked;
      bus = std::make_unique<qd3250::DevPortBus>(p, at);
    }
    node_->set(std::move(bus));
  }
};

// A bus stacked on another: each access goes down to the bus below and is recorded in a file on
// the way. It shares the lower bus's device lock, so the order of lines is the order of accesses.
// The file is finished in one of two places, close() or the destructor, and whichever takes the
// bus out of the node first does it.
class Trace : public Bus {
 public:
  // The bus is checked in the base initialiser, before the path is looked at or the file opened,
  // so a wrong bus leaves an existing file as it was.
  Trace(const BusArg& inner, const PathArg& file) : Bus("Trace", bus_node("bus", inner)) {
    const std::string p = path("path", file);
    int fd = -1;
    int err = 0;
    {
      // A FIFO's open waits for its reader: not with the GIL held.
      py::gil_scoped_release unlocked;
      // An existing file is emptied. A symbolic link as the last part of the path makes the open
      // fail, and a program started later with exec does not inherit the descriptor.
      fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
      // Saved at once, since taking the GIL back at the end of this block may change errno. It
      // means something only if `fd` is negative.
      err = errno;
    }
    if (fd < 0) os_error(err, p);
    std::shared_ptr<Node> below = node_->inner();
    // below->bus() must be called under the lock, and the lower bus must not close before the
    // trace has been built on it.
    std::lock_guard<std::mutex> guard(below->lock());
    try {
      // The trace refers to the lower bus without owning it. Should that one be closed later,
      // Node::bus() finds the gap before the trace is used. If this statement throws, for instance
      // because the lower bus is already closed, the descriptor is closed by the handler below.
      node_->set(std::make_unique<qd3250::TraceBus>(below->bus(), fd, p));
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  // Written out when Python lets go of it; nobody is left to hear of a failure then.
  ~Trace() override {
    std::lock_guard<std::mutex> guard(node_->lock());
    std::unique_ptr<qd3250::PortBus> gone = node_->take();
    try {
      // Null after an earlier close(), so the file is not finished twice. An exception must not
      // leave a destructor, as that would end the process, hence the handler for the backend's
      // error.
      if (gone) static_cast<qd3250::TraceBus&>(*gone).finish();
    } catch (const qd3250::BackendError&) {
    }
  }

  void key(const IntArg& code) {
    const int k = static_cast<int>(whole("code", code, qd3250_python::KEY));
    // The cast holds because the constructor puts a TraceBus into this node and nothing else
    // replaces it; a closed trace has already been refused by on_bus().
    on_bus(node_, [&](qd3250::PortBus& bus) { static_cast<qd3250::TraceBus&>(bus).key(k); });
  }
  void flush() {
    on_bus(node_, [](qd3250::PortBus& bus) { static_cast<qd3250::TraceBus&>(bus).flush(); });
  }
  // The file is written out whole first; a failure to is raised, and the trace is closed all
  // the same.
  void close() override {
    // Declared before the GIL is released, so it is destroyed last, once the lock is free and the
    // GIL is back.
    std::unique_ptr<qd3250::PortBus> gone;
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> guard(node_->lock());
    // Taken out before finish(), so a failure there still leaves the node closed. take() does not
    // look at the bus below as bus() does, so the file can be completed even when that one was
    // closed first.
    gone = node_->take();
    if (gone) static_cast<qd3250::TraceBus&>(*gone).finish();
  }
};

// Stands at the bottom of a stack with recorded accesses where a device would be. Reads, writes
// and keys all move through the same recording, so the key methods run under the device lock like
// any access.
class Replay : public Bus {
 public:
  explicit Replay(const PathArg& file) : Bus("Replay") {
    const std::string p = path("path", file);
    std::unique_ptr<qd3250::ReplayBus> bus;
    {
      py::gil_scoped_release unlocked;
      bus = std::make_unique<qd3250::ReplayBus>(p);
    }
    // Kept beside the node's pointer because the key functions are not part of PortBus. It is
    // valid as long as the node has its bus, and both methods below follow it only inside
    // on_bus(), which refuses a closed one.
    replay_ = bus.get();
    node_->set(std::move(bus));
  }
  bool key_waiting() {
    qd3250::ReplayBus* r = replay_;
    return on_bus(node_, [&](qd3250::PortBus&) { return r->key_waiting(); });
  }
  int take_key() {
    qd3250::ReplayBus* r = replay_;
    return on_bus(node_, [&](qd3250::PortBus&) { return r->take_key(); });
  }

 private:
  qd3250::ReplayBus* replay_ = nullptr;
};

// ---- trace lines ----------------------------------------------------------------------------

// A parsed trace line that owns its text: the library's views the string it was parsed from,
// which is gone once the call returns.
class TraceLine {
 public:
  // The text is copied while the parsed string still exists, and the view in line_ is then emptied
  // so that nothing is left pointing at it.
  explicit TraceLine(const qd3250::TraceLine& l) : line_(l), text_(l.text) { line_.text = {}; }
  // The view is made afresh each time, so a copied or moved line never points into another's text.
  qd3250::TraceLine line() const {
    qd3250::TraceLine l = line_;
    l.text = text_;
    return l;
  }
  bool operator==(const TraceLine& o) const {
    // The stored line's own text is left out, being empty on both sides; the owned strings are
    // compared instead.
    return line_.kind == o.line_.kind && line_.port == o.line_.port && line_.value == o.line_.value &&
           line_.number == o.line_.number && text_ == o.text_;
  }

 private:
  qd3250::TraceLine line_;  // its text left empty: text_ holds it
  std::string text_;
};

// ---- the card -------------------------------------------------------------------------------

// The card's operations at a base on a bus: a qd3250::Card made on the bus for each call,
// under the bus's lock, so a base changed from another thread never meets a call half done.
class Card {
 public:
  // Both are held for a reason: the Python object so that `bus` returns the very object given and
  // a Trace is not finished while a card uses it, the node so that calls need not touch a Python
  // object.
  Card(const BusArg& bus, const IntArg& base) : bus_obj_(bus.value), node_(bus_node("bus", bus)) {
    set_base(base);
  }
  int base() const { return base_; }
  // The assignment comes after the check, so a refused base leaves the old one in force.
  void set_base(const IntArg& base) { base_ = card_base("base", base); }
  py::object bus() const {
    if (!node_) throw std::runtime_error("the card is closed");
    return bus_obj_;
  }

  template <typename Op>
  auto on_card(Op&& op) {
    // Tells a closed card from a closed bus: this message is about the card, and on_bus() words
    // the other case.
    if (!node_) throw std::runtime_error("the card is closed");
    // Copied while the GIL is held, so a base set by another thread during the call counts from
    // the next call on.
    const qd3250::Port at = base_;
    return on_bus(node_, [&](qd3250::PortBus& bus) {
      // Built anew each time from the bus and the base, so it carries nothing over between calls.
      // It must not outlive `op`, because the lock ends with this lambda.
      qd3250::Card card(bus, at);
      return op(card);
    });
  }

  // The card lets go of its bus; the bus itself closes with its own close(), or when nothing
  // holds it any more.
  void close() {
    // A call still running in another thread has its own copy of the node and finishes normally.
    // Closing again changes nothing.
    node_.reset();
    bus_obj_ = py::none();
  }

 private:
  py::object bus_obj_;
  std::shared_ptr<Node> node_;
  qd3250::Port base_ = qd3250::DEFAULT_CARD_BASE;
};

}  // namespace

namespace pybind11::detail {
// Teaches pybind11 the Arg types. It has to stand ahead of the module's bindings, which use it for
// every such parameter and default.
template <TypeName Shown>
struct type_caster<Arg<Shown>> {
  // The template argument supplies the type shown in signatures, so help() prints "k: int"
  // although any object is let in.
  PYBIND11_TYPE_CASTER(Arg<Shown>, const_name(Shown.text));
  // Anything: the function checks it, by name.
  bool load(handle src, bool) {
    // Never declines, so pybind11 does not answer with its general "incompatible function
    // arguments" message.
    value.value = reinterpret_borrow<object>(src);
    return true;
  }
  // Used for default values, which pybind11 stores as Python objects. The caller receives a new
  // reference.
  static handle cast(const Arg<Shown>& a, return_value_policy, handle) { return a.value.inc_ref(); }
};
}  // namespace pybind11::detail

namespace {

// Wraps a default in the Arg type of its parameter, so that an omitted argument passes the same
// checks as one written out.
template <typename A>
A given(py::object value) {
  return {std::move(value)};
}

// The signature shows hexadecimal because each use gives that text beside the number. The two are
// separate, so a changed constant needs its text changed as well.
IntArg hex_default(int value) { return given<IntArg>(py::int_(value)); }

}  // namespace

PYBIND11_MODULE(qd3250, m) {
  m.doc() =
      "The QD3250 encoder card: a Card's operations over the simulated card, the real ports, a "
      "trace or a replayed trace. Every access is one byte at a 16-bit port; counts are ints.";

  // Static because the translator below has no captures and is called long after this function has
  // returned. The bases let callers catch by the usual Python types: OSError, RuntimeError and
  // EOFError.
  static py::exception<qd3250::BackendError> backend_error(m, "BackendError", PyExc_OSError);
  static py::exception<qd3250::ReplayMismatch> replay_mismatch(m, "ReplayMismatch", PyExc_RuntimeError);
  static py::exception<qd3250::ReplayEnded> replay_ended(m, "ReplayEnded", PyExc_EOFError);
  backend_error.doc() =
      "A backend cannot do what was asked: no privilege, no device, a file that cannot be written.";
  replay_mismatch.doc() =
      "The program did on a Replay what the trace does not hold there; the message names the line.";
  replay_ended.doc() = "A Replay whose trace was cut short ran out in the middle of the program's accesses.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that no handler matches leaves this function, and pybind11 tries its other
      // translators. That is how std::runtime_error becomes RuntimeError and std::invalid_argument
      // ValueError.
      if (p) std::rethrow_exception(p);
    } catch (const qd3250::ReplayMismatch& e) {
      replay_mismatch(e.what());
    } catch (const qd3250::ReplayEnded& e) {
      replay_ended(e.what());
    } catch (const qd3250::BackendError& e) {
      backend_error(e.what());
    }
  });

  // The first entry spells out std::pair and thereby fixes the type of the others, so every value
  // in the list must have the same type.
  for (auto [name, value] : {std::pair{"MASTER_RESET", qd3250::MASTER_RESET},
                             {"INPUT_MODE", qd3250::INPUT_MODE},
                             {"QUAD_X1", qd3250::QUAD_X1},
                             {"QUAD_X2", qd3250::QUAD_X2},
                             {"QUAD_X4", qd3250::QUAD_X4},
                             {"RESET_COUNTER", qd3250::RESET_COUNTER},
                             {"RESET_POINTER", qd3250::RESET_POINTER},
                             {"LOAD_COUNTER", qd3250::LOAD_COUNTER},
                             {"LATCH_COUNTER", qd3250::LATCH_COUNTER}})
    m.attr(name) = static_cast<int>(value);
  m.attr("COUNTERS") = qd3250::COUNTERS;
  m.attr("DEFAULT_BASE") = static_cast<int>(qd3250::DEFAULT_CARD_BASE);
  m.attr("LAST_BASE") = static_cast<int>(qd3250::LAST_CARD_BASE);

  m.def(
      "sign_extend_24",
      [](const IntArg& raw) {
        // The range makes sure that bits 24 to 31 are clear before the value is extended. It is
        // written in place because its wording fits this function alone.
        return qd3250::sign_extend_24(static_cast<std::uint32_t>(
            whole("raw", raw, {0, 0xFFFFFF, "a count is 24 bits, 0 to 0xFFFFFF", true})));
      },
      py::arg("raw"),
      "The 24-bit count `raw` as a signed one, as the four-axis program keeps it: 0xFFFFFF is -1.");

  py::class_<ScriptClock>(m, "VirtualClock",
                          "A clock that moves only when advanced; a SimulatedCard's shafts turn by it.")
      .def(py::init([](const FloatArg& start) {
             // The start is treated as a step from zero, so the rules of advance() hold here too:
             // a negative time, NaN or one past the last instant is a ValueError.
             const std::int64_t ns = qd3250_python::clock_step_ns("start", real("start", start.value), 0);
             return ScriptClock(ns);
           }),
           py::arg_v("start", given<FloatArg>(py::float_(0.0)), "0.0"),
           "A clock at `start` seconds (0 or more).")
      .def("advance", &ScriptClock::advance, py::arg("seconds"),
           "Moves the clock on by `seconds`, to the nearest nanosecond: never back, nor past its last "
           "instant.")
      .def_property_readonly("now", &ScriptClock::now, "Seconds since the clock's zero.");

  // Registered before the classes derived from it, as pybind11 requires. It has no constructor, so
  // Python cannot make a bare Bus. __exit__ returns None, so an exception from a `with` block goes
  // on.
  py::class_<Bus>(m, "Bus", "A port bus: byte reads and writes at 16-bit port numbers.")
      .def("read", &Bus::read, py::arg("port"), "One read of `port`; returns the byte, 0 to 0xFF.")
      .def("write", &Bus::write, py::arg("port"), py::arg("value"),
           "One write of the byte `value` to `port`.")
      .def("close", &Bus::close,
           "Ends the bus: what it holds (a device, a file) is given back, and it and everything on it refuse "
           "from then on. No port access.")
      .def_property_readonly("closed", &Bus::closed, "True once close() was called.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Bus& b, py::args) { b.close(); });

  // Kept in a variable because the loop further down adds more methods to the class.
  auto sim =
      py::class_<SimulatedCard, Bus>(m, "SimulatedCard",
                                     "The simulated card: four 24-bit counters driven by turning shafts, "
                                     "decoding nine ports at `address`; every other port reads 0xFF and "
                                     "ignores writes. Settings as the programs' --sim- options take them.");
  sim.def(py::init<const IntArg&, const IntArg&, const RpmArg&, const MotionArg&, const BadBytesArg&,
                   const ClockArg&>(),
          py::arg_v("address", hex_default(qd3250::sim::DEFAULT_ADDRESS), "0x300"),
          py::arg_v("cpr", given<IntArg>(py::int_(qd3250::sim::DEFAULT_CPR)), "1000"),
          py::arg_v("rpm", given<RpmArg>(py::none()), "None"),
          py::arg_v("motion", given<MotionArg>(py::none()), "None"),
          py::arg_v("bad_bytes", given<BadBytesArg>(py::none()), "None"),
          py::arg_v("clock", given<ClockArg>(py::none()), "None"),
          "address: the base it decodes. cpr: encoder cycles per revolution. rpm: four shaft speeds (None: "
          "12, -7.5, 30, 3). motion: {shaft: 'ramp:R0:R1:S' | 'step:R0:R1:S' | 'sine:MEAN:AMP:PERIOD' | "
          "'stop-go:R:ON:OFF'}. bad_bytes: [(counter, byte)] latch bytes that read inverted. clock: a "
          "VirtualClock, or None for real time.");
  // The unary plus turns each lambda into a plain function pointer. Without it every lambda would
  // have a type of its own, and the tuples could not share one list.
  for (const auto& [name, doc, look] :
       {std::tuple{"count", "The live count of counter k (0 to 0xFFFFFF): the device's view, no port access.",
                   +[](qd3250::sim::SimCard&s, int k) { return static_cast<long>(s.count(k)); }},
        std::tuple{"latch", "What counter k's output latch holds: the device's view, no port access.",
                   +[](qd3250::sim::SimCard&s, int k) { return static_cast<long>(s.latch(k)); }},
        std::tuple{"preset", "What counter k's preset register holds: the device's view, no port access.",
                   +[](qd3250::sim::SimCard&s, int k) { return static_cast<long>(s.preset(k)); }},
        std::tuple{"pointer",
                   "The byte (0, 1 or 2) counter k's next data-port access reaches; no port access.",
                   +[](qd3250::sim::SimCard&s, int k) { return static_cast<long>(s.pointer(k)); }},
        std::tuple{"mode", "Counts per encoder cycle counter k is set to, 1, 2 or 4; no port access.",
                   +[](qd3250::sim::SimCard&s, int k) { return static_cast<long>(s.mode(k)); }}}) {
    // `look` is copied into the lambda, since the list it comes from is gone after the loop while
    // the method stays. view() checks `k` and takes the device's lock.
    sim.def(
        name, [look = look](SimulatedCard& s, const IntArg& k) { return s.view(k, look); }, py::arg("k"),
        doc);
  }

  py::class_<IoPorts, Bus>(
      m, "IoPorts",
      "The real card through the x86 port instructions; access is granted with ioperm for "
      "the nine ports of each card's base (needs root or CAP_SYS_RAWIO).")
      .def(py::init<>());
  py::class_<DevPort, Bus>(m, "DevPort",
                           "The real card through /dev/port: one 1-byte pread or pwrite at offset = port per "
                           "access (needs root or CAP_SYS_RAWIO).")
      .def(py::init<const PathArg&, const IntArg&>(),
           py::arg_v("path", given<PathArg>(py::str("/dev/port")), "'/dev/port'"),
           py::arg_v("base", hex_default(qd3250::DEFAULT_CARD_BASE), "0x300"),
           "Opens `path` read-write; `base` names the card's ports in its errors.");
  // close() is bound again here for its own help text. The binding on Bus would reach the same
  // override through the virtual call.
  py::class_<Trace, Bus>(m, "Trace",
                         "Forwards every access to `bus` and writes it to `path`, one line each, in order: "
                         "'W 0301 20' (0x20 written to port 0x301), 'R 0300 44' (a read of 0x300 gave 0x44), "
                         "and the keys given to key(): 'K 6D'. The file is complete after close().")
      .def(py::init<const BusArg&, const PathArg&>(), py::arg("bus"), py::arg("path"))
      .def("key", &Trace::key, py::arg("code"), "Writes a key line, 'K 6D' for code 0x6D; no port access.")
      .def("flush", &Trace::flush, "Writes the buffered lines to the file; no port access.")
      .def("close", &Trace::close,
           "Writes the file out whole and closes it; no port access. The bus below stays open.");
  py::class_<Replay, Bus>(
      m, "Replay",
      "A recorded trace in place of a card: each read gives the byte recorded there, each "
      "write must be the one recorded (ReplayMismatch otherwise, naming the line), and its K "
      "lines are keys taken with take_key().")
      .def(py::init<const PathArg&>(), py::arg("path"), "Reads and checks the whole trace at `path`.")
      .def("key_waiting", &Replay::key_waiting,
           "True when the next line is a key, or the trace holds nothing more.")
      .def("take_key", &Replay::take_key,
           "The key of the next line (27, Esc, once the trace holds nothing more); ReplayMismatch when an "
           "access "
           "comes first.");

  // Has no constructor for Python: lines come from parse_trace_line(), and all the properties are
  // read-only.
  py::class_<TraceLine>(m, "TraceLine",
                        "One line of a trace: a read ('R'), a write ('W') or a key ('K'), or one of a "
                        "session's lines: the header ('H'), a tick count ('T'), the monotonic clock ('C'), "
                        "the wall clock ('U'), a line read at a prompt ('A') or the program's end ('E').")
      .def_property_readonly(
          "kind", [](const TraceLine& l) { return std::string(1, l.line().kind); },
          "'R', 'W', 'K', 'H', 'T', 'C', 'U', 'A' or 'E'.")
      .def_property_readonly(
          "port", [](const TraceLine& l) { return int{l.line().port}; },
          "The port of a read or write; 0 otherwise.")
      .def_property_readonly(
          "value", [](const TraceLine& l) { return int{l.line().value}; },
          "The byte read or written, or the key; 0 for a session's line.")
      .def_property_readonly(
          "number", [](const TraceLine& l) { return l.line().number; },
          "T: the tick count; C: nanoseconds since the start; U: nanoseconds since 1970; E: the exit status; "
          "A: 1 for a line, 0 for the end of input; 0 otherwise.")
      .def_property_readonly(
          "text",
          [](const TraceLine& l) -> py::object {
            // line() returns a temporary, but its text points into the string that `l` owns, so
            // the view stays valid after this statement.
            const std::string_view t = l.line().text;
            if (t.empty()) return py::none();
            return py::str(t.data(), t.size());
          },
          "A: the line read, H: the name, a space and the value, both as the trace writes them (escaped: "
          "'1000\\\\n'); None for the other lines and for A's end of input.")
      .def("__eq__",
           [](const TraceLine& a, py::object other) -> py::object {
             // NotImplemented and not False lets Python ask the other operand as well; if that
             // declines too, the comparison comes out as unequal.
             if (!py::isinstance<TraceLine>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a == other.cast<const TraceLine&>());
           })
      .def("__repr__", [](const TraceLine& l) {
        // Python's own repr adds the quotes and escapes, so the line W 0301 20 shows as
        // TraceLine('W 0301 20').
        return "TraceLine(" + std::string(py::repr(py::str(qd3250::trace_line_text(l.line())))) + ")";
      });
  m.def(
      "parse_trace_line",
      [](const TextArg& line) -> py::object {
        const std::string t = text("line", line.value);  // what the parsed line's text views
        const auto parsed = qd3250::parse_trace_line(t);
        // Text that is no trace line is an ordinary result and not an error; only an argument that
        // is not a str raises.
        if (!parsed) return py::none();
        // TraceLine makes its copy of the text here, before `t` goes out of scope.
        return py::cast(TraceLine(*parsed));
      },
      py::arg("line"),
      "The trace line `line` ('W 0301 20', 'R 0300 44', 'K 6D', or a session's line such as 'T 37' or "
      "'A 1000\\\\n'; a trailing CR is allowed) as a TraceLine, or None for anything else.");

  // The operations below share one pattern: arguments are turned into numbers with the GIL held,
  // then a single on_card() call does all the bus work. A bad argument is thus reported before any
  // port access, and before a closed card is noticed. The port properties only do arithmetic on
  // the base and work on a closed card too.
  py::class_<Card>(
      m, "Card",
      "The card's operations at a base address on a bus. k is a counter, 1 to 4; at base B counter k's "
      "data port is B + 2(k-1), its control port B + 2(k-1) + 1, and the latch port is B + 8.")
      .def(py::init<const BusArg&, const IntArg&>(), py::arg("bus"),
           py::arg_v("base", hex_default(qd3250::DEFAULT_CARD_BASE), "0x300"),
           "The card at `base` on `bus`, which it holds but does not own; `base` is 0 to 0xFFF7.")
      .def_property(
          "base", &Card::base, [](Card& c, const IntArg& b) { c.set_base(b); },
          "The card's base port; a new one takes effect at the next operation.")
      .def_property_readonly("bus", &Card::bus, "The bus the card is on.")
      .def(
          "data_port", [](Card& c, const IntArg& k) { return c.base() + qd3250::data_offset(counter(k)); },
          py::arg("k"), "Counter k's data port, base + 2(k-1); no port access.")
      .def(
          "control_port",
          [](Card& c, const IntArg& k) { return c.base() + qd3250::control_offset(counter(k)); },
          py::arg("k"), "Counter k's control port, base + 2(k-1) + 1; no port access.")
      .def_property_readonly(
          "latch_port", [](Card& c) { return c.base() + qd3250::LATCH_OFFSET; },
          "The card's latch port, base + 8; no port access.")
      .def(
          "write_command",
          [](Card& c, const IntArg& k, const IntArg& cmd) {
            const int n = counter(k);
            const qd3250::Byte b = byte("cmd", cmd);
            // Capturing by reference is fine here and below, since on_card() runs the lambda
            // before it returns.
            c.on_card([&](qd3250::Card& q) { q.write_command(n, b); });
          },
          py::arg("k"), py::arg("cmd"), "One write: the command byte `cmd` to counter k's control port.")
      .def(
          "write_command_all",
          [](Card& c, const IntArg& cmd) {
            const qd3250::Byte b = byte("cmd", cmd);
            // All four writes fall under one hold of the lock, so no other thread's access on this
            // bus comes between them.
            c.on_card([&](qd3250::Card& q) { q.write_command_all(b); });
          },
          py::arg("cmd"),
          "Four writes: `cmd` to the control ports of counters 1, 2, 3, 4 (base+1, +3, +5, +7), in order.")
      .def(
          "write_preset",
          [](Card& c, const IntArg& k, const IntArg& value) {
            const int n = counter(k);
            const auto v = static_cast<std::uint32_t>(whole("value", value, qd3250_python::PRESET));
            // The pointer reset and the three data writes must stay one locked unit: another
            // access to this counter's data port in between would shift which byte comes next. For
            // 0x123456 the data bytes go out as 0x56, 0x34, 0x12.
            c.on_card([&](qd3250::Card& q) { q.write_preset(n, v); });
          },
          py::arg("k"), py::arg("value"),
          "RESET_POINTER (0x01) to counter k's control port, then bits 0-7, 8-15 and 16-23 of `value` to its "
          "data port: the preset register, not yet the count (LOAD_COUNTER does that).")
      .def(
          "read_latched",
          [](Card& c, const IntArg& k) {
            const int n = counter(k);
            // Reads whatever was latched last and does not latch by itself, so hard_latch() or
            // soft_latch() comes first when a fresh count is wanted. The reset and the reads share
            // one hold of the lock for the same reason as in write_preset.
            return c.on_card([&](qd3250::Card& q) { return q.read_latched(n); });
          },
          py::arg("k"),
          "RESET_POINTER (0x01) to counter k's control port, then three reads of its data port, least "
          "significant byte first: the output latch, 0 to 0xFFFFFF.")
      .def(
          "hard_latch", [](Card& c) { c.on_card([](qd3250::Card& q) { q.hard_latch(); }); },
          "One write: 0x00 to the latch port, base + 8, which latches all four counters at one instant.")
      .def(
          "soft_latch",
          [](Card& c, const IntArg& k) {
            const int n = counter(k);
            c.on_card([&](qd3250::Card& q) { q.soft_latch(n); });
          },
          py::arg("k"), "One write: LATCH_COUNTER (0x02) to counter k's control port.")
      .def(
          "check_counter",
          [](Card& c, const IntArg& k) {
            const int n = counter(k);
            // Overwrites the counter's preset, count and latch with the test pattern, so it
            // belongs before a measurement and not during one. The whole sequence runs under one
            // hold of the lock.
            return c.on_card([&](qd3250::Card& q) { return q.check_counter(n); });
          },
          py::arg("k"),
          "The presence check: write_preset(k, P) with P's bytes 0x11*k, 0x55, 0xAA; LOAD_COUNTER (0x08) and "
          "LATCH_COUNTER (0x02) to the control port; then read_latched's traffic. Returns how many of the "
          "three bytes came back wrong, 0 to 3.")
      .def("close", &Card::close, "The card lets go of its bus and refuses from then on; no port access.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Card& c, py::args) { c.close(); })
      .def("__repr__",
           [](Card& c) { return "<qd3250.Card at base " + qd3250_python::shown(c.base(), true) + ">"; });
}
