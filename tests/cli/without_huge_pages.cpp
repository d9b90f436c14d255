// usage: without_huge_pages PROGRAM [ARG...]
//
// Runs PROGRAM with transparent huge pages disabled for it, as a kernel
// without them would leave it: the setting is the process's own and is
// inherited across exec, so nothing outside this process changes.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: without_huge_pages PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("without_huge_pages: prctl(PR_SET_THP_DISABLE)");
    return 2;
  }
  execv(argv[1], argv + 1);
  std::perror("without_huge_pages: exec");
  return 2;
}
