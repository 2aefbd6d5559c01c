// SPDX-License-Identifier: MIT
#include "platform/runtime/session.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <qd3250/detail/message.h>
#include "platform/console/scan.h"
#include "platform/console/script.h"
#include "platform/process/exit.h"
#include "platform/process/log_file.h"
#include "platform/process/version.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;

namespace {

// Of the options the header holds (their rows say which: not what the outputs are called, nor
// how the card is reached, which the backend line names), those a replay takes from it: they
// shape what the program does on the bus and with its inputs. The others it holds (the
// simulated card's, the display's, the run's end) are for the reader; the desk chooses its own.
constexpr std::string_view REPLAYED[] = {"resolution", "base", "format", "interval"};

// The match is exact and case-sensitive, so names must come without dashes or value, as
// option_name leaves them.
bool listed(std::string_view name, std::span<const std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// "--resolution=1000" -> "resolution"
std::string_view option_name(std::string_view text) {
  // Text without '=' is returned whole after the dashes: find gives npos, and substr then takes
  // the rest.
  if (text.starts_with("--")) text.remove_prefix(2);
  return text.substr(0, text.find('='));
}

// Pads to four digits, so 0x300 becomes "0300" in the header's base line.
std::string hex_base(qd3250::Port base) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", unsigned{base});
  return text;
}

// Both texts are one number by the prompt's rules, and the same.
bool same_answer(const char* format, std::string_view a, std::string_view b) {
  // Numbers are compared, not spellings: under "%x" a held "0x300\n" agrees with an option's
  // "300". Any other format is read as decimal. A text that yields no number never agrees, even
  // with itself.
  if (std::strcmp(format, "%x") == 0) {
    std::int16_t x = 0, y = 0;
    return parse_hex16(a, x).status == 1 && parse_hex16(b, y).status == 1 && x == y;
  }
  std::int32_t x = 0, y = 0;
  return parse_long32(a, x).status == 1 && parse_long32(b, y).status == 1 && x == y;
}

// The inputs as the replayed trace holds them.
class Replayed final : public SessionInputs {
 public:
  explicit Replayed(qd3250::ReplayBus& trace) : trace_(trace) {}
  // The live value is ignored, so the program sees the recorded ticks however fast the replay
  // runs.
  std::int32_t ticks(std::int32_t) override { return trace_.take_ticks(); }
  std::int64_t time_ns(std::int64_t) override { return trace_.take_time(); }
  // Unlike ticks and time, wall time falls back to the live clock when the trace gives none.
  std::int64_t wall_ns(std::int64_t live) override { return trace_.take_wall_time().value_or(live); }
  std::string line(const std::function<std::string()>&) override {
    std::optional<std::string> bytes = trace_.take_line();
    // An empty string stands for the end of input. The callback that would read a live line is
    // never called.
    return bytes ? std::move(*bytes) : std::string();
  }
  // Takes one line from the trace for each answered prompt, so that later lines stay in step with
  // later prompts. Returns quietly when the held line is the same number as the option's text, and
  // throws otherwise.
  void answer(const char* format, const std::string& text, const std::string& option) override {
    // Read before take_line, which moves the trace past the line that the message has to name.
    const std::uint64_t at = trace_.next_line_number();
    const std::optional<std::string> bytes = trace_.take_line();
    if (bytes && same_answer(format, *bytes, text)) return;
    std::string held = "the end of input";
    if (bytes) {
      held = *bytes;
      // The line's own newline is dropped so that the message stays on one line.
      if (held.ends_with('\n')) held.pop_back();
      held = "'" + shown(held) + "'";
    }
    throw ProgramExit(EXIT_USAGE,
                      message(shown(option) + " contradicts the trace " + shown(trace_.name()) +
                              ", whose line " + std::to_string(at) + " answers the prompt with " + held));
  }

