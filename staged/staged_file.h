// A file written beside its target and renamed over the target only when complete, so a
// failed or abandoned save never leaves a partial picture behind and an existing file stays
// intact until the new one is whole. Where the file system allows, the file has no name until
// then (O_TMPFILE), so not even a process killed outright leaves it behind; elsewhere it has a
// hidden temporary name. A symbolic link is followed (its
// target is written, the link stays), an existing file keeps its permissions, and a target
// that is no regular file (a FIFO, a device) is written directly once the picture is whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace ormelin {

// `Cannot save "<path>": <reason>`, the text of every StagedFileError.
std::string save_error_text(const std::string& path, const std::string& reason);

// Thrown when a staged file cannot be made, written or put in place. what() names the file and
// the reason, ready to show to the user.
class StagedFileError : public std::runtime_error {
public:
  // `text` is ready to show; `reason` is its cause alone (the system's text), when known.
  explicit StagedFileError(const std::string& text, std::string reason = {})
      : std::runtime_error(text), m_reason(std::move(reason)) {}
  const std::string& reason() const { return m_reason; }

private:
  std::string m_reason;
};

// Follows symbolic links from `path` to the name they finally point at (which need not exist
// yet), as opening the path for writing would.
std::string follow_links(std::string path);

class StagedFile {
public:
  // `named`: the temporary file always has its hidden name (temporary_path()), for a writer
  // that is given a path rather than the stream, such as the engine writing a download.
  enum class Naming { unnamed_where_possible, named };

  // Creates the temporary file; throws StagedFileError naming `target` if it cannot.
  explicit StagedFile(std::string target, Naming naming = Naming::unnamed_where_possible);
  // Unless committed: closes and removes the temporary file.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& target() const { return m_target; }
  // The temporary file's name; empty while it has none (see Naming).
  const std::string& temporary_path() const { return m_temporary; }
  // The buffered stream, for libraries that write through stdio. Null once closed.
  std::FILE* stream() const { return m_stream.get(); }

  // Write at the current position / at `offset`; a short write throws StagedFileError.
  void write(const void* data, std::size_t size);
  void write_at(std::uint64_t offset, const void* data, std::size_t size);

  // Flushes, closes and renames over the target; throws StagedFileError (and removes the
  // temporary file) if any of that fails.
  void commit();

  // Removes the temporary file and throws StagedFileError naming the target.
  [[noreturn]] void fail(const std::string& reason);
  [[noreturn]] void fail_with_errno(int error_number);

  // Closes and removes the temporary file; harmless when already done.
  void discard() noexcept;

private:
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void copy_into_special_target();

  std::string m_target;
  std::string m_destination;  // where the file goes: the target, or what its links point at
  bool m_special = false;     // the destination is a FIFO or a device: written, not replaced
  std::string m_temporary;
  std::string m_folder_prefix;  // "<folder>/.<name>." for the name the file gets at commit
  int m_unnamed_fd = -1;        // the file while it has no name, else -1
  // Declared before the stream: stdio uses it until fclose, so it must be destroyed after.
  std::unique_ptr<char[]> m_buffer;
  std::unique_ptr<std::FILE, CloseFile> m_stream;
  bool m_committed = false;
};

}  // namespace ormelin
