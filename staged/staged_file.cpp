#include "staged/staged_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace ormelin {
namespace {

// Large enough that a multi-gigabyte picture costs few write calls; libjpeg's own
// destination hands stdio only 4 KB at a time.
constexpr std::size_t kStreamBufferSize = std::size_t{1} << 20;

// Keeps ".<name>.XXXXXX" within the 255-byte limit of a file name.
constexpr std::size_t kMaxNameInTemporary = 200;

std::string random_suffix() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string suffix(6, 'x');
  for (char& c : suffix) c = kLetters[pick(device)];
  return suffix;
}

// "<folder>/.<name>." for the temporary names beside `target`.
std::string temporary_prefix(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + name.substr(0, kMaxNameInTemporary) + ".";
}

// An unnamed file in `target`'s folder (O_TMPFILE), or -1 with errno set. Mode 0666, as below.
int create_unnamed(const std::string& target) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Creates "<folder>/.<name>.XXXXXX" with O_EXCL and mode 0666, so the umask and any default
// ACL of the folder apply exactly as for a plain fopen of the target (mkstemp would give 0600).
int create_temporary(const std::string& target, std::string& temporary) {
  const std::string prefix = temporary_prefix(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = prefix + random_suffix();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string follow_links(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
    if (length < 0) return path;
    link.resize(static_cast<std::size_t>(length));
    if (!link.empty() && link[0] == '/') {
      path = link;
    } else {
      const auto slash = path.find_last_of('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
  }
  return path;
}

std::string save_error_text(const std::string& path, const std::string& reason) {
  return "Cannot save \"" + path + "\": " + reason;
}

StagedFile::StagedFile(std::string target, Naming naming) : m_target(std::move(target)) {
  m_destination = follow_links(m_target);
  struct stat existing {};
  const bool exists = ::stat(m_destination.c_str(), &existing) == 0;
  m_special = exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode);
  // A FIFO or a device cannot be replaced: the picture is staged among the temporary files.
  std::string staging = m_destination;
  if (m_special) {
    const char* folder = std::getenv("TMPDIR");
    staging = std::string(folder && *folder ? folder : "/tmp") + "/ormelin-picture";
  }
  int fd = -1;
  if (!m_special && naming == Naming::unnamed_where_possible) {
    fd = create_unnamed(staging);
    // File systems without unnamed files (and old kernels) get a hidden name instead.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
      throw StagedFileError(save_error_text(m_target, std::strerror(errno)), std::strerror(errno));
    if (fd >= 0) {
      m_unnamed_fd = fd;
      m_folder_prefix = temporary_prefix(staging);
    }
  }
  if (fd < 0) fd = create_temporary(staging, m_temporary);
  if (fd < 0) throw StagedFileError(save_error_text(m_target, std::strerror(errno)), std::strerror(errno));
  if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
  m_stream.reset(::fdopen(fd, "wb"));
  if (!m_stream) {
    const int error_number = errno;
    ::close(fd);
    fail_with_errno(error_number);
  }
  m_buffer = std::make_unique<char[]>(kStreamBufferSize);
  std::setvbuf(m_stream.get(), m_buffer.get(), _IOFBF, kStreamBufferSize);
}

StagedFile::~StagedFile() {
  if (!m_committed) discard();
}

void StagedFile::write(const void* data, std::size_t size) {
  if (!m_stream) fail("the file is already closed");
  if (std::fwrite(data, 1, size, m_stream.get()) != size) fail_with_errno(errno);
}

void StagedFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (!m_stream) fail("the file is already closed");
  // fseeko flushes the buffer, which is where a full disk often shows first.
  if (::fseeko(m_stream.get(), static_cast<off_t>(offset), SEEK_SET) != 0) fail_with_errno(errno);
  write(data, size);
}

void StagedFile::commit() {
  if (!m_stream) fail("the file is already closed");
  // No fsync: it would cost seconds on huge pictures; rename after a checked close is enough
  // to never show a partial file under the target's name.
  errno = 0;
  if (std::fflush(m_stream.get()) != 0 || std::ferror(m_stream.get()))
    fail_with_errno(errno != 0 ? errno : EIO);
  if (m_unnamed_fd >= 0) {
    // The whole file gets a hidden name beside the target, then the target's name.
    const std::string self = "/proc/self/fd/" + std::to_string(m_unnamed_fd);
    for (int attempt = 0; attempt < 100 && m_temporary.empty(); ++attempt) {
      const std::string name = m_folder_prefix + random_suffix();
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) m_temporary = name;
      else if (errno != EEXIST) fail_with_errno(errno);
    }
    if (m_temporary.empty()) fail_with_errno(EEXIST);
    m_unnamed_fd = -1;
  }
  if (std::fclose(m_stream.release()) != 0) fail_with_errno(errno);
  if (m_special) {
    copy_into_special_target();
    discard();
  } else if (std::rename(m_temporary.c_str(), m_destination.c_str()) != 0) {
    fail_with_errno(errno);
  }
  m_committed = true;
}

void StagedFile::copy_into_special_target() {
  const int from = ::open(m_temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) fail_with_errno(errno);
  const int to = ::open(m_destination.c_str(), O_WRONLY | O_CLOEXEC);
  if (to < 0) {
    const int error_number = errno;
    ::close(from);
    fail_with_errno(error_number);
  }
  std::vector<char> buffer(kStreamBufferSize);
  int error_number = 0;
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error_number = errno;
      break;
    }
    for (ssize_t done = 0; done < got && error_number == 0;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error_number = errno;
      else done += put;
    }
    if (error_number != 0) break;
  }
  ::close(from);
  if (::close(to) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) fail_with_errno(error_number);
}

void StagedFile::fail(const std::string& reason) {
  discard();
  throw StagedFileError(save_error_text(m_target, reason), reason);
}

void StagedFile::fail_with_errno(int error_number) {
  fail(std::strerror(error_number));
}

void StagedFile::discard() noexcept {
  m_stream.reset();  // an unnamed file is gone with it
  m_unnamed_fd = -1;
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
  }
}

}  // namespace ormelin
