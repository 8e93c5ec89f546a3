/*
 * Fetches one address at a time on the GLib main loop and hands the caller either a page or an
 * error text. start() picks the route by scheme: libsoup, GIO, or an idle callback that refuses
 * the address. The routes all end in Request::finish(), whose `finished` flag lets one report
 * through at most. The Request is shared between the PageFetch and the pending call, so it
 * outlives its owner until that call's callback has run; cancel() silences it first and then lets
 * go.
 */
#include "browser/page_fetch.h"

#include "rules/glib_holders.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace ormelin {

namespace {

std::string fetch_error_text(const std::string& url, const std::string& reason) {
  return "Cannot fetch \"" + url + "\": " + reason;
}

// In lower case; GLib keeps the text, so nothing is freed here.
std::string scheme_of(const std::string& url) {
  // Null for text without a scheme; the empty string then matches neither branch of start() and
  // ends in its refusal.
  const char* scheme = g_uri_peek_scheme(url.c_str());
  return scheme ? scheme : "";
}

}  // namespace

// One fetch in flight. It holds what the library calls need until the library is done with
// them; its cancellable is cancelled when its owner cancels it or goes, and from then on it
// reports nothing.
struct PageFetch::Request {
  Done done;
  std::string url;
  std::chrono::seconds whole{};
  ObjectRef<GCancellable> cancellable{g_cancellable_new()};
  ObjectRef<SoupSession> session;
  ObjectRef<SoupMessage> message;
  // 0 when no timer is pending. It is zeroed wherever the source goes, as GLib complains about
  // removing an id twice.
  guint timer = 0;
  bool timed_out = false;
  bool finished = false;

  ~Request() {
    // The timer holds a plain pointer to this object, so it must not outlive it.
    if (timer) g_source_remove(timer);
  }

  // Ends the fetch with a page or an error, once, unless it was cancelled (the time bound
  // cancels it too, and is reported).
  void finish(const FetchedPage& page, const std::string& error) {
    if (finished) return;
    // Set before the callback runs: busy() is then already false inside it, and it may start the
    // next fetch.
    finished = true;
    if (timer) g_source_remove(timer), timer = 0;
    done(page, error);
  }

  std::string reason(const GError* error) const {
    // The library would merely say that the operation was cancelled, so the time bound gives its
    // own text, as "no complete answer within 120 seconds".
    if (timed_out)
      return "no complete answer within " + std::to_string(whole.count()) + " seconds";
    return error ? error->message : "the fetch failed";
  }
};

PageFetch::PageFetch() = default;

PageFetch::~PageFetch() { cancel(); }

// A finished request stays in m_request until the next start() or the destructor, so the pointer
// alone does not tell.
bool PageFetch::busy() const { return m_request && !m_request->finished; }

void PageFetch::cancel() {
  if (!m_request) return;
  m_request->finished = true;  // its callback, still to come, reports nothing
  if (m_request->timer) g_source_remove(m_request->timer), m_request->timer = 0;
  g_cancellable_cancel(m_request->cancellable.get());
  m_request.reset();
}

