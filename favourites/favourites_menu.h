// The favourites menu: a drop-down under the favourites tool button listing the user's
// Favorites folder. Each level is read from the disk when it opens (the top level at every
// opening, a sub-folder when it is chosen) and replaces the level shown, with a row at the top
// to go back up; choosing a shortcut closes the menu and reports the shortcut file's path.
#pragma once

#include "favourites/favourites_folder.h"

#include <gtkmm.h>

#include <string>
#include <vector>

namespace ormelin {

class FavouritesMenu {
public:
  static constexpr const char* kEmptyCaption = "<Empty>";
  static constexpr const char* kFolderIcon = "folder";
  static constexpr const char* kShortcutIcon = "text-html";  // one image for every shortcut

  explicit FavouritesMenu(std::string folder);
  ~FavouritesMenu();
  FavouritesMenu(const FavouritesMenu&) = delete;
  FavouritesMenu& operator=(const FavouritesMenu&) = delete;

  // The menu drops down from the lower-left corner of `button`.
  void attach(Gtk::Widget& button);
  void set_folder(std::string folder) { m_folder = std::move(folder); }
  const std::string& folder() const { return m_folder; }

  // Opens the menu at its top level, listed afresh. Nothing happens while the button is not
  // on screen (the tool bar hidden): it is the menu's only way in.
  void open();
  void close() { m_popover.popdown(); }
  bool is_open() const { return m_popover.get_visible(); }

  // Raised with the chosen shortcut file's full path, after the menu has closed.
  sigc::signal<void(const std::string& path)>& signal_shortcut_chosen() { return m_signal_shortcut_chosen; }

  // The rows of the level on show, as the user sees them.
  struct Row {
    std::string caption;
    std::string icon;  // empty for a row without an image
    bool enabled;
  };
  std::vector<Row> rows() const;
  // The caption of the level on show: empty at the top level, else the folder's name.
  std::string level_caption() const;
  // Chooses the row with `caption` as a click would; false when there is no such enabled row.
  bool choose(const std::string& caption);
  // Back to the level above (a click on the top row, Left or BackSpace).
  void go_up();

private:
  struct Level {
    std::string path;
    std::string caption;
  };

  void show_level();
  void add_row(const std::string& caption, const char* icon, bool enabled, bool folder);
  void on_row_activated(Gtk::ListBoxRow* row);
  bool on_key(guint keyval);

  std::string m_folder;
  Gtk::Popover m_popover;
  Gtk::Box m_content{Gtk::Orientation::VERTICAL};
  Gtk::Button m_up_button;
  Gtk::Label m_up_label;
  Gtk::Separator m_up_separator;
  Gtk::ScrolledWindow m_scroller;
  Gtk::ListBox m_list;
  std::vector<Level> m_levels;           // the top level first, the level on show last
  std::vector<FavouriteEntry> m_entries;  // the level on show, by row
  std::vector<Row> m_rows;
  sigc::signal<void(const std::string&)> m_signal_shortcut_chosen;
};

}  // namespace ormelin
