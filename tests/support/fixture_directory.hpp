#ifndef SOLVER_TESTS_FIXTURE_DIRECTORY_HPP
#define SOLVER_TESTS_FIXTURE_DIRECTORY_HPP

// A test fixture with a directory of its own under the test's temporary
// directory, solver-test-PID-fixture-XXXXXX after the test process's pid, for
// the files a test writes; the directory is removed with everything in it
// when the test ends, and by the suite's next run where the process was
// killed first (tests/cli/sweep.sh). POSIX systems (mkdtemp); on Windows the
// test skips.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

class FixtureDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "the fixture's directory is made with mkdtemp(), which Windows lacks";
#else
    std::string pattern =
        ::testing::TempDir() + "solver-test-" + std::to_string(getpid()) + "-fixture-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
#endif
  }
  void TearDown() override {
    for (const std::string& file : files_) {
      std::remove(file.c_str());
    }
#if !defined(_WIN32)
    if (!dir_.empty()) {
      rmdir(dir_.c_str());
    }
#endif
  }
  // Writes `text` to a file of the directory and returns its path.
  std::string fixture(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  std::string dir_;

 private:
  std::vector<std::string> files_;
};

}  // namespace testing_support

#endif  // SOLVER_TESTS_FIXTURE_DIRECTORY_HPP
