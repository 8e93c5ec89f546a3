/*
 * Shows the Favorites folder as a popover with one list whose rows are replaced on each move
 * between levels. The path walked so far is a stack: opening resets it to the top folder, choosing
 * a sub-folder pushes a level, going up pops one, and after each change the last level is read
 * again from the disk. List rows, entries and the reported rows share one index, which clicks,
 * keys and choosing by caption rely on; a level with nothing to list has a single disabled notice
 * row and no entry. The menu has to be attached to a button before it can open.
 */
#include "favourites/favourites_menu.h"

#include <filesystem>

namespace ormelin {

namespace {

constexpr int kMaxMenuHeight = 640;  // taller levels scroll
constexpr int kMaxCaptionChars = 60;
// Has to stay small enough for that many rows to fit in kMaxMenuHeight, since a level of up to 20
// rows gets no scroll bar; the 21st row brings it in.
constexpr std::size_t kRowsWithoutScrolling = 20;  // fit below kMaxMenuHeight

}  // namespace

FavouritesMenu::FavouritesMenu(std::string folder) : m_folder(std::move(folder)) {
  m_popover.add_css_class("menu");
  m_popover.add_css_class("ormelin-favourites");
  m_popover.set_has_arrow(false);
  m_popover.set_position(Gtk::PositionType::BOTTOM);
  m_popover.set_halign(Gtk::Align::START);  // drops down from the button's lower-left corner

  auto* up_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  auto* up_image = Gtk::make_managed<Gtk::Image>();
  up_image->set_from_icon_name("go-previous-symbolic");
  up_box->append(*up_image);
  m_up_label.set_xalign(0);
  m_up_label.set_ellipsize(Pango::EllipsizeMode::END);
  m_up_label.set_max_width_chars(kMaxCaptionChars);
  m_up_label.add_css_class("heading");
  up_box->append(m_up_label);
  m_up_button.set_child(*up_box);
  m_up_button.set_has_frame(false);
  m_up_button.signal_clicked().connect([this] { go_up(); });
  m_content.append(m_up_button);
  m_content.append(m_up_separator);

  m_list.set_selection_mode(Gtk::SelectionMode::NONE);
  m_list.set_activate_on_single_click(true);
  m_list.add_css_class("ormelin-favourites-list");
  m_list.signal_row_activated().connect([this](Gtk::ListBoxRow* row) { on_row_activated(row); });
  m_scroller.set_child(m_list);
  m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  m_scroller.set_propagate_natural_height(true);
  m_scroller.set_propagate_natural_width(true);
  m_scroller.set_max_content_height(kMaxMenuHeight);
  m_content.append(m_scroller);
  m_popover.set_child(m_content);

  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect([this](guint keyval, guint, Gdk::ModifierType) { return on_key(keyval); },
                                     false);
  m_popover.add_controller(keys);
}

FavouritesMenu::~FavouritesMenu() {
  // A popover given its parent with set_parent is not a child the button manages, so it has to be
  // taken off by hand before it is destroyed.
  if (m_popover.get_parent()) m_popover.unparent();
}

void FavouritesMenu::attach(Gtk::Widget& button) {
  if (m_popover.get_parent()) m_popover.unparent();
  m_popover.set_parent(button);
}

void FavouritesMenu::open() {
  Gtk::Widget* button = m_popover.get_parent();
  if (!button || !button->get_mapped()) return;
  // The stack restarts from m_folder, so a folder set while the menu is open counts from the next
  // opening. The empty caption is what level_caption() reports for the top level.
  m_levels = {{m_folder, {}}};
  show_level();
  m_popover.popup();
}

void FavouritesMenu::go_up() {
  if (m_levels.size() < 2) return;
  // Copied, because pop_back destroys the string it comes from.
  const std::string left = m_levels.back().path;
  m_levels.pop_back();
  show_level();
  // The folder just left keeps the focus, as in a menu.
  for (std::size_t index = 0; index < m_entries.size(); ++index)
    if (m_entries[index].path == left) m_list.get_row_at_index(static_cast<int>(index))->grab_focus();
}

// Lists the level on show from the disk and puts its rows into the menu.
void FavouritesMenu::show_level() {
  while (Gtk::ListBoxRow* row = m_list.get_row_at_index(0)) m_list.remove(*row);
  m_rows.clear();
  // The reference holds only as long as m_levels is not changed, so nothing below may push or pop
  // a level.
  const Level& level = m_levels.back();
  const bool top = m_levels.size() == 1;
  m_up_label.set_text(level.caption);
  m_up_button.set_visible(!top);
  m_up_separator.set_visible(!top);

  std::error_code error;
  // Only the top level gets this notice. A sub-folder that has vanished since its parent was
  // listed comes back as an empty listing and shows kEmptyCaption.
  if (top && !std::filesystem::is_directory(level.path, error)) {
    m_entries.clear();
    add_row("No Favorites folder: Ormelin looks for it at " + readable_name(level.path), nullptr, false, false);
  } else {
    m_entries = list_favourites_level(level.path);
    for (const auto& entry : m_entries) {
      const bool folder = entry.kind == FavouriteEntry::Kind::folder;
      add_row(entry.caption, folder ? kFolderIcon : kShortcutIcon, true, folder);
    }
    if (m_entries.empty()) add_row(kEmptyCaption, nullptr, false, false);
  }
  // A scroll bar only for long levels: its own minimum height would pad a short one.
  m_scroller.set_policy(Gtk::PolicyType::NEVER,
                        m_rows.size() > kRowsWithoutScrolling ? Gtk::PolicyType::AUTOMATIC : Gtk::PolicyType::NEVER);
  // The notice row is insensitive and gets no focus. When going up, go_up() then moves the focus
  // on to the folder just left, if it is still listed.
  if (Gtk::ListBoxRow* first = m_list.get_row_at_index(0); first && first->get_sensitive()) first->grab_focus();
}

void FavouritesMenu::add_row(const std::string& caption, const char* icon, bool enabled, bool folder) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* image = Gtk::make_managed<Gtk::Image>();
  if (icon) image->set_from_icon_name(icon);
  image->set_pixel_size(16);
  box->append(*image);
  auto* label = Gtk::make_managed<Gtk::Label>(caption);
  label->set_xalign(0);
  label->set_hexpand(true);
  label->set_ellipsize(Pango::EllipsizeMode::END);
  label->set_max_width_chars(kMaxCaptionChars);
  if (!enabled) label->add_css_class("dim-label");
  box->append(*label);
  if (folder) {
    auto* arrow = Gtk::make_managed<Gtk::Image>();
    arrow->set_from_icon_name("go-next-symbolic");
    box->append(*arrow);
  }
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  row->set_child(*box);
  row->set_sensitive(enabled);
  row->set_activatable(enabled);
  // The caption may be cut short by the ellipsis, so a shortcut's tooltip gives it in full.
  if (!folder && icon) row->set_tooltip_text(caption);
  m_list.append(*row);
  m_rows.push_back({caption, icon ? icon : "", enabled});
}

