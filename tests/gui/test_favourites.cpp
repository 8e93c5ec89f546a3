#include "favourites/favourites_menu.h"
#include "tests/gui/main_form_fixture.h"
#include "tests/support/test_folder.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace ormelin::testing_support {

namespace fs = std::filesystem;
using ormelin::testing::pump_until;

namespace {

// Replaces the file if it exists. The folder must be there already, since the stream creates none
// and a failed write raises no error here.
void write_shortcut(const fs::path& path, const std::string& url) {
  std::ofstream(path, std::ios::binary) << "[InternetShortcut]\r\nURL=" << url << "\r\n";
}

// The captions a level shows: its folders, then its shortcuts, each group in the order the
// file system returns the names (read here the same way a directory listing does).
std::vector<std::string> in_file_system_order(const fs::path& folder, const std::set<std::string>& folders,
                                              const std::set<std::string>& shortcuts) {
  // Directory order is unspecified, so the names are read once and both groups are picked from
  // that one list; sorting them would break the comparison with the menu.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::vector<std::string> captions;
  for (const auto& name : names)
    if (folders.contains(name)) captions.push_back(name);
  for (const auto& name : names) {
    // Cuts the four characters of the extension in whatever letter case: "One.URL" gives "One",
    // and "page.url.txt" gives "page.url", which no case expects. A bare ".url" has nothing before
    // its extension, so the length test below leaves it out.
    const std::string caption = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
    if (shortcuts.contains(caption) && name.size() > 4) captions.push_back(caption);
  }
  return captions;
}

std::vector<std::string> captions_of(const std::vector<FavouritesMenu::Row>& rows) {
  std::vector<std::string> captions;
  for (const auto& row : rows) captions.push_back(row.caption);
  return captions;
}

}  // namespace

// The menu on its own, under a button in a small window, over a Favorites folder in a
// temporary home.
class FavouritesListingTest : public ::testing::Test {
protected:
  // Only works out the path of the favourites folder; each test creates it, or leaves it missing
  // on purpose. The button has to be on screen before a menu can open under it, hence the wait for
  // mapping.
  void SetUp() override {
    m_favourites = fs::path(favourites_folder_in(m_home.path().string()));
    m_window.set_child(m_button);
    m_menu.attach(m_button);
    m_window.present();
    ASSERT_TRUE(pump_until([&] { return m_button.get_mapped(); }, 10000));
  }
  // The menu closes while its button and window are still shown, and the short pump lets GTK
  // finish both before the members are destroyed.
  void TearDown() override {
    m_menu.close();
    m_window.hide();
    ormelin::testing::pump_for(20);
  }

  // Opens the menu and returns a copy of its rows, which stays usable after the level changes or
  // the menu closes. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::vector<FavouritesMenu::Row> open_menu() {
    m_menu.open();
    EXPECT_TRUE(pump_until([&] { return m_menu.is_open(); }, 5000)) << "the menu did not open";
    return m_menu.rows();
  }

  // Declared first because the initialiser of m_menu asks it for its path. Members go in reverse
  // order, so the menu is destroyed before the button it is attached to, and the folder last.
  ormelin::testing::TestFolder m_home;
  fs::path m_favourites;
  Gtk::Window m_window;
  Gtk::Button m_button{"Favourites"};
  FavouritesMenu m_menu{favourites_folder_in(m_home.path().string())};
};

