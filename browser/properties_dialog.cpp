/*
 * Turns the facts the browser reports about a page into name and value rows and shows them in a
 * small modal window. A run only asks for the facts; the answer comes to a callback, which builds
 * the rows and lays them out. The window is made by the first answer and merely hidden on closing,
 * so later answers fill the same window with fresh contents. The rows are also kept as plain text
 * beside the widgets, for callers that ask what is on show.
 */
#include "browser/properties_dialog.h"

namespace ormelin {

namespace {

std::string or_unknown(const std::string& text) { return text.empty() ? "Not known" : text; }

std::string size_text(long long bytes) {
  // A negative size counts as unknown; zero is a real size and gives "0 bytes".
  if (bytes < 0) return "Not known";
  const std::string digits = std::to_string(bytes);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is still to come, but not before the first
    // digit: 1234567 has seven digits, so commas fall at i = 1 and i = 4, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

PropertiesDialog::PropertiesDialog(Gtk::Window& window, WebBrowser& browser) : m_window(window), m_browser(browser) {}

PropertiesDialog::~PropertiesDialog() = default;

// The command has no message of its own to give: what goes wrong is logged, with its reason.
void PropertiesDialog::run() {
  if (!m_browser.has_document()) return;
  ++m_pending;
  m_browser.page_properties(tied_to<const WebBrowser::PageProperties&>(*this, [this](const WebBrowser::PageProperties& page) {
    // Counted down before anything that can throw, so busy() does not stay true when showing
    // fails.
    --m_pending;
    try {
      show(page);
    } catch (const std::exception& error) {
      g_debug("properties: cannot show the dialog: %s", error.what());
    }
  }));
}

std::vector<std::pair<std::string, std::string>> PropertiesDialog::rows_for(const WebBrowser::PageProperties& page) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Title", page.title.empty() ? "(none)" : page.title},
      {"Address", page.address},
      {"Type", or_unknown(page.mime_type)},
      {"Character set", or_unknown(page.charset)},
      {"Size", size_text(page.size)},
      {"Last modified", or_unknown(page.last_modified)},
  };
  // Without TLS the list ends here at seven rows; with it there are eleven, plus one for each
  // certificate error.
  if (!page.secure_connection) {
    rows.emplace_back("Connection", "Not encrypted");
    return rows;
  }
  rows.emplace_back("Connection", page.tls_errors.empty() ? "Encrypted (TLS)" : "Encrypted (TLS), with certificate errors");
  rows.emplace_back("Certificate subject", or_unknown(page.certificate_subject));
  rows.emplace_back("Certificate issuer", or_unknown(page.certificate_issuer));
  rows.emplace_back("Valid from", or_unknown(page.valid_from));
  rows.emplace_back("Valid until", or_unknown(page.valid_until));
  for (const auto& error : page.tls_errors) rows.emplace_back("Certificate error", error);
  return rows;
}

void PropertiesDialog::show(const WebBrowser::PageProperties& page) {
  if (!m_dialog) {
    m_dialog = std::make_unique<Gtk::Window>();
    m_dialog->set_title("Properties");
    m_dialog->set_transient_for(m_window);
    m_dialog->set_modal(true);
    m_dialog->set_hide_on_close(true);
    m_dialog->set_resizable(false);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
          if (keyval != GDK_KEY_Escape) return false;
          m_dialog->hide();
          return true;
        },
        false);
    m_dialog->add_controller(keys);
  }
  m_rows = rows_for(page);

  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
  box->set_margin(16);
  m_grid = Gtk::make_managed<Gtk::Grid>();
  m_grid->set_row_spacing(6);
  m_grid->set_column_spacing(16);
  int row = 0;
  for (const auto& [name, value] : m_rows) {
    auto* name_label = Gtk::make_managed<Gtk::Label>(name + ":");
    name_label->set_halign(Gtk::Align::END);
    name_label->set_valign(Gtk::Align::START);
    name_label->add_css_class("dim-label");
    auto* value_label = Gtk::make_managed<Gtk::Label>(value);
    value_label->set_halign(Gtk::Align::START);
    value_label->set_xalign(0);
    value_label->set_selectable(true);
    value_label->set_wrap(true);
    // Breaks inside a word where it must, since a long address may have no spaces to wrap at.
    value_label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    value_label->set_width_chars(30);  // a wrapped label is otherwise measured one word wide
    value_label->set_max_width_chars(60);
    value_label->set_hexpand(true);
    m_grid->attach(*name_label, 0, row);
    m_grid->attach(*value_label, 1, row);
    ++row;
  }
  auto* close = Gtk::make_managed<Gtk::Button>("Close");
  close->set_halign(Gtk::Align::END);
  close->signal_clicked().connect([this] { m_dialog->hide(); });
  box->append(*m_grid);
  box->append(*close);
  // Takes the place of the previous run's box, whose grid and labels go with it; m_grid already
  // points at the new grid.
  m_dialog->set_child(*box);
  m_dialog->set_default_widget(*close);
  m_dialog->set_focus(*close);  // not the first value, which would show selected
  m_dialog->present();
}

std::vector<std::pair<std::string, std::string>> PropertiesDialog::rows() const {
  // m_rows keeps its contents after the window is hidden, so visibility has to be checked here.
  if (!m_dialog || !m_dialog->get_visible()) return {};
  return m_rows;
}

}  // namespace ormelin
