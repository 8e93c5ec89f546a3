// app/: the program entry (main.cpp) and the main window. MainForm lays out the window, builds
// its menus, tool bar and shortcuts from one command table (command_table.cpp), follows the
// browser's events (main_window_navigation.cpp) and hands each feature to a class of its own
// (SaveImageCommand, ...).
#pragma once

#include "app/address_completion.h"
#include "app/command_table.h"
#include "app/downloads.h"
#include "app/error_report.h"
#include "app/save_image.h"
#include "browser/printing.h"
#include "browser/properties_dialog.h"
#include "favourites/favourites_menu.h"
#include "links/extract_links.h"
#include "browser/find_bar.h"
#include "browser/page_saving.h"
#include "browser/source_window.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <map>
#include <set>
#include <memory>
#include <string>

namespace ormelin {

struct MainFormTestAccess;

class MainForm : public Gtk::ApplicationWindow {
public:
  static constexpr const char* kCaption = "Ormelin - Quenlar";
  static constexpr const char* kMakerMail = "ormelin@quenlar.example";

  // Opens `start_address` (as the engine takes it) instead of the home page when one is given.
  // With `opener`, the window is one a page asked for: the engine loads its page, and it shows
  // itself once that is ready.
  explicit MainForm(const std::string& start_address = {}, WebBrowser* opener = nullptr);
  ~MainForm() override;

  // The shortcuts of the command table, set on the application once the window belongs to it.
  static void set_accelerators(Gtk::Application& application);

  // The program's windows: each opened here belongs to the application and goes when it is
  // closed; the program ends with the last one. destroy_windows() ends those left at exit.
  static MainForm& open_window(const std::string& start_address, WebBrowser* opener = nullptr);
  static std::vector<MainForm*> windows();
  static void destroy_windows();

  // The command table: every command of the window, in the order of its action list.
  static const std::vector<Command>& command_table();
  // What the window shows of it: the menu bar, the print button's menu, the tool bar.
  static std::vector<MenuEntry> main_menu_layout();
  static std::vector<MenuEntry> print_menu_layout();
  static std::vector<ToolBarEntry> tool_bar_layout();

private:
  friend struct MainFormTestAccess;

  // Start-up and layout.
  void build_layout();
  void build_tool_bar();
  void keep_menus_shut_under_dialogs();
  bool has_dialog_shown();
  void add_tool(Gtk::Widget& tool);
  void connect_browser_events();
  void on_create(const std::string& start_address, bool opened_by_page);
  void on_destroy();
  // Every close (Ctrl+W, Ctrl+Q, Exit, the close button) asks the page first.
  bool on_close_request() override;
  void on_page_agreed_to_close();

  // The command table's actions, and the one place that decides what is enabled.
  void add_actions();
  void run_command(const std::function<void()>& handler);
  void update_command_states();
  Glib::RefPtr<Gio::SimpleAction> simple_action(const char* name);
  bool action_state_bool(const char* name);
  Gtk::Button& tool_button(const std::string& command_key);

  // Commands that belong to no other feature.
  void on_exit();
  void on_contact();
  void on_outside_link(const std::string& url);
  void on_toggle_cool_bar() { toggle_bar("toolbar", m_cool_bar); }
  void on_toggle_status_bar() { toggle_bar("statusbar", m_status_bar); }
  void toggle_bar(const char* action, Gtk::Widget& bar);
  void on_jpeg_quality_chosen();
  void on_view_source() { m_source_viewer.show(); }
  void on_find() { m_find_bar.open(); }
  void on_print() { m_printing.print(); }
  void on_print_preview() { m_printing.print_preview(); }
  void on_page_setup() { m_printing.page_setup(); }
  void on_save_as_mht() { m_page_saving.save_as_mht(); }
  void on_save_as_html() { m_page_saving.save_as_html(); }
  void on_properties() { m_properties.run(); }
  void on_favourites() { m_favourites.open(); }
  void on_favourite_chosen(const std::string& path) { m_browser.navigate(shortcut_address(path)); }
  void on_extract_links() { m_extract_links.run(); }
  void on_save_image() { m_save_image.run(); }

