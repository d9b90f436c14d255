#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>

#include "fixture_directory.hpp"

namespace {

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

class FilesTest : public testing_support::FixtureDirectory {};

TEST_F(FilesTest, ReadsAFileWholeOrUpToItsLimit) {
  // Longer than one read of the reader's buffer, with a byte of each value.
  std::string large;
  for (std::size_t index = 0; index < 40000; ++index) {
    large.push_back(static_cast<char>(index % 256));
  }
  struct Case {
    std::string path;
    std::size_t limit;
    std::string text;
    int error;
  };
  const Case cases[] = {
      {fixture("empty", ""), kWhole, "", 0},
      {fixture("line", "2097152\n"), kWhole, "2097152\n", 0},
      {fixture("large", large), kWhole, large, 0},
      {dir_ + "/large", 32, large.substr(0, 32), 0},
      {dir_ + "/large", 16385, large.substr(0, 16385), 0},
      {dir_ + "/line", 8, "2097152\n", 0},
      {dir_ + "/line", 0, "", 0},
      // The errno of the open or of the read, and no text.
      {dir_ + "/missing", kWhole, "", ENOENT},
      {dir_, kWhole, "", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << ", limit " << c.limit);
    const platform::FileText file = platform::readFile(c.path, c.limit);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.text, c.text);
  }
}

TEST_F(FilesTest, ReadsAnOpenFileFromWhereItStands) {
  const int descriptor = open(fixture("claim", "1 2 3\n").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  char first = 0;
  ASSERT_EQ(read(descriptor, &first, 1), 1);
  const platform::FileText file = platform::readDescriptor(descriptor);
  EXPECT_EQ(file.error, 0);
  EXPECT_EQ(file.text, " 2 3\n");
  // The descriptor stays open, at the file's end.
  EXPECT_EQ(read(descriptor, &first, 1), 0);
  close(descriptor);
}

}  // namespace
