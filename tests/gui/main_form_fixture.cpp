/*
 * Puts a new main window on screen for a test and drives it as a person would, with the test
 * itself turning the main loop. Two counters, raised by the browser's begin and complete signals,
 * tell the waiting helpers that a load has started or ended. Page loads and scripts end in bounded
 * waits, so a silent page gives a failure or an empty answer instead of a hang. Keys and clicks go
 * through real X11 input, which needs the window's X id.
 */
#include "tests/gui/main_form_fixture.h"

#include <gdk/x11/gdkx.h>

#include <memory>

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

void MainFormTest::SetUp() {
  m_form = std::make_unique<MainForm>();
  m_access = std::make_unique<MainFormTestAccess>(MainFormTestAccess{*m_form});
  m_access->browser().signal_download_complete().connect([this] { ++m_completed; });
  m_access->browser().signal_download_begin().connect([this] { ++m_begun; });
  std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())->add_window(*m_form);
  m_form->present();
  wait_loaded();  // the start page
}

void MainFormTest::TearDown() {
  take_messages();
  if (m_form) {
    // m_access keeps a reference to this window, so nothing may go through it once the window is
    // reset.
    m_form->hide();
    m_form.reset();
  }
  ormelin::testing::pump_for(50);
}

void MainFormTest::wait_loaded(int timeout_ms) {
  // Only a download completed after this call counts, so call it before the awaited load can end.
  // A failed ASSERT leaves this helper alone; the calling test goes on.
  const int before = m_completed;
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }, timeout_ms))
      << "the page did not finish loading";
  after_document_complete();
}

// The window's document-complete work (edit mode) is a page script sent on the event; the
// answer to a script sent after it proves it has run. A page that goes on to another load
// (our page about a refused certificate) may never answer: its next load is the witness then.
void MainFormTest::after_document_complete() {
  // On the heap because the wait can end on a new load or a timeout, and the answer may still
  // arrive after this function has returned.
  auto answered = std::make_shared<bool>(false);
  m_access->browser().run_script(PageScript{"return null;", "test"}, [answered](const ScriptResult&) { *answered = true; });
  const int begun = m_begun;
  ASSERT_TRUE(pump_until([&] { return *answered || m_begun > begun; }, 10000)) << "the page did not answer";
}

void MainFormTest::open(const std::string& url) {
  m_access->address().set_text(url);
  // Read before the key is sent, so that even a load completing at once raises the count above it.
  const int before = m_completed;
  m_access->address_key(GDK_KEY_Return, Gdk::ModifierType(0));
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }))
      << "no completed download for " << url;
  after_document_complete();
}

std::optional<ScriptResult> MainFormTest::try_evaluate(const std::string& body, int timeout_ms) {
  auto result = std::make_shared<std::optional<ScriptResult>>();
  m_access->browser().run_script(PageScript{body, "test"}.within(std::chrono::seconds(10)), [result](const ScriptResult& r) { *result = r; });
  // A timeout is not a failure here: the result is still empty, and the caller may ask again.
  pump_until([&] { return result->has_value(); }, timeout_ms);
  return *result;
}

ScriptResult MainFormTest::evaluate_result(const std::string& body) {
  // Shared with the callback: a late answer after a failed wait has somewhere to go.
  auto result = std::make_shared<std::optional<ScriptResult>>();
  m_access->browser().run_script(PageScript{body, "test"}.within(std::chrono::seconds(10)), [result](const ScriptResult& r) { *result = r; });
  EXPECT_TRUE(pump_until([&] { return result->has_value(); }, 10000)) << "no answer from the page";
  return result->value_or(ScriptResult{});
}

std::string MainFormTest::evaluate(const std::string& body) {
  const ScriptResult result = evaluate_result(body);
  EXPECT_TRUE(result.ok) << result.error;
  return result.json;
}

void MainFormTest::activate(const std::string& action, const Glib::VariantBase& parameter) {
  m_form->activate_action("win." + action, parameter);
}

void MainFormTest::accept_save_dialog(Gtk::FileChooserDialog& dialog, const std::string& path) {
  dialog.set_current_name(path);
  // The chooser may take up the typed name later, so Save waits until it reports that path, which
  // must be absolute to match.
  EXPECT_TRUE(pump_until([&] {
    auto chosen = dialog.get_file();
    return chosen && chosen->get_path() == path;
  }, 5000));
  dialog.response(Gtk::ResponseType::ACCEPT);
}

void MainFormTest::xdotool(std::vector<std::string> arguments, Gtk::Window* window) {
  if (!window) window = m_form.get();
  const auto xid = gdk_x11_surface_get_xid(window->get_surface()->gobj());
  std::vector<std::string> focus = {"xdotool", "windowfocus", "--sync", std::to_string(xid)};
  ASSERT_EQ(ormelin::testing::run_command(focus), 0);
  arguments.insert(arguments.begin(), "xdotool");
  ASSERT_EQ(ormelin::testing::run_command(arguments), 0);
  ormelin::testing::pump_for(100);
}

void MainFormTest::click_at(int x, int y, int button, Gtk::Widget* widget) {
  if (!widget) widget = &m_access->browser().widget();
  double wx = 0, wy = 0;
  // The widget must lie inside the main window. With its corner at (0, 90) and a shadow of (14,
  // 12), a click at (10, 20) becomes (10, 110) in the window and (24, 122) on its surface, the
  // origin xdotool counts from.
  widget->translate_coordinates(*m_form, x, y, wx, wy);
  double surface_x = 0, surface_y = 0;  // the window's shadow, drawn by GTK without a window manager
  m_form->get_surface_transform(surface_x, surface_y);
  wx += surface_x;
  wy += surface_y;
  const auto xid = std::to_string(gdk_x11_surface_get_xid(m_form->get_surface()->gobj()));
  xdotool({"mousemove", "--window", xid, std::to_string(static_cast<int>(wx)), std::to_string(static_cast<int>(wy)),
           "click", std::to_string(button)});
}

Gtk::MessageDialog* MainFormTest::wait_for_replace_question() {
  Gtk::MessageDialog* question = nullptr;
  pump_until([&] {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
      if (auto* box = dynamic_cast<Gtk::MessageDialog*>(window);
          box && box->get_visible() &&
          std::string(box->property_text().get_value()).find("already exists") != std::string::npos)
        question = box;
    // The question is left open for the caller to answer.
    return question != nullptr;
  }, 5000);
  return question;
}

std::vector<std::string> MainFormTest::take_messages() {
  std::vector<std::string> texts;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    auto* box = dynamic_cast<Gtk::MessageDialog*>(window);
    // A hidden box has been answered already and may only be waiting to be destroyed, so its text
    // is not reported twice.
    if (!box || !box->get_visible()) continue;
    texts.push_back(box->property_text().get_value());
    box->response(Gtk::ResponseType::OK);
  }
  ormelin::testing::pump_past_idles();  // our boxes hide on the answer and go from an idle
  return texts;
}

}  // namespace ormelin::testing_support
