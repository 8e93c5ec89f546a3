// C signal handlers tied to the object they call back: the GObject counterpart of a
// sigc::connection that its receiver keeps. (GLib only.)
#pragma once

#include <glib-object.h>

#include <memory>
#include <vector>

namespace ormelin {

// The handlers one receiver connects to GObjects, held as a member of that receiver. Each is
// disconnected when the holder goes, or sooner with disconnect(), so no handler runs on a
// receiver that has gone. An instance finalised first takes its handlers with it, which a weak
// reference tells, so the holder may outlive what it connected to.
//
//   m_signals.connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
//
// An owner that must stop its handlers before it tears down what they use (a view it
// destroys in its destructor) calls disconnect_all() there; otherwise the member's own
// destructor does it.
class SignalTies {
public:
  SignalTies() = default;
  ~SignalTies() { disconnect_all(); }
  SignalTies(const SignalTies&) = delete;
  SignalTies& operator=(const SignalTies&) = delete;

  // g_signal_connect_data() with no destroy notification; `flags` as there (G_CONNECT_AFTER,
  // G_CONNECT_SWAPPED).
  void connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
               GConnectFlags flags = GConnectFlags(0));
  // Ends the handlers this holder connected to `instance`; the others stay.
  void disconnect(gpointer instance);
  void disconnect_all();

private:
  struct Tie {
    Tie(gpointer instance, gulong id);
    ~Tie();
    Tie(const Tie&) = delete;
    Tie& operator=(const Tie&) = delete;
    // Disconnects the handler if its instance is `which` (any instance when null); true when
    // the tie is over: disconnected, or its instance finalised.
    bool end_if(gpointer which);

    GWeakRef instance;
    gconstpointer address;  // compared before the weak reference is read: that takes a lock
    gulong id;
  };
  std::vector<std::unique_ptr<Tie>> m_ties;
};

}  // namespace ormelin
