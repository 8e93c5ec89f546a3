#include "rules/signal_ties.h"

#include <algorithm>

namespace ormelin {

SignalTies::Tie::Tie(gpointer object, gulong handler) : address(object), id(handler) {
  g_weak_ref_init(&instance, object);
}

SignalTies::Tie::~Tie() { g_weak_ref_clear(&instance); }

bool SignalTies::Tie::end_if(gpointer which) {
  if (which && which != address) return false;  // another instance's
  // Finalised, its handlers went with it; alive, it is the instance at `address`.
  if (auto* alive = static_cast<GObject*>(g_weak_ref_get(&instance))) {
    if (g_signal_handler_is_connected(alive, id)) g_signal_handler_disconnect(alive, id);
    g_object_unref(alive);
  }
  return true;
}

void SignalTies::connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                         GConnectFlags flags) {
  const gulong id = g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
  if (id) m_ties.push_back(std::make_unique<Tie>(instance, id));
}

void SignalTies::disconnect(gpointer instance) {
  // A tie at that address whose instance has gone (and whose address is now another's) is
  // dropped as well.
  std::erase_if(m_ties, [instance](const std::unique_ptr<Tie>& tie) { return tie->end_if(instance); });
}

void SignalTies::disconnect_all() {
  for (auto& tie : m_ties) tie->end_if(nullptr);
  m_ties.clear();
}

}  // namespace ormelin
