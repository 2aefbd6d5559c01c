// SPDX-License-Identifier: MIT
// No card: a trace written with --trace played back. Its reads answer the program, its writes
// are checked, its key lines are the keys the program gets, and a session's other inputs are
// given back (session.h); --replay-speed sets the pace.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <qd3250/clock.h>
#include <qd3250/replay.h>

#include "platform/console/keyboard.h"
#include "platform/process/privileges.h"
#include "platform/runtime/backend_entry.h"
#include "platform/runtime/parse_options.h"
#include "platform/runtime/replay_backend.h"

namespace platform {

namespace {

// A span of nanoseconds from a product or quotient; a factor far from 1 must not overflow it.
std::int64_t span_ns(double ns) {
  constexpr double LONGEST = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4);
  return static_cast<std::int64_t>(std::clamp(ns, 0.0, LONGEST));
}

// The real clock run `factor` times as fast from the moment it is made: the program's waits
// shrink by that factor.
class PacedClock final : public qd3250::Clock {
 public:
  PacedClock(qd3250::Clock& real, double factor) : real_(real), factor_(factor), origin_(real.now_ns()) {}
  std::int64_t now_ns() override { return paced(real_.now_ns()); }
  std::int64_t coarse_now_ns() override { return paced(real_.coarse_now_ns()); }
  void sleep_until_ns(std::int64_t deadline_ns) override {
    real_.sleep_until_ns(origin_ + span_ns(std::ceil(static_cast<double>(deadline_ns - origin_) / factor_)));
  }

 private:
  std::int64_t paced(std::int64_t real_ns) const {
    return origin_ + span_ns(static_cast<double>(real_ns - origin_) * factor_);
  }

  qd3250::Clock& real_;
  double factor_;
  std::int64_t origin_;
};

// The clock of the running replay; the start-up module sets the one before back at every end.
std::unique_ptr<qd3250::Clock> replay_clock;

void set_pace(double factor) {
  if (factor == 1) return;  // the program's own pace
  if (std::isinf(factor)) {
    // As fast as it can: every wait jumps the clock to its deadline, so each pass still sees
    // the ticks pass as they did where the trace was recorded.
    replay_clock = std::make_unique<qd3250::VirtualClock>(qd3250::current_clock().now_ns());
  } else {
    replay_clock = std::make_unique<PacedClock>(qd3250::current_clock(), factor);
  }
  qd3250::set_clock(replay_clock.get());
}

// A factor past these makes no replay a person could watch, and far past them the paced clock
// would run out of nanoseconds and stand still.
constexpr double SLOWEST = 0.001;
constexpr double FASTEST = 1000;

void add_speed_option(std::vector<OptionRow>& rows, OwnOptions& own) {
  ReplayOptions& into = own.of<ReplayOptions>();
  OptionRow speed;
  speed.name = "replay-speed";
  speed.arg = "max|FACTOR";
  speed.help =
      "replay FACTOR times as fast as the program's own pace, or\n"
      "with its waits skipped (max); only with --card=replay";
  speed.man =
      ".IP\n2 replays twice as fast, its waits halved;\n.B max\n"
      "runs the passes back to back, the clock moving on by what each wait\n"
      "would have taken, so the program computes what it computed when the trace was recorded.";
  speed.default_value = "1";
  speed.example = "max";
  speed.complete = Complete::Words;
  speed.words = "max";
  speed.take = [&into](std::string_view v) {
    double factor = 0;
    if (v == "max")
      factor = std::numeric_limits<double>::infinity();
    else if (!parse_seconds(v, factor) || factor < SLOWEST || factor > FASTEST)
      return bad_value("--replay-speed", v, "use max or a factor from 0.001 to 1000, e.g. 2");
    into.speed = factor;
    return std::string();
  };
  rows.push_back(speed);
}

}  // namespace

extern const BackendEntry backend_entry_replay{
    .name = "replay",
    .argument = "FILE",
    .help =
        "no card: play back the trace FILE written with --trace; reads\n"
        "give what it recorded, writes must match it, keys come from it",
    .man =
        ".IP\n"
        "Each read gives the byte the trace recorded at that point, each write must be the one it\n"
        "recorded (port and value), and each\n.B K\n"
        "line is the key the program gets there; no key is read from the terminal while the trace\n"
        "lasts (Ctrl\\-C still ends the program).\n"
        "A trace of a whole session (its lines are set out in\n.BR qdtrace (1))\n"
        "also gives back what the program typed at its prompts, the tick counts it read and the\n"
        "times it paced itself by, so nothing is typed and the speeds, the log's seconds and utc\n"
        "come out as recorded; the options it was recorded with that answer a prompt, move the\n"
        "base or pace a sampler are taken from it too.\n"
        "Its header must name this program and its bus traffic: the trace of another program, or of\n"
        "a version that does other things on the bus, is refused before anything runs, naming the\n"
        "program and version to replay it with (status 2); so is an option or an answer on the\n"
        "command line that contradicts the trace.\n"
        "A trace of ports and keys alone (as earlier builds wrote them) replays all the same;\n"
        "type the same answers as when it was recorded.\n"
        ".IP\n"
        "At the end of the trace the program ends as after a quit key (status 0, the screenshot and\n"
        "the log written; a trace cut short ends where it stops, with a line saying so).\n"
        "The first access the trace does not hold at that point ends the program with one line naming\n"
        "the trace's line, what it holds and what the program did, and status 3; so does a program that\n"
        "ends while the trace holds more, unless\n.BR \\-\\-count ,\n.B \\-\\-duration\nor a closed window "
        "ended it.\n"
        "The trace is read as the replay goes, so it may be of any size; a file that cannot be read, or\n"
        "whose first lines are not trace lines, is refused at the start (status 2), and a line further\n"
        "on that is no trace line ends the replay there with status 2.\n"
        "The\n.B \\-\\-sim\\-\noptions have no meaning here and are refused;\n"
        ".B \\-\\-trace\nrecords the replay again, and no output may name\n.IR FILE .",
    .keeps_port_access = false,
    .make = [](const Options& options, const ProgramInfo&) -> std::unique_ptr<qd3250::PortBus> {
      // No port is touched: the trace is read as the user who asked, not as root.
      drop_privileges(false);
      auto bus = std::make_unique<qd3250::ReplayBus>(options.card_argument);
      qd3250::ReplayBus* replay = bus.get();
      // The start-up module gives the keyboard back to the terminal at every end.
      set_key_source({[replay] { return replay->key_waiting(); }, [replay] { return replay->take_key(); }});
      set_pace(options.own.of<ReplayOptions>().speed.value_or(1));
      return bus;
    },
    .add_options = add_speed_option,
    .refuse = [](const Options& options, std::span<const GivenOption> given) -> std::string {
      if (options.card != "replay") {
        return options.own.of<ReplayOptions>().speed ? "--replay-speed needs --card=replay:FILE" : "";
      }
      // The trace holds the card's answers: a simulated card's settings would change nothing.
      const auto sim = std::find_if(given.begin(), given.end(),
                                    [](const GivenOption& g) { return g.name.starts_with("sim-"); });
      if (sim == given.end()) return "";
      return "--" + sim->name + " has no meaning with --card=replay (the trace gives the card's answers)";
    },
    .file = [](const Options& options) { return options.card_argument; },
};

}  // namespace platform
