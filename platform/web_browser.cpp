#include "platform/web_browser.h"

#include "platform/builtin_pages.h"
#include "platform/local_html.h"
#include "platform/scripts/links_harvest.js.h"
#include "platform/scripts/links_listener.js.h"
#include "rules/script_object.h"
#include "rules/script_text.h"
#include "rules/typed_address.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace ormelin {

namespace {

using WeakAlive = std::weak_ptr<bool>;

// Carries a callback through a GAsyncReadyCallback together with the owner's liveness token.
template <typename Callback>
struct Pending {
  WeakAlive alive;
  Callback done;

  // Hands the outcome over unless the call was cancelled or the browser is gone; frees `error`.
  template <typename Outcome>
  void deliver(const Outcome& outcome, GError* error) {
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled || alive.expired()) return;
    // An exception must not unwind through the engine's C frames; the callback's owner was
    // meant to catch it, so saying it is all that is left to do.
    try {
      done(outcome);
    } catch (const std::exception& exception) {
      g_critical("ormelin: unexpected error in an engine callback: %s", exception.what());
    } catch (...) {
      g_critical("ormelin: unexpected error in an engine callback");
    }
  }
};

std::string to_std(const char* text) { return text ? std::string(text) : std::string(); }

// Tracks whether the page set up lazy loading of its own (observers, scroll listeners), so the
// capture knows whether it must scroll through the page to bring that content in.
constexpr const char* kLazyContentProbe = R"JS(
(() => {
  const key = Symbol.for('ormelin.lazyContent');
  if (window[key] !== undefined) return;
  Object.defineProperty(window, key, { value: { seen: false }, enumerable: false });
  const mark = () => { window[key].seen = true; };
  if (window.IntersectionObserver) {
    const Original = window.IntersectionObserver;
    window.IntersectionObserver = function (...args) { mark(); return new Original(...args); };
    window.IntersectionObserver.prototype = Original.prototype;
  }
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, ...rest) {
    if (type === 'scroll' || type === 'wheel') mark();
    return add.call(this, type, ...rest);
  };
})();
)JS";

// Link harvesting runs in a script world of its own in every frame: the page's scripts cannot
// see it, and it can answer for frames of any site. A document reports its links and its place
// in the frame tree (found through parent.frames[i] === window, which every site may read),
// then passes the request on to its own frames, which answer for themselves in turn.
constexpr const char* kLinksWorld = "ormelin-links";
constexpr const char* kLinksHandler = "ormelinLinks";

// The harvest's function, as an expression.
std::string report_links_function() {
  std::string text = "(";
  text.append(embedded::platform_scripts_links_harvest_js);
  return text + ")";
}

std::string links_listener_script() {
  std::string text = "(() => {\nconst report = " + report_links_function() + ";\n";
  text.append(embedded::platform_scripts_links_listener_js);
  return text + "})();\n";
}

// The MIME type of `resource`'s response and the charset its Content-Type header names; each
// left as it is when the response does not tell.
void read_content_type(WebKitWebResource* resource, std::string& mime_type, std::string& charset) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  if (!response) return;
  mime_type = to_std(webkit_uri_response_get_mime_type(response));
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  GHashTable* parameters = nullptr;
  if (headers && soup_message_headers_get_content_type(headers, &parameters) && parameters)
    charset = to_std(static_cast<const char*>(g_hash_table_lookup(parameters, "charset")));
  if (parameters) g_hash_table_destroy(parameters);
}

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

}  // namespace

// One request for the links of every frame: who has answered, and who is still expected.
struct WebBrowser::LinkHarvest {
  int request = 0;
  FrameLinksCallback done;
  int frame_wait_ms = 0;
  std::map<std::vector<int>, FrameLinks> answered;  // ordered depth-first by place
  std::set<std::vector<int>> expected{std::vector<int>{}};
  sigc::connection quiet;

  ~LinkHarvest() { quiet.disconnect(); }
};

