// OlvdInFolder: a test directory for images and other input, with a
// catalogue in its folder "cat", and olvd run on that catalogue as a user
// runs it (a process of its own, from the test directory, no input).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace olvd::test {

// What a run of olvd gave: its exit status, standard output and error.
struct Outcome {
  int status;
  std::string out, err;
};

class OlvdInFolder : public ::testing::Test {
 protected:
  void SetUp() override;

  // A file of the test directory, and one of the catalogue.
  std::string at(const std::string& name) const { return dir_.file(name); }
  std::string cat(const std::string& name) const { return dir_.file("cat/" + name); }

  // olvd -C cat ARGS (words as the shell splits them).
  Outcome olvd(const std::string& args) const;

  TempDir dir_;
};

}  // namespace olvd::test
