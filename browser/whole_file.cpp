#include "browser/whole_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace ormelin {

namespace {

// Keeps ".<name>.XXXXXX" within the 255-byte limit of a file name.
constexpr std::size_t kMaxNameInTemporary = 200;

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string suffix(6, 'x');
  for (char& c : suffix) c = kLetters[pick(device)];
  return suffix;
}

// A hidden file beside the target, created with mode 0666 so the umask applies as it would to
// the target itself.
int create_temporary(const std::string& target, std::string& temporary) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix = folder + "." + name.substr(0, kMaxNameInTemporary) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = prefix + random_suffix();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string file_create_error_text(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + path + "\". " + reason;
}

void write_whole_file(const std::string& path, const std::string& bytes) {
  std::string temporary;
  const int fd = create_temporary(path, temporary);
  if (fd < 0) throw FileCreateError(file_create_error_text(path, std::strerror(errno)));
  auto fail = [&](int error_number, bool open) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw FileCreateError(file_create_error_text(path, std::strerror(error_number)));
  };
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) fail(errno, false);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, false);
}

}  // namespace ormelin
