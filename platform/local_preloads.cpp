#include "platform/local_preloads.h"

#include "platform/local_html.h"
#include "platform/scripts/local_preload_events.js.h"
#include "rules/glib_holders.h"

#include <webkit/webkit.h>

namespace ormelin {

namespace {

// The engine's switch for <link rel="preload">, or null for an engine without one (it keeps
// its preloads, and local pages their fallback fonts).
WebKitFeature* link_preload_feature() {
  static WebKitFeature* const feature = [] {
    WebKitFeature* found = nullptr;
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all) && !found; ++i) {
      WebKitFeature* candidate = webkit_feature_list_get(all, i);
      if (g_strcmp0(webkit_feature_get_identifier(candidate), "LinkPreload") == 0) found = webkit_feature_ref(candidate);
    }
    webkit_feature_list_unref(all);
    return found;
  }();
  return feature;
}

gboolean on_navigation_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  set_preloads_for(view, uri ? uri : "");
  return FALSE;  // the decision itself is left to the other handlers and the engine
}

}  // namespace

void set_preloads_for(WebKitWebView* view, const std::string& uri) {
  WebKitFeature* feature = link_preload_feature();
  if (!feature) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  const bool wanted = !is_file_address(uri);
  if (webkit_settings_get_feature_enabled(settings, feature) != wanted)
    webkit_settings_set_feature_enabled(settings, feature, wanted);
}

void hold_back_local_preloads(WebKitWebView* view, WebKitUserContentManager* content) {
  const std::string events(embedded::platform_scripts_local_preload_events_js.text);
  const Owned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      events.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  // No data: the handler needs nothing but the view, and goes with it.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_navigation_policy), nullptr);
}

}  // namespace ormelin
