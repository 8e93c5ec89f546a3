// A MainForm on screen for each test, and a way into its controls.
#pragma once

#include "app/jpeg_quality.h"
#include "app/main_window.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <optional>

namespace ormelin {

struct MainFormTestAccess {
  MainForm& form;
  Gtk::Entry& address() { return form.m_address_box; }
  std::string status() { return form.m_status_panel.get_text(); }
  WebBrowser& browser() { return form.m_browser; }
  Gtk::Button& back() { return form.tool_button("back"); }
  Gtk::Button& forward() { return form.tool_button("forward"); }
  Gtk::Button& stop() { return form.tool_button("stop"); }
  Gtk::Button& tool_button(const char* key) { return form.tool_button(key); }
  Gtk::Widget& cool_bar() { return form.m_cool_bar; }
  Gtk::Widget& menu_bar() { return form.m_menu_bar; }
  Gtk::Widget& status_bar() { return form.m_status_bar; }
  bool key(guint keyval, Gdk::ModifierType state) { return form.on_window_key(keyval, state, GDK_CURRENT_TIME); }
  void address_key(guint keyval, Gdk::ModifierType state) { form.on_address_key(keyval, state); }
  // A press and its release in the address box, as its click gesture sees them.
  void address_click() {
    form.select_address_on_click();
    form.on_address_click();
  }
  bool links_enabled() { return form.lookup_action("links")->get_enabled(); }
  Gtk::FileChooserDialog* picture_dialog() { return form.m_save_image.dialog(); }
  bool snapshot_running() const { return form.m_save_image.running(); }
  FavouritesMenu& favourites() { return form.m_favourites; }
  Gtk::Button& favourites_button() { return form.tool_button("favourites"); }
  ExtractLinksCommand& extract_links() { return form.m_extract_links; }
  Printing& printing() { return form.m_printing; }
  PropertiesDialog& properties() { return form.m_properties; }
  // Document services.
  FindBar& find_bar() { return form.m_find_bar; }
  SourceViewer& source_viewer() { return form.m_source_viewer; }
  PageSaving& page_saving() { return form.m_page_saving; }
  Gtk::Widget* focus() { return form.get_focus(); }
  SaveImageCommand& save_image() { return form.m_save_image; }
  Downloads& downloads() { return form.m_downloads; }
};

namespace testing_support {

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Navigates through the address box and waits for the download to complete.
  void open(const std::string& url);
  void wait_loaded(int timeout_ms = 20000);
  void after_document_complete();
  // Runs a DOM operation and returns its JSON value (fails the test on an error).
  std::string evaluate(const std::string& body);
  ScriptResult evaluate_result(const std::string& body);
  // The page's answer, or none within `timeout_ms`: a page between two loads (our error page
  // coming after a failed one) may never answer a script sent then; ask again instead.
  std::optional<ScriptResult> try_evaluate(const std::string& body, int timeout_ms);
  void activate(const std::string& action, const Glib::VariantBase& parameter = {});

  // Answers a save dialog as a person does: the full path typed into the name box, then Save.
  void accept_save_dialog(Gtk::FileChooserDialog& dialog, const std::string& path);

  // Real keys and clicks, as a person gives them: runs xdotool with `arguments` against the
  // window (given the keyboard focus first), turning the main loop meanwhile. Tests that use it
  // run alone (see tests/CMakeLists.txt).
  void xdotool(std::vector<std::string> arguments, Gtk::Window* window = nullptr);

  // The question "A file named … already exists" shown over the window, waited for; null when
  // none came.
  Gtk::MessageDialog* wait_for_replace_question();

  // A real click with `button` at (x, y) of `widget` (the page when null), through xdotool.
  void click_at(int x, int y, int button = 1, Gtk::Widget* widget = nullptr);
  void click_page(int x, int y, int button = 1) { click_at(x, y, button); }

  // Message boxes shown by the window: their text; closes them.
  std::vector<std::string> take_messages();

  std::unique_ptr<MainForm> m_form;
  std::unique_ptr<MainFormTestAccess> m_access;
  ormelin::testing::TestServer m_server;
  int m_completed = 0;
  int m_begun = 0;  // loads begun
};

}  // namespace testing_support

}  // namespace ormelin
