// The engine's async plumbing, shared by the files of platform/ and included nowhere else
// (it includes WebKit). See "Async work and its owner" in web_browser.h.
#pragma once

#include "rules/glib_holders.h"
#include "rules/script_text.h"

#include <webkit/webkit.h>

#include <chrono>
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
  ~PendingCall() {
    if (m_bound) g_source_remove(m_bound);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Ends the call with `outcome` if it has not ended `time` from now. The engine's own answer,
  // when it comes later, is dropped; the call object lives until then, and its timer with it.
  void end_after(std::chrono::milliseconds time, Outcome outcome) {
    m_outcome_at_bound = std::move(outcome);
    m_bound = g_timeout_add_once(static_cast<guint>(time.count()), [](gpointer data) {
      auto* call = static_cast<PendingCall*>(data);
      call->m_bound = 0;
      call->end(call->m_outcome_at_bound);
    }, this);
  }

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
  guint m_bound = 0;
  Outcome m_outcome_at_bound{};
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
// Returns the call, which lives until the engine answers: a caller may bound it (end_after)
// before control goes back to the main loop.
template <typename Outcome, typename Finish, typename Start>
PendingCall<Outcome>* start_engine_call(GCancellable* owner, std::function<void(const Outcome&)> done, Start start,
                                        Finish) {
  auto* call = new PendingCall<Outcome>(owner, std::move(done));
  start(
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingCall<Outcome>> call(static_cast<PendingCall<Outcome>*>(data));
        call->end(Finish{}(source, result));
      },
      static_cast<gpointer>(call));
  return call;
}

// What a script's call says when the page has not answered within its bound.
inline std::string no_answer_within(std::chrono::milliseconds bound) {
  const long long seconds = (bound.count() + 999) / 1000;
  return "The page did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

// Runs `script` as the body of an async JavaScript function in `view`'s page, in `world`
// (null: the page's own), tied to `owner`; `Read{}(value, error)` makes the outcome from the
// engine's answer, `value` being null when the call failed. `Read` is a lambda without
// captures. When the page has not answered within the script's bound, `done` gets
// `at_bound(message)` and the engine's late answer is dropped: a page stuck in a script of
// its own never leaves its caller waiting.
template <typename Outcome, typename Read, typename AtBound>
void call_page_function(WebKitWebView* view, GCancellable* owner, const PageScript& script, const char* world,
                        std::function<void(const Outcome&)> done, Read, AtBound at_bound) {
  auto* call = start_engine_call<Outcome>(
      owner, std::move(done),
      [&](GAsyncReadyCallback ready, gpointer data) {
        webkit_web_view_call_async_javascript_function(view, script.text.c_str(), static_cast<gssize>(script.text.size()),
                                                       nullptr, world, script.file.c_str(), owner, ready, data);
      },
      [](GObject* source, GAsyncResult* result) {
        ErrorHolder error;
        const auto value = adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        return Read{}(value.get(), error);
      });
  call->end_after(script.bound, at_bound(no_answer_within(script.bound)));
}

}  // namespace ormelin
