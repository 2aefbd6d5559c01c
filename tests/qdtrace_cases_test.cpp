// SPDX-License-Identifier: MIT
// qdtrace over the traces in qdtrace_cases/: NAME.trace decoded by the built program must print
// NAME.expected (standard output, then standard error), and with --summary NAME.summary.expected
// where that file exists; NAME.args holds further arguments. A mismatch leaves the output in
// NAME.actual (or NAME.summary.actual) beside it, to compare or to take as the new expected.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pty_terminal.h"
#include "support/temp_file.h"

namespace {

namespace fs = std::filesystem;

const fs::path CASES = QD_CASES_DIR;

struct Case {
  std::string name;  // NAME or NAME.summary
  std::string trace;
  bool summary;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const fs::directory_entry& e : fs::directory_iterator(CASES)) {
    if (e.path().extension() != ".expected") continue;
    const std::string stem = e.path().stem().string();
    const bool summary = stem.ends_with(".summary");
    const std::string trace = summary ? stem.substr(0, stem.size() - 8) : stem;
    cases.push_back({stem, trace, summary});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

class QdtraceCase : public ::testing::TestWithParam<Case> {};

TEST_P(QdtraceCase, prints_what_is_expected) {
  const Case& c = GetParam();
  const fs::path trace = CASES / (c.trace + ".trace");
  ASSERT_TRUE(fs::exists(trace)) << trace;
  std::vector<std::string> argv = {test::bin("qdtrace")};
  const fs::path args_path = CASES / (c.trace + ".args");
  std::istringstream args(fs::exists(args_path) ? test::read_file(args_path) : "");
  for (std::string a; args >> a;) argv.push_back(a);
  if (c.summary) argv.push_back("--summary");
  argv.push_back(trace.string());

  const test::PipedResult r = test::run_piped(argv, test::PipedProcess::Input::file("/dev/null"));
  const std::string actual = r.out + r.err;
  const fs::path actual_path = CASES / (c.name + ".actual");
  if (actual != test::read_file(CASES / (c.name + ".expected"))) {
    std::ofstream(actual_path, std::ios::binary) << actual;
    ADD_FAILURE() << "qdtrace's output differs: diff " << (CASES / (c.name + ".expected")).string() << ' '
                  << actual_path.string();
  } else {
    fs::remove(actual_path);
  }
  // Faults are told on standard error in one line, and only then is the status 1.
  EXPECT_EQ(r.status.status(), r.err.empty() ? 0 : 1) << r.err;
  if (!r.err.empty()) {
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, QdtraceCase, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           std::string name = p.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
