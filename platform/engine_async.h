// The engine's async plumbing, shared by the files of platform/ and included nowhere else
// (it includes WebKit). See "Async work and its owner" in web_browser.h.
#pragma once

#include "rules/glib_holders.h"

#include <webkit/webkit.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ormelin {

// One async call in flight: it owns the caller's callback and a reference to its owner's
// cancellable, and ends exactly once. end() hands the outcome over unless the owner has
// gone (its cancellable is cancelled); a second end() does nothing.
template <typename Outcome>
class PendingCall {
public:
  using Callback = std::function<void(const Outcome&)>;

  PendingCall(GCancellable* owner, Callback done) : m_owner(add_ref(owner)), m_done(std::move(done)) {}

  bool owner_gone() const { return g_cancellable_is_cancelled(m_owner.get()); }

  void end(const Outcome& outcome) {
    if (m_ended) return;
    m_ended = true;
    Callback done = std::move(m_done);
    if (owner_gone() || !done) return;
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

  // Ends the call from the main loop: for an answer known at once, which must still not come
  // inside the call that asked for it.
  static void end_later(std::shared_ptr<PendingCall> call, Outcome outcome) {
    struct Later {
      std::shared_ptr<PendingCall> call;
      Outcome outcome;
    };
    g_idle_add_once([](gpointer data) {
      const std::unique_ptr<Later> later(static_cast<Later*>(data));
      later->call->end(later->outcome);
    }, new Later{std::move(call), std::move(outcome)});
  }

private:
  ObjectRef<GCancellable> m_owner;
  Callback m_done;
  bool m_ended = false;
};

// Answers `done` with `outcome` from the main loop, unless the owner has gone by then.
template <typename Outcome>
void answer_later(GCancellable* owner, std::function<void(const Outcome&)> done, Outcome outcome) {
  PendingCall<Outcome>::end_later(std::make_shared<PendingCall<Outcome>>(owner, std::move(done)),
                                  std::move(outcome));
}

// Starts one engine call of the GAsyncReadyCallback kind, tied to `owner`:
// `start(ready, data)` makes the call (passing `owner` as its cancellable, `ready` and `data`
// as its callback), and `Finish{}(source, result)` reads its outcome when it completes, which
// then goes to `done` unless the owner has gone. `Finish` is a lambda without captures.
template <typename Outcome, typename Finish, typename Start>
void start_engine_call(GCancellable* owner, std::function<void(const Outcome&)> done, Start start, Finish) {
  auto* call = new PendingCall<Outcome>(owner, std::move(done));
  start(
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingCall<Outcome>> call(static_cast<PendingCall<Outcome>*>(data));
        call->end(Finish{}(source, result));
      },
      static_cast<gpointer>(call));
}

// Runs `body` as the body of an async JavaScript function in `view`'s page, in `world` (null:
// the page's own), tied to `owner`; `Read{}(value, error)` makes the outcome from the engine's
// answer, `value` being null when the call failed. `Read` is a lambda without captures.
template <typename Outcome, typename Read>
void call_page_function(WebKitWebView* view, GCancellable* owner, const std::string& body, const char* world,
                        std::function<void(const Outcome&)> done, Read) {
  start_engine_call<Outcome>(
      owner, std::move(done),
      [&](GAsyncReadyCallback ready, gpointer data) {
        webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                       world, nullptr, owner, ready, data);
      },
      [](GObject* source, GAsyncResult* result) {
        ErrorHolder error;
        const auto value = adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        return Read{}(value.get(), error);
      });
}

}  // namespace ormelin