WebBrowser::WebBrowser(Session session) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* probe = webkit_user_script_new(
      kLazyContentProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  const std::string listener = links_listener_script();
  WebKitUserScript* links = webkit_user_script_new_for_world(
      listener.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kLinksWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, links);
  webkit_user_script_unref(links);
  g_signal_connect(content, (std::string("script-message-received::") + kLinksHandler).c_str(),
                   G_CALLBACK(on_links_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kLinksHandler, kLinksWorld);

  WebKitNetworkSession* network = session == Session::Ephemeral ? webkit_network_session_new_ephemeral()
                                                                 : WEBKIT_NETWORK_SESSION(g_object_ref(persistent_session()));
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                        "network-session", network, nullptr));
  g_object_unref(network);
  g_object_unref(content);
  g_object_ref_sink(m_view);
  register_builtin_pages(webkit_web_view_get_context(m_view));

  m_widget = Glib::wrap(GTK_WIDGET(m_view));
  m_widget->set_hexpand(true);
  m_widget->set_vexpand(true);
  m_cancellable = g_cancellable_new();

  g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(m_view, "print", G_CALLBACK(on_print_request), this);
  g_signal_connect(m_view, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   this);
  g_signal_connect(webkit_web_view_get_back_forward_list(m_view), "changed",
                   G_CALLBACK(on_history_changed), this);
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
  g_signal_connect(finder, "found-text", G_CALLBACK(on_found_text), this);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(on_failed_to_find_text), this);
}

WebBrowser::~WebBrowser() {
  *m_alive = false;
  m_alive.reset();
  forget_requests();
  g_cancellable_cancel(m_cancellable);
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(m_view), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_view), this);
  m_link_harvest.reset();
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(m_view), this);
  g_object_unref(m_cancellable);
  g_object_unref(m_view);
}

Gtk::Widget& WebBrowser::widget() { return *m_widget; }

// Like the browsers people know, an address typed without its scheme ("example.com",
// "localhost:8080", a file's path) loads the page rather than an error.
void WebBrowser::navigate(const std::string& url) {
  const std::string address = loadable_address(url);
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

bool WebBrowser::can_go_back() const { return webkit_web_view_can_go_back(m_view); }
bool WebBrowser::can_go_forward() const { return webkit_web_view_can_go_forward(m_view); }
bool WebBrowser::is_loading() const { return m_loading; }

std::string WebBrowser::location_name() const { return to_std(webkit_web_view_get_title(m_view)); }
std::string WebBrowser::location_url() const { return to_std(webkit_web_view_get_uri(m_view)); }
bool WebBrowser::has_document() const { return webkit_web_view_get_main_resource(m_view) != nullptr; }

std::string WebBrowser::home_page_url() { return kStartPageUrl; }
std::string WebBrowser::maker_page_url() { return kAboutPageUrl; }

void WebBrowser::run_script(const std::string& body, ScriptCallback done) {
  call_script(body, nullptr, std::move(done));
}

void WebBrowser::run_isolated_script(const std::string& body, ScriptCallback done) {
  call_script(body, kIsolatedWorld, std::move(done));
}

void WebBrowser::call_script(const std::string& body, const char* world, ScriptCallback done) {
  auto* pending = new Pending<ScriptCallback>{m_alive, std::move(done)};
  webkit_web_view_call_async_javascript_function(
      m_view, body.c_str(), static_cast<gssize>(body.size()), nullptr, world, nullptr,
      m_cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<ScriptCallback>> pending(static_cast<Pending<ScriptCallback>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        ScriptResult outcome;
        if (value) {
          outcome.ok = true;
          if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
            outcome.json = "null";
          } else {
            char* json = jsc_value_to_json(value, 0);
            outcome.json = json ? json : "null";
            g_free(json);
          }
          g_object_unref(value);
        } else {
          outcome.error = error ? error->message : "The page did not answer.";
        }
        pending->deliver(outcome, error);
      },
      pending);
}

