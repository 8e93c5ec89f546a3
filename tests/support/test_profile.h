// A profile of the test process's own: HOME and the XDG folders point into a fresh temporary
// folder, so nothing the tests do reaches the user's profile (recent files, website data,
// caches, settings), and a message bus of its own serves as session and accessibility bus, so
// test processes running side by side share none of it (a desktop bus started by one test
// would keep that test's folders after it had gone). GTK's accessibility is off. Made by the test program's main before
// GTK or GLib read their folders; the programs the tests run inherit it.
#pragma once

#include "process/private_bus.h"

#include <filesystem>
#include <string>

namespace ormelin::testing {

class TestProfile {
public:
  TestProfile();
  ~TestProfile();
  TestProfile(const TestProfile&) = delete;
  TestProfile& operator=(const TestProfile&) = delete;

  const std::filesystem::path& home() const { return m_home; }
  // Where recent files and website data went before: the user's XDG data folder.
  const std::filesystem::path& user_data_home() const { return m_user_data_home; }

private:
  std::filesystem::path m_root;
  std::filesystem::path m_home;
  std::filesystem::path m_user_data_home;
  PrivateBus m_bus;
};

// The profile the test program's main made, or nullptr.
const TestProfile* test_profile();

}  // namespace ormelin::testing
