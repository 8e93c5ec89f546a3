// `ormelin-snap serve`: captures behind HTTP, on one display and engine that stay warm between
// requests. Up to --jobs pages at once in reused views (as a batch run does), the rest waiting
// in a bounded queue; each request's fault stays with its request. The HTTP side is
// serve_service.cpp, the queue and the views capture_queue.cpp.
#pragma once

#include "snap/batch_run.h"
#include "platform/address_guard.h"
#include "serve/capture_request.h"
#include "serve/engine/connection_guard.h"
#include "serve/engine/egress_proxy.h"
#include "serve/serve_supervisor.h"
#include "serve/service_metrics.h"
#include "snap/engine/snap_view.h"
#include "rules/glib_holders.h"
#include "rules/signal_ties.h"

#include <libsoup/soup.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ormelin {

class CaptureService {
public:
  // `worker`: the socket to answer on and the folder for pictures, from the command (see
  // serve_supervisor.h). `say` writes one line of the service's own (never the token); `quit`
  // ends the main loop once the service has stopped.
  CaptureService(ServeSettings settings, ServeWorkerStart worker, std::function<void(const std::string&)> say,
                 std::function<void()> quit);
  ~CaptureService();
  CaptureService(const CaptureService&) = delete;
  CaptureService& operator=(const CaptureService&) = delete;

  // Starts the egress guard and prepares the address rules (unless private addresses are
  // allowed), then answers on the socket; "" or why it cannot (a failure
  // found later quits the loop with failed() set).
  std::string start();
  bool failed() const { return m_failed; }
  // A first SIGTERM: new requests are answered 503, those waiting too; the captures under way
  // finish within their time bounds, then the service quits. A second one ends them as well.
  void stop();

private:
  struct Request;
  struct Pool {
    std::unique_ptr<SnapViewPool> views;
    int users = 0;
    std::chrono::steady_clock::time_point used;
  };

  static void on_early(SoupServer*, SoupServerMessage*, const char* path, GHashTable*, gpointer self);
  static void answer_without_body(SoupServerMessage* message);
  static void on_request(SoupServer*, SoupServerMessage*, const char* path, GHashTable* query, gpointer self);
  static void on_finished(SoupServerMessage*, gpointer self);
  struct Watch {
    CaptureService* service;
    SoupServerMessage* message;
  };
  static gboolean on_connection_event(GSocket* socket, GIOCondition, gpointer watch);

  void capture(SoupServerMessage* message, JsonObject* fields);
  void health(SoupServerMessage* message);
  void metrics(SoupServerMessage* message);
  bool authorized(SoupServerMessage* message);
  void hold(SoupServerMessage* message, Request& request);
  void client_gone(SoupServerMessage* message);
  void answer(SoupServerMessage* message, unsigned status, const std::string& content_type, std::string body);
  // The same with a body already in memory that the answer shares (a mapped picture file).
  void answer(SoupServerMessage* message, unsigned status, const std::string& content_type, GBytes* body);
  void answer_error(SoupServerMessage* message, unsigned status, const std::string& error, const char* kind);
  void start_more();
  void start_job(const std::shared_ptr<Request>& request);
  void start_capture(Request& request, const SnapOptions& page);
  void end_request(Request* request);
  void on_job_done(Request* request, const PageOutcome& outcome);
  void on_refused(WebBrowser& browser, const std::string& uri, const std::string& reason);
  Pool& pool_for(const SnapOptions& options);
  void trim_pools();
  std::size_t views() const;
  void quit_when_idle();
  std::string listen();

  ServeSettings m_settings;
  ServeWorkerStart m_worker;
  std::function<void(const std::string&)> m_say;
  std::function<void()> m_quit;
  ObjectRef<SoupServer> m_server;
  std::unique_ptr<ConnectionGuard> m_connection_guard;  // made with the server, gone before it
  std::size_t m_jobs = 1;
  std::string m_folder;  // where pictures wait to be sent (the command's)
  unsigned m_next_id = 0;
  bool m_stopping = false;
  bool m_quit_sent = false;
  bool m_failed = false;
  // Once stopping, how long answers already given may take to be written.
  static constexpr unsigned kWriteBoundSeconds = 10;
  sigc::connection m_write_bound;
  bool m_held_expired = false;
  RequestFilter m_request_filter;
  // Every connection of the views' pages goes through it, unless private addresses are allowed.
  std::unique_ptr<EgressProxy> m_egress;
  struct Held {
    ObjectRef<SoupServerMessage> message;  // kept while it waits
    std::shared_ptr<Request> request;
  };
  std::map<SoupServerMessage*, Held> m_held;  // paused until answered
  SignalTies m_signals;
  std::deque<std::shared_ptr<Request>> m_waiting;
  std::vector<std::shared_ptr<Request>> m_running;
  std::map<std::string, Pool> m_pools;  // by what a view is made with
  ServiceMetrics m_metrics;
};

}  // namespace ormelin
