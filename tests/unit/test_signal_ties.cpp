// Handlers tied to their receiver: they run while the tie is held and never after it has gone.
#include "rules/glib_holders.h"
#include "rules/signal_ties.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>

namespace ormelin {
namespace {

struct Counter {
  int calls = 0;
  static void on_activate(GSimpleAction*, GVariant*, gpointer data) { ++static_cast<Counter*>(data)->calls; }
  static void on_activate_swapped(gpointer data, GVariant*, GSimpleAction*) { ++static_cast<Counter*>(data)->calls; }
};

ObjectRef<GSimpleAction> new_action() { return adopt(g_simple_action_new("act", nullptr)); }

void activate(GSimpleAction* action) { g_action_activate(G_ACTION(action), nullptr); }

TEST(SignalTies, HandlersRunWhileHeldAndNeverOnceTheirHolderHasGone) {
  const auto action = new_action();
  Counter tied, witness;
  g_signal_connect(action.get(), "activate", G_CALLBACK(Counter::on_activate), &witness);
  {
    SignalTies ties;
    ties.connect(action.get(), "activate", G_CALLBACK(Counter::on_activate), &tied);
    ties.connect(action.get(), "activate", G_CALLBACK(Counter::on_activate_swapped), &tied, G_CONNECT_SWAPPED);
    activate(action.get());
    EXPECT_EQ(tied.calls, 2);
  }
  activate(action.get());
  EXPECT_EQ(witness.calls, 2);  // the signal was sent again...
  EXPECT_EQ(tied.calls, 2);     // ...and reached only the handler nobody tied
}

TEST(SignalTies, DisconnectEndsOneInstancesHandlersAndOutlivesInstancesThatWent) {
  auto first = new_action();
  const auto second = new_action();
  auto gone = new_action();
  Counter counter;
  SignalTies ties;
  for (GSimpleAction* action : {first.get(), second.get(), gone.get()})
    ties.connect(action, "activate", G_CALLBACK(Counter::on_activate), &counter);
  gone.reset();  // finalised with its handler; the holder must not touch it again

  ties.disconnect(first.get());
  activate(first.get());
  activate(second.get());
  EXPECT_EQ(counter.calls, 1);

  ties.disconnect_all();
  activate(second.get());
  EXPECT_EQ(counter.calls, 1);
  first.reset();  // and an instance may go after its handlers were ended
}

}  // namespace
}  // namespace ormelin
