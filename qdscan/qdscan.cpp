// SPDX-License-Identifier: MIT
#include "qdscan/qdscan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/process/exit.h"

namespace qdscan {

using platform::check_counter;
using platform::data_port;
using qd3250::COUNTERS;

using platform::printf;

// Bases gathered from the options, in the order given and possibly with repeats. Each --range or
// --base adds to it; left empty, it makes candidates() fall back to the usual range.
std::vector<std::uint16_t> given_bases;
bool yes = false;
// Wrong bytes found in each counter by the latest test(), 0 for a pass. mark() and faults() report
// from these, so they describe a base only until the next one is tested.
int fail1 = 0, fail2 = 0, fail3 = 0, fail4 = 0;

namespace {

const std::string BASES_WANTED =
    "use hexadecimal port numbers of 1 to 4 digits up to " + qd3250::last_card_base_text();

// FROM-TO: every BASE_STEP from FROM up to TO.
std::string take_range(std::string_view v) {
  const std::size_t dash = v.find('-');
  qd3250::Port from = 0, to = 0;
  // The dash is checked first because npos + 1 wraps to 0, which would make the second half the
  // whole text. from and to are compared only once both have parsed.
  if (dash == std::string_view::npos || !qd3250::parse_card_base(v.substr(0, dash), from) ||
      !qd3250::parse_card_base(v.substr(dash + 1), to) || from > to) {
    return platform::bad_value("--range", v,
                               BASES_WANTED + ", the first not above the second, e.g. --range=280-3F0");
  }
  // TO is included only when it lies a whole number of steps from FROM: 280-3F0 gives 24 bases,
  // while 280-29F gives 280 and 290. The wider unsigned counter cannot wrap at FFFF and loop
  // forever.
  for (unsigned b = from; b <= to; b += BASE_STEP) given_bases.push_back(static_cast<std::uint16_t>(b));
  return {};
}

// HEX[,HEX]...
std::string take_bases(std::string_view v) {
  // Collected apart from given_bases, so a bad item late in the list leaves none of the earlier
  // ones behind.
  std::vector<std::uint16_t> bases;
  std::string_view rest = v;
  for (bool more = true; more;) {
    // Without a comma this is npos, and substr then takes all that remains as the last item.
    const std::size_t comma = rest.find(',');
    qd3250::Port b = 0;
    if (!qd3250::parse_card_base(rest.substr(0, comma), b)) {
      return platform::bad_value("--base", v, BASES_WANTED + ", e.g. --base=310");
    }
    bases.push_back(b);
    more = comma != std::string_view::npos;
    if (more) rest.remove_prefix(comma + 1);
  }
  given_bases.insert(given_bases.end(), bases.begin(), bases.end());
  return {};
}

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// "48 bases from 200 to 3F0", "the base 310".
std::string bases_text(const std::vector<std::uint16_t>& list) {
  // Needs a sorted list with at least one base, as candidates() returns: the ends are read as the
  // lowest and highest.
  if (list.size() == 1) return "the base " + hex(list.front());
  return std::to_string(list.size()) + " bases from " + hex(list.front()) + " to " + hex(list.back());
}

// Goes to standard error, so the question and its answer stay out of a table redirected from
// standard output.
void say(const std::string& text) { qd3250::detail::write_all(STDERR_FILENO, text.data(), text.size()); }

// The test writes presets and commands to ports that may be another device's, where they
// may be taken for commands of its own: a person agrees to that first.
void confirm(const std::vector<std::uint16_t>& list) {
  if (yes) return;
  // Checked before the question is put and before any port is written, so an unattended run
  // without -y ends with the ports untouched.
  if (!platform::stdin_is_terminal() && !platform::key_source_set()) {
    throw platform::ProgramExit(
        platform::EXIT_USAGE,
        qd3250::detail::message("the scan writes to ports that another device may own, "
                                "and off a terminal nobody can be asked; give -y to scan"));
  }
  std::string tested = bases_text(list);
  tested[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tested[0])));
  say("qdscan finds the card by writing to the nine I/O ports of each base it tests:\n" + tested +
      ", ports " + hex(list.front()) + " to " + hex(list.back() + qd3250::CARD_PORTS - 1u) +
      ".\n"
      "Another device at these ports (a display adapter, a serial or parallel port,\n"
      "a disk or sound controller) may take the writes for commands of its own: it\n"
      "may stop working until the machine restarts, or the machine may hang.\n"
      "Scan? [y/N] ");
  const int key = platform::getch();
  // Any key but y or Y declines, Enter included, matching the capital N in the prompt.
  const bool agreed = key == 'y' || key == 'Y';
  say(agreed ? "y\n\n" : "n\n");
  if (!agreed) throw platform::ProgramExit(platform::EXIT_USAGE, qd3250::detail::message("nothing scanned"));
}

const char* mark(int fails) { return fails == 0 ? "ok" : "--"; }

