// Each test process has a profile of its own: what GTK keeps for the user, here the recent files
// a save dialog records, goes into the test's profile and never into the user's.
#include "browser/save_dialog.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_profile.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <iterator>

namespace ormelin {

namespace {

namespace fs = std::filesystem;
using ormelin::testing::pump_until;

std::string recent_files_in(const fs::path& data_home) {
  std::ifstream in(data_home / "recently-used.xbel");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(OwnProfile, SaveDialogRecordsTheFileInTheTestProfileOnly) {
  const auto* profile = ormelin::testing::test_profile();
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(fs::path(Glib::get_user_data_dir()), profile->home() / ".local" / "share");
  EXPECT_EQ(fs::path(Glib::get_user_cache_dir()), profile->home() / ".cache");

  ormelin::testing::TestFolder files;
  Gtk::Window window;
  window.present();
  auto dialog = make_save_dialog(window, "Save");
  dialog->present();
  dialog->set_current_name(files.file("recorded.html"));
  ASSERT_TRUE(pump_until([&] { return dialog->get_file() != nullptr; }, 5000));
  dialog->response(Gtk::ResponseType::ACCEPT);
  dialog->hide();

  const std::string uri = Glib::filename_to_uri(files.file("recorded.html"));
  EXPECT_TRUE(pump_until(
      [&] { return recent_files_in(profile->home() / ".local" / "share").find(uri) != std::string::npos; }, 5000));
  ASSERT_FALSE(profile->user_data_home().empty());
  EXPECT_EQ(recent_files_in(profile->user_data_home()).find(uri), std::string::npos);
  window.hide();
}

}  // namespace ormelin
