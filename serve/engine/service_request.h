// The capture service's record of one request, shared by its HTTP side (serve_service.cpp)
// and its queue (capture_queue.cpp). Private to serve/engine/.
#pragma once

#include "serve/engine/serve_service.h"
#include "snap/engine/selector_check.h"
#include "snap/engine/snap_job.h"

#include <chrono>
#include <memory>
#include <string>

namespace ormelin {

// One capture asked for: waiting for a view, or being captured.
struct CaptureService::Request {
  SoupServerMessage* message = nullptr;  // referenced while held
  SnapOptions options;
  std::string file;
  std::unique_ptr<SelectorCheck> check;  // the request's selectors, asked of the engine first
  std::unique_ptr<SnapJob> job;
  Pool* pool = nullptr;
  std::chrono::steady_clock::time_point started;
  bool answered = false;  // a response has been given (or the client went away)
  GSource* hang_up = nullptr;  // watches the client's connection while the answer waits

  ~Request() { stop_watching(); }
  void stop_watching() {
    if (!hang_up) return;
    g_source_destroy(hang_up);
    g_source_unref(hang_up);
    hang_up = nullptr;
  }
};

}  // namespace ormelin
