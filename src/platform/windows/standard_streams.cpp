#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <initializer_list>

#include "platform/standard_streams.hpp"

namespace platform {

void useBinaryStandardStreams() noexcept {
  // _setmode() sets errno on a closed descriptor; that is no failure of the
  // caller's.
  const int saved = errno;
  for (const int descriptor : {0, 1, 2}) {
    static_cast<void>(_setmode(descriptor, _O_BINARY));
  }
  errno = saved;
}

int standardOutputErrno(int error) noexcept {
  // Writing valid bytes to a valid handle leaves no other cause for EINVAL.
  if (error == EINVAL && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE) {
    return EPIPE;
  }
  return error;
}

}  // namespace platform
