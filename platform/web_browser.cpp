// WebBrowser's view: making it, navigation, the engine's events, scripts and snapshots.
#include "platform/web_browser.h"

#include "platform/builtin_pages.h"
#include "platform/engine_async.h"
#include "platform/local_html.h"
#include "platform/local_preloads.h"
#include "platform/scripts/lazy_content_probe.js.h"
#include "rules/typed_address.h"

#include <stdexcept>

namespace ormelin {

namespace {

// The world of the browser's own scripts (see run_isolated_script).
constexpr const char* kIsolatedWorld = "ormelin";

// Website data of the browser: one session for every window of the process, kept where desktop
// browsers keep theirs.
WebKitNetworkSession* persistent_session() {
  static WebKitNetworkSession* session = [] {
    const std::string name = "ormelin";
    const std::string data = Glib::build_filename(Glib::get_user_data_dir(), name);
    const std::string cache = Glib::build_filename(Glib::get_user_cache_dir(), name);
    return webkit_network_session_new(data.c_str(), cache.c_str());
  }();
  return session;
}

// The web context of views whose pages' processes have a memory limit (limit_page_memory());
// null: the engine's default context.
WebKitWebContext* g_limited_context = nullptr;
unsigned g_page_memory_limit_mb = 0;

}  // namespace

void WebBrowser::limit_page_memory(unsigned megabytes) {
  if (g_limited_context) return;
  const Owned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> settings(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), megabytes);
  // The engine frees its caches as the page nears the limit, and ends the process past it.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 1.0);
  g_limited_context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings.get(), nullptr));
  g_page_memory_limit_mb = megabytes;
}

