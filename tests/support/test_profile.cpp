#include "tests/support/test_profile.h"

#include <gio/gio.h>

#include "tests/support/test_folder.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace ormelin::testing {

namespace fs = std::filesystem;

namespace {

const TestProfile* g_profile = nullptr;

fs::path data_home_from_environment() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".local" / "share";
}

}  // namespace

TestProfile::TestProfile() : m_user_data_home(data_home_from_environment()) {
  std::string name = (fs::temp_directory_path() / "ormelin-profile-XXXXXX").string();
  if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a folder for the test profile: " + name);
  m_root = name;
  m_home = m_root / "home";
  const struct {
    const char* variable;
    fs::path folder;
  } folders[] = {
      {"HOME", m_home},
      {"XDG_DATA_HOME", m_home / ".local" / "share"},
      {"XDG_CONFIG_HOME", m_home / ".config"},
      {"XDG_CACHE_HOME", m_home / ".cache"},
      {"XDG_STATE_HOME", m_home / ".local" / "state"},
      {"XDG_RUNTIME_DIR", m_root / "runtime"},
  };
  for (const auto& [variable, folder] : folders) {
    fs::create_directories(folder);
    ::setenv(variable, folder.c_str(), 1);
  }
  // Only its owner may use a runtime folder.
  fs::permissions(m_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  if (const std::string error = m_bus.start(); !error.empty())
    std::cerr << "no message bus of the tests' own (dbus-daemon: " << error << ")\n";
  // That bus has no accessibility registry to register with: GTK does without, as in ormelin-snap.
  ::setenv("GTK_A11Y", "none", 0);
  g_profile = this;
}

TestProfile::~TestProfile() {
  if (g_profile == this) g_profile = nullptr;
  // GIO ends a process with SIGTERM when its session bus goes away (exit-on-close); the tests'
  // bus goes first here, so the process's own connection to it must not take the process along.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  m_bus.stop();
  remove_folder(m_root);
}

const TestProfile* test_profile() { return g_profile; }

}  // namespace ormelin::testing