void PageFetch::start(const std::string& url, Done done, FetchLimits limits) {
  cancel();
  auto request = std::make_shared<Request>();
  request->done = std::move(done);
  request->url = url;
  request->whole = limits.whole;
  m_request = request;

  // Each library call holds its own reference to the request until its callback has run.
  using Held = std::shared_ptr<Request>;
  // The timer takes no share in the request: cancel(), finish() and the destructor each remove it
  // before the pointer can go stale.
  request->timer = g_timeout_add_seconds(
      static_cast<guint>(limits.whole.count()),
      [](gpointer data) -> gboolean {
        auto* request = static_cast<Request*>(data);
        request->timer = 0;
        request->timed_out = true;
        // Nothing is reported here. The cancelled call still runs its callback, and reason() finds
        // `timed_out` set there.
        g_cancellable_cancel(request->cancellable.get());
        return G_SOURCE_REMOVE;
      },
      request.get());

  const std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https") {
    request->session = adopt(soup_session_new_with_options("timeout", static_cast<guint>(limits.connect.count()),
                                                           "user-agent", "Ormelin/1.0", nullptr));
    request->message = adopt(soup_message_new("GET", url.c_str()));
    if (!request->message) {
      // Reported from an idle callback, so that `done` does not run inside start(), before the
      // caller has returned to the main loop.
      g_idle_add_once([](gpointer data) {
        std::unique_ptr<Held> held(static_cast<Held*>(data));
        (*held)->finish({}, fetch_error_text((*held)->url, "the address is not valid"));
      }, new Held(request));
      return;
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(request->message.get());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_replace(headers, "Pragma", "no-cache");
    soup_session_send_and_read_async(
        request->session.get(), request->message.get(), G_PRIORITY_DEFAULT, request->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes over the heap-allocated reference passed as user data. The callback also runs
          // after a cancel, so the reference is released on that path too.
          std::unique_ptr<Held> held(static_cast<Held*>(data));
          Request& request = **held;
          ErrorHolder error;
          const BytesRef body(soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out()));
          FetchedPage page;
          // The address as asked for, also when the server redirected the request.
          page.url = request.url;
          std::string failure;
          if (!body) {
            failure = fetch_error_text(request.url, request.reason(error.get()));
          } else {
            const guint status = soup_message_get_status(request.message.get());
            // An HTTP error is a completed exchange for libsoup and arrives with a body, so the
            // status has to be checked apart from `error`.
            if (status < 200 || status > 299) {
              const char* phrase = soup_message_get_reason_phrase(request.message.get());
              // The phrase may be missing, and then the number stands alone: "404 Not Found" or
              // just "404".
              failure = fetch_error_text(request.url, std::to_string(status) + (phrase && *phrase ? std::string(" ") + phrase : ""));
            } else {
              gsize size = 0;
              const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
              // GLib may give a null pointer for an empty body, which assign() must not be passed.
              page.data.assign(bytes ? bytes : "", size);
              GHashTable* parameters = nullptr;
              // The type comes back without its parameters: "text/html; charset=utf-8" gives
              // "text/html", and "utf-8" is looked up in the table, which is ours to free.
              const char* type = soup_message_headers_get_content_type(
                  soup_message_get_response_headers(request.message.get()), &parameters);
              const HashTableRef held(parameters);
              page.mime_type = type ? type : "text/html";
              if (parameters) page.charset = to_std(static_cast<const char*>(g_hash_table_lookup(parameters, "charset")));
            }
          }
          request.finish(page, failure);
        },
        new Held(request));
    return;
  }

  if (scheme == "file") {
    const auto file = adopt(g_file_new_for_uri(url.c_str()));  // the call holds its own reference
    g_file_load_contents_async(
        file.get(), request->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Held> held(static_cast<Held*>(data));
          Request& request = **held;
          ErrorHolder error;
          char* loaded = nullptr;
          gsize size = 0;
          FetchedPage page;
          page.url = request.url;
          std::string failure;
          if (g_file_load_contents_finish(G_FILE(source), result, &loaded, &size, nullptr, error.out())) {
            const OwnedChars contents(loaded);
            page.data.assign(contents.get(), size);
            const OwnedChars path(g_file_get_path(G_FILE(source)));
            // A file has no headers, so its type is guessed from its name and contents; `charset`
            // stays empty for the caller to settle.
            const OwnedChars type(
                g_content_type_guess(path.get(), reinterpret_cast<const guchar*>(contents.get()), size, nullptr));
            const std::string mime = type ? take_string(g_content_type_get_mime_type(type.get())) : std::string();
            page.mime_type = mime.empty() ? "text/html" : mime;
          } else {
            failure = fetch_error_text(request.url, request.reason(error.get()));
          }
          request.finish(page, failure);
        },
        new Held(request));
    return;
  }

  // Other schemes, and text with none, end here, again by way of the main loop.
  g_idle_add_once([](gpointer data) {
    std::unique_ptr<Held> held(static_cast<Held*>(data));
    (*held)->finish({}, fetch_error_text((*held)->url, "only http, https and file addresses can be fetched"));
  }, new Held(request));
}

}  // namespace ormelin
