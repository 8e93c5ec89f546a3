/*
 * Decides what one `serve` process does: print a text and leave, supervise the service, or be its
 * worker. Command and worker both come through serve_main() and parse their arguments the same
 * way; only the worker start taken at the top tells them apart. Wrong arguments, help and version
 * are settled first, so none of these reaches the supervisor or the engine.
 */
#include "serve/serve_main.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ormelin {

namespace {

// The text is one literal joined from its lines, so the caller frees nothing. Its defaults and
// limits, such as port 8480 or a queue of 32, are plain words that nothing here ties to the
// settings: a change there needs the same change here.
const char* serve_usage() {
  return "Usage: ormelin-snap serve [--listen HOST:PORT] [--jobs N] [--queue N] [--token-file FILE]\n"
         "                          [--allow-private] [--allow-host HOST[:PORT]]... [OPTION]...\n"
         "Capture pages for HTTP clients with one engine that stays warm between requests.\n"
         "\n"
         "  --listen HOST:PORT  listen there (default 127.0.0.1:8480; port 0: any free port);\n"
         "                      an address other than loopback needs --token-file\n"
         "  --jobs N            capture up to N pages at once (default: the number of cores)\n"
         "  --queue N           let up to N more requests wait (default 32); beyond, 429\n"
         "  --token-file FILE   require \"Authorization: Bearer TOKEN\", TOKEN the file's line\n"
         "  --allow-private     let pages load file: addresses and addresses on this machine\n"
         "                      or its networks (loopback, private, link-local, multicast)\n"
         "  --allow-host H[:P]  let pages load from this private host (and port); repeatable\n"
         "The capture options of ormelin-snap (--width, --timeout, --format, ...) are the\n"
         "defaults of every request.\n"
         "\n"
         "  POST /capture       a JSON object: \"url\" and any of \"format\", \"quality\",\n"
         "                      \"width\", \"height\", \"scale\", \"timeout\", \"settle\", \"delay\",\n"
         "                      \"wait_for\", \"wait_until\", \"javascript\" [...], \"hide\" [...],\n"
         "                      \"selector\", \"max_height\", \"omit_background\", \"animations\",\n"
         "                      \"user_agent\", \"headers\" {...}, \"cookies\" {...}\n"
         "  GET /capture?url=...&format=...  the same with the query's fields\n"
         "  GET /health         200 {\"status\", \"running\", \"queued\", \"views\"}; 503 stopping\n"
         "                      or restarting (the display died: the engine starts again)\n"
         "  GET /metrics        Prometheus text\n"
         "A picture comes with 200, its type as Content-Type and the headers Ormelin-Width,\n"
         "Ormelin-Height, Ormelin-Seconds and one Ormelin-Warning a warning. Errors are JSON\n"
         "{\"error\": \"...\"}: 400 bad request, 401 no token, 403 a request from a web page\n"
         "(Origin, Sec-Fetch-Site or, without a token, a Host other than loopback), 413 body over\n"
         "1 MiB or a picture over --max-picture-bytes (1 GiB of pixels unless given), 415 a POST\n"
         "that is not application/json, 422 the page failed, 429 the queue is full, 503 stopping\n"
         "or restarting, 504 the page's timeout.\n"
         "SIGTERM stops taking requests, finishes the captures under way and exits 0.\n";
}

}  // namespace

int serve_main(char** argv, const std::string& engine, const std::vector<std::string>& arguments,
               const SnapVoice& voice, ServeWorkerRun run_worker) {
  // Empty in the command, filled in a worker. It is taken before the arguments are read but used
  // only after the early returns below.
  const std::optional<ServeWorkerStart> worker = take_serve_worker_start();
  const ServeParse parsed = parse_serve_arguments(arguments);
  // Without settings there is only the error to show. Status 2 keeps wrong arguments apart from
  // the 1 that run_serve_worker() returns when it cannot start.
  if (!parsed.settings) {
    std::fprintf(stderr, "ormelin-snap: %s\nTry 'ormelin-snap serve --help'.\n", parsed.error.c_str());
    return 2;
  }
  // Refers into `parsed`, which lives until this function returns and so outlasts the supervisor's
  // or worker's whole run.
  const ServeSettings& settings = *parsed.settings;
  // Help is looked at before version, so with both set the usage is printed and the version is
  // not. fputs adds no line end; the text brings its own.
  if (settings.defaults.help) {
    std::fputs(serve_usage(), stdout);
    return 0;
  }
  if (settings.defaults.version) {
    // ORMELIN_VERSION has to be a string literal, as it is joined to the name at compile time;
    // puts ends the line.
    std::puts("ormelin-snap " ORMELIN_VERSION);
    return 0;
  }
  // The command keeps the socket and the service going; its worker runs the engine.
  if (!worker) return supervise_service(engine, argv, settings, voice.say);
  // The command has returned above, so `worker` holds a value here, and the worker's status
  // becomes that of this call.
  return run_worker(settings, *worker, voice);
}

}  // namespace ormelin
