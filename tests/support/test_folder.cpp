#include "tests/support/test_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ormelin::testing {

namespace fs = std::filesystem;

TestFolder::TestFolder() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  m_path = fs::temp_directory_path() /
           ("ormelin-test-" + std::to_string(::getpid()) + "-" + (test ? test->name() : "outside"));
  fs::remove_all(m_path);
  fs::create_directories(m_path);
}

TestFolder::~TestFolder() { remove_folder(m_path); }

void remove_folder(const fs::path& folder) {
  std::error_code error;
  // Stepped with an error code: a folder that an engine process removes meanwhile (its cache)
  // ends the walk instead of throwing from a destructor.
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    if (std::error_code ignored; entry->is_directory(ignored))
      fs::permissions(entry->path(), fs::perms::owner_all, ignored);
  fs::remove_all(folder, error);
}

std::vector<std::string> TestFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m_path)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace ormelin::testing
