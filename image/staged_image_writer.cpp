/*
 * Each public call checks the closed flags, lets the format encode, and only then moves the row
 * count or commits. The count links the two calls: finish commits only when it equals the height.
 * Inside both, a StagedFileError leaves as an ImageWriteError.
 */
#include "image/staged_image_writer.h"

#include <cstdio>
#include <cstring>

namespace ormelin {

namespace {

// A writer's callers hear of every failure as an ImageWriteError, the staged file's own too.
template <typename Step>
void as_image_error(Step step) {
  try {
    step();
  } catch (const ImageWriteError&) {
    throw;
  } catch (const StagedFileError& error) {
    throw ImageWriteError(error.what(), error.reason());
  }
}

// Separate from as_image_error because m_file is built in the initializer list and needs a
// returned value.
StagedFile staged_for(const std::string& path) {
  try {
    return StagedFile(path);
  } catch (const StagedFileError& error) {
    throw ImageWriteError(error.what(), error.reason());
  }
}

}  // namespace

StagedImageWriter::StagedImageWriter(const std::string& path, int width, int height)
    : m_file(staged_for(path)), m_width(width), m_height(height) {}

void StagedImageWriter::write_rows(const std::uint8_t* rows, std::size_t stride, int count) {
  as_image_error([&] {
    check_usable();
    // Subtracting avoids overflow in the sum: with height 100 and 90 rows taken, 10 pass and 11
    // fail.
    if (count < 0 || count > m_height - m_rows_written)
      fail("more rows were given than the picture has");
    encode_rows(rows, stride, count);
    m_rows_written += count;
  });
}

void StagedImageWriter::finish() {
  as_image_error([&] {
    check_usable();
    if (m_rows_written != m_height)
      fail("only " + std::to_string(m_rows_written) + " of " + std::to_string(m_height) +
           " rows were written");
    complete_picture();
    // Set before the commit, so a commit that throws still leaves the writer closed.
    m_finished = true;
    m_file.commit();
  });
}

void StagedImageWriter::fail(const std::string& reason) {
  // Set first, since the next call does not return.
  m_failed = true;
  m_file.fail(reason);
}

void StagedImageWriter::fail_from_library(int saved_errno, const char* message) {
  std::FILE* stream = m_file.stream();
  if (stream && std::ferror(stream) && saved_errno != 0) fail(std::strerror(saved_errno));
  fail(message);
}

void StagedImageWriter::check_usable() {
  if (m_failed || m_finished) fail("the picture is already closed");
}

}  // namespace ormelin