 private:
  // Not owned: the bus must outlive this object.
  qd3250::ReplayBus& trace_;
};

// The inputs written into the trace as the program takes them: live, or as a replay gives them.
class Recorded final : public SessionInputs {
 public:
  Recorded(qd3250::TraceBus& trace, SessionInputs* source) : trace_(trace), source_(source) {}
  std::int32_t ticks(std::int32_t live) override {
    // The value written is the one the program receives, so recording a replay stores the replayed
    // input and not the live one.
    const std::int32_t taken = source_ != nullptr ? source_->ticks(live) : live;
    trace_.ticks(taken);
    return taken;
  }
  std::int64_t time_ns(std::int64_t live) override {
    const std::int64_t taken = source_ != nullptr ? source_->time_ns(live) : live;
    trace_.time(taken);
    return taken;
  }
  std::int64_t wall_ns(std::int64_t live) override {
    const std::int64_t taken = source_ != nullptr ? source_->wall_ns(live) : live;
    trace_.wall_time(taken);
    return taken;
  }
  std::string line(const std::function<std::string()>& read) override {
    // The live reader runs only when there is no source, so a replay does not wait for the
    // keyboard.
    std::string taken = source_ != nullptr ? source_->line(read) : read();
    // Empty text means the end of input and is written as no line; an empty line that was typed
    // still has its newline and is kept.
    trace_.line_read(taken.empty() ? std::nullopt : std::optional<std::string_view>(taken));
    return taken;
  }
  void answer(const char* format, const std::string& text, const std::string& option) override {
    // The source checks the answer first; if it contradicts the replayed trace, the throw leaves
    // before anything is written.
    if (source_ != nullptr) source_->answer(format, text, option);
    // The newline makes the answer look like a typed line, which is the form a later replay
    // compares.
    trace_.line_read(text + "\n");
  }

 private:
  qd3250::TraceBus& trace_;
  // Null for a live run; otherwise the session's Replayed object, which Session owns.
  SessionInputs* source_;
};

// The desk's options of `name`, as given, and the header's, joined for a message.
std::string texts_of(std::string_view name, const std::vector<std::string>& texts) {
  // Gives "--base=300 --base=310" for a repeated option. An empty result means the option is
  // absent, and join_replay tests for presence that way.
  std::string joined;
  for (const std::string& t : texts) {
    if (option_name(t) != name) continue;
    joined += (joined.empty() ? "" : " ") + t;
  }
  return joined;
}

[[noreturn]] void contradiction(const std::string& desk, const qd3250::ReplayBus& trace,
                                const std::string& recorded) {
  throw ProgramExit(EXIT_USAGE, message(shown(desk) + " contradicts the trace " + shown(trace.name()) +
                                        ", recorded " + recorded));
}

}  // namespace

// The hooks come off in the body, before the members they point to are destroyed.
Session::~Session() { set_session_inputs(nullptr); }

