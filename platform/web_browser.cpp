#include "platform/web_browser.h"

#include "platform/builtin_pages.h"

#include <webkit/webkit.h>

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
    if (!cancelled && !alive.expired()) done(outcome);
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

}  // namespace

WebBrowser::WebBrowser() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* probe = webkit_user_script_new(
      kLazyContentProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);

  m_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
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
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   this);
  g_signal_connect(webkit_web_view_get_back_forward_list(m_view), "changed",
                   G_CALLBACK(on_history_changed), this);
}

WebBrowser::~WebBrowser() {
  *m_alive = false;
  m_alive.reset();
  g_cancellable_cancel(m_cancellable);
  g_signal_handlers_disconnect_by_data(m_view, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(m_view), this);
  g_object_unref(m_cancellable);
  g_object_unref(m_view);
}

Gtk::Widget& WebBrowser::widget() { return *m_widget; }

void WebBrowser::navigate(const std::string& url) { webkit_web_view_load_uri(m_view, url.c_str()); }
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
  auto* pending = new Pending<ScriptCallback>{m_alive, std::move(done)};
  webkit_web_view_call_async_javascript_function(
      m_view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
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
      m_view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, m_cancellable,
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
  self->m_signal_web_process_terminated.emit(why);
  if (was_loading) self->m_signal_download_complete.emit();  // no load will finish now
}

gboolean WebBrowser::on_script_dialog(WebKitWebView*, gpointer dialog, gpointer data) {
  if (!static_cast<WebBrowser*>(data)->m_dismiss_script_dialogs) return FALSE;  // the engine shows it
  auto* script_dialog = static_cast<WebKitScriptDialog*>(dialog);
  if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(script_dialog, FALSE);
  return TRUE;  // handled here and now: the engine closes it when the signal returns
}

void WebBrowser::on_history_changed(gpointer, gpointer, gpointer, gpointer data) {
  static_cast<WebBrowser*>(data)->emit_command_states();
}

}  // namespace ormelin