void WebBrowser::snapshot_full_document(SnapshotCallback done) {
  auto* pending = new Pending<SnapshotCallback>{m_alive, std::move(done)};
  webkit_web_view_get_snapshot(
      m_view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
      m_transparent_snapshots ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE,
      m_cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<SnapshotCallback>> pending(
            static_cast<Pending<SnapshotCallback>*>(data));
        GError* error = nullptr;
        GdkTexture* texture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        SnapshotResult outcome;
        if (texture) {
          outcome.texture = Glib::wrap(texture);  // takes the reference
        } else {
          outcome.error = error ? error->message : "The page could not be drawn.";
        }
        pending->deliver(outcome, error);
      },
      pending);
}

void WebBrowser::collect_frame_links(FrameLinksCallback done, int frame_wait_ms) {
  if (m_link_harvest) finish_link_harvest();
  m_link_harvest = std::make_unique<LinkHarvest>();
  m_link_harvest->request = ++m_link_requests;
  m_link_harvest->done = std::move(done);
  m_link_harvest->frame_wait_ms = frame_wait_ms;
  // The page itself is asked directly; it passes the request on to its frames.
  const std::string script = report_links_function() + "(" + std::to_string(m_link_harvest->request) + "); 0";
  struct Asked {
    WeakAlive alive;
    WebBrowser* self;
    int request;
  };
  webkit_web_view_evaluate_javascript(
      m_view, script.c_str(), static_cast<gssize>(script.size()), kLinksWorld, nullptr, m_cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        const std::string text = error ? to_std(error->message) : std::string();
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled || asked->alive.expired()) return;
        WebBrowser* self = asked->self;
        LinkHarvest* harvest = self->m_link_harvest.get();
        if (!harvest || harvest->request != asked->request) return;
        if (!text.empty()) return self->finish_link_harvest(text);
        if (!harvest->quiet.connected())
          harvest->quiet = Glib::signal_timeout().connect(
              [self] { self->finish_link_harvest(); return false; }, harvest->frame_wait_ms);
      },
      new Asked{m_alive, this, m_link_harvest->request});
}

void WebBrowser::on_links_message(gpointer, gpointer js_value, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  auto* value = static_cast<JSCValue*>(js_value);
  LinkHarvest* harvest = self->m_link_harvest.get();
  if (!harvest || !jsc_value_is_object(value)) return;
  char* json = jsc_value_to_json(value, 0);
  const auto answer = ScriptObject::parse(json ? json : "");
  g_free(json);
  if (!answer || answer->number("request") != harvest->request) return;
  FrameLinks frame;
  for (const double index : answer->numbers("place").value_or(std::vector<double>{}))
    frame.path.push_back(static_cast<int>(index));
  if (harvest->answered.count(frame.path)) return;  // one answer a document
  frame.body_is_body = answer->boolean("isBody").value_or(false);
  frame.links = answer->strings("links").value_or(std::vector<std::string>{});
  const int frames = static_cast<int>(std::clamp(answer->number("frames").value_or(0), 0.0, 1e6));
  for (int i = 0; i < frames; ++i) {
    std::vector<int> child = frame.path;
    child.push_back(i);
    harvest->expected.insert(std::move(child));
  }
  harvest->answered.emplace(frame.path, std::move(frame));
  harvest->quiet.disconnect();
  const bool all_answered = std::all_of(harvest->expected.begin(), harvest->expected.end(),
                                        [&](const auto& place) { return harvest->answered.count(place) > 0; });
  if (all_answered) return self->finish_link_harvest();
  harvest->quiet = Glib::signal_timeout().connect([self] { self->finish_link_harvest(); return false; },
                                                  harvest->frame_wait_ms);
}

void WebBrowser::finish_link_harvest(const std::string& error) {
  auto harvest = std::move(m_link_harvest);
  if (!harvest) return;
  harvest->quiet.disconnect();
  FrameLinksResult outcome;
  if (!error.empty()) {
    outcome.error = error;
  } else if (!harvest->answered.count({})) {
    outcome.error = "The page did not report its links.";
  } else {
    for (const auto& place : harvest->expected)
      if (!harvest->answered.count(place)) ++outcome.frames_left_out;
    for (auto& [place, frame] : harvest->answered) outcome.frames.push_back(std::move(frame));
  }
  harvest->done(outcome);
}

// Printing ------------------------------------------------------------------------------------

