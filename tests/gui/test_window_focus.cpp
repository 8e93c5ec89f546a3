// The window's focus and size as a person meets them: Tab from the page reaches the address
// box, the window can be narrower than its row of tools, and no menu opens behind a dialog.
#include "tests/gui/main_form_fixture.h"

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

class WindowFocus : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/links", {200, "text/html", "<title>Links</title><a id=a href=/one>one</a> <a id=b href=/two>two</a>"});
    MainFormTest::SetUp();
    ASSERT_TRUE(pump_until([&] { return m_form->get_surface() != nullptr; }, 5000));
    open(m_server.url("/links"));
  }

  std::string focus_name() {
    auto* focus = m_access->focus();
    if (!focus) return "none";
    if (focus == &m_access->address() || focus->is_ancestor(m_access->address())) return "address";
    if (focus == &m_access->browser().widget()) return "page";
    return G_OBJECT_TYPE_NAME(focus->gobj());
  }
};

TEST_F(WindowFocus, TabFromThePageReachesTheAddressBox) {
  for (const char* keys : {"Tab", "shift+Tab"}) {
    SCOPED_TRACE(keys);
    m_access->browser().widget().grab_focus();
    ormelin::testing::pump_for(100);
    std::vector<std::string> seen;
    for (int i = 0; i < 4 && focus_name() != "address"; ++i) {
      xdotool({"key", keys});
      ormelin::testing::pump_for(150);
      seen.push_back(focus_name() + "/" + evaluate("return document.activeElement ? document.activeElement.id : '';"));
    }
    std::string trail;
    for (const auto& each : seen) trail += each + " ";
    EXPECT_EQ(focus_name(), "address") << trail;
  }
}

}  // namespace ormelin::testing_support

namespace ormelin::testing_support {

// The window can be as narrow as its menu bar: the row of tools wraps onto further rows instead
// of holding the window at its own width or hiding tools; at the first size it is one row.
TEST_F(WindowFocus, WindowCanBeNarrowerThanTheRowOfTools) {
  auto on_screen = [&](const char* key) {
    Gtk::Widget& tool = m_access->tool_button(key);
    double x = 0, y = 0;
    return tool.is_drawable() && tool.translate_coordinates(*m_form, 0, 0, x, y) && tool.get_width() > 0 &&
           x + tool.get_width() <= m_form->get_width();
  };
  for (const char* key : {"back", "forward", "stop", "refresh", "save-image", "find", "print", "favourites"})
    EXPECT_TRUE(on_screen(key)) << key;
  int narrowest = 0, natural = 0, ignored = 0;
  m_form->measure(Gtk::Orientation::HORIZONTAL, -1, narrowest, natural, ignored, ignored);
  EXPECT_LT(narrowest, 300);
  m_form->set_default_size(300, 700);
  ASSERT_TRUE(pump_until([&] { return m_form->get_width() == 300; }, 5000)) << m_form->get_width();
  ormelin::testing::pump_for(200);
  // The row of tools wraps: each one is still there to click.
  for (const char* key : {"back", "forward", "stop", "refresh", "save-image", "find", "print", "favourites"})
    EXPECT_TRUE(on_screen(key)) << key;
  EXPECT_GT(m_access->address().get_width(), 100);  // the address row shrinks with the window
}

}  // namespace ormelin::testing_support

namespace ormelin::testing_support {

// A menu item that opens a dialog maps it under the pointer while its menu is still open, and
// GTK may then open the bar's next menu behind the dialog, where it would take the next keys.
// Here the menus open as that would: File, then Edit while Save as › HTML's dialog is up.
TEST_F(WindowFocus, NoMenuStaysOpenBehindADialog) {
  std::vector<GtkPopover*> menus;
  std::vector<GtkWidget*> stack{GTK_WIDGET(m_access->menu_bar().gobj())};
  while (!stack.empty()) {
    GtkWidget* widget = stack.back();
    stack.pop_back();
    if (GTK_IS_POPOVER(widget)) {
      menus.push_back(GTK_POPOVER(widget));
      continue;  // its submenus open only inside it
    }
    for (GtkWidget* child = gtk_widget_get_last_child(widget); child; child = gtk_widget_get_prev_sibling(child))
      stack.push_back(child);
  }
  ASSERT_EQ(menus.size(), 4u);  // File, Edit, View, Help
  GtkPopover* file = menus[0];
  GtkPopover* edit = menus[1];
  gtk_popover_popup(file);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(file)); }, 5000));
  activate("save-html");
  Gtk::Window* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
      if (window != m_form.get() && window->get_visible() && window->get_modal()) dialog = window;
    return dialog != nullptr;
  }, 5000));
  gtk_popover_popup(edit);
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(edit)); }, 5000)) << "Edit stayed open";
  EXPECT_TRUE(dialog->get_visible());
  dialog->close();
  // With the dialog gone, the menus open again.
  ASSERT_TRUE(pump_until([&] { return !dialog->get_visible(); }, 5000));
  gtk_popover_popup(edit);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(edit)); }, 5000));
  ormelin::testing::pump_past_idles();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(edit)));
  gtk_popover_popdown(edit);
}

}  // namespace ormelin::testing_support
