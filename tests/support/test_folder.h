// A fresh folder for one test's files, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ormelin::testing {

class TestFolder {
public:
  // Named after the running test, so leftovers point at their test.
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string file(const std::string& name) const { return (m_path / name).string(); }
  // The names in the folder, hidden temporary files included.
  std::vector<std::string> entries() const;

private:
  std::filesystem::path m_path;
};

// Removes `folder` with everything in it, also where a test took the write permission away
// from a folder inside; errors are ignored.
void remove_folder(const std::filesystem::path& folder);

}  // namespace ormelin::testing
