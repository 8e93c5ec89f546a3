// An Internet shortcut (.url) file in the Favorites folder, read as the menu reads it when the
// shortcut is chosen: from a file (an anonymous one in memory, opened by its path).
#include "favourites/favourites_folder.h"
#include "fuzz/fuzz_input.h"

#include <stdexcept>

#include <sys/mman.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("shortcut.url", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  try {
    const std::string address = ormelin::shortcut_address(path);
    if (address.empty()) __builtin_trap();  // an empty address is refused, never handed on
  } catch (const std::runtime_error&) {
  }
  return 0;
}