namespace {

// One print job: the engine reports a failure (at most once) and then the end of the job.
struct PrintJob {
  WeakAlive alive;
  WebBrowser::PrintCallback done;
  std::string error;
  bool delivered = false;

  void deliver() {
    if (delivered) return;
    delivered = true;
    if (!alive.expired()) done(error);
  }

  static void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (job->error.empty())
      job->error = error && error->message && *error->message ? error->message : "The page could not be printed";
  }

  static void on_finished(WebKitPrintOperation* operation, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    g_signal_handlers_disconnect_by_data(operation, data);
    job->deliver();
    delete job;
    g_object_unref(operation);  // the reference the job held; the emission holds its own
  }
};

}  // namespace

void WebBrowser::print(const Glib::RefPtr<Gtk::PrintSettings>& settings, const Glib::RefPtr<Gtk::PageSetup>& page_setup,
                       PrintCallback done) {
  WebKitPrintOperation* operation = webkit_print_operation_new(m_view);
  if (settings) webkit_print_operation_set_print_settings(operation, settings->gobj());
  if (page_setup) webkit_print_operation_set_page_setup(operation, page_setup->gobj());
  auto* job = new PrintJob{m_alive, std::move(done), {}};
  g_signal_connect(operation, "failed", G_CALLBACK(PrintJob::on_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(PrintJob::on_finished), job);
  webkit_print_operation_print(operation);
}

std::string WebBrowser::file_printer_name() {
  // The print system is asked once a run: its backends answer slowly when there is no
  // print server.
  static std::optional<std::string> name;
  if (!name) {
    name.emplace();
    Gtk::enumerate_printers(
        [](const Glib::RefPtr<Gtk::Printer>& printer) {
          if (printer->is_virtual() && printer->accepts_pdf() && name->empty()) {
            *name = printer->get_name();
            return true;
          }
          return false;
        },
        true);
  }
  return *name;
}

void WebBrowser::print_to_pdf(const std::string& path, const Glib::RefPtr<Gtk::PageSetup>& page_setup,
                              PrintCallback done) {
  const std::string printer = file_printer_name();
  if (printer.empty()) {
    // Answered from the main loop, as every other outcome is.
    Glib::signal_idle().connect_once([alive = WeakAlive(m_alive), done = std::move(done)] {
      if (!alive.expired()) done("The print system offers no printer that writes PDF files");
    });
    return;
  }
  auto settings = Gtk::PrintSettings::create();
  settings->set_printer(printer);
  settings->set(GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  settings->set(GTK_PRINT_SETTINGS_OUTPUT_URI, Glib::filename_to_uri(path));
  print(settings, page_setup, std::move(done));
}

// Page properties -----------------------------------------------------------------------------

namespace {

std::string utc_text(GDateTime* time) {
  if (!time) return {};
  GDateTime* utc = g_date_time_to_utc(time);
  char* text = g_date_time_format(utc, "%Y-%m-%d %H:%M:%S UTC");
  std::string result = to_std(text);
  g_free(text);
  g_date_time_unref(utc);
  return result;
}

std::vector<std::string> tls_error_texts(GTlsCertificateFlags flags) {
  static const std::pair<GTlsCertificateFlags, const char*> kTexts[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "The certificate's issuer is not known"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "The certificate does not belong to this site's address"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "The certificate is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "The certificate has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "The certificate has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "The certificate uses an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "The certificate could not be checked"},
  };
  std::vector<std::string> texts;
  for (const auto& [flag, text] : kTexts)
    if (flags & flag) texts.emplace_back(text);
  return texts;
}

}  // namespace

void WebBrowser::page_properties(PropertiesCallback done) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(m_view);
  if (!resource) return;

  PageProperties properties;
  properties.title = location_name();
  properties.address = location_url();
  read_content_type(resource, properties.mime_type, properties.charset);
  if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
      properties.last_modified = to_std(soup_message_headers_get_one(headers, "Last-Modified"));

  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = GTlsCertificateFlags(0);
  if (webkit_web_view_get_tls_info(m_view, &certificate, &errors)) {
    properties.secure_connection = true;
    if (certificate) {
      char* subject = nullptr;
      char* issuer = nullptr;
      GDateTime* not_before = nullptr;
      GDateTime* not_after = nullptr;
      g_object_get(certificate, "subject-name", &subject, "issuer-name", &issuer, "not-valid-before", &not_before,
                   "not-valid-after", &not_after, nullptr);
      properties.certificate_subject = to_std(subject);
      properties.certificate_issuer = to_std(issuer);
      properties.valid_from = utc_text(not_before);
      properties.valid_until = utc_text(not_after);
      g_free(subject);
      g_free(issuer);
      if (not_before) g_date_time_unref(not_before);
      if (not_after) g_date_time_unref(not_after);
    }
    properties.tls_errors = tls_error_texts(errors);
  }

  // The size is that of the bytes the engine holds for the main resource; the character set
  // is the one the document was decoded with.
  main_resource([this, properties = std::move(properties), done = std::move(done)](const MainResource& resource) mutable {
    if (resource.ok) properties.size = static_cast<long long>(resource.data.size());
    document_charset([properties = std::move(properties), done = std::move(done)](const std::string& name) mutable {
      if (!name.empty()) properties.charset = name;
      done(properties);
    });
  });
}

