/*
 * Answers the engine's requests for the program's own pages from HTML assembled in memory. Once
 * register_builtin_pages() has tied the scheme to a context, each request under it reaches
 * serve(), which picks a page by address, wraps its body in the shared style through page(), and
 * hands the engine a stream or a not-found error.
 */
#include "platform/builtin_pages.h"

#include "rules/glib_holders.h"

#include <webkit/webkit.h>

#include <string>

namespace ormelin {

namespace {

constexpr const char* kStyle = R"CSS(
body { font-family: sans-serif; margin: 0; color: #222; background: #f6f5f4; }
main { max-width: 40em; margin: 4em auto; padding: 0 1.5em; }
h1 { font-weight: 600; color: #1c71d8; }
kbd { border: 1px solid #aaa; border-radius: 3px; padding: 0 .3em; background: #fff; }
)CSS";

// Both texts go in unescaped: `body` is markup, and a `title` holding < or & must come already
// escaped.
std::string page(const char* title, const char* body) {
  return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title +
         "</title><style>" + kStyle + "</style></head><body><main>" + body +
         "</main></body></html>";
}

std::string start_page() {
  return page("Ormelin",
              "<h1>Ormelin</h1>"
              "<p>Type an address above and press <kbd>Enter</kbd>.</p>"
              "<p>Use the camera button (<b>Save Image</b>) to save a picture of the whole page, "
              "not just what fits in the window, as JPEG, PNG or BMP. The JPEG quality is in "
              "<b>Edit &rsaquo; JPG Quality</b>.</p>");
}

std::string about_page() {
  return page("About Ormelin",
              "<h1>Ormelin</h1>"
              "<p>Version " ORMELIN_VERSION " by Quenlar.</p>"
              "<p>A small web browser whose reason to exist is the whole-page snapshot.</p>");
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = to_std(webkit_uri_scheme_request_get_path(request));
  std::string html;
  if (path == "/" && g_str_has_prefix(webkit_uri_scheme_request_get_uri(request), kStartPageUrl))
    html = start_page();
  else if (g_str_has_prefix(webkit_uri_scheme_request_get_uri(request), kAboutPageUrl))
    html = about_page();
  // Empty text means that no address matched; the request must still be finished, or the load
  // would stay waiting.
  if (html.empty()) {
    const Owned<GError, g_error_free> error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "There is no page %s.",
                                                       webkit_uri_scheme_request_get_uri(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // g_bytes_new() copies the text and the stream holds its own reference, so the engine can read
  // on after `html` and `bytes` are gone.
  const BytesRef bytes(g_bytes_new(html.data(), html.size()));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(html.size()),
                                   "text/html");
}

}  // namespace

void register_builtin_pages(WebKitWebContext* context) {
  static WebKitWebContext* registered = nullptr;
  // WebKit refuses a scheme registered twice on one context, so a repeated call with the same one
  // stops here.
  if (registered == context) return;
  webkit_web_context_register_uri_scheme(context, "ormelin", serve, nullptr, nullptr);
  registered = context;
}

}  // namespace ormelin
