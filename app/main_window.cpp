#include "app/main_window.h"

#include "app/error_report.h"
#include "app/jpeg_quality.h"
#include "browser/web_archive_reader.h"

#include <list>

#include <malloc.h>

namespace ormelin {

namespace {

// The browser area's size at start, below the menu bar: the client area of 629 x 630.
constexpr int kClientWidth = 629;
constexpr int kClientHeight = 630;

constexpr const char* kStyleSheet = R"CSS(
.ormelin-toolbar button { min-width: 36px; }
.ormelin-toolbar flowboxchild { padding: 0; }
.ormelin-toolbar button.loading image { color: #e01b24; }
.ormelin-statusbar { padding: 2px 6px; border-top: 1px solid alpha(currentColor, 0.15); }
.ormelin-address-band { padding: 2px 4px; }
.ormelin-find-bar { padding: 2px 4px; }
)CSS";

// A control's name and description as screen readers read them, where GTK would otherwise
// make one up from what the control shows (a picture's class name).
void name_for_screen_readers(Gtk::Widget& control, const std::string& name, const char* description) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(control.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
  if (description && *description)
    gtk_accessible_update_property(GTK_ACCESSIBLE(control.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description,
                                   -1);
}

// What a drop-down menu offers, as its commands' captions: "Print, Print Preview, Page SetUp".
std::string menu_captions(const std::vector<MenuEntry>& entries) {
  std::string captions;
  for (const auto& entry : entries) {
    if (entry.kind != MenuEntry::Kind::command) continue;
    if (!captions.empty()) captions += ", ";
    captions += find_command(MainForm::command_table(), entry.name).caption;
  }
  return captions;
}

}  // namespace

MainForm::MainForm(const std::string& start_address, WebBrowser* opener)
    : m_browser(WebBrowser::Session::Persistent, opener) {
  set_title("Ormelin");
  // Closing hides the window; its owner destroys it (see open_window), so the browser's
  // events never reach a window GTK has already taken apart.
  set_hide_on_close(true);
  WebBrowser::set_web_archive_reader(read_web_archive);  // .mht and .mhtml files open as pages
  add_actions();
  build_layout();
  connect_browser_events();
  on_create(start_address, opener != nullptr);
}

MainForm::~MainForm() {
  m_tab_left_page.disconnect();
  on_destroy();
}

void MainForm::build_layout() {
  // Once for the display, not once a window: the display keeps every provider it is given.
  static const bool styled = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(kStyleSheet);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)styled;

  m_root.append(m_menu_bar);
  keep_menus_shut_under_dialogs();

  build_tool_bar();
  m_cool_bar.append(m_tool_bar);
  m_favourites.attach(tool_button("favourites"));
  m_favourites.signal_shortcut_chosen().connect(
      [this](const std::string& path) { run_command([=, this] { on_favourite_chosen(path); }); });
  m_address_row.add_css_class("ormelin-address-band");
  m_address_row.set_spacing(6);
  m_address_row.append(m_address_label);
  m_address_box.set_hexpand(true);
  m_address_row.append(m_address_box);
  // The band's text is the address box's name, as a label tied to its field.
  gtk_accessible_update_relation(GTK_ACCESSIBLE(m_address_box.gobj()), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                 m_address_label.gobj(), nullptr, -1);
  m_cool_bar.append(m_address_row);
  m_root.append(m_cool_bar);
  // Under the address row, outside the cool bar: Ctrl+F finds also with the tool bar hidden.
  m_root.append(m_find_bar);

  m_root.append(m_browser.widget());

  m_status_bar.add_css_class("ormelin-statusbar");
  m_status_panel.set_xalign(0);
  m_status_panel.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  m_status_panel.set_hexpand(true);
  m_status_bar.append(m_status_panel);
  m_root.append(m_status_bar);
  set_child(m_root);

  // The address box: Enter navigates with any modifiers; a click selects or navigates.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return on_address_key(keyval, state); }, false);
  m_address_box.add_controller(keys);
  auto click = Gtk::GestureClick::create();
  click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  click->signal_pressed().connect([this, click = click.get()](int, double, double) {
    if (select_address_on_click()) click->set_state(Gtk::EventSequenceState::CLAIMED);
  });
  click->signal_released().connect([this](int, double, double) { run_command([this] { on_address_click(); }); });
  m_address_box.add_controller(click);

