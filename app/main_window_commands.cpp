// The command table of the main window: every action, the menus and the tool bar, and the
// handlers that belong to no other part of the window (exit, contact, the bar toggles, the
// JPEG quality).
#include "app/error_report.h"
#include "app/jpeg_quality.h"
#include "app/main_window.h"

namespace ormelin {

namespace {

struct ToolButtonEntry {
  Gtk::Button* button;
  const char* action;
  const char* icon;
  const char* hint;
};

Glib::RefPtr<Gio::MenuItem> item(const char* caption, const char* action, const char* icon = nullptr) {
  auto entry = Gio::MenuItem::create(caption, action);
  if (icon) entry->set_icon(Gio::ThemedIcon::create(icon));
  return entry;
}

// Print, Print Preview and Page SetUp, as the File menu and the print button's menu show them:
// the print menu has a separator line before Page SetUp.
void append_print_commands(const Glib::RefPtr<Gio::Menu>& menu, bool separate_setup) {
  auto printing = Gio::Menu::create();
  printing->append_item(item("Print", "win.print", "document-print-symbolic"));
  printing->append_item(item("Print Preview", "win.print-preview", "document-print-preview-symbolic"));
  auto setup = separate_setup ? Gio::Menu::create() : printing;
  setup->append_item(item("Page SetUp", "win.page-setup", "document-page-setup-symbolic"));
  menu->append_section(printing);
  if (separate_setup) menu->append_section(setup);
}

}  // namespace

void MainForm::set_accelerators(Gtk::Application& application) {
  application.set_accels_for_action("win.find", {"<Control>f"});
}

void MainForm::add_actions() {
  // name, handler: the commands of the window in the order of its action list, then the menu
  // items with handlers of their own.
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"back", [this] { BackClick(); }},
      {"forward", [this] { ForwardClick(); }},
      {"stop", [this] { StopClick(); }},
      {"refresh", [this] { RefreshClick(); }},
      {"save-image", [this] { ToolButton1Click(); }},
      {"view-source", [this] { not_yet_available("View Source"); }},
      {"find", [this] { not_yet_available("Find"); }},
      {"print", [this] { not_yet_available("Print"); }},
      {"print-preview", [this] { not_yet_available("Print Preview"); }},
      {"page-setup", [this] { not_yet_available("Page SetUp"); }},
      {"save-mht", [this] { not_yet_available("Web Archive, Single File (*.MHT)"); }},
      {"save-html", [this] { not_yet_available("HTML"); }},
      {"properties", [this] { not_yet_available("Properites"); }},
      {"favourites", [this] { not_yet_available("Favourites"); }},
      {"links", [this] { not_yet_available("Extract Links"); }},
      {"exit", [this] { Exit1Click(); }},
      {"contact", [this] { Contact1Click(); }},
      {"home-page", [this] { HomePage1Click(); }},
  };
  for (const auto& [name, handler] : commands)
    add_action(name, [this, handler] { run_command(handler); });

  // The view toggles tick themselves through their handlers; "Edit Enabled" flips before its
  // handler runs.
  add_action_bool("toolbar", [this] { run_command([this] { Toolbar3Click(); }); }, true);
  add_action_bool("statusbar", [this] { run_command([this] { Statusbar2Click(); }); }, true);
  auto edit = add_action_bool("edit-enabled", false);
  edit->signal_activate().connect([this, edit](const Glib::VariantBase&) {
    edit->change_state(!action_state_bool("edit-enabled"));
    run_command([this] { miEditClick(); });
  });

  // The quality radio group: the chosen item becomes the ticked one, then its handler runs,
  // also when it was ticked already.
  auto quality = Gio::SimpleAction::create_radio_integer("jpg-quality", kDefaultJpegQuality);
  quality->signal_activate().connect([this, quality](const Glib::VariantBase& parameter) {
    const auto tag = Glib::VariantBase::cast_dynamic<Glib::Variant<std::int32_t>>(parameter).get();
    quality->change_state(tag);
    run_command([this, tag] { Low301Click(tag); });
  });
  add_action(quality);
}

