#include "platform/address_guard.h"

#include "rules/glib_holders.h"
#include "rules/ascii_case.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <array>
#include <cstring>
#include <memory>

namespace ormelin {

// --- The rules for a page's own requests ---

namespace {

// The filter every guarded view gets, once compiled; it lives as long as the process.
WebKitUserContentFilter* g_request_filter = nullptr;

// Content-blocker expressions have no alternatives: one rule a pattern. They see addresses as
// the engine writes them (IPv4 dotted, IPv6 in brackets and shortest form, hosts lower case).
constexpr const char* kPrivateHostPatterns[] = {
    "127\\.", "10\\.", "0\\.", "192\\.168\\.", "169\\.254\\.", "172\\.1[6-9]\\.", "172\\.2[0-9]\\.",
    "172\\.3[01]\\.", "100\\.6[4-9]\\.", "100\\.[7-9][0-9]\\.", "100\\.1[01][0-9]\\.", "100\\.12[0-7]\\.",
    "22[4-9]\\.", "2[3-5][0-9]\\.", "192\\.0\\.0\\.", "198\\.1[89]\\.",
    "\\[::", "\\[f[cd]", "\\[fe[89a-f]", "\\[ff", "\\[64:ff9b:", "\\[2002:",
    "localhost[:/]", "[^/:]*\\.localhost[:/]",
};

std::string json_escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string regex_escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string(".*+?()[]^$\\").find(c) != std::string::npos) escaped += "\\";
    escaped += c;
  }
  return escaped;
}

std::string request_rules(const AddressPolicy& policy) {
  std::string rules = "[";
  const auto rule = [&rules](const std::string& filter, const char* action) {
    if (rules.size() > 1) rules += ",";
    rules += R"({"trigger":{"url-filter":")" + json_escaped(filter) + R"("},"action":{"type":")" + action + R"("}})";
  };
  for (const char* pattern : kPrivateHostPatterns) rule(std::string("^[a-z]+://([^/@]*@)?") + pattern, "block");
  // The hosts let through come after: they undo the rules before them.
  for (const auto& host : policy.allowed_hosts) {
    const std::string lower = ascii_lower(host);
    const bool has_port = lower.find(':') != std::string::npos && lower.back() != ']';
    rule("^[a-z]+://" + regex_escaped(lower) + (has_port ? "/" : "[:/]"), "ignore-previous-rules");
  }
  return rules + "]";
}

}  // namespace

struct RequestFilter::Compilation {
  RequestFilter* owner;  // null once the owner has gone
  std::function<void(const std::string&)> done;
  ObjectRef<GCancellable> cancellable = adopt(g_cancellable_new());
  ObjectRef<WebKitUserContentFilterStore> store;
};

RequestFilter::~RequestFilter() {
  if (!m_compilation) return;
  m_compilation->owner = nullptr;
  g_cancellable_cancel(m_compilation->cancellable.get());
}

void RequestFilter::prepare(const std::string& folder, const AddressPolicy& policy,
                            std::function<void(const std::string&)> done) {
  auto* compilation = new Compilation{this, std::move(done)};
  m_compilation = compilation;
  compilation->store = adopt(webkit_user_content_filter_store_new(folder.c_str()));
  const std::string rules = request_rules(policy);
  const BytesRef bytes(g_bytes_new(rules.data(), rules.size()));
  webkit_user_content_filter_store_save(
      compilation->store.get(), "ormelin-private-addresses", bytes.get(), compilation->cancellable.get(),
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
        ErrorHolder error;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, error.out());
        std::string text;
        if (filter) {
          if (g_request_filter) webkit_user_content_filter_unref(g_request_filter);
          g_request_filter = filter;
        } else {
          text = error ? to_std(error.get()->message) : "the engine gave no reason";
        }
        if (!compilation->owner) {
          if (!text.empty()) g_debug("ormelin: the rules for private addresses, asked for by an owner now gone: %s", text.c_str());
          return;
        }
        compilation->owner->m_compilation = nullptr;
        compilation->done(text);
      },
      compilation);
}

