#include "support/temp_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace test {

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + program_invocation_short_name + "_" + std::to_string(::getpid()) +
         "_" + name;
}

TempFile::TempFile(const std::string& name) : path_(temp_path(name)) {}

TempFile::~TempFile() { ::unlink(path_.c_str()); }

void TempFile::write(const std::string& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) ADD_FAILURE() << "cannot write " << path_;
}

}  // namespace test