  // Navigation and the browser's events.
  void navigate_to_address();
  bool on_address_key(guint keyval, Gdk::ModifierType state);
  bool select_address_on_click();
  void on_address_click();
  void on_leave_question(const std::string& page_url);
  void on_address_failed(const std::string& url);
  void on_back();
  void on_forward();
  void on_stop();
  void on_refresh();
  void on_home_page();
  void on_edit_mode_toggled();
  // The command table's shortcuts, whatever has the focus: true when the key is taken.
  bool on_window_key(guint keyval, Gdk::ModifierType state, guint32 time);
  bool on_control_wheel(double dy);
  void on_back_key();
  void on_forward_key();
  void on_reload_from_server() { m_browser.refresh_bypassing_cache(); }
  void on_escape();
  void on_focus_address();
  void on_zoom_in() { zoom_by(+1); }
  void on_zoom_out() { zoom_by(-1); }
  void on_zoom_reset() { zoom_by(0); }
  void zoom_by(int steps);
  void on_quit();
  void on_download_begin();
  void on_download_complete();
  void on_document_complete(const std::string& url);
  void on_web_process_terminated(const std::string& reason);
  void on_page_fullscreen(bool fullscreen);
  void on_focus_moved();

  // Layout, top to bottom: the menu bar, the cool bar (tool bar and address row), the find
  // bar, the browser, the status bar.
  Gtk::Box m_root{Gtk::Orientation::VERTICAL};
  Gtk::PopoverMenuBar m_menu_bar{build_menu(main_menu_layout(), command_table())};
  Gtk::Box m_cool_bar{Gtk::Orientation::VERTICAL};
  Gtk::FlowBox m_tool_bar;  // wraps onto a second row in a narrow window: every tool stays in reach
  // Holds the tool bar without asking for its width: a narrow window cuts the row off at the
  // right instead of refusing to be narrower than the row of tools.
  std::map<std::string, Gtk::Button*> m_tool_buttons;  // by command key; the tool bar owns them
  Gtk::Box m_address_row{Gtk::Orientation::HORIZONTAL};
  Gtk::Label m_address_label{"Address"};
  Gtk::Entry m_address_box;
  WebBrowser m_browser;
  Gtk::Box m_status_bar{Gtk::Orientation::HORIZONTAL};
  Gtk::Label m_status_panel;

  AddressCompletion m_completion;
  SaveImageCommand m_save_image{*this, m_browser, [this](const std::string& text) { m_status_panel.set_text(text); }};
  ExtractLinksCommand m_extract_links{*this, m_browser, [this](const std::string& error) { show_error_report(this, error); }};
  Printing m_printing{*this, m_browser, [this](const std::string& error) { show_error_report(this, error); }};
  PropertiesDialog m_properties{*this, m_browser};
  Downloads m_downloads{*this, m_browser, [this](const std::string& text) { m_status_panel.set_text(text); }};
  bool m_page_agreed_to_close = false;  // the page answered a close; the next one goes through
  bool m_tab_in_page = false;  // the last key was Tab, pressed while the page had the focus
  guint32 m_tab_time = 0;      // that key's time, which the engine's hand-back of it carries too
  sigc::connection m_tab_left_page;  // runs out a while after a Tab took the focus out of the page
  std::string m_typed_address;  // the text of the last navigation from the box
  std::set<std::string> m_failed_addresses;  // could not be loaded in this run
  // Drops down under the favourites tool button; reports the shortcut chosen.
  FavouritesMenu m_favourites{favourites_folder_in(Glib::get_home_dir())};

  // Document services: find, view source, saving the page.
  FindBar m_find_bar{m_browser};
  SourceViewer m_source_viewer{m_browser};
  PageSaving m_page_saving{*this, m_browser,
                           {[this](const std::string& text) { show_message(this, Gtk::MessageType::WARNING, text); },
                            [this](const std::string& text) { show_error_report(this, text); }}};
};

}  // namespace ormelin