// --- The guard on a view's navigations ---

namespace {

struct Guard {
  AddressPolicy policy;
  std::function<void(const std::string&, const std::string&)> refused;
  ObjectRef<GCancellable> cancellable = adopt(g_cancellable_new());  // look-ups end with the view
  ObjectRef<GResolver> resolver = adopt(g_resolver_get_default());

  ~Guard() { g_cancellable_cancel(cancellable.get()); }
};

// One navigation waiting for its host's addresses.
struct PendingDecision {
  Guard* guard;  // valid unless the look-up was cancelled
  ObjectRef<WebKitPolicyDecision> decision;
  std::string uri;
  std::string host;
};

void decide(Guard& guard, WebKitPolicyDecision* decision, const std::string& uri, const std::string& reason) {
  if (reason.empty()) return webkit_policy_decision_use(decision);
  webkit_policy_decision_ignore(decision);
  guard.refused(uri, reason);
}

void on_resolved(GObject* resolver, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingDecision> pending(static_cast<PendingDecision*>(data));
  ErrorHolder error;
  const Owned<GList, g_resolver_free_addresses> addresses(
      g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, error.out()));
  // The view went away: nothing is loaded any more.
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  std::string reason;
  // Every address counts: the engine may connect to any of them.
  for (GList* item = addresses.get(); item && reason.empty(); item = item->next) {
    auto* address = G_INET_ADDRESS(item->data);
    if (const std::string kind = address_kind(address); !kind.empty())
      reason = pending->host + " resolves to " + take_string(g_inet_address_to_string(address)) + ", " +
               article_for(kind) + kind + " address";
  }
  // A name that does not resolve is left to the engine, which says so in its own words.
  if (error) g_debug("ormelin: looking up %s: %s", pending->host.c_str(), error.message().c_str());
  decide(*pending->guard, pending->decision.get(), pending->uri, reason);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* guard = static_cast<Guard*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* request_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = request_uri ? request_uri : "";
  if (std::string reason = address_refusal(uri, guard->policy); !reason.empty()) {
    decide(*guard, decision, uri, reason);
    return TRUE;
  }
  const ParsedAddress address = parse_address(uri);
  if ((address.scheme != "http" && address.scheme != "https") || host_allowed(address, guard->policy) ||
      g_hostname_is_ip_address(address.host.c_str()))
    return FALSE;  // nothing to look up: the engine goes on as it would
  auto* pending = new PendingDecision{guard, add_ref(decision), uri, address.host};
  g_resolver_lookup_by_name_async(guard->resolver.get(), address.host.c_str(), guard->cancellable.get(), on_resolved,
                                   pending);
  return TRUE;
}

}  // namespace

void guard_addresses(WebBrowser& browser, AddressPolicy policy,
                     std::function<void(const std::string& uri, const std::string& reason)> refused) {
  auto* view = WEBKIT_WEB_VIEW(browser.widget().gobj());
  auto* guard = new Guard{std::move(policy), std::move(refused)};
  // The guard goes when the view is finalized, after its signal handlers; its cancellable ends
  // the look-ups still under way.
  g_object_set_data_full(G_OBJECT(view), "ormelin-address-guard", guard,
                         [](gpointer data) { delete static_cast<Guard*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
  if (g_request_filter)
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), g_request_filter);
}

void send_through_proxy(WebBrowser& browser, const std::string& proxy) {
  auto* view = WEBKIT_WEB_VIEW(browser.widget().gobj());
  // No hosts to ignore: loopback names and addresses go through the proxy as well.
  const Owned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> settings(
      webkit_network_proxy_settings_new(proxy.c_str(), nullptr));
  webkit_network_session_set_proxy_settings(webkit_web_view_get_network_session(view), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                            settings.get());
}

}  // namespace ormelin