Glib::RefPtr<Gio::MenuModel> MainForm::build_main_menu() {
  auto bar = Gio::Menu::create();

  auto file = Gio::Menu::create();
  append_print_commands(file, false);
  auto saving = Gio::Menu::create();
  auto save_as = Gio::Menu::create();
  save_as->append_item(item("HTML", "win.save-html", "text-html"));
  save_as->append_item(item("Web Archive, Single File (*.MHT)", "win.save-mht", "package-x-generic"));
  auto save_as_item = Gio::MenuItem::create("Save as...", save_as);
  save_as_item->set_icon(Gio::ThemedIcon::create("document-save-as-symbolic"));
  saving->append_item(save_as_item);
  file->append_section(saving);
  auto leaving = Gio::Menu::create();
  leaving->append_item(item("Properites", "win.properties", "document-properties-symbolic"));
  leaving->append_item(item("E_xit", "win.exit", "application-exit-symbolic"));
  file->append_section(leaving);
  bar->append_submenu("_File", file);

  auto edit = Gio::Menu::create();
  edit->append_item(item("Find", "win.find", "edit-find-symbolic"));
  auto quality = Gio::Menu::create();
  const std::pair<const char*, std::int32_t> levels[] = {
      {"Low (30)", 30}, {"Medium (50)", 50}, {"High (90) - Default", 90}, {"Maximum (100)", 100}};
  for (const auto& [caption, tag] : levels) {
    auto level = Gio::MenuItem::create(caption, "");
    level->set_action_and_target("win.jpg-quality", Glib::Variant<std::int32_t>::create(tag));
    quality->append_item(level);
  }
  auto quality_item = Gio::MenuItem::create("JPG Quality", quality);
  quality_item->set_icon(Gio::ThemedIcon::create("insert-link-symbolic"));
  edit->append_item(quality_item);
  edit->append_item(item("Edit Enabled", "win.edit-enabled", "dialog-information-symbolic"));
  bar->append_submenu("_Edit", edit);

  auto view = Gio::Menu::create();
  auto bars = Gio::Menu::create();
  bars->append_item(item("_Toolbar", "win.toolbar"));
  bars->append_item(item("Status _Bar", "win.statusbar"));
  view->append_section(bars);
  auto tools = Gio::Menu::create();
  tools->append_item(item("View Source", "win.view-source", "text-x-generic-symbolic"));
  tools->append_item(item("Extract Links", "win.links", "image-x-generic-symbolic"));
  view->append_section(tools);
  bar->append_submenu("_View", view);

  auto help = Gio::Menu::create();
  help->append_item(item("Contact", "win.contact", "mail-unread-symbolic"));
  help->append_item(item("Home Page", "win.home-page", "go-home-symbolic"));
  bar->append_submenu("Help", help);
  return bar;
}

Glib::RefPtr<Gio::MenuModel> MainForm::build_print_menu() {
  auto menu = Gio::Menu::create();
  append_print_commands(menu, true);
  return menu;
}

void MainForm::build_tool_bar() {
  ToolBar1.add_css_class("toolbar");
  ToolBar1.add_css_class("ormelin-toolbar");
  ToolBar1.set_spacing(2);
  const ToolButtonEntry buttons[] = {
      {&btnBack, "win.back", "go-previous-symbolic", "Back"},
      {&btnForward, "win.forward", "go-next-symbolic", "Forward"},
      {&btnStop, "win.stop", "process-stop-symbolic", "Stop"},
      {&btnRefresh, "win.refresh", "view-refresh-symbolic", "Refresh / Reload"},
      {&btnSaveJpeg, "win.save-image", "camera-photo-symbolic", "Save Image of WebPage"},
      {&btnFind, "win.find", "edit-find-symbolic", "Find on Page"},
      {&m_print_button, "win.print", "document-print-symbolic", "Print"},
      {&tbFav, "win.favourites", "starred-symbolic", "Show IE Favourites"},
  };
  for (const auto& tool : buttons) {
    tool.button->set_icon_name(tool.icon);
    tool.button->set_tooltip_text(tool.hint);
    tool.button->set_has_frame(false);
    tool.button->set_focus_on_click(false);
    // Clicked buttons run their action; their own enabled state is kept apart from the
    // action's, since only the buttons follow the browser.
    const std::string action = tool.action;
    tool.button->signal_clicked().connect([this, action] { activate_action(action); });
  }
  ToolBar1.append(btnBack);
  ToolBar1.append(btnForward);
  ToolBar1.append(btnStop);
  ToolBar1.append(btnRefresh);
  ToolBar1.append(btnSaveJpeg);
  ToolBar1.append(btnFind);
  m_print_arrow.set_menu_model(build_print_menu());
  m_print_arrow.set_has_frame(false);
  m_print_arrow.set_tooltip_text("Print");
  ToolButton2.add_css_class("linked");
  ToolButton2.append(m_print_button);
  ToolButton2.append(m_print_arrow);
  ToolBar1.append(ToolButton2);
  ToolBar1.append(tbFav);
}

void MainForm::not_yet_available(const std::string& caption) {
  show_message(this, Gtk::MessageType::INFO,
               "\"" + caption + "\" is not available in this version of Ormelin.");
}

void MainForm::Exit1Click() { close(); }

void MainForm::Contact1Click() {
  // Handed to the desktop's mail program; whatever it says on failure is its own.
  const std::string link = std::string("mailto:") + kMakerMail + "?subject=Ormelin";
  try {
    Gio::AppInfo::launch_default_for_uri(link);
  } catch (const Glib::Error&) {
  }
}

void MainForm::Toolbar3Click() {
  auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("toolbar"));
  const bool ticked = !action_state_bool("toolbar");
  action->change_state(ticked);
  CoolBar1.set_visible(ticked);
}

void MainForm::Statusbar2Click() {
  auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("statusbar"));
  const bool ticked = !action_state_bool("statusbar");
  action->change_state(ticked);
  StatusBar1.set_visible(ticked);
}

void MainForm::Low301Click(std::int32_t tag) { JpegQuality = tag; }

void MainForm::initialise_jpeg_quality() {
  auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("jpg-quality"));
  std::int32_t ticked = 0;
  action->get_state(ticked);
  for (const std::int32_t tag : kQualityTags)
    if (tag == ticked) {
      JpegQuality = tag;
      return;
    }
}

}  // namespace ormelin
