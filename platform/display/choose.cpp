// SPDX-License-Identifier: MIT
// Choosing where the graphics screen is shown: the table's entries answer every question.

#include "platform/display/choose.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <qd3250/detail/message.h>
#include <qd3250/detail/write_all.h>
#include "platform/display/display_entry.h"
#include "platform/process/exit.h"

namespace platform {

using qd3250::detail::message;
using qd3250::detail::shown;
using qd3250::detail::write_all;

namespace {

// Turns a display name, or `auto`, into an entry of the display table and builds the display from
// it. At start, prepare_display stores the options, checks the screenshot path, settles the name
// and remembers the entry; make_display later builds that one, or settles again when none is
// remembered. The options and the remembered entry are function-local statics, and storing new
// options drops the entry chosen for the old ones.
DisplayOptions& options_storage() {
  static DisplayOptions options;
  return options;
}

const DisplayEntry*& chosen() {
  static const DisplayEntry* entry = nullptr;
  return entry;
}

// The displays `auto` may take, in the order it tries them.
std::vector<const DisplayEntry*> auto_candidates() {
  std::vector<const DisplayEntry*> entries;
  for (const DisplayEntry* entry : display_entries()) {
    // An auto_order of zero or less keeps a display out of `auto`; it can still be asked for by
    // name.
    if (entry->auto_order > 0) entries.push_back(entry);
  }
  // Stable, so entries with equal auto_order keep the table's order.
  std::stable_sort(entries.begin(), entries.end(), [](const DisplayEntry* a, const DisplayEntry* b) {
    return a->auto_order < b->auto_order;
  });
  return entries;
}

// `note` decides whether a fallback is reported on standard error. A display asked for by name is
// returned without asking whether it is available.
const DisplayEntry& settle(std::string_view requested, bool note) {
  if (requested != "auto") {
    if (const DisplayEntry* entry = find_display(requested)) return *entry;
    throw ProgramExit(EXIT_USAGE, message("no display " + shown(requested)));
  }
  std::string passed_over;  // why a display `auto` would rather have taken cannot show it
  for (const DisplayEntry* entry : auto_candidates()) {
    std::string why_not;
    if (entry->available(display_options(), why_not)) {
      if (note && !passed_over.empty()) {
        const std::string line = message(passed_over + "; " + entry->instead) + "\n";
        write_all(STDERR_FILENO, line.data(), line.size());
      }
      return *entry;
    }
    // Keeps the first reason given: if two candidates fail and the third serves, the line joins
    // the first one's reason to the third's `instead`.
    if (passed_over.empty()) passed_over = why_not;
  }
  throw ProgramExit(EXIT_USAGE, message("no display can show the graphics screen here"));
}

// A screenshot is written at the very end: a path that cannot take it is said at the start.
void check_screenshot_path(const std::string& path) {
  if (path.empty()) return;
  struct stat st {};
  const char* problem = nullptr;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      problem = "not a regular file";
    else if (::access(path.c_str(), W_OK) != 0)
      problem = std::strerror(errno);
  } else {
    const std::string::size_type slash = path.find_last_of('/');
    // `shot.png` gives `.`, `/shot.png` gives `/` and `out/shot.png` gives `out`. The root has its
    // own case because substr(0, 0) would be empty.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0)
      problem = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
      problem = std::strerror(ENOTDIR);
    else if (::access(dir.c_str(), W_OK | X_OK) != 0)
      problem = std::strerror(errno);
  }
  if (problem == nullptr) return;
  throw ProgramExit(EXIT_USAGE, message("cannot write the screenshot " + shown(path) + " (" + problem + ")"));
}

}  // namespace

const DisplayEntry* find_display(std::string_view name) {
  for (const DisplayEntry* entry : display_entries()) {
    if (name == entry->name) return entry;
  }
  return nullptr;
}

OptionGroup display_option_group(DisplayOptions& o) {
  OptionGroup group{"Graphics screen", "", {}};

  OptionRow display;
  display.name = "display";
  display.default_value = "auto";
  display.complete = Complete::Words;
  std::string first_of;
  for (const DisplayEntry* entry : auto_candidates()) {
    first_of += first_of.empty() ? "" : ", ";
    first_of += entry->name;
  }
  display.choices.push_back({"auto", "the first of " + first_of + "\nthat can show it here"});
  for (const DisplayEntry* entry : display_entries()) display.choices.push_back({entry->name, entry->help});
  std::vector<std::string> names;
  for (const OptionChoice& choice : display.choices) names.push_back(choice.value);
  const std::string wanted = "use " + or_list(names);
  // `o` is held by reference, so the options must outlive the returned group; `wanted` is copied
  // because it ends with this function. An empty string means the value was taken.
  display.take = [&o, wanted](std::string_view v) {
    if (v != "auto" && find_display(v) == nullptr) return bad_value("--display", v, wanted);
    o.kind = v;
    return std::string();
  };
  group.rows.push_back(display);

  for (const DisplayEntry* entry : display_entries()) {
    if (entry->add_options != nullptr) entry->add_options(group.rows, o.own);
  }

  group.rows.push_back(file_option(
      "screenshot", "FILE", "write the screen as a 640 x 480 PNG when graphics closes", o.screenshot_path));
  group.rows.back().recorded = false;
  return group;
}

void set_display_options(const DisplayOptions& options) {
  options_storage() = options;
  chosen() = nullptr;
  set_screenshot_path(options.screenshot_path);
}
const DisplayOptions& display_options() { return options_storage(); }

const DisplayEntry& resolve_display(std::string_view requested) { return settle(requested, false); }

const DisplayEntry& prepare_display(const DisplayOptions& options) {
  // Comes before settle, which hands the stored options to each `available`, and before the entry
  // is remembered, since storing options clears it.
  set_display_options(options);
  check_screenshot_path(options.screenshot_path);
  const DisplayEntry& entry = settle(options.kind, true);
  if (entry.check != nullptr) entry.check(options);
  // Reached only when the display's own check has not thrown, so a refused display is never
  // remembered.
  chosen() = &entry;
  return entry;
}

std::unique_ptr<Display> make_display() {
  const DisplayEntry* entry = chosen();
  if (entry == nullptr) entry = &resolve_display(display_options().kind);
  return entry->make(display_options());
}

}  // namespace platform
