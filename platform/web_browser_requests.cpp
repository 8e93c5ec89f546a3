// WebBrowser: the requests of the current page still in flight (images, scripts, fetches).
#include "platform/web_browser.h"

#include "platform/engine_async.h"

namespace ormelin {

void WebBrowser::on_resource_load_started(WebKitWebView*, gpointer resource, gpointer, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (!self->m_requests_in_flight.insert(resource).second) return;
  g_object_ref(resource);
  // Both handlers are ended when the request ends or is forgotten.
  self->m_signals.connect(resource, "finished", G_CALLBACK(on_resource_ended), self);
  self->m_signals.connect(resource, "failed", G_CALLBACK(+[](gpointer browser, GError*, gpointer resource) {
                            on_resource_ended(resource, browser);
                          }), self, G_CONNECT_SWAPPED);
}

// m_requests_in_flight is a set of the resources themselves (unattended_view.cpp looks them up
// by pointer), so the reference each holds is released here by hand as it leaves the set.
void WebBrowser::on_resource_ended(gpointer resource, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (self->m_requests_in_flight.erase(resource) == 0) return;
  self->m_signals.disconnect(resource);
  g_object_unref(resource);
}

void WebBrowser::forget_requests() {
  for (gpointer resource : m_requests_in_flight) {
    m_signals.disconnect(resource);
    g_object_unref(resource);
  }
  m_requests_in_flight.clear();
}

}  // namespace ormelin