TEST_F(FavouritesListingTest, FoldersFirstThenShortcutsInFileSystemOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> folders_made;  // in this order, mixed with the files
    std::vector<std::string> files_made;
    std::set<std::string> folders_shown;
    std::set<std::string> shortcuts_shown;  // captions
  };
  // In the second case "Folder.url" is a directory and keeps its whole name, while "Hidden
  // Shortcut .url" loses only the extension and keeps the space at its end.
  const Case cases[] = {
      {"two sub-folders and three shortcuts", {"News", "Work"}, {"b.url", "a.url", "c.url"}, {"News", "Work"},
       {"a", "b", "c"}},
      {"extensions in any letter case; other files and dot names left out",
       {"Folder.url", ".hidden-folder"},
       {"One.URL", "Two.Url", "Three.url", "notes.txt", "desktop.ini", ".hidden.url", ".url", "page.url.txt", "url",
        "Hidden Shortcut .url"},
       {"Folder.url"},
       {"One", "Two", "Three", "Hidden Shortcut "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty folder, so nothing made for the case before can show up in
    // this one.
    fs::remove_all(m_favourites);
    fs::create_directories(m_favourites);
    // Made alternately, so the folders are not all first on disk.
    for (std::size_t i = 0; i < std::max(c.folders_made.size(), c.files_made.size()); ++i) {
      // For the first case this makes b.url, News, a.url, Work, c.url.
      if (i < c.files_made.size()) write_shortcut(m_favourites / c.files_made[i], "http://127.0.0.1/");
      if (i < c.folders_made.size()) fs::create_directory(m_favourites / c.folders_made[i]);
    }
    const auto rows = open_menu();
    EXPECT_EQ(captions_of(rows), in_file_system_order(m_favourites, c.folders_shown, c.shortcuts_shown));
    for (const auto& row : rows) {
      EXPECT_TRUE(row.enabled) << row.caption;
      // The caption alone tells which icon is due, so no case may show a folder and a shortcut
      // under the same caption.
      EXPECT_EQ(row.icon, c.folders_shown.contains(row.caption) ? FavouritesMenu::kFolderIcon
                                                                 : FavouritesMenu::kShortcutIcon)
          << row.caption;
    }
    m_menu.close();
  }
}

TEST_F(FavouritesListingTest, EmptyAndMissingFoldersShowDisabledEntries) {
  // No Favorites folder: one disabled entry that says where it is looked for.
  auto rows = open_menu();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_NE(rows[0].caption.find(m_favourites.string()), std::string::npos) << rows[0].caption;
  m_menu.close();

  // Creates the missing favourites folder along with "Empty", so the next opening finds a real
  // listing.
  fs::create_directories(m_favourites / "Empty");
  rows = open_menu();
  ASSERT_EQ(captions_of(rows), std::vector<std::string>{"Empty"});
  // Choosing a folder moves the same menu down a level and leaves it open; choosing a shortcut
  // closes it.
  ASSERT_TRUE(m_menu.choose("Empty"));
  EXPECT_TRUE(m_menu.is_open());
  EXPECT_EQ(m_menu.level_caption(), "Empty");
  rows = m_menu.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].caption, FavouritesMenu::kEmptyCaption);
  EXPECT_FALSE(rows[0].enabled);
  // A disabled entry cannot be chosen, and choose says so by returning false.
  EXPECT_FALSE(m_menu.choose(FavouritesMenu::kEmptyCaption));

  // An unreadable sub-folder is shown as empty too.
  if (geteuid() != 0) {
    // Root reads folders whatever their permissions, so this part runs only for other users. The
    // shortcut is written before the permissions go, as it could not be afterwards.
    fs::create_directories(m_favourites / "Locked");
    write_shortcut(m_favourites / "Locked" / "inside.url", "http://127.0.0.1/");
    fs::permissions(m_favourites / "Locked", fs::perms::none);
    // "Locked" was made while "Empty" was showing, so going up has to bring the new folder within
    // reach without reopening the menu.
    m_menu.go_up();
    ASSERT_TRUE(m_menu.choose("Locked"));
    EXPECT_EQ(captions_of(m_menu.rows()), std::vector<std::string>{FavouritesMenu::kEmptyCaption});
  }
}

// Each level here holds at most one folder and one shortcut, so the expected order is fixed
// whatever order the file system returns.
TEST_F(FavouritesListingTest, EachLevelReadWhenItOpens) {
  fs::create_directories(m_favourites / "Later");
  write_shortcut(m_favourites / "first.url", "http://127.0.0.1/");
  EXPECT_EQ(captions_of(open_menu()), (std::vector<std::string>{"Later", "first"}));

  // Added while the menu shows the top level: the sub-folder is read only when it opens.
  write_shortcut(m_favourites / "Later" / "inside.url", "http://127.0.0.1/");
  ASSERT_TRUE(m_menu.choose("Later"));
  EXPECT_EQ(captions_of(m_menu.rows()), std::vector<std::string>{"inside"});
  m_menu.go_up();
  EXPECT_EQ(m_menu.level_caption(), "");
  m_menu.close();

  // A shortcut added while the program runs shows at the next opening; a removed one is gone.
  fs::remove(m_favourites / "first.url");
  write_shortcut(m_favourites / "added.url", "http://127.0.0.1/");
  EXPECT_EQ(captions_of(open_menu()), (std::vector<std::string>{"Later", "added"}));
}