void WebBrowser::document_charset(std::function<void(const std::string& charset)> done) {
  run_script("return document.characterSet;", [done = std::move(done)](const ScriptResult& result) {
    done(result.ok ? json_string(result.json) : std::string());
  });
}

sigc::signal<void(int, bool)>& WebBrowser::signal_command_state_change() {
  return m_signal_command_state_change;
}
sigc::signal<void()>& WebBrowser::signal_download_begin() { return m_signal_download_begin; }
sigc::signal<void()>& WebBrowser::signal_download_complete() { return m_signal_download_complete; }
sigc::signal<void(const std::string&)>& WebBrowser::signal_document_complete() {
  return m_signal_document_complete;
}
sigc::signal<void(const std::string&)>& WebBrowser::signal_before_navigate() {
  return m_signal_before_navigate;
}
sigc::signal<void(const std::string&)>& WebBrowser::signal_web_process_terminated() {
  return m_signal_web_process_terminated;
}

sigc::signal<void(const std::string&, const std::string&)>& WebBrowser::signal_load_failed() {
  return m_signal_load_failed;
}

int WebBrowser::main_status_code() const {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(m_view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

gboolean WebBrowser::on_load_failed(WebKitWebView*, int, const char* uri, GError* error, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  self->m_signal_load_failed.emit(to_std(uri), error ? to_std(error->message) : std::string());
  return FALSE;  // let the engine show its error page
}

void WebBrowser::emit_command_states() {
  m_signal_command_state_change.emit(kCommandForward, can_go_forward());
  m_signal_command_state_change.emit(kCommandBack, can_go_back());
}

void WebBrowser::on_load_changed(WebKitWebView*, int event, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  switch (static_cast<WebKitLoadEvent>(event)) {
    case WEBKIT_LOAD_STARTED:
      self->page_gone();
      self->m_loading = true;
      self->m_signal_download_begin.emit();
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->emit_command_states();
      break;
    case WEBKIT_LOAD_FINISHED: {
      self->m_loading = false;
      self->emit_command_states();
      self->m_signal_download_complete.emit();
      self->m_signal_document_complete.emit(self->location_url());
      break;
    }
    default:
      break;
  }
}

gboolean WebBrowser::on_decide_policy(WebKitWebView*, gpointer decision, int type, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    self->m_signal_before_navigate.emit(to_std(webkit_uri_request_get_uri(request)));
  }
  return FALSE;  // the engine decides as it would without us
}

// Document services: find on page, the main resource, the serialised document.

namespace {

constexpr unsigned kMaxFindMatches = 10000;
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The doctype and the root element as markup, with the set the document is written in.
constexpr const char* kSerializeDocument = R"JS(
const root = document.documentElement;
if (!root) throw new Error('The document has no root element');
const doctype = document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\n' : '';
return [document.characterSet, doctype + root.outerHTML];
)JS";

// Which match the selection starts at, counted from 1: the matches of the needle in the
// page's visible text before the selection's start, plus one.
constexpr const char* kSelectedMatch = R"JS(
const selection = getSelection();
// No match selected (the selection collapsed, as when the view loses the focus): unknown here.
if (!selection || selection.rangeCount === 0 || selection.toString().toLowerCase() !== needle) return 0;
const range = selection.getRangeAt(0);
const walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_TEXT, {
  acceptNode(node) {
    const parent = node.parentElement;
    if (!parent || parent.closest('script,style,noscript,template') || parent.getClientRects().length === 0)
      return NodeFilter.FILTER_REJECT;
    return NodeFilter.FILTER_ACCEPT;
  }
});
let text = '', start = -1;
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (start < 0) {
    if (node === range.startContainer) start = text.length + range.startOffset;
    else if (range.comparePoint(node, 0) >= 0) start = text.length;
  }
  text += node.data;
}
if (start < 0) start = text.length;
const haystack = text.toLowerCase();
let before = 0;
for (let at = haystack.indexOf(needle); at >= 0 && at < start; at = haystack.indexOf(needle, at + needle.length))
  ++before;
