/*
 * Passes text through descriptors: one function fills an anonymous memory file and rewinds it, the
 * other drains a descriptor into a string.
 */
#include "process/memory_file.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace ormelin {

int memory_file_holding(const std::string& text, const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  // write() may take less than asked, so each turn continues after the bytes already stored.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return ::close(fd), -1;
    done += static_cast<std::size_t>(written);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the text just as end of file does; what came before it is returned.
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace ormelin
