#include "links/links_window.h"

#include "rules/link_rules.h"

namespace ormelin {

namespace {

// The window's small font (8 points) and tight buttons, so that the picture and the four buttons
// fit its 427 pixels; rows of the list stay close together.
constexpr const char* kStyleSheet = R"CSS(
window.ormelin-links { font-size: 8pt; }
window.ormelin-links .ormelin-links-bar button { padding: 0 4px; min-height: 25px; }
window.ormelin-links listview row { padding: 0 2px; min-height: 0; }
window.ormelin-links listview row checkbutton { padding: 0; }
)CSS";

void add_style_sheet() {
  static bool added = false;
  if (added) return;
  added = true;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kStyleSheet);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

Glib::RefPtr<LinkEntry> LinkEntry::create(const std::string& text) {
  return Glib::make_refptr_for_instance<LinkEntry>(new LinkEntry(text));
}

void LinkEntry::set_marked(bool marked) {
  if (m_marked == marked) return;
  m_marked = marked;
  m_mark_changed.emit();
}

// One row of the list: the entry's mark and its text. Rows are made only for the entries on
// screen and handed from entry to entry as the list scrolls.
class LinksWindow::Row : public Gtk::Box {
public:
  explicit Row(Gtk::ListItem* item) : Gtk::Box(Gtk::Orientation::HORIZONTAL), m_item(item) {
    set_spacing(4);
    m_mark.set_focusable(false);  // Tab goes from the buttons to the list, not to every mark
    m_text.set_xalign(0);
    m_text.set_single_line_mode(true);
    append(m_mark);
    append(m_text);
    m_mark.signal_toggled().connect([this] {
      if (m_entry && !m_showing) m_entry->set_marked(m_mark.get_active());
    });
  }

  void bind(const Glib::RefPtr<LinkEntry>& entry) {
    m_entry = entry;
    m_text.set_text(entry->text());
    show_mark();
    m_mark_changed = entry->signal_mark_changed().connect([this] { show_mark(); });
  }

  void unbind() {
    m_mark_changed.disconnect();
    m_entry.reset();
  }

  guint position() const { return m_item->get_position(); }

private:
  void show_mark() {
    m_showing = true;
    m_mark.set_active(m_entry->marked());
    m_showing = false;
  }

  Gtk::ListItem* m_item;  // owns this row
  Gtk::CheckButton m_mark;
  Gtk::Label m_text;
  Glib::RefPtr<LinkEntry> m_entry;
  sigc::connection m_mark_changed;
  bool m_showing = false;
};

LinksWindow::LinksWindow(Gtk::Window& owner, ErrorSink report_error) : m_report_error(std::move(report_error)) {
  set_title(kCaption);
  set_default_size(kWidth, kHeight);
  set_transient_for(owner);
  set_modal(true);
  set_hide_on_close(true);  // the window, its list and its size stay for the next showing
  add_style_sheet();
  add_css_class("ormelin-links");
  build_layout();
  // Escape and Ctrl+W close it, as they close a dialog and a window elsewhere.
  auto keys = Gtk::ShortcutController::create();
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("Escape|<Control>w"),
                                           Gtk::NamedAction::create("window.close")));
  add_controller(keys);
}

LinksWindow::~LinksWindow() {
  m_closed = nullptr;  // the owner is going too: nobody to tell
  m_checker.cancel();
}

void LinksWindow::build_layout() {
  m_top_row.add_css_class("ormelin-links-bar");
  m_top_row.set_spacing(6);
  m_top_row.set_margin(8);
  m_picture.set_from_icon_name("insert-link-symbolic");
  m_picture.set_pixel_size(24);
  m_top_row.append(m_picture);
  for (Gtk::Button* button : {&m_copy_selected, &m_copy_all, &m_check_links, &m_copy_checked}) {
    button->set_size_request(89, 25);
    m_top_row.append(*button);
  }
  m_copy_selected.signal_clicked().connect([this] { copy_selected(); });
  m_copy_all.signal_clicked().connect([this] { copy_all(); });
  m_check_links.signal_clicked().connect([this] { check_links(); });
  m_copy_checked.signal_clicked().connect([this] { copy_checked(); });
  m_root.append(m_top_row);

  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    item->set_child(*Gtk::make_managed<Row>(item.get()));
  });
  factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    static_cast<Row*>(item->get_child())->bind(std::dynamic_pointer_cast<LinkEntry>(item->get_item()));
  });
  factory->signal_unbind().connect(
      [](const Glib::RefPtr<Gtk::ListItem>& item) { static_cast<Row*>(item->get_child())->unbind(); });
  m_list.set_model(m_selection);
  m_list.set_factory(factory);
  m_list.add_css_class("ormelin-links");
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return on_list_key(keyval, state); }, false);
  m_list.add_controller(keys);
  m_scroller.set_child(m_list);
  m_scroller.set_vexpand(true);
  m_scroller.set_has_frame(true);
  m_root.append(m_scroller);

  m_left_out.set_xalign(0);
  m_left_out.set_margin(4);
  m_left_out.set_wrap(true);
  m_left_out.set_visible(false);
  m_root.append(m_left_out);
  m_check_result.set_xalign(0);
  m_check_result.set_margin(4);
  m_check_result.set_visible(false);
  m_root.append(m_check_result);
  set_child(m_root);
}