return before + 1;
)JS";

}  // namespace

void WebBrowser::find(const std::string& text) {
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
  if (text.empty()) {
    webkit_find_controller_search_finish(finder);
    m_signal_find_result.emit(0, 0);
    return;
  }
  m_find_requests.push_back(FindStep::search);
  // The engine searches on from the selection; a new search starts from the top instead.
  run_script("window.getSelection()?.removeAllRanges(); return null;", [this, text](const ScriptResult&) {
    webkit_find_controller_search(webkit_web_view_get_find_controller(m_view), text.c_str(), kFindOptions,
                                  kMaxFindMatches);
  });
}

void WebBrowser::find_next() {
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
  if (!webkit_find_controller_get_search_text(finder)) return;
  m_find_requests.push_back(FindStep::next);
  webkit_find_controller_search_next(finder);
}

void WebBrowser::find_previous() {
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
  if (!webkit_find_controller_get_search_text(finder)) return;
  m_find_requests.push_back(FindStep::previous);
  webkit_find_controller_search_previous(finder);
}

void WebBrowser::find_finish() {
  m_find_requests.clear();
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_view));
}

sigc::signal<void(unsigned, unsigned)>& WebBrowser::signal_find_result() { return m_signal_find_result; }

// The engine counts the matches only for a new search; a step tells just that it found one.
// Which match is selected is asked of the page, since the user may have moved the selection.
void WebBrowser::report_found(unsigned matches) {
  if (m_find_requests.empty()) return;  // ended meanwhile
  const FindStep step = m_find_requests.front();
  m_find_requests.pop_front();
  if (step == FindStep::search) m_find_matches = matches;
  // Where the step leads when the user has not moved the selection meanwhile.
  const unsigned count = std::max(m_find_matches, 1u);
  if (step == FindStep::search) m_find_current = 1;
  else if (step == FindStep::next) m_find_current = m_find_current % count + 1;
  else m_find_current = m_find_current <= 1 ? count : m_find_current - 1;
  if (matches == 0) {
    // Through the page as well, so the answers keep the order of the requests.
    run_script("return null;", [this](const ScriptResult&) { m_signal_find_result.emit(0, 0); });
    return;
  }
  const char* needle = webkit_find_controller_get_search_text(webkit_web_view_get_find_controller(m_view));
  const std::string body = "const needle = " + javascript_string(needle ? needle : "") + ".toLowerCase();\n" + kSelectedMatch;
  run_script(body, [this](const ScriptResult& result) {
    const unsigned selected = result.ok ? static_cast<unsigned>(std::strtoul(result.json.c_str(), nullptr, 10)) : 0;
    if (selected > 0) m_find_current = std::min(selected, std::max(m_find_matches, 1u));
    m_signal_find_result.emit(m_find_matches, m_find_current);
  });
}

void WebBrowser::on_found_text(gpointer, unsigned matches, gpointer data) {
  static_cast<WebBrowser*>(data)->report_found(matches);
}

