/*
 * Shows a page's source as read-only, highlighted text in a window with its own search bar. The
 * viewer asks the browser first for the page's main resource and then for the document's character
 * set, decodes the bytes to UTF-8 and opens a new window, which it owns until that window is
 * closed. Within a window the current match is simply the buffer's selection: a search step starts
 * from it and moves it, and the status text reads it to tell which match is current.
 */
#include "browser/source_window.h"

#include "rules/charset_text.h"

#include <gtksourceview/gtksource.h>

namespace ormelin {

SourceWindow::SourceWindow(const std::string& address, const std::string& source) {
  set_title(address);
  set_default_size(860, 640);

  GtkSourceLanguage* html = gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
  // Without an installed HTML definition the buffer has no language, and the source shows as plain
  // text.
  m_buffer = adopt(html ? gtk_source_buffer_new_with_language(html) : gtk_source_buffer_new(nullptr));
  gtk_source_buffer_set_highlight_syntax(m_buffer.get(), TRUE);
  gtk_text_buffer_set_text(GTK_TEXT_BUFFER(m_buffer.get()), source.data(), static_cast<int>(source.size()));
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(GTK_TEXT_BUFFER(m_buffer.get()), &start);
  // Setting the text leaves the cursor behind it, so it is moved back to the top.
  gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(m_buffer.get()), &start);

  m_view = GTK_SOURCE_VIEW(gtk_source_view_new_with_buffer(m_buffer.get()));
  gtk_source_view_set_show_line_numbers(m_view, TRUE);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(m_view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(m_view), TRUE);
  gtk_scrolled_window_set_child(m_scroller.gobj(), GTK_WIDGET(m_view));
  m_scroller.set_vexpand(true);

  const auto settings = adopt(gtk_source_search_settings_new());
  gtk_source_search_settings_set_case_sensitive(settings.get(), FALSE);
  gtk_source_search_settings_set_wrap_around(settings.get(), TRUE);
  m_search = adopt(gtk_source_search_context_new(m_buffer.get(), settings.get()));
  // The buffer is scanned in the background, so the count can arrive after a search step has
  // finished; this refreshes the status when it does. The swapped connection passes the window as
  // the first argument.
  m_signals.connect(m_search.get(), "notify::occurrences-count", G_CALLBACK(+[](SourceWindow* self) {
                      self->update_search_status();
                    }), this, G_CONNECT_SWAPPED);

  m_search_row.set_spacing(6);
  m_search_entry.set_size_request(240, -1);
  m_search_row.append(m_search_entry);
  m_search_row.append(m_search_status);
  m_search_bar.set_child(m_search_row);
  m_search_bar.connect_entry(m_search_entry);
  m_search_bar.set_show_close_button(true);
  m_search_bar.set_key_capture_widget(*this);
  m_search_entry.signal_search_changed().connect(sigc::mem_fun(*this, &SourceWindow::on_search_changed));
  m_search_entry.signal_activate().connect([this] { find(true); });
  m_search_entry.signal_next_match().connect([this] { find(true); });
  m_search_entry.signal_previous_match().connect([this] { find(false); });

  m_box.append(m_search_bar);
  m_box.append(m_scroller);
  set_child(m_box);

  auto shortcuts = Gtk::ShortcutController::create();
  // Managed scope hands the shortcut to the window, so Ctrl+F works whichever child has the focus.
  shortcuts->set_scope(Gtk::ShortcutScope::MANAGED);
  shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>f"),
                                                Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                  open_search();
                                                  return true;
                                                })));
  add_controller(shortcuts);
}

std::string SourceWindow::text() const {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(m_buffer.get()), &start, &end);
  return take_string(gtk_text_buffer_get_text(GTK_TEXT_BUFFER(m_buffer.get()), &start, &end, TRUE));
}

void SourceWindow::open_search() {
  m_search_bar.set_search_mode(true);
  m_search_entry.grab_focus();
  // Selects the previous search text, so typing replaces it.
  m_search_entry.select_region(0, -1);
}

void SourceWindow::on_search_changed() {
  const std::string text = m_search_entry.get_text();
  // A null search text switches the search off and clears its highlights.
  gtk_source_search_settings_set_search_text(gtk_source_search_context_get_settings(m_search.get()),
                                             text.empty() ? nullptr : text.c_str());
  // Start from the top of the text, so the first match is the first one found.
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(GTK_TEXT_BUFFER(m_buffer.get()), &start);
  gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(m_buffer.get()), &start);
  if (!text.empty()) find(true);
  update_search_status();
}