void FavouritesMenu::on_row_activated(Gtk::ListBoxRow* row) {
  const int index = row ? row->get_index() : -1;
  // Covers a null row and a notice row, which has an index but no entry.
  if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
  // A copy, since show_level() replaces m_entries while the entry's data would still be referred
  // to.
  const FavouriteEntry entry = m_entries[index];
  if (entry.kind == FavouriteEntry::Kind::folder) {
    m_levels.push_back({entry.path, entry.caption});
    show_level();
    return;
  }
  m_popover.popdown();
  m_signal_shortcut_chosen.emit(entry.path);
}

bool FavouritesMenu::on_key(guint keyval) {
  // At the top level these keys are not consumed and the function returns false for them.
  if ((keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left || keyval == GDK_KEY_BackSpace) && m_levels.size() > 1) {
    go_up();
    return true;
  }
  if (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right) {
    // Into the focused sub-folder, as in a menu.
    for (int index = 0; Gtk::ListBoxRow* row = m_list.get_row_at_index(index); ++index) {
      if (!row->has_focus()) continue;
      // On a shortcut the key does nothing but still counts as handled; with the focus outside the
      // rows it is passed on.
      if (index < static_cast<int>(m_entries.size()) && m_entries[index].kind == FavouriteEntry::Kind::folder)
        on_row_activated(row);
      return true;
    }
  }
  return false;
}

std::vector<FavouritesMenu::Row> FavouritesMenu::rows() const { return m_rows; }

std::string FavouritesMenu::level_caption() const { return m_levels.empty() ? "" : m_levels.back().caption; }

bool FavouritesMenu::choose(const std::string& caption) {
  for (int index = 0; Gtk::ListBoxRow* row = m_list.get_row_at_index(index); ++index) {
    // With equal captions the first enabled row wins, so a folder "News" comes before a shortcut
    // "News".
    if (m_rows[index].caption != caption || !m_rows[index].enabled) continue;
    // Activating may rebuild the list through on_row_activated(), so the loop must not go on to
    // another row afterwards.
    row->activate();
    return true;
  }
  return false;
}

}  // namespace ormelin