void WebBrowser::on_failed_to_find_text(gpointer, gpointer data) {
  static_cast<WebBrowser*>(data)->report_found(0);
}

void WebBrowser::main_resource(MainResourceCallback done) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(m_view);
  if (!resource) {
    MainResource none;
    none.error = "There is no document";
    done(none);
    return;
  }
  auto* pending = new Pending<MainResourceCallback>{m_alive, std::move(done)};
  webkit_web_resource_get_data(
      resource, m_cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<MainResourceCallback>> pending(static_cast<Pending<MainResourceCallback>*>(data));
        auto* resource = WEBKIT_WEB_RESOURCE(source);
        GError* error = nullptr;
        gsize length = 0;
        guchar* bytes = webkit_web_resource_get_data_finish(resource, result, &length, &error);
        MainResource outcome;
        outcome.uri = to_std(webkit_web_resource_get_uri(resource));
        // Success is told by the error alone (GIO's rule): no data may come back as no bytes.
        if (!error) {
          outcome.ok = true;
          if (bytes) outcome.data.assign(reinterpret_cast<const char*>(bytes), length);
          g_free(bytes);
          read_content_type(resource, outcome.mime_type, outcome.charset);
        } else {
          outcome.error = to_std(error->message);
        }
        pending->deliver(outcome, error);
      },
      pending);
}

void WebBrowser::serialize_document(SerializeCallback done) {
  auto* pending = new Pending<SerializeCallback>{m_alive, std::move(done)};
  const std::string body = kSerializeDocument;
  webkit_web_view_call_async_javascript_function(
      m_view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, m_cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<SerializeCallback>> pending(static_cast<Pending<SerializeCallback>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        SerializedDocument outcome;
        if (value && jsc_value_is_array(value)) {
          JSCValue* charset = jsc_value_object_get_property_at_index(value, 0);
          JSCValue* markup = jsc_value_object_get_property_at_index(value, 1);
          char* charset_text = jsc_value_to_string(charset);
          char* markup_text = jsc_value_to_string(markup);
          outcome.ok = charset_text && markup_text;
          outcome.charset = to_std(charset_text);
          outcome.markup = to_std(markup_text);
          g_free(charset_text);
          g_free(markup_text);
          g_object_unref(charset);
          g_object_unref(markup);
        }
        if (!outcome.ok) outcome.error = error ? error->message : "The document could not be serialised";
        if (value) g_object_unref(value);
        pending->deliver(outcome, error);
      },
      pending);
}

void WebBrowser::terminate_web_process() { webkit_web_view_terminate_web_process(m_view); }

void WebBrowser::on_web_process_terminated(WebKitWebView*, int reason, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  const bool was_loading = self->m_loading;
  self->m_loading = false;
  std::string why;
  switch (static_cast<WebKitWebProcessTerminationReason>(reason)) {
    case WEBKIT_WEB_PROCESS_CRASHED: why = "The page's process crashed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: why = "The page used too much memory"; break;
    default: why = "The page's process ended"; break;
  }
  self->page_gone();
  self->m_signal_web_process_terminated.emit(why);
  if (was_loading) self->m_signal_download_complete.emit();  // no load will finish now
}

gboolean WebBrowser::on_script_dialog(WebKitWebView*, gpointer dialog, gpointer data) {
  if (!static_cast<WebBrowser*>(data)->m_dismiss_script_dialogs) return FALSE;  // the engine shows it
  auto* script_dialog = static_cast<WebKitScriptDialog*>(dialog);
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

void WebBrowser::on_resource_load_started(WebKitWebView*, gpointer resource, gpointer, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (!self->m_requests_in_flight.insert(resource).second) return;
  g_object_ref(resource);
  g_signal_connect(resource, "finished", G_CALLBACK(on_resource_ended), self);
  g_signal_connect_swapped(resource, "failed", G_CALLBACK(+[](gpointer browser, GError*, gpointer resource) {
                             on_resource_ended(resource, browser);
                           }), self);
}

void WebBrowser::on_resource_ended(gpointer resource, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (self->m_requests_in_flight.erase(resource) == 0) return;
  g_signal_handlers_disconnect_by_data(resource, self);
  g_object_unref(resource);
}

void WebBrowser::forget_requests() {
  for (gpointer resource : m_requests_in_flight) {
    g_signal_handlers_disconnect_by_data(resource, this);
    g_object_unref(resource);
  }
  m_requests_in_flight.clear();
}

void WebBrowser::page_gone() {
  forget_requests();
  ++m_page_generation;
  m_signal_navigation_started.emit();
}

void WebBrowser::on_history_changed(gpointer, gpointer, gpointer, gpointer data) {
  static_cast<WebBrowser*>(data)->emit_command_states();
}

}  // namespace ormelin

