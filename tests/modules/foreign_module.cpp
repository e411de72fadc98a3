// A library that is not this build's, put under a module's name by a test: its constructor, which
// runs as soon as the library is mapped, leaves a mark in the file FOREIGN_LIBRARY_MARK names,
// so the test sees whether it was ever mapped into a program.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
  const char* mark = std::getenv("FOREIGN_LIBRARY_MARK");
  if (mark == nullptr) return;
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)!::write(fd, "mapped\n", 7);
  ::close(fd);
}
