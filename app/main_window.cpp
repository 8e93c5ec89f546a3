#include "app/main_window.h"

#include "app/error_report.h"
#include "app/jpeg_quality.h"

namespace ormelin {

namespace {

// The browser area's size at start, below the menu bar: the client area of 629 x 630.
constexpr int kClientWidth = 629;
constexpr int kClientHeight = 630;

constexpr const char* kStyleSheet = R"CSS(
.ormelin-toolbar button { min-width: 36px; }
.ormelin-toolbar button.loading image { color: #e01b24; }
.ormelin-statusbar { padding: 2px 6px; border-top: 1px solid alpha(currentColor, 0.15); }
.ormelin-address-band { padding: 2px 4px; }
)CSS";

}  // namespace

MainForm::MainForm() {
  set_title("Ormelin");
  build_layout();
  add_actions();

  WebBrowser1.signal_command_state_change().connect(
      [this](int command, bool enable) { run_command([=, this] { WebBrowser1CommandStateChange(command, enable); }); });
  WebBrowser1.signal_download_begin().connect([this] { run_command([this] { WebBrowser1DownloadBegin(); }); });
  WebBrowser1.signal_download_complete().connect(
      [this] { run_command([this] { WebBrowser1DownloadComplete(); }); });
  WebBrowser1.signal_document_complete().connect(
      [this](const std::string& url) { run_command([=, this] { WebBrowser1DocumentComplete(url); }); });
  WebBrowser1.signal_before_navigate().connect(
      [this](const std::string& url) { run_command([=, this] { WebBrowser1BeforeNavigate2(url); }); });
  WebBrowser1.signal_web_process_terminated().connect(
      [this](const std::string& reason) { run_command([=, this] { WebBrowser1ProcessTerminated(reason); }); });

  FormCreate();
}

MainForm::~MainForm() { FormDestroy(); }

void MainForm::build_layout() {
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kStyleSheet);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  m_root.append(m_menu_bar);

  build_tool_bar();
  CoolBar1.append(ToolBar1);
  m_address_band.add_css_class("ormelin-address-band");
  m_address_band.set_spacing(6);
  m_address_band.append(m_address_label);
  edURL.set_hexpand(true);
  m_address_band.append(edURL);
  CoolBar1.append(m_address_band);
  m_root.append(CoolBar1);

  m_root.append(WebBrowser1.widget());

  StatusBar1.add_css_class("ormelin-statusbar");
  m_status_panel.set_xalign(0);
  m_status_panel.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  m_status_panel.set_hexpand(true);
  StatusBar1.append(m_status_panel);
  m_root.append(StatusBar1);
  set_child(m_root);

  // The address box: Enter navigates with any modifiers; a click selects or navigates.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return URLsKeyDown(keyval, state); }, false);
  edURL.add_controller(keys);
  auto click = Gtk::GestureClick::create();
  click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  click->signal_released().connect([this](int, double, double) { run_command([this] { URLsClick(); }); });
  edURL.add_controller(click);

  // Keys that reach the window itself (not taken by the focused control).
  auto window_keys = Gtk::EventControllerKey::create();
  window_keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return FormKeyDown(keyval, state); }, false);
  add_controller(window_keys);

  // The window's size gives the browser area 629 x 630 minus the bars, as at start of the
  // original layout: the menu bar sits above that client area.
  int menu_height = 0, ignored = 0;
  m_menu_bar.measure(Gtk::Orientation::VERTICAL, -1, ignored, menu_height, ignored, ignored);
  set_default_size(kClientWidth, kClientHeight + menu_height);
}

void MainForm::FormCreate() {
  run_reporting_errors(this, [this] {
    set_title(kCaption);
    m_completion.attach(edURL);
    WebBrowser1.go_home();
  });
  // The quality is set also when an earlier step failed, so snapshots never use quality 0.
  run_reporting_errors(this, [this] { initialise_jpeg_quality(); });
}

void MainForm::FormDestroy() {
  run_reporting_errors(this, [this] { WebBrowser1.stop(); });
}

void MainForm::run_command(const std::function<void()>& handler) { run_reporting_errors(this, handler); }

bool MainForm::action_state_bool(const char* name) const {
  auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(
      const_cast<MainForm*>(this)->lookup_action(name));
  if (!action) return false;
  bool value = false;
  action->get_state(value);
  return value;
}

}  // namespace ormelin
