// SPDX-License-Identifier: MIT
#include "support/temp_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test {

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + program_invocation_short_name + "_" + std::to_string(::getpid()) +
         "_" + name;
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
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path_;
}

}  // namespace test
