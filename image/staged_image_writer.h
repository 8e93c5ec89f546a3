// What every format writer shares: the staged file, the picture's size, the count of rows
// taken so far, and the rule that a writer which has failed or finished takes nothing more.
// A format supplies only how rows are encoded and how its data is completed.
#pragma once

#include "image/image_writer.h"
#include "staged/staged_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ormelin {

class StagedImageWriter : public ImageWriter {
public:
  // Refuses a closed writer and more rows than are left, then hands the rows to encode_rows.
  void write_rows(const std::uint8_t* rows, std::size_t stride, int count) final;
  // Refuses a closed writer and a missing row, then completes the data and commits the file.
  void finish() final;

protected:
  // Creates the temporary file; throws ImageWriteError naming `path` if it cannot.
  StagedImageWriter(const std::string& path, int width, int height);

  // Marks the writer failed, removes the temporary file and throws ImageWriteError.
  [[noreturn]] void fail(const std::string& reason);
  // For a C library's error: its `message`, unless the stream has a write error and
  // `saved_errno` is set, whose text ("No space left on device") tells the user more.
  [[noreturn]] void fail_from_library(int saved_errno, const char* message);

  // Members of a derived writer are destroyed before this file, so a library that writes
  // through its stream can still reach it while being torn down.
  StagedFile& file() { return m_file; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  // Rows taken before the current write_rows call; it adds them only after encode_rows returns.
  int rows_written() const { return m_rows_written; }

private:
  // `count` rows (0 <= count <= height() - rows_written()) that follow the ones already taken.
  virtual void encode_rows(const std::uint8_t* rows, std::size_t stride, int count) = 0;
  // All rows are in: write whatever the format puts after them. The file is committed next.
  virtual void complete_picture() {}

  void check_usable();

  StagedFile m_file;
  int m_width;
  int m_height;
  int m_rows_written = 0;
  bool m_failed = false;
  bool m_finished = false;
};

}  // namespace ormelin