// "counter 3 fails at 314 (1 byte wrong)" for each counter that failed, at its data port: short
// enough that a row with one fits 80 columns.
std::string faults() {
  // data_port() follows the current base, so this must run before main() moves on to the next one.
  const int fails[] = {fail1, fail2, fail3, fail4};
  std::string text;
  for (int k = 1; k <= COUNTERS; ++k) {
    const int wrong = fails[k - 1];
    if (wrong == 0) continue;
    text += text.empty() ? "" : "; ";
    text += "counter " + std::to_string(k) + " fails at " + hex(data_port(k)) + " (" + std::to_string(wrong) +
            (wrong == 1 ? " byte wrong)" : " bytes wrong)");
  }
  return text;
}

platform::OptionRow row(std::string name, std::string arg, std::string help, std::string example,
                        std::function<std::string(std::string_view)> take) {
  platform::OptionRow r;
  r.name = std::move(name);
  r.arg = std::move(arg);
  r.help = std::move(help);
  r.example = std::move(example);
  r.take = std::move(take);
  return r;
}

}  // namespace

void add_options(platform::OptionTable& table) {
  platform::OptionGroup group{
      "Scan",
      "Without \\-\\-range or \\-\\-base the card's usual jumper range is scanned: every 0x10\n"
      "from 0x200 to 0x3F0.",
      {}};
  group.rows.push_back(row("range", "FROM-TO",
                           "test every base from FROM to TO, 0x10 apart (hexadecimal; may be\n"
                           "given several times)",
                           "280-3F0", take_range));
  group.rows.push_back(row("base", "HEX[,HEX]...",
                           "test the base HEX (several after commas, or in more --base)", "310", take_bases));
  group.rows.push_back(
      row("yes", "", "scan without asking first; off a terminal the scan needs it", "", [](std::string_view) {
        yes = true;
        return std::string();
      }));
  // row() takes no short name, so it is set on the row just added; a row pushed in between would
  // receive the y instead.
  group.rows.back().short_name = 'y';
  table.push_back(group);
}

std::vector<std::uint16_t> candidates() {
  std::vector<std::uint16_t> list = given_bases;
  if (list.empty()) {
    for (unsigned b = FIRST_USUAL_BASE; b <= LAST_USUAL_BASE; b += BASE_STEP)
      list.push_back(static_cast<std::uint16_t>(b));
  }
  // unique() drops only neighbouring repeats, so the sort must come first: 300, 310 from a range
  // plus a separate 310 becomes 300, 310. Each base is thus written to and listed once.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

namespace {

// An encoder that turns between the load and the latch moves the count, and a byte or two
// comes back wrong; a counter with any byte right is tested once more and fails only if it
// fails again. Where nothing answers (every byte wrong) nothing more is written.
int check_twice(int k) {
  const int wrong = check_counter(k);
  // The second result replaces the first: 1 wrong byte and then 0 counts as a pass.
  return wrong > 0 && wrong < 3 ? check_counter(k) : wrong;
}

}  // namespace

// Returns how many counters passed, 0 to 4, not a number of failures: main() takes 4 as a whole
// card, 1 to 3 as a faulty one and 0 as no card.
int test() {
  fail1 = check_twice(1);
  fail2 = check_twice(2);
  fail3 = check_twice(3);
  fail4 = check_twice(4);
  return (fail1 == 0) + (fail2 == 0) + (fail3 == 0) + (fail4 == 0);
}

int main() {
  const std::vector<std::uint16_t> list = candidates();
  confirm(list);

  printf("Presence test of counters 1 to 4 at %s:\n\n", bases_text(list).c_str());
  printf("base  1   2   3   4\n");
  std::string found;
  for (const std::uint16_t b : list) {
    // Set before test(), which works on the current base. A base of 8000 or above turns negative
    // in this signed cast, so the table and summary print b instead.
    base = static_cast<std::int16_t>(b);
    const int passed = test();
    printf("%4X  %s  %s  %s  %s", static_cast<unsigned>(b), mark(fail1), mark(fail2), mark(fail3),
           mark(fail4));
    if (passed == COUNTERS) printf("  a card");
    if (passed > 0 && passed < COUNTERS) printf("  a faulty card: %s", faults().c_str());
    printf("\n");
    // A base where no counter passed gets its table row but no line in the summary.
    if (passed == 0) continue;
    found += passed == COUNTERS ? "A card at " : "A card with a faulty counter at ";
    found += hex(b);
    found += b == qd3250::DEFAULT_CARD_BASE ? ", where the programs look for it by default.\n"
                                            : "; the programs use it with --base=" + hex(b) + ".\n";
  }
  printf("\n");
  // A faulty card also leaves text here, so finding one still ends with EXIT_OK.
  if (found.empty()) {
    printf("No card answered at %s.\n",
           list.size() == 1 ? bases_text(list).c_str() : ("any of the " + bases_text(list)).c_str());
    return platform::EXIT_NO_CARD;
  }
  printf("%s", found.c_str());
  return platform::EXIT_OK;
}

}  // namespace qdscan