  // The command table's keys, before the focused control (the page, the address box) sees them.
  auto window_keys = Gtk::EventControllerKey::create();
  window_keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  window_keys->signal_key_pressed().connect(
      [this, keys = window_keys.get()](guint keyval, guint, Gdk::ModifierType state) {
        return on_window_key(keyval, state, keys->get_current_event_time());
      },
      false);
  add_controller(window_keys);
  // Ctrl+wheel zooms the page.
  auto wheel = Gtk::EventControllerScroll::create();
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
  wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  wheel->signal_scroll().connect(
      [this, wheel = wheel.get()](double, double dy) {
        if ((wheel->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) != Gdk::ModifierType::CONTROL_MASK)
          return false;
        return on_control_wheel(dy);
      },
      false);
  m_browser.widget().add_controller(wheel);
  property_focus_widget().signal_changed().connect(sigc::mem_fun(*this, &MainForm::on_focus_moved));

  // The window's size gives the browser area 629 x 630 minus the bars, as at start of the
  // original layout: the menu bar sits above that client area.
  int menu_height = 0, ignored = 0;
  m_menu_bar.measure(Gtk::Orientation::VERTICAL, -1, ignored, menu_height, ignored, ignored);
  set_default_size(kClientWidth, kClientHeight + menu_height);
  // Typing an address works at once.
  set_focus(m_address_box);
}

// A menu item that opens a dialog (File › Save as › HTML) maps it under the pointer while the
// menu is still open; GTK then tells the menu bar the pointer entered the item that lies at the
// pointer's place in the closing menu, measured from the window's corner, and opens that menu
// (Edit, say) behind the dialog, where it takes the next keys. A bar menu that opens while one
// of this window's dialogs is up is closed again.
void MainForm::keep_menus_shut_under_dialogs() {
  std::vector<GtkWidget*> stack{GTK_WIDGET(m_menu_bar.gobj())};
  while (!stack.empty()) {
    GtkWidget* widget = stack.back();
    stack.pop_back();
    if (GTK_IS_POPOVER(widget)) {
      Glib::wrap(widget)->signal_show().connect([this, widget] {
        Glib::signal_idle().connect_once(sigc::track_object(
            [this, widget] {
              if (has_dialog_shown()) gtk_popover_popdown(GTK_POPOVER(widget));
            },
            *this));
      });
      continue;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
      stack.push_back(child);
  }
}

bool MainForm::has_dialog_shown() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (window != this && window->get_visible() && window->get_modal() && window->get_transient_for() == this)
      return true;
  return false;
}

void MainForm::build_tool_bar() {
  m_tool_bar.add_css_class("toolbar");
  m_tool_bar.add_css_class("ormelin-toolbar");
  m_tool_bar.set_selection_mode(Gtk::SelectionMode::NONE);
  m_tool_bar.set_homogeneous(false);
  m_tool_bar.set_column_spacing(2);
  m_tool_bar.set_max_children_per_line(64);
  m_tool_bar.set_valign(Gtk::Align::START);
  for (const auto& entry : tool_bar_layout()) {
    const Command& command = find_command(command_table(), entry.key);
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_icon_name(image_icon(command.image));
    if (command.hint) button->set_tooltip_text(command.hint);
    // The button shows only its picture: a screen reader names it by the command's caption
    // (not by the picture) and reads the hint as its description.
    name_for_screen_readers(*button, command.caption, command.hint);
    button->set_has_frame(false);
    button->set_focus_on_click(false);
    // A click runs the action; the button's own enabled state is kept apart from the action's,
    // since only the buttons follow the browser.
    const std::string action = "win." + command.action_name();
    button->signal_clicked().connect([this, action] { activate_action(action); });
    m_tool_buttons[entry.key] = button;
    if (entry.drop_down.empty()) {
      add_tool(*button);
      continue;
    }
    // A drop-down button: the main part runs the command, the arrow opens its menu.
    auto* arrow = Gtk::make_managed<Gtk::MenuButton>();
    arrow->set_menu_model(build_menu(entry.drop_down, command_table()));
    arrow->set_has_frame(false);
    if (command.hint) arrow->set_tooltip_text(command.hint);
    name_for_screen_readers(*arrow, std::string(command.caption) + " menu", menu_captions(entry.drop_down).c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(arrow->gobj()), GTK_ACCESSIBLE_PROPERTY_HAS_POPUP, TRUE, -1);
    auto* pair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    pair->add_css_class("linked");
    pair->append(*button);
    pair->append(*arrow);
    add_tool(*pair);
  }
}

// A tool in its own cell of the row; the cell itself takes no focus, the button in it does.
void MainForm::add_tool(Gtk::Widget& tool) {
  auto* cell = Gtk::make_managed<Gtk::FlowBoxChild>();
  cell->set_child(tool);
  cell->set_focusable(false);
  m_tool_bar.append(*cell);
}

void MainForm::connect_browser_events() {
  m_browser.signal_command_state_change().connect([this] { update_command_states(); });
  m_browser.signal_download_begin().connect([this] { run_command([this] { on_download_begin(); }); });
  m_browser.signal_download_complete().connect([this] { run_command([this] { on_download_complete(); }); });
  m_browser.signal_document_complete().connect(
      [this](const std::string& url) { run_command([=, this] { on_document_complete(url); }); });
  m_browser.signal_web_process_terminated().connect(
      [this](const std::string& reason) { run_command([=, this] { on_web_process_terminated(reason); }); });
  // New windows: the page's own requests get a window sharing its process (window.opener);
  // a middle click opens the link in a window of its own.
  m_browser.set_new_window_maker([this] { return &open_window({}, &m_browser).m_browser; });
  m_browser.signal_open_in_new_window().connect([](const std::string& url) { open_window(url); });
  m_browser.signal_outside_link().connect(
      [this](const std::string& url) { run_command([=, this] { on_outside_link(url); }); });
  m_browser.signal_close_requested().connect(sigc::mem_fun(*this, &MainForm::on_page_agreed_to_close));
  m_browser.signal_address_failed().connect(sigc::mem_fun(*this, &MainForm::on_address_failed));
  m_browser.signal_leave_question().connect(sigc::mem_fun(*this, &MainForm::on_leave_question));
  m_browser.signal_fullscreen_changed().connect(sigc::mem_fun(*this, &MainForm::on_page_fullscreen));
}

void MainForm::on_create(const std::string& start_address, bool opened_by_page) {
  run_reporting_errors(this, [this, &start_address, opened_by_page] {
    set_title(kCaption);
    m_completion.attach(m_address_box);
    if (opened_by_page)
      m_browser.signal_ready_to_show().connect([this] { present(); });
    else if (start_address.empty())
      m_browser.go_home();
    else
      m_browser.navigate(start_address);
  });
  // The quality is set also when an earlier step failed, so snapshots never use quality 0.
  run_reporting_errors(this, [this] { on_jpeg_quality_chosen(); });
}

// The window goes only once its page has agreed (its beforeunload handler, if any, asked the
// person); a page that keeps the person leaves the window as it was.
bool MainForm::on_close_request() {
  if (m_page_agreed_to_close || !get_visible()) {
    m_page_agreed_to_close = false;
    return Gtk::ApplicationWindow::on_close_request();  // hides the window (hide-on-close)
  }
  m_browser.try_close();
  return true;
}

// From the loop: the page may answer while the window is still inside its close request,
// where GTK ignores another close.
void MainForm::on_page_agreed_to_close() {
  Glib::signal_idle().connect_once(sigc::track_object(
      [this] {
        m_page_agreed_to_close = true;
        close();
      },
      *this));
}

void MainForm::on_destroy() {
  run_reporting_errors(this, [this] { m_browser.stop(); });
}

// The window takes its shortcuts itself (on_window_key); the application's accelerators show
// them in the menus and give every window of the program its own (Ctrl+W). A key that passes
// on is left out: an accelerator would take it from the focused control.
void MainForm::set_accelerators(Gtk::Application& application) {
  for (const auto& command : command_table())
    if (command.shortcut && !command.key_passes_on)
      application.set_accels_for_action("win." + command.action_name(), shortcut_accelerators(command.shortcut));
  for (const auto& shortcut : window_shortcuts())
    application.set_accels_for_action(shortcut.action, shortcut_accelerators(shortcut.shortcut));
}

void MainForm::add_actions() {
  for (const auto& command : command_table()) {
    const auto handler = command.handler;
    const std::string name = command.action_name();
    switch (command.kind) {
      case CommandKind::plain:
        add_action(name, [this, handler] { run_command([this, handler] { (this->*handler)(); }); });
        break;
      case CommandKind::ticked_by_handler:
        add_action_bool(name, [this, handler] { run_command([this, handler] { (this->*handler)(); }); },
                        command.value != 0);
        break;
      case CommandKind::self_ticking: {
        auto action = add_action_bool(name, command.value != 0);
        action->signal_activate().connect([this, action, handler](const Glib::VariantBase&) {
          bool ticked = false;
          action->get_state(ticked);
          action->change_state(!ticked);
          run_command([this, handler] { (this->*handler)(); });
        });
        break;
      }
      case CommandKind::radio: {
        // One action for the group, made at its first item; the item ticked at start is the
        // one with the default value.
        if (lookup_action(name)) break;
        auto action = Gio::SimpleAction::create_radio_integer(name, kDefaultJpegQuality);
        action->signal_activate().connect([this, action, handler](const Glib::VariantBase& parameter) {
          // Ticked also when it was ticked already.
          action->change_state(Glib::VariantBase::cast_dynamic<Glib::Variant<std::int32_t>>(parameter).get());
          run_command([this, handler] { (this->*handler)(); });
        });
        add_action(action);
        break;
      }
    }
  }
}

namespace {

std::list<std::unique_ptr<MainForm>>& window_list() {
  static std::list<std::unique_ptr<MainForm>> windows;
  return windows;
}

}  // namespace

MainForm& MainForm::open_window(const std::string& start_address, WebBrowser* opener) {
  auto& list = window_list();
  list.push_back(std::make_unique<MainForm>(start_address, opener));
  MainForm& form = *list.back();
  if (auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default()))
    application->add_window(form);
  // A closed window goes once its close is over. A window and its page leave the heap full of
  // small holes that malloc keeps for itself (hundreds of megabytes after a few dozen windows):
  // they go back to the system with the window.
  form.signal_hide().connect([&form] {
    Glib::signal_idle().connect_once([form = &form] {
      window_list().remove_if([form](const auto& each) { return each.get() == form && !form->get_visible(); });
      malloc_trim(0);
    });
  });
  if (!opener) form.present();
  return form;
}