void Session::join_replay(qd3250::PortBus& backend, Options& options, const ProgramInfo& info,
                          const std::vector<GivenOption>& given) {
  // Null for any backend that is not a replay. The pointer stays set even when the trace holds no
  // session, because program_ended needs it then too.
  replay_ = dynamic_cast<qd3250::ReplayBus*>(&backend);
  if (replay_ == nullptr || !replay_->holds_session()) return;
  const qd3250::ReplayBus& trace = *replay_;
  const std::string name = shown(trace.name());
  const std::string* program = trace.header_value("program");
  const std::string* version = trace.header_value("version");
  const std::string* traffic = trace.header_value("traffic");
  if (program == nullptr) {
    throw ProgramExit(EXIT_USAGE, message(name + " has a header that names no program"));
  }
  if (*program != info.name) {
    throw ProgramExit(EXIT_USAGE, message(name + " is a trace of " + shown(*program) + ", not of " +
                                          info.name + "; replay it with " + shown(*program)));
  }
  // The numbers are compared as text, and a header without a traffic line counts as different.
  if (traffic == nullptr || *traffic != std::to_string(info.bus_traffic)) {
    const std::string recorder =
        info.name + std::string(" ") + (version != nullptr ? shown(*version) : "(no version)");
    throw ProgramExit(EXIT_USAGE, message(name + " was recorded by " + recorder +
                                          ", whose bus traffic differs from this version's (" +
                                          QD3250_VERSION + "); replay it with " + recorder));
  }

  std::vector<std::string> recorded;  // the header's options that the replay takes
  for (const qd3250::ReplayBus::HeaderLine& h : trace.header()) {
    if (h.name == "option" && listed(option_name(h.value), REPLAYED)) recorded.push_back(h.value);
  }
  std::vector<std::string> desk;
  for (const GivenOption& g : given) desk.push_back(g.text);

  // What the recording's options make of each field, one option at a time, each by this
  // version's own rules.
  Options from_trace;
  // Parsing each option alone gives a refusal that names the exact text. The two local strings
  // provide the writable characters that argv needs and outlive the call.
  for (const std::string& text : recorded) {
    std::string arg0 = info.name;
    std::string arg1 = text;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const ParsedOptions parsed = parse_options(2, argv, info);
    if (parsed.action != ParsedOptions::Action::Run) {
      throw ProgramExit(EXIT_USAGE, message(name + " was recorded with " + shown(text) + ", which this " +
                                            info.name + " does not take"));
    }
    // Only the field this option names is copied, since the rest of the parsed result does not
    // come from it. Bases are appended because the option can occur more than once.
    const std::string_view field = option_name(text);
    if (field == "resolution") from_trace.resolution = parsed.options.resolution;
    if (field == "base")
      from_trace.bases.insert(from_trace.bases.end(), parsed.options.bases.begin(),
                              parsed.options.bases.end());
    if (field == "format") from_trace.format = parsed.options.format;
    if (field == "interval") from_trace.interval = parsed.options.interval;
  }
  auto given_at_desk = [&](std::string_view field) { return !texts_of(field, desk).empty(); };
  auto in_trace = [&](std::string_view field) { return !texts_of(field, recorded).empty(); };
  auto check = [&](std::string_view field, bool same, const std::string& without) {
    // An option not given on the command line cannot contradict the trace; its field is filled in
    // further down.
    if (!given_at_desk(field) || same) return;
    contradiction(texts_of(field, desk), trace,
                  in_trace(field) ? "with " + texts_of(field, recorded) : without);
  };

  // A resolution the header lacks passes here, since there is nothing to compare it with yet.
  check("resolution", !in_trace("resolution") || options.resolution == from_trace.resolution, "");
  // Format and interval are compared even when the header lacks them; from_trace then still holds
  // the defaults.
  check("format", options.format == from_trace.format, "with --format=hex");
  check("interval", options.interval == from_trace.interval, "without --interval");
  // The whole lists must match, in order and length: 300 alone contradicts a recorded 300 and 310.
  if (in_trace("base")) {
    check("base", options.bases == from_trace.bases, "");
  } else if (info.base_use != ProgramInfo::BaseUse::Prompt && !options.bases.empty()) {
    // The base first tried (or the fixed one) was the program's own; an answer to a prompt is
    // held against the trace where the prompt took it.
    const std::string* base = trace.header_value("base");
    qd3250::Port at = qd3250::DEFAULT_CARD_BASE;
    // With a header base of 0300, --base=310 is refused here. A base line that is absent or does
    // not parse skips the comparison.
    if (base != nullptr && qd3250::parse_card_base(*base, at) && at != options.bases[0]) {
      contradiction(texts_of("base", desk), trace, "at base " + shown(*base));
    }
  }

  // Filling in starts only after the checks, which need the command line's own values. Code that
  // reads these options must therefore run after this method.
  if (!given_at_desk("resolution") && in_trace("resolution")) options.resolution = from_trace.resolution;
  if (!given_at_desk("base") && in_trace("base")) options.bases = from_trace.bases;
  if (!given_at_desk("format")) options.format = from_trace.format;
  if (!given_at_desk("interval")) options.interval = from_trace.interval;

  // Installed last, so a refused trace leaves no hooks behind.
  replayed_ = std::make_unique<Replayed>(*replay_);
  set_session_inputs(replayed_.get());
}

void Session::record(qd3250::TraceBus& trace, const ProgramInfo& info, const Options& options,
                     const std::vector<GivenOption>& given, const char* backend) {
  // Set only when join_replay accepted a session; a trace of ports and keys alone gets a fresh
  // header below.
  if (replayed_ != nullptr) {
    // The replay records the same session again.
    for (const qd3250::ReplayBus::HeaderLine& h : replay_->header()) trace.header(h.name, h.value);
  } else {
    trace.header("program", info.name);
    trace.header("version", QD3250_VERSION);
    trace.header("traffic", std::to_string(info.bus_traffic));
    trace.header("backend", backend);
    // Uses the first base given, or the program's initial one when there is none.
    trace.header("base", hex_base(options.bases.empty() ? info.initial_base : options.bases[0]));
    for (const GivenOption& g : given) {
      if (g.recorded) trace.header("option", g.text);
    }
    trace.header("start", qd3250::trace_utc(wall_clock_ns()));
  }
  // With a replay, the recorder wraps it and becomes the single active hook, so inputs pass from
  // the trace through Replayed to the new trace. Without one, the null source makes it record live
  // values.
  recorded_ = std::make_unique<Recorded>(trace, replayed_.get());
  set_session_inputs(recorded_.get());
}

void Session::program_ended() {
  // Also applies to a replayed trace without a session, since join_replay keeps the pointer for
  // it.
  if (replay_ != nullptr && !run_over()) replay_->end();
}

}  // namespace platform
