// The GUI tests run real windows: GTK is set up once through an application object, and each
// test turns the main loop itself while it waits for the engine.
#include "tests/support/test_profile.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const ormelin::testing::TestProfile profile;  // before GTK reads its folders
  Glib::set_application_name("Ormelin");
  auto application = Gtk::Application::create("org.quenlar.OrmelinTests", Gio::Application::Flags::NON_UNIQUE);
  application->register_application();
  return RUN_ALL_TESTS();
}