std::vector<MainForm*> MainForm::windows() {
  std::vector<MainForm*> forms;
  for (const auto& form : window_list()) forms.push_back(form.get());
  return forms;
}

void MainForm::destroy_windows() {
  for (auto& form : window_list()) form->hide();
  window_list().clear();
}

void MainForm::run_command(const std::function<void()>& handler) { run_reporting_errors(this, handler); }

// What is enabled follows the browser alone: back and forward from its history, the stop
// image and "Extract Links" from whether a page is loading. Every command stays enabled
// otherwise.
void MainForm::update_command_states() {
  tool_button("back").set_sensitive(m_browser.can_go_back());
  tool_button("forward").set_sensitive(m_browser.can_go_forward());
  const bool loading = m_browser.is_loading();
  if (loading) tool_button("stop").add_css_class("loading");
  else tool_button("stop").remove_css_class("loading");
  simple_action("links")->set_enabled(!loading);
}

Glib::RefPtr<Gio::SimpleAction> MainForm::simple_action(const char* name) {
  return std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action(name));
}

bool MainForm::action_state_bool(const char* name) {
  bool value = false;
  if (auto action = simple_action(name)) action->get_state(value);
  return value;
}

Gtk::Button& MainForm::tool_button(const std::string& command_key) { return *m_tool_buttons.at(command_key); }

}  // namespace ormelin
