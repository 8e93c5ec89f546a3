// The shape of the main window's command table and of the menus and tool bar built from it.
// The table itself is MainForm::command_table() (command_table.cpp): each command is declared
// there once, and everything that shows a command takes its caption and image from it.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

namespace ormelin {

class MainForm;

// How a command's action behaves when it is run.
enum class CommandKind {
  plain,         // runs its handler
  ticked_by_handler,  // a tick that only the handler changes (the view toggles)
  self_ticking,  // inverts its own tick, then runs its handler ("Edit Enabled")
  radio,         // one of a group sharing the action: becomes the ticked one, then runs the handler
};

inline constexpr int kNoImage = -1;

struct Command {
  const char* key;        // how menus and the tool bar name the command; unique
  const char* caption;    // "_" marks the access key
  const char* hint;       // tool tip, or nullptr
  int image;              // image slot (see image_icon), or kNoImage
  const char* shortcut;   // GTK accelerators ("|" between two), or nullptr; they work wherever the
                          // focus is in the window
  void (MainForm::*handler)();
  CommandKind kind = CommandKind::plain;
  const char* action = nullptr;  // the action's name when it differs from the key (radio groups)
  int value = 0;          // radio: the item's tag; ticking kinds: 1 when ticked at start
  bool key_passes_on = false;  // the shortcut's key still reaches the focused control

  std::string action_name() const { return action ? action : key; }
};

// A menu as the window shows it: commands, separator lines and sub-menus, in order.
struct MenuEntry {
  enum class Kind { command, separator, submenu };
  Kind kind;
  const char* name;  // the command's key; a sub-menu's caption
  int image = kNoImage;  // the item's own image when it differs from its command's
  std::vector<MenuEntry> entries;  // a sub-menu's items
};

// A tool button: the command it runs and, for a drop-down button, the menu of its arrow.
struct ToolBarEntry {
  const char* key;
  std::vector<MenuEntry> drop_down = {};
};

// Shortcuts of actions that every window of the program has (GTK's own "window.close").
struct WindowShortcut {
  const char* action;
  const char* shortcut;
};
const std::vector<WindowShortcut>& window_shortcuts();

// The accelerators of a shortcut text, one for each "|"-separated part.
std::vector<Glib::ustring> shortcut_accelerators(const char* shortcut);

MenuEntry command_item(const char* key, int image = kNoImage);
MenuEntry separator_line();
MenuEntry submenu(const char* caption, int image, std::vector<MenuEntry> entries);

// The freedesktop icon of an image slot: slot numbers keep the window's image list in one
// place.
const char* image_icon(int slot);

// The menus built from `entries`, looking captions and images up in `commands`. Separator lines
// become sections.
Glib::RefPtr<Gio::Menu> build_menu(const std::vector<MenuEntry>& entries, const std::vector<Command>& commands);
const Command& find_command(const std::vector<Command>& commands, const std::string& key);

}  // namespace ormelin