WebBrowser::WebBrowser(Session session, WebBrowser* opener) {
  const auto content = adopt(webkit_user_content_manager_new());
  const std::string probe_text(embedded::platform_scripts_lazy_content_probe_js.text);
  const Owned<WebKitUserScript, webkit_user_script_unref> probe(webkit_user_script_new(
      probe_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr));
  webkit_user_content_manager_add_script(content.get(), probe.get());
  add_link_harvest(content.get());

  const auto network = session == Session::Ephemeral ? adopt(webkit_network_session_new_ephemeral())
                                                     : add_ref(persistent_session());
  // A related view shares its opener's session (and says so if given one as well).
  m_view = opener ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                                 "related-view", opener->m_view, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                                 "network-session", network.get(), "web-context",
                                                 g_limited_context ? g_limited_context : webkit_web_context_get_default(),
                                                 nullptr));
  g_object_ref_sink(m_view);
  hold_back_local_preloads(m_view, content.get());
  register_builtin_pages(webkit_web_view_get_context(m_view));

  m_widget = Glib::wrap(GTK_WIDGET(m_view));
  m_widget->set_hexpand(true);
  m_widget->set_vexpand(true);
  m_cancellable = g_cancellable_new();

  // Every handler is tied to the browser through m_signals, and ended in the destructor.
  m_signals.connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
  m_signals.connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
  m_signals.connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  m_signals.connect(m_view, "print", G_CALLBACK(on_print_request), this);
  m_signals.connect(m_view, "enter-fullscreen", G_CALLBACK(on_fullscreen), this);
  m_signals.connect(m_view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
  m_signals.connect(m_view, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  m_signals.connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  m_signals.connect(webkit_web_view_get_back_forward_list(m_view), "changed", G_CALLBACK(on_history_changed),
                    this);
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
  m_signals.connect(finder, "found-text", G_CALLBACK(on_found_text), this);
  m_signals.connect(finder, "failed-to-find-text", G_CALLBACK(on_failed_to_find_text), this);
  connect_new_windows();
  connect_downloads();
  connect_certificate_errors();
}

WebBrowser::~WebBrowser() {
  g_cancellable_cancel(m_cancellable);  // no engine call answers from now on
  g_object_set_data(G_OBJECT(m_view), "ormelin-web-browser", nullptr);  // its archives go with it
  forget_requests();
  m_signals.disconnect_all();  // the view's, its session's, its finder's, its scripts' handlers
  m_starting_downloads.clear();
  m_link_harvest.reset();  // disconnects its timeout
  m_certificate_step.disconnect();
  // Released by hand, last: m_view and m_cancellable are raw pointers that every file of the
  // browser passes to the engine as they are.
  g_object_unref(m_cancellable);
  g_object_unref(m_view);
}

Gtk::Widget& WebBrowser::widget() { return *m_widget; }

// Like the browsers people know, an address typed without its scheme ("example.com",
// "localhost:8080", a file's path) loads the page rather than an error.
void WebBrowser::navigate(const std::string& url) {
  const std::string address = loadable_address(url);
  // An address of another program (mailto:, tel:, …), typed or chosen, goes to that program.
  if (hand_to_desktop(address)) return;
  m_navigation_asked = true;
  if (open_web_archive(address)) return;
  set_preloads_for(m_view, address);
  if (!load_local_html(m_view, address)) webkit_web_view_load_uri(m_view, address.c_str());
}
void WebBrowser::go_back() {
  if (!can_go_back()) throw std::runtime_error("There is no earlier page to go back to");
  webkit_web_view_go_back(m_view);
}

void WebBrowser::go_forward() {
  if (!can_go_forward()) throw std::runtime_error("There is no later page to go forward to");
  webkit_web_view_go_forward(m_view);
}
void WebBrowser::go_home() { navigate(home_page_url()); }
void WebBrowser::stop() { webkit_web_view_stop_loading(m_view); }
void WebBrowser::refresh() { webkit_web_view_reload(m_view); }
void WebBrowser::refresh_bypassing_cache() { webkit_web_view_reload_bypass_cache(m_view); }

bool WebBrowser::can_go_back() const { return webkit_web_view_can_go_back(m_view); }
bool WebBrowser::can_go_forward() const { return webkit_web_view_can_go_forward(m_view); }
bool WebBrowser::is_loading() const { return m_loading; }

std::string WebBrowser::location_name() const { return to_std(webkit_web_view_get_title(m_view)); }
std::string WebBrowser::location_url() const {
  const std::string uri = to_std(webkit_web_view_get_uri(m_view));
  const std::string file = web_archive_file(uri);  // the archive's file, as the user opened it
  return file.empty() ? uri : file;
}
bool WebBrowser::has_document() const { return shown_resource() != nullptr; }

WebKitWebResource* WebBrowser::shown_resource() const {
  return m_shown_resource ? m_shown_resource.get() : webkit_web_view_get_main_resource(m_view);
}

std::string WebBrowser::home_page_url() { return kStartPageUrl; }
std::string WebBrowser::maker_page_url() { return kAboutPageUrl; }

int WebBrowser::main_status_code() const {
  WebKitWebResource* resource = shown_resource();
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

// Scripts and snapshots ---------------------------------------------------------------------

void WebBrowser::run_script(const PageScript& script, ScriptCallback done) {
  call_script(script, nullptr, std::move(done));
}

void WebBrowser::run_isolated_script(const PageScript& script, ScriptCallback done) {
  call_script(script, kIsolatedWorld, std::move(done));
}

void WebBrowser::call_script(const PageScript& script, const char* world, ScriptCallback done) {
  // The engine's error names neither file nor line; the error object knows both (the file is
  // the call's source address), and a text thrown passes through as it is.
  PageScript located_script = script;
  located_script.text = "try {\n" + script.text +
                        "\n} catch (e) {\n"
                        "  throw e && typeof e === 'object' && typeof e.line === 'number' ? "
                        "`${e.sourceURL}:${e.line}:${e.column}: ${e}` : e;\n}";
  ++located_script.lines_before;
  // The engine counts lines in the text that ran; the reader wants them in the file.
  // A page whose process ended (crashed, or past its memory limit) fails its calls with an
  // engine error that says nothing of why ("Unsupported result type"); the reason comes through
  // web-process-terminated, from the main loop. A failed call answers after that has had its
  // turn, with the reason when the process ended meanwhile.
  auto answered = [this, ended = m_processes_ended, script_file = script.file,
                   lines_before = located_script.lines_before, done = std::move(done)](const ScriptResult& result) {
    if (result.ok || result.error.empty()) return done(result);
    ScriptResult located = result;
    located.error = error_in_script_file(result.error, PageScript{{}, script_file, lines_before});
    answer_later<ScriptResult>(m_cancellable, [this, ended, done](const ScriptResult& failed) {
      if (m_processes_ended == ended) return done(failed);
      ScriptResult gone = failed;
      gone.error = m_process_end_reason;
      done(gone);
    }, located);
  };
  call_page_function<ScriptResult>(
      m_view, m_cancellable, located_script, world, ScriptCallback(std::move(answered)),
      [](JSCValue* value, const ErrorHolder& error) {
        ScriptResult outcome;
        if (!value) {
          outcome.error = error.message("The page did not answer.");
          return outcome;
        }
        outcome.ok = true;
        const bool nothing = jsc_value_is_undefined(value) || jsc_value_is_null(value);
        outcome.json = nothing ? std::string() : take_string(jsc_value_to_json(value, 0));
        if (outcome.json.empty()) outcome.json = "null";
        return outcome;
      },
      [](const std::string& message) {
        ScriptResult outcome;
        outcome.error = message;
        return outcome;
      });
}

void WebBrowser::snapshot_full_document(SnapshotCallback done) {
  start_engine_call<SnapshotResult>(
      m_cancellable, std::move(done),
      [&](GAsyncReadyCallback ready, gpointer data) {
        webkit_web_view_get_snapshot(
            m_view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
            m_transparent_snapshots ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE,
            m_cancellable, ready, data);
      },
      [](GObject* source, GAsyncResult* result) {
        ErrorHolder error;
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
        SnapshotResult outcome;
        if (texture)
          outcome.texture = Glib::wrap(texture);  // takes the reference
        else
          outcome.error = error.message("The page could not be drawn.");
        return outcome;
      });
}

// Events --------------------------------------------------------------------------------------

sigc::signal<void()>& WebBrowser::signal_command_state_change() { return m_signal_command_state_change; }
sigc::signal<void()>& WebBrowser::signal_download_begin() { return m_signal_download_begin; }
sigc::signal<void()>& WebBrowser::signal_download_complete() { return m_signal_download_complete; }
sigc::signal<void(const std::string&)>& WebBrowser::signal_document_complete() {
  return m_signal_document_complete;
}
sigc::signal<void(const std::string&)>& WebBrowser::signal_web_process_terminated() {
  return m_signal_web_process_terminated;
}
sigc::signal<void(const std::string&, const std::string&)>& WebBrowser::signal_load_failed() {
  return m_signal_load_failed;
}

void WebBrowser::on_load_changed(WebKitWebView*, int event, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  switch (static_cast<WebKitLoadEvent>(event)) {
    case WEBKIT_LOAD_STARTED:
      // The page shown stays until the new one commits: a load that turns out to be a download
      // (a script's `location.href = "/file"`) leaves it where it was.
      self->forget_requests();
      self->m_provisional_load = true;
      self->m_loading = true;
      self->m_signal_download_begin.emit();
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->m_shown_resource = add_ref(webkit_web_view_get_main_resource(self->m_view));
      if (self->m_provisional_load) self->page_gone();
      self->m_provisional_load = false;
      self->m_signal_command_state_change.emit();
      break;
    case WEBKIT_LOAD_FINISHED: {
      self->m_loading = false;
      self->m_signal_command_state_change.emit();
      self->m_signal_download_complete.emit();
      self->m_signal_document_complete.emit(self->location_url());
      break;
    }
    default:
      break;
  }
}

gboolean WebBrowser::on_load_failed(WebKitWebView*, int, const char* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  // The refused load ends as cancelled once our page about its certificate is loading.
  if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      self->refused_certificate_at(to_std(uri)))
    return TRUE;
  if (self->certificate_refused_silently(to_std(uri), error)) return TRUE;
  // A load that failed before it committed: the engine shows its error page in place of the
  // page, unless it was stopped or became a download, which leave the page as it was.
  if (self->m_provisional_load && error && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    self->page_gone();
  self->m_provisional_load = false;
  // The engine's own domain and its "internal error", which is what a load gets when the network
  // process it went through has ended.
  constexpr int kInternalError = 300;
  const bool lost =
      error && g_strcmp0(g_quark_to_string(error->domain), "WebKitErrorDomain") == 0 && error->code == kInternalError;
  if (lost) self->m_signal_load_lost.emit(to_std(uri));
  self->m_signal_load_failed.emit(to_std(uri), error ? to_std(error->message) : std::string());
  // Nobody would read the engine's error page in a view nobody sits at, and its load would
  // cross the one made again.
  if (lost && self->m_unattended) return TRUE;
  if (error && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    self->m_signal_address_failed.emit(to_std(uri));
  return FALSE;  // let the engine show its error page
}

// The engine goes on to make the window fullscreen, or to bring it back, itself.
gboolean WebBrowser::on_fullscreen(WebKitWebView*, gpointer data) {
  static_cast<WebBrowser*>(data)->m_signal_fullscreen_changed.emit(true);
  return FALSE;
}

gboolean WebBrowser::on_leave_fullscreen(WebKitWebView*, gpointer data) {
  static_cast<WebBrowser*>(data)->m_signal_fullscreen_changed.emit(false);
  return FALSE;
}

void WebBrowser::on_history_changed(gpointer, gpointer, gpointer, gpointer data) {
  static_cast<WebBrowser*>(data)->m_signal_command_state_change.emit();
}

void WebBrowser::terminate_web_process() { webkit_web_view_terminate_web_process(m_view); }

void WebBrowser::on_web_process_terminated(WebKitWebView*, int reason, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  const bool was_loading = self->m_loading;
  self->m_loading = false;
  std::string why;
  switch (static_cast<WebKitWebProcessTerminationReason>(reason)) {
    case WEBKIT_WEB_PROCESS_CRASHED: why = "The page's process crashed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      why = g_page_memory_limit_mb ? "The page used more memory than the limit (" +
                                         std::to_string(g_page_memory_limit_mb) + " MB)"
                                   : "The page used too much memory";
      break;
    default: why = "The page's process ended"; break;
  }
  ++self->m_processes_ended;
  self->m_process_end_reason = why;
  // Why first: a task bound to the page hears the reason before it hears the page has gone.
  self->m_signal_web_process_terminated.emit(why);
  self->page_gone();
  if (was_loading) self->m_signal_download_complete.emit();  // no load will finish now
}

void WebBrowser::page_gone() {
  forget_requests();
  ++m_page_generation;
  m_signal_navigation_started.emit();
}

gboolean WebBrowser::on_script_dialog(WebKitWebView*, gpointer dialog, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  auto* script_dialog = static_cast<WebKitScriptDialog*>(dialog);
  if (!self->m_dismiss_script_dialogs) {
    WebKitWebResource* page = self->shown_resource();  // the page being left
    if (page && webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      const std::string uri = to_std(webkit_web_resource_get_uri(page));
      const std::string file = self->web_archive_file(uri);
      self->m_signal_leave_question.emit(file.empty() ? uri : file);
    }
    return FALSE;  // the engine shows it
  }
  // A confirm() is answered "Cancel"; asked whether to leave the page, the answer is yes: the
  // browser itself is going on to the next page.
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(script_dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(script_dialog, TRUE);
  return TRUE;  // handled here and now: the engine closes it when the signal returns
}

gboolean WebBrowser::on_print_request(WebKitWebView*, gpointer, gpointer data) {
  return static_cast<WebBrowser*>(data)->m_answer_print_requests;  // TRUE: answered, nothing printed
}

}  // namespace ormelin
