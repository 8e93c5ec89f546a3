// app/: the program entry (main.cpp) and the main window. MainForm lays out the window, binds
// every command in one table (main_window_commands.cpp), follows the browser's events
// (main_window_navigation.cpp) and runs "Save Image" (main_window_snapshot.cpp).
#pragma once

#include "app/address_completion.h"
#include "capture/page_capture.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <memory>

namespace ormelin {

struct MainFormTestAccess;

class MainForm : public Gtk::ApplicationWindow {
public:
  static constexpr const char* kCaption = "Ormelin - Quenlar";
  static constexpr const char* kMakerMail = "ormelin@quenlar.example";

  MainForm();
  ~MainForm() override;

  // The shortcut of actFind, set on the application once the window belongs to it.
  static void set_accelerators(Gtk::Application& application);

private:
  friend struct MainFormTestAccess;

  // Start-up and layout.
  void build_layout();
  void FormCreate();
  void FormDestroy();

  // Command table.
  void add_actions();
  static Glib::RefPtr<Gio::MenuModel> build_main_menu();
  Glib::RefPtr<Gio::MenuModel> build_print_menu();
  void build_tool_bar();
  void run_command(const std::function<void()>& handler);
  void not_yet_available(const std::string& caption);
  void Exit1Click();
  void Contact1Click();
  void Toolbar3Click();
  void Statusbar2Click();
  void Low301Click(std::int32_t tag);
  void initialise_jpeg_quality();

  // Navigation and browser events.
  void NavigateToAddress();
  bool URLsKeyDown(guint keyval, Gdk::ModifierType state);
  void URLsClick();
  void BackClick();
  void ForwardClick();
  void StopClick();
  void RefreshClick();
  void HomePage1Click();
  void miEditClick();
  bool FormKeyDown(guint keyval, Gdk::ModifierType state);
  void WebBrowser1CommandStateChange(int command, bool enable);
  void WebBrowser1DownloadBegin();
  void WebBrowser1DownloadComplete();
  void WebBrowser1DocumentComplete(const std::string& url);
  void WebBrowser1BeforeNavigate2(const std::string& url);
  void WebBrowser1ProcessTerminated(const std::string& reason);
  void set_stop_image(bool loading);

  // Whole-page snapshot.
  void ToolButton1Click();
  void SaveSnapshot();
  void on_save_picture_response(int response);
  void end_snapshot(const std::string& error);
  bool on_capture_watchdog();

  bool action_state_bool(const char* name) const;

  // Layout, top to bottom.
  Gtk::Box m_root{Gtk::Orientation::VERTICAL};
  Gtk::PopoverMenuBar m_menu_bar{build_main_menu()};
  Gtk::Box CoolBar1{Gtk::Orientation::VERTICAL};
  Gtk::Box ToolBar1{Gtk::Orientation::HORIZONTAL};
  Gtk::Button btnBack, btnForward, btnStop, btnRefresh, btnSaveJpeg, btnFind, tbFav;
  Gtk::Box ToolButton2{Gtk::Orientation::HORIZONTAL};  // print: main part and arrow
  Gtk::Button m_print_button;
  Gtk::MenuButton m_print_arrow;
  Gtk::Box m_address_band{Gtk::Orientation::HORIZONTAL};
  Gtk::Label m_address_label{"Address"};
  Gtk::Entry edURL;
  WebBrowser WebBrowser1;
  Gtk::Box StatusBar1{Gtk::Orientation::HORIZONTAL};
  Gtk::Label m_status_panel;

  AddressCompletion m_completion;
  std::unique_ptr<CaptureRun> m_capture;  // ends an unfinished capture with the window
  sigc::connection m_capture_watchdog;
  std::unique_ptr<Gtk::FileChooserDialog> SavePictureDialog1;
  std::vector<Glib::RefPtr<Gtk::FileFilter>> m_picture_filters;
  bool m_snapshot_running = false;
  bool m_select_all_pending = false;
};

}  // namespace ormelin
