// SPDX-License-Identifier: MIT
#include "support/temp_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test {

std::string temp_path(const std::string& name) {
  // Program "unit", process 42 and name "a.txt" give "unit_42_a.txt" in the temporary directory.
  return ::testing::TempDir() + program_invocation_short_name + "_" + std::to_string(::getpid()) + "_" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempFile::TempFile(const std::string& name) : path_(temp_path(name)) {}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

void TempFile::write(const std::string& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream buffers, so a full disk may show up only at the flush.
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path_;
}

namespace {

// mkdir fails on a path that already exists, so such a directory gives "" and the destructor
// leaves it alone.
std::string made_dir(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? path : ""; }

}  // namespace

TempDir::TempDir(const std::string& name) : path(made_dir(temp_path(name))) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form reports failure without throwing, which a destructor must not do.
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace test