// --- The request a page is loaded with (ormelin-snap) ---
namespace ormelin {

void WebBrowser::set_user_agent(const std::string& user_agent) {
  webkit_settings_set_user_agent(webkit_web_view_get_settings(m_view),
                                 user_agent.empty() ? nullptr : user_agent.c_str());
}

void WebBrowser::navigate_with_headers(const std::string& url,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
  if (load_local_html(m_view, url)) return;  // a file has no request to send headers with
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  if (SoupMessageHeaders* sent = webkit_uri_request_get_http_headers(request))
    for (const auto& [name, value] : headers) soup_message_headers_replace(sent, name.c_str(), value.c_str());
  webkit_web_view_load_request(m_view, request);
  g_object_unref(request);
}

void WebBrowser::set_cookies_for(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& cookies,
                                 std::function<void(const std::string& error)> done) {
  if (cookies.empty()) return done({});
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!host || !*host) {
    if (parsed) g_uri_unref(parsed);
    return done("cookies need an address with a host: " + url);
  }
  // `done` runs once the last cookie has been added.
  struct Adding {
    std::weak_ptr<bool> alive;
    std::function<void(const std::string&)> done;
    int left = 0;
    std::string error;
  };
  auto adding = std::make_shared<Adding>(Adding{m_alive, std::move(done), static_cast<int>(cookies.size()), {}});
  WebKitCookieManager* manager =
      webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(m_view));
  for (const auto& [name, value] : cookies) {
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host, "/", -1);
    auto* holder = new std::shared_ptr<Adding>(adding);
    webkit_cookie_manager_add_cookie(
        manager, cookie, m_cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Adding>> holder(static_cast<std::shared_ptr<Adding>*>(data));
          Adding& adding = **holder;
          GError* error = nullptr;
          if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error) &&
              adding.error.empty())
            adding.error = std::string("cannot set a cookie: ") + (error ? error->message : "unknown error");
          const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (error) g_error_free(error);
          if (--adding.left == 0 && !cancelled && !adding.alive.expired() && adding.done) adding.done(adding.error);
        },
        holder);
    soup_cookie_free(cookie);
  }
  g_uri_unref(parsed);
}

void WebBrowser::set_transparent_background(bool transparent) {
  m_transparent_snapshots = transparent;
  const GdkRGBA colour{1, 1, 1, transparent ? 0.0f : 1.0f};
  webkit_web_view_set_background_color(m_view, &colour);
}

void WebBrowser::set_keep_left_pages(bool keep) {
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(m_view), keep);
}

bool WebBrowser::web_process_responsive() const {
  return webkit_web_view_get_is_web_process_responsive(m_view);
}

void WebBrowser::clear_website_data(std::function<void(const std::string& error)> done) {
  using ClearedCallback = std::function<void(const std::string&)>;
  WebKitWebsiteDataManager* manager =
      webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(m_view));
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, m_cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<ClearedCallback>> pending(static_cast<Pending<ClearedCallback>*>(data));
        GError* error = nullptr;
        std::string reason;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
          reason = std::string("cannot clear the website data: ") + (error ? error->message : "unknown error");
        pending->deliver(reason, error);
      },
      new Pending<ClearedCallback>{m_alive, std::move(done)});
}

void WebBrowser::set_page_zoom(double zoom) { webkit_web_view_set_zoom_level(m_view, zoom); }

double WebBrowser::page_zoom() const { return webkit_web_view_get_zoom_level(m_view); }

}  // namespace ormelin
