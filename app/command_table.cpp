// The main window's command table, its menus and its tool bar. Captions, hints, images and
// shortcuts are written here once; the menu bar, the print button's menu, the tool bar and the
// shortcuts are all built from these tables.
#include "app/command_table.h"

#include "app/main_window.h"

#include <algorithm>
#include <stdexcept>

namespace ormelin {

namespace {

// The window's image list, by slot: freedesktop icons matching the motifs of the artwork.
constexpr const char* kImageIcons[] = {
    "go-previous-symbolic",             // 0 back
    "go-next-symbolic",                 // 1 forward
    "process-stop-symbolic",            // 2 stop
    "view-refresh-symbolic",            // 3 refresh
    "camera-photo-symbolic",            // 4 camera
    "edit-find-symbolic",               // 5 magnifying glass
    "document-print-symbolic",          // 6 printer
    "document-print-preview-symbolic",  // 7 page with a magnifying glass
    "document-page-setup-symbolic",     // 8 page with margins
    "starred-symbolic",                 // 9 star
    "process-stop-symbolic",            // 10 stop while loading (drawn red by the style sheet)
    "application-exit-symbolic",        // 11 exit
    "text-x-generic-symbolic",          // 12 page of text
    "mail-unread-symbolic",             // 13 envelope
    "go-home-symbolic",                 // 14 house
    "document-save-as-symbolic",        // 15 floppy disk
    "text-html",                        // 16 HTML label
    "package-x-generic",                // 17 archive
    "dialog-information-symbolic",      // 18 information badge
    "document-properties-symbolic",     // 19 properties
    "insert-link-symbolic",             // 20 chain link
    "image-x-generic-symbolic",         // 21 picture file
};

using K = CommandKind;

}  // namespace

// The 22 icons take slots 0 to 21. Any other slot gives nullptr, so kNoImage (-1) can be passed in
// without a check and simply means no icon.
const char* image_icon(int slot) {
  if (slot < 0 || slot >= static_cast<int>(std::size(kImageIcons))) return nullptr;
  return kImageIcons[slot];
}

// The table is built on the first call and then shared, so references to its entries stay valid
// for the rest of the run. Fields are filled by position: an entry that sets a late one must spell
// out those before it, as "key-back" gives K::plain, nullptr and 0 to reach key_passes_on. The
// layouts below name commands by key, so a key renamed here must be renamed there too. The four
// quality entries have keys of their own but share the action "jpg-quality".
const std::vector<Command>& MainForm::command_table() {
  // key, caption, hint, image, shortcut, handler[, kind, action, value]: the actions in the
  // order of the window's action list, then the menu items with handlers of their own.
  static const std::vector<Command> table = {
      {"back", "Back", "Back", 0, nullptr, &MainForm::on_back},
      {"forward", "Forward", "Forward", 1, nullptr, &MainForm::on_forward},
      {"stop", "Stop", "Stop", 2, nullptr, &MainForm::on_stop},
      {"refresh", "Refresh", "Refresh / Reload", 3, "F5|<Control>r", &MainForm::on_refresh},
      {"save-image", "Save Image", "Save Image of WebPage", 4, "<Control>s", &MainForm::on_save_image},
      {"view-source", "View Source", "View Source", kNoImage, nullptr, &MainForm::on_view_source},
      {"find", "Find", "Find on Page", 5, "<Control>f", &MainForm::on_find},
      {"print", "Print", "Print", 6, nullptr, &MainForm::on_print},
      {"print-preview", "Print Preview", "Print Preview", 7, nullptr, &MainForm::on_print_preview},
      {"page-setup", "Page SetUp", "Page SetUp", 8, nullptr, &MainForm::on_page_setup},
      {"save-mht", "Web Archive, Single File (*.MHT)", "Save as Single File", 16, nullptr, &MainForm::on_save_as_mht},
      {"save-html", "HTML", "Save as HTML", 15, nullptr, &MainForm::on_save_as_html},
      {"properties", "Properites", nullptr, 18, nullptr, &MainForm::on_properties},
      {"favourites", "Favourites", "Show IE Favourites", 9, nullptr, &MainForm::on_favourites},
      {"links", "Extract Links", nullptr, 21, nullptr, &MainForm::on_extract_links},
      {"exit", "E_xit", nullptr, 11, nullptr, &MainForm::on_exit},
      {"contact", "Contact", nullptr, 13, nullptr, &MainForm::on_contact},
      {"home-page", "Home Page", nullptr, 14, nullptr, &MainForm::on_home_page},
      {"toolbar", "_Toolbar", nullptr, kNoImage, nullptr, &MainForm::on_toggle_cool_bar, K::ticked_by_handler,
       nullptr, 1},
      {"statusbar", "Status _Bar", nullptr, kNoImage, nullptr, &MainForm::on_toggle_status_bar,
       K::ticked_by_handler, nullptr, 1},
      {"edit-enabled", "Edit Enabled", nullptr, 18, nullptr, &MainForm::on_edit_mode_toggled, K::self_ticking},
      {"quality-30", "Low (30)", nullptr, kNoImage, nullptr, &MainForm::on_jpeg_quality_chosen, K::radio,
       "jpg-quality", 30},
      {"quality-50", "Medium (50)", nullptr, kNoImage, nullptr, &MainForm::on_jpeg_quality_chosen, K::radio,
       "jpg-quality", 50},
      {"quality-90", "High (90) - Default", nullptr, kNoImage, nullptr, &MainForm::on_jpeg_quality_chosen,
       K::radio, "jpg-quality", 90},
      {"quality-100", "Maximum (100)", nullptr, kNoImage, nullptr, &MainForm::on_jpeg_quality_chosen, K::radio,
       "jpg-quality", 100},
      // Keys without a menu entry, as desktop browsers have them.
      {"key-back", "Back", nullptr, kNoImage, "<Alt>Left|<Alt>KP_Left", &MainForm::on_back_key, K::plain, nullptr, 0,
       true},
      {"key-forward", "Forward", nullptr, kNoImage, "<Alt>Right|<Alt>KP_Right", &MainForm::on_forward_key, K::plain,
       nullptr, 0, true},
      {"reload-from-server", "Reload", nullptr, kNoImage, "<Control>F5|<Shift>F5|<Control><Shift>r",
       &MainForm::on_reload_from_server},
      {"escape", "Stop", nullptr, kNoImage, "Escape", &MainForm::on_escape, K::plain, nullptr, 0, true},
      {"address", "Address", nullptr, kNoImage, "<Control>l|F6|<Alt>d", &MainForm::on_focus_address},
      {"zoom-in", "Zoom In", nullptr, kNoImage, "<Control>plus|<Control><Shift>plus|<Control>equal|<Control>KP_Add",
       &MainForm::on_zoom_in},
      {"zoom-out", "Zoom Out", nullptr, kNoImage, "<Control>minus|<Control>KP_Subtract", &MainForm::on_zoom_out},
      {"zoom-reset", "Actual Size", nullptr, kNoImage, "<Control>0|<Control>KP_0", &MainForm::on_zoom_reset},
      {"quit", "Quit", nullptr, kNoImage, "<Control>q", &MainForm::on_quit},
  };
  return table;
}

// An image given here overrides the command's own: "save-html" has slot 15 in the table but shows
// slot 16 in this menu, while "print" gives none and keeps 6. The top level has no separator
// lines, so build_menu() adds its four sub-menus directly; the two lines in the File menu split it
// into three sections.
std::vector<MenuEntry> MainForm::main_menu_layout() {
  return {
      submenu("_File", kNoImage,
              {command_item("print"), command_item("print-preview"), command_item("page-setup"), separator_line(),
               submenu("Save as...", 15, {command_item("save-html", 16), command_item("save-mht", 17)}),
               separator_line(), command_item("properties", 19), command_item("exit")}),
      submenu("_Edit", kNoImage,
              {command_item("find"),
               submenu("JPG Quality", 20,
                       {command_item("quality-30"), command_item("quality-50"), command_item("quality-90"),
                        command_item("quality-100")}),
               command_item("edit-enabled")}),
      submenu("_View", kNoImage,
              {command_item("toolbar"), command_item("statusbar"), separator_line(), command_item("view-source", 12),
               command_item("links")}),
      submenu("Help", kNoImage, {command_item("contact"), command_item("home-page")}),
  };
}

std::vector<MenuEntry> MainForm::print_menu_layout() {
  return {command_item("print"), command_item("print-preview"), separator_line(), command_item("page-setup")};
}

// Only "print" has a drop-down menu; the other buttons leave drop_down empty.
std::vector<ToolBarEntry> MainForm::tool_bar_layout() {
  return {{"back"}, {"forward"}, {"stop"}, {"refresh"}, {"save-image"}, {"find"},
          {"print", print_menu_layout()}, {"favourites"}};
}

// These actions have no MainForm handler, so they stay out of command_table(). Their names carry
// the full "window." prefix, whereas build_menu() adds "win." to a command's action name itself.
const std::vector<WindowShortcut>& window_shortcuts() {
  static const std::vector<WindowShortcut> shortcuts = {{"window.close", "<Control>w"}};
  return shortcuts;
}

// With "F5|<Control>r" the bar is at 2: the first pass takes "F5" and moves start to 3, the second
// finds no bar, takes "<Control>r" and stops. A null shortcut gives an empty list.
std::vector<Glib::ustring> shortcut_accelerators(const char* shortcut) {
  std::vector<Glib::ustring> accelerators;
  if (!shortcut) return accelerators;
  std::string text = shortcut;
  for (std::size_t start = 0; start <= text.size();) {
    const auto bar = text.find('|', start);
    const std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    // An empty text, a doubled bar or a bar at either end yields an empty part, which is skipped.
    if (!part.empty()) accelerators.emplace_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return accelerators;
}

// The key is not checked here; a wrong one shows only when build_menu() looks it up. The entry
// keeps the bare pointer, so the text must outlive it, as string literals do.
MenuEntry command_item(const char* key, int image) { return {MenuEntry::Kind::command, key, image, {}}; }
MenuEntry separator_line() { return {MenuEntry::Kind::separator, nullptr, kNoImage, {}}; }
MenuEntry submenu(const char* caption, int image, std::vector<MenuEntry> entries) {
  return {MenuEntry::Kind::submenu, caption, image, std::move(entries)};
}

// Searches from the front, so the first of two equal keys would win. The reference points into
// `commands`, which must outlive its use. An unknown key throws, which ends the building of the
// whole menu instead of dropping one item.
const Command& find_command(const std::vector<Command>& commands, const std::string& key) {
  for (const auto& command : commands)
    if (key == command.key) return command;
  throw std::logic_error("no command \"" + key + "\" in the command table");
}

// Each entry becomes one item appended to `section`, which is the menu itself when there are no
// separator lines. Sub-menus are built by recursion, so each level decides for itself whether it
// has sections. Items refer to their actions by name only.
Glib::RefPtr<Gio::Menu> build_menu(const std::vector<MenuEntry>& entries, const std::vector<Command>& commands) {
  // Items go straight into the menu unless separator lines divide it into sections (the menu
  // bar takes no sections).
  const bool sectioned = std::any_of(entries.begin(), entries.end(),
                                     [](const MenuEntry& entry) { return entry.kind == MenuEntry::Kind::separator; });
  auto menu = Gio::Menu::create();
  auto section = sectioned ? Gio::Menu::create() : menu;
  // Runs at each separator line and once after the loop. An empty section is not added, so a
  // separator at either end or a doubled one leaves no empty group. Without sections nothing is
  // appended, since `section` is then the menu itself and would be put inside itself.
  auto close_section = [&] {
    if (sectioned && section->get_n_items() > 0) menu->append_section(section);
    section = Gio::Menu::create();
  };
  for (const auto& entry : entries) {
    Glib::RefPtr<Gio::MenuItem> item;
    int image = entry.image;
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        close_section();
        // This continues the loop, not the switch: a separator has no item to append below.
        continue;
      case MenuEntry::Kind::submenu:
        item = Gio::MenuItem::create(entry.name, build_menu(entry.entries, commands));
        break;
      case MenuEntry::Kind::command: {
        const Command& command = find_command(commands, entry.name);
        item = Gio::MenuItem::create(command.caption, "");
        // Radio items share one action and differ in their target: "quality-90" is ticked while
        // the state of "jpg-quality" is 90. GTK matches types exactly, so the action must take a
        // 32-bit integer as well.
        if (command.kind == CommandKind::radio)
          item->set_action_and_target("win." + command.action_name(), Glib::Variant<std::int32_t>::create(command.value));
        else
          item->set_action("win." + command.action_name());
        // The layout's own image comes first, then the command's. A sub-menu has no command to
        // fall back on, so kNoImage leaves it without an icon.
        if (image == kNoImage) image = command.image;
        break;
      }
    }
    if (const char* icon = image_icon(image)) item->set_icon(Gio::ThemedIcon::create(icon));
    section->append_item(item);
  }
  // No separator follows the last group, so it is added here; otherwise the File menu would lose
  // "properties" and "exit".
  close_section();
  return menu;
}

}  // namespace ormelin