TEST_F(FavouritesListingTest, NamesThatAreNotUtf8ShownReadably) {
  // The byte E9 alone is é in Latin-1 but is not valid UTF-8; the caption must hold C3 A9 instead.
  // Likewise FC becomes C3 BC. The choice below is made by the converted caption, not by the name
  // on disk.
  fs::create_directories(m_favourites / "Caf\xE9");
  write_shortcut(m_favourites / "Men\xFC.url", "http://127.0.0.1/");
  EXPECT_EQ(captions_of(open_menu()), (std::vector<std::string>{"Caf\xC3\xA9", "Men\xC3\xBC"}));
  ASSERT_TRUE(m_menu.choose("Caf\xC3\xA9"));
  EXPECT_EQ(captions_of(m_menu.rows()), std::vector<std::string>{FavouritesMenu::kEmptyCaption});
}

class FavouritesTest : public MainFormTest {
protected:
  // The shortcuts need the server's addresses, and the menu is pointed at the temporary folder
  // last, once the form exists. "Blank.url" has the section but no URL line, and "Script.url" has
  // an address that is not a page.
  void SetUp() override {
    m_server.add("/page", {200, "text/html", "<title>Favourite</title><p>favourite</p>"});
    m_server.add("/other", {200, "text/html", "<title>Other</title><p>other</p>"});
    MainFormTest::SetUp();
    fs::create_directories(m_favourites / "Sub");
    write_shortcut(m_favourites / "Sub" / "Favourite page.url", m_server.url("/page"));
    write_shortcut(m_favourites / "Caf\xE9.url", m_server.url("/other"));
    std::ofstream(m_favourites / "Blank.url") << "[InternetShortcut]\r\nIconIndex=0\r\n";
    write_shortcut(m_favourites / "Script.url", "javascript:document.title='ran'");
    m_access->favourites().set_folder(m_favourites.string());
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void open_menu() {
    m_access->favourites_button().activate();  // as a click does
    ASSERT_TRUE(pump_until([&] { return m_access->favourites().is_open(); }, 5000)) << "the menu did not open";
  }

  ormelin::testing::TestFolder m_home;
  fs::path m_favourites = fs::path(favourites_folder_in(m_home.path().string()));
};

TEST_F(FavouritesTest, ChosenShortcutOpensItsAddress) {
  open_menu();
  const auto rows = captions_of(m_access->favourites().rows());
  // Sub, Café, Blank and Script: shortcuts without a usable address are listed like the others and
  // reported only when chosen. Only the folder's place is checked, as the shortcuts follow file
  // system order.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "Sub");
  ASSERT_TRUE(m_access->favourites().choose("Sub"));
  // The count is taken before the choice, so a load that finishes quickly is still seen as new.
  const int before = m_completed;
  ASSERT_TRUE(m_access->favourites().choose("Favourite page"));
  EXPECT_FALSE(m_access->favourites().is_open());
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
  ormelin::testing::pump_for(30);
  EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/page"));
  EXPECT_EQ(m_access->status(), m_server.url("/page"));
  EXPECT_EQ(m_access->browser().location_name(), "Favourite");

  // A shortcut whose file name is not UTF-8 still opens its file.
  open_menu();
  // A fresh count is needed, since the first load has already passed the earlier one.
  const int again = m_completed;
  ASSERT_TRUE(m_access->favourites().choose("Caf\xC3\xA9"));
  ASSERT_TRUE(pump_until([&] { return m_completed > again && !m_access->browser().is_loading(); }));
  EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/other"));
  EXPECT_TRUE(take_messages().empty());
}

TEST_F(FavouritesTest, ShortcutsWithoutAUsableAddressAreReported) {
  // Gives the script a page to run in: had it run, the title would be "ran" and not "Favourite".
  open(m_server.url("/page"));
  open_menu();
  ASSERT_TRUE(m_access->favourites().choose("Blank"));
  // Read without pumping, so the message has to be there by the time choose returns. choose still
  // returns true, because the entry itself was found.
  EXPECT_EQ(take_messages(), std::vector<std::string>{"The shortcut \"Blank\" holds no address."});

  open_menu();
  ASSERT_TRUE(m_access->favourites().choose("Script"));
  const auto messages = take_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\"Script\""), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("javascript:"), std::string::npos) << messages[0];
  // The script never ran in the open page.
  EXPECT_EQ(evaluate("return document.title;"), "\"Favourite\"");
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/page"));
}

TEST_F(FavouritesTest, NoWayInWithTheToolBarHidden) {
  activate("toolbar");
  ASSERT_FALSE(m_access->cool_bar().get_visible());
  // The command decides inside the call: the menu opens by popping up (shown at once) or not
  // at all, so there is nothing later to wait for.
  activate("favourites");
  EXPECT_FALSE(m_access->favourites().is_open());
  activate("toolbar");
  ormelin::testing::pump_for(100);
  open_menu();
}

}  // namespace ormelin::testing_support