void LinksWindow::clear() {
  if (checking()) end_check();
  show_check_result("");
  m_entries->remove_all();
  set_frames_left_out(0);
}

void LinksWindow::append(const std::vector<std::string>& texts) {
  std::vector<Glib::RefPtr<LinkEntry>> entries;
  entries.reserve(texts.size());
  for (const auto& text : texts) entries.push_back(LinkEntry::create(text));
  m_entries->splice(m_entries->get_n_items(), 0, entries);  // one change for the list, not one an entry
}

int LinksWindow::count() const { return static_cast<int>(m_entries->get_n_items()); }
std::string LinksWindow::text(int index) const { return m_entries->get_item(index)->text(); }
bool LinksWindow::marked(int index) const { return m_entries->get_item(index)->marked(); }
void LinksWindow::set_marked(int index, bool marked) { m_entries->get_item(index)->set_marked(marked); }
bool LinksWindow::selected(int index) const { return m_selection->is_selected(index); }

void LinksWindow::set_frames_left_out(int count) {
  m_left_out.set_visible(count > 0);
  if (count == 1) m_left_out.set_text("1 frame of the page did not answer: its links are not listed.");
  else if (count > 1)
    m_left_out.set_text(std::to_string(count) + " frames of the page did not answer: their links are not listed.");
}

void LinksWindow::show_modally(std::function<void()> closed) {
  m_closed = std::move(closed);
  present();
}

void LinksWindow::on_hide() {
  if (checking()) end_check();  // closing the window ends a running check
  Gtk::Window::on_hide();
  if (auto closed = std::move(m_closed)) closed();
}

// Copies. Each reads the count once and walks the entries from the first to the last.
void LinksWindow::copy_selected() {
  std::vector<std::string> taken;
  for (int i = 0, n = count(); i < n; ++i)
    if (selected(i)) taken.push_back(text(i));
  put_on_clipboard(join_between_lines(taken));
}

void LinksWindow::copy_all() {
  std::vector<std::string> taken;
  for (int i = 0, n = count(); i < n; ++i) taken.push_back(text(i));
  put_on_clipboard(join_as_lines(taken));
}

void LinksWindow::copy_checked() {
  std::vector<std::string> taken;
  for (int i = 0, n = count(); i < n; ++i)
    if (marked(i)) taken.push_back(text(i));
  put_on_clipboard(join_between_lines(taken));
}

// The text replaces the whole clipboard, also when it is empty.
void LinksWindow::put_on_clipboard(const std::string& text) {
  try {
    get_clipboard()->set_text(text);
  } catch (const Glib::Error& error) {
    m_report_error(error.what());
  } catch (const std::exception& error) {
    m_report_error(error.what());
  }
}

// Space turns over the mark of the current entry; "+" marks every entry, "-" clears every mark.
bool LinksWindow::on_list_key(guint keyval, Gdk::ModifierType state) {
  const auto modifiers = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK);
  if (modifiers != Gdk::ModifierType(0)) return false;  // Ctrl+Space stays the list's own
  switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: {
      const int current = current_index();
      if (current < 0) return false;
      set_marked(current, !marked(current));
      return true;
    }
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      set_all_marks(true);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      set_all_marks(false);
      return true;
    default:
      return false;
  }
}

// The entry whose row has the keyboard focus, or -1.
int LinksWindow::current_index() const {
  GtkWidget* focused = gtk_widget_get_focus_child(const_cast<GtkWidget*>(GTK_WIDGET(m_list.gobj())));
  GtkWidget* child = focused ? gtk_widget_get_first_child(focused) : nullptr;
  const auto* row = child ? dynamic_cast<const Row*>(Glib::wrap(child)) : nullptr;
  if (!row || row->position() == GTK_INVALID_LIST_POSITION) return -1;
  return static_cast<int>(row->position());
}

void LinksWindow::set_all_marks(bool marked) {
  for (int i = 0, n = count(); i < n; ++i) set_marked(i, marked);
}

// The check walks the entries one after the other; each answer sets or clears that entry's
// mark as it arrives, and the window stays live meanwhile.
void LinksWindow::check_links() {
  if (checking()) return;
  m_check_count = count();
  m_check_next = 0;
  m_check_answered = 0;
  show_check_result("");
  set_cursor("wait");
  check_next();
}

// A check that goes through the whole list says so when it ends; one that is ended early (the
// window closed, the list refilled) says nothing.
void LinksWindow::check_next() {
  if (m_check_next >= m_check_count || m_check_next >= count()) {
    const int checked = m_check_next;
    end_check();
    show_check_result("Checked " + std::to_string(checked) + (checked == 1 ? " link: " : " links: ") +
                      std::to_string(m_check_answered) + " answered 200 or 302");
    return;
  }
  const int index = m_check_next++;
  m_checker.check_url(text(index), [this, index](bool answered) {
    if (index < count()) set_marked(index, answered);
    if (answered) ++m_check_answered;
    check_next();
  });
}

void LinksWindow::show_check_result(const std::string& text) {
  m_check_result.set_text(text);
  m_check_result.set_visible(!text.empty());
}

void LinksWindow::end_check() {
  m_checker.cancel();
  m_check_next = -1;
  set_cursor("");
}

}  // namespace ormelin
