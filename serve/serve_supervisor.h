// `ormelin-snap serve` runs in two processes. The command binds the listening socket and keeps
// the service going; its worker (the program started afresh with the socket) runs the display,
// the bus and the engine and answers the requests. When the worker ends unasked (its display
// died, and GTK ends a program whose display connection is lost; the engine failed for good),
// the command starts a new one and meanwhile answers every request itself: 503, and /health
// says "restarting". Nothing but the socket and a folder for pictures is kept across a
// restart: the service keeps no state between requests.
#pragma once

#include "serve/serve_settings.h"

#include <functional>
#include <sys/types.h>
#include <optional>
#include <string>

namespace ormelin {

// What a worker is started with.
struct ServeWorkerStart {
  int listen_fd = -1;  // the listening socket, already bound
  int ready_fd = -1;   // a line goes there once the worker answers requests
  std::string folder;  // where pictures wait to be sent; the command's, emptied on a restart
  pid_t command = -1;  // the command's process
};

// In a worker: what it was started with, taken out of the environment (the engine's processes
// do not inherit it); the ending signals its command held back are let through. nullopt when
// this process is the command.
std::optional<ServeWorkerStart> take_serve_worker_start();

// In the worker, once requests are answered.
void report_serve_worker_ready(const ServeWorkerStart& start);

// In the command: binds the settings' address, starts the worker (`program`, the engine
// program) with `argv` and keeps one
// running until the first ending signal, which goes on to the worker. Returns the exit status:
// the worker's once asked to stop; 1 when the first worker never came to answer or the
// address cannot be bound.
int supervise_service(const std::string& program, char** argv, const ServeSettings& settings,
                      const std::function<void(const std::string&)>& say);

}  // namespace ormelin
