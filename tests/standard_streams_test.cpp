#include "platform/standard_streams.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The C runtime's descriptor calls, by their POSIX names.
#if defined(_WIN32)
int duplicate(int descriptor) {
  return _dup(descriptor);
}
int duplicateOnto(int from, int to) {
  return _dup2(from, to);
}
int closeDescriptor(int descriptor) {
  return _close(descriptor);
}
int descriptorOf(std::FILE* file) {
  return _fileno(file);
}
#else
int duplicate(int descriptor) {
  return dup(descriptor);
}
int duplicateOnto(int from, int to) {
  return dup2(from, to);
}
int closeDescriptor(int descriptor) {
  return close(descriptor);
}
int descriptorOf(std::FILE* file) {
  return fileno(file);
}
#endif

// Bytes that a text-mode stream would change: a line feed (written as
// "\r\n"), a carriage return before one (read as a lone "\n") and a Ctrl-Z
// (read as the end of the input).
const std::string kBytes = "3\n8\r\n\x1a 5\n";

// The whole of `file`, from its start.
std::string contentsOf(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[256];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
    text.append(buffer, got);
  }
  return text;
}

// Descriptor `target` (0, 1 or 2) on a temporary file while the object
// lives, then on what it was on before.
class Redirected {
 public:
  explicit Redirected(int target) : target_(target), saved_(duplicate(target)) {
    if (file_ != nullptr && saved_ >= 0) {
      redirected_ = duplicateOnto(descriptorOf(file_), target_) >= 0;
    }
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;
  ~Redirected() {
    if (saved_ >= 0) {
      duplicateOnto(saved_, target_);
      closeDescriptor(saved_);
    }
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  [[nodiscard]] bool redirected() const { return redirected_; }
  [[nodiscard]] std::FILE* file() const { return file_; }

 private:
  int target_;
  int saved_;
  std::FILE* file_ = std::tmpfile();
  bool redirected_ = false;
};

// After the call the standard streams carry bytes as they are, whatever
// the system's text mode would make of them.
TEST(StandardStreamsTest, StreamsCarryTheBytesAsTheyAre) {
  platform::useBinaryStandardStreams();
  {
    std::fflush(stdout);
    const Redirected out(1);
    ASSERT_TRUE(out.redirected());
    ASSERT_EQ(std::fwrite(kBytes.data(), 1, kBytes.size(), stdout), kBytes.size());
    ASSERT_EQ(std::fflush(stdout), 0);
    EXPECT_EQ(contentsOf(out.file()), kBytes);
  }
  {
    const Redirected in(0);
    ASSERT_TRUE(in.redirected());
    ASSERT_EQ(std::fwrite(kBytes.data(), 1, kBytes.size(), in.file()), kBytes.size());
    std::rewind(in.file());
    std::clearerr(stdin);
    std::string read;
    for (int c = 0; (c = std::getchar()) != EOF;) {
      read.push_back(static_cast<char>(c));
    }
    std::clearerr(stdin);
    EXPECT_EQ(read, kBytes);
  }
}

// A closed standard descriptor stays closed: the call opens nothing in its
// place.
TEST(StandardStreamsTest, LeavesAClosedDescriptorClosed) {
  const int saved = duplicate(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(closeDescriptor(0), 0);
  platform::useBinaryStandardStreams();
  const int again = duplicate(0);
  const int error = errno;
  duplicateOnto(saved, 0);
  closeDescriptor(saved);
  EXPECT_EQ(again, -1);
  EXPECT_EQ(error, EBADF);
}

// A failed write's reason is its own errno, for every error a write can
// give, where standard output is a file. (Only a pipe's EINVAL under
// Windows's C runtime stands for another reason.)
TEST(StandardStreamsTest, AWritesReasonIsItsOwn) {
  std::fflush(stdout);
  const Redirected out(1);
  ASSERT_TRUE(out.redirected());
  for (const int error : {EPIPE, ENOSPC, EBADF, EIO, EAGAIN, EFBIG, EINVAL, EINTR}) {
    SCOPED_TRACE(::testing::Message() << "errno " << error);
    EXPECT_EQ(platform::standardOutputErrno(error), error);
  }
}

}  // namespace