void SourceWindow::find(bool forward) {
  GtkTextIter from, match_start, match_end, selection_start, selection_end;
  gtk_text_buffer_get_selection_bounds(GTK_TEXT_BUFFER(m_buffer.get()), &selection_start, &selection_end);
  // Starts beyond the current match so that it is not found again: with offsets 10 to 14 selected,
  // forward starts at 14 and backward at 10. With no selection both are the cursor.
  from = forward ? selection_end : selection_start;
  gboolean wrapped = FALSE;
  const gboolean found = forward
      ? gtk_source_search_context_forward(m_search.get(), &from, &match_start, &match_end, &wrapped)
      : gtk_source_search_context_backward(m_search.get(), &from, &match_start, &match_end, &wrapped);
  // When nothing matches, the selection and the scroll position stay as they were.
  if (found) {
    gtk_text_buffer_select_range(GTK_TEXT_BUFFER(m_buffer.get()), &match_start, &match_end);
    gtk_text_view_scroll_to_iter(GTK_TEXT_VIEW(m_view), &match_start, 0.1, FALSE, 0, 0);
  }
  update_search_status();
}

void SourceWindow::update_search_status() {
  const std::string text = m_search_entry.get_text();
  const int count = gtk_source_search_context_get_occurrences_count(m_search.get());
  // The count is -1 until the whole buffer has been scanned; the status stays blank until then.
  if (text.empty() || count < 0) {
    m_search_status.set_text("");
    return;
  }
  if (count == 0) {
    m_search_status.set_text("No matches");
    return;
  }
  GtkTextIter start, end;
  int position = 0;
  if (gtk_text_buffer_get_selection_bounds(GTK_TEXT_BUFFER(m_buffer.get()), &start, &end))
    position = gtk_source_search_context_get_occurrence_position(m_search.get(), &start, &end);
  // The position is above zero only when the selection is exactly a known match. With the third of
  // 12 selected this reads "3 of 12", otherwise "12 matches".
  m_search_status.set_text(position > 0 ? std::to_string(position) + " of " + std::to_string(count)
                                        : std::to_string(count) + (count == 1 ? " match" : " matches"));
}

SourceViewer::SourceViewer(WebBrowser& browser) : m_browser(browser) {}

SourceViewer::~SourceViewer() = default;

void SourceViewer::show() {
  if (!m_browser.has_document()) return;
  // One count covers both requests below, and each way out of the callbacks takes it back once.
  ++m_pending;
  m_browser.main_resource(tied_to<const MainResource&>(*this, [this](const MainResource& resource) {
    if (!resource.ok) {
      --m_pending;  // nothing to show; the command stays silent
      return;
    }
    // The inner callback holds its own copy of the resource, so it does not depend on how long the
    // outer reference lives.
    m_browser.document_charset(tied_to<const std::string&>(*this, [this, resource](std::string charset) {
      --m_pending;
      // The document's own character set comes first, then the one given with the resource, then
      // UTF-8.
      if (charset.empty()) charset = resource.charset;
      open_window(resource, charset.empty() ? "UTF-8" : charset);
    }));
  }));
}

void SourceViewer::open_window(const MainResource& resource, const std::string& charset) {
  auto window = std::make_unique<SourceWindow>(resource.uri, decode_to_utf8(resource.data, charset));
  SourceWindow* shown = window.get();
  window->signal_close_request().connect(
      [this, shown] {
        shown->hide();
        // Deleted from idle: the window is still inside its own signal emission here.
        Glib::signal_idle().connect_once(sigc::track_object([this, shown] {
          // The pointer is only compared, not followed, so a second close request before this runs
          // finds nothing to erase and does no harm.
          std::erase_if(m_windows, [shown](const auto& held) { return held.get() == shown; });
        }, *this));
        // Stops GTK's default handling, which would destroy the window while m_windows still owns
        // it.
        return true;
      },
      false);
  if (auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default()))
    application->add_window(*window);
  window->present();
  // Moving the holder leaves the window at the same address, so the pointer kept by the close
  // handler still matches.
  m_windows.push_back(std::move(window));
}

}  // namespace ormelin
