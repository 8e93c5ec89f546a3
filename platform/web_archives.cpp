// WebBrowser's web archives: a local .mht or .mhtml file is read into its parts (by the reader
// the program sets) and shown under the ormelin-archive: scheme. A part that came from
// http://host:port/path?query is answered at ormelin-archive://host:port/path?query, so the
// page's relative addresses resolve to the archive's other parts; its absolute ones to parts
// of the archive are written to the archive's scheme in the HTML and CSS it serves. Nothing is
// fetched from the network or the file system for these addresses.
//
// The scheme is neither local nor secure in the engine's eyes: an archive's page is a web
// page of its own origin, which cannot read local files. It is display-isolated: only pages
// of the archive scheme can show its parts, so a web site cannot reach into an archive.
//
// An archive is a document, not a site: every part is served with a content security policy
// that lets it load only the archive's own parts (and data: pictures and fonts), runs none of
// its scripts and opens no connection, so what it lacks stays missing and nobody learns it was
// opened. The policy leaves the browser's own scripts alone (they are not the page's). Leaving
// the page is the person's choice: a refresh the page asks for is refused (navigate_guard).
#include "platform/local_html.h"
#include "platform/web_browser.h"

#include "rules/glib_holders.h"
#include "rules/address_rewrite.h"
#include "rules/ascii_case.h"

#include <webkit/webkit.h>

#include <map>
#include <unordered_map>
#include <utility>

namespace ormelin {

namespace {

constexpr const char* kScheme = "ormelin-archive";
constexpr const char* kBrowserKey = "ormelin-web-browser";

// Styles in the page's own markup stay, as saved pages are full of them; frames may show other
// parts of the archive.
constexpr const char* kArchivePolicy =
    "default-src ormelin-archive: data:; script-src 'none'; object-src 'none'; connect-src 'none'; "
    "style-src ormelin-archive: data: 'unsafe-inline'; frame-src ormelin-archive:; child-src ormelin-archive:; "
    "worker-src 'none'; manifest-src 'none'; base-uri 'none'";

WebBrowser::WebArchiveReader& archive_reader() {
  static WebBrowser::WebArchiveReader reader;
  return reader;
}

std::string without_fragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

// The address without its scheme and fragment, its host in lower case ("//host:port/path?q"),
// which is how a part and the archive's address for it are matched; "" for an address with no
// host (cid:, a relative address, none at all).
std::string part_key(const std::string& address) {
  const UriRef uri(g_uri_parse(address.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return {};
  std::string key = "//" + ascii_lower(g_uri_get_host(uri.get()));
  if (g_uri_get_port(uri.get()) > 0) key += ":" + std::to_string(g_uri_get_port(uri.get()));
  const std::string path = to_std(g_uri_get_path(uri.get()));
  key += path.empty() ? "/" : path;
  if (g_uri_get_query(uri.get())) key += std::string("?") + g_uri_get_query(uri.get());
  return key;
}

}  // namespace

struct WebBrowser::WebArchive {
  std::string file_uri;  // as the user opened it
  std::string page_uri;  // the page's address under the archive scheme
  std::string error;     // why it cannot be shown; its page address then answers this
  WebArchivePart page;
  std::map<std::string, WebArchivePart> parts;  // by part_key of their address
};

void WebBrowser::set_web_archive_reader(WebArchiveReader reader) { archive_reader() = std::move(reader); }

bool WebBrowser::open_web_archive(const std::string& file_uri) {
  if (!archive_reader() || !names_local_file(file_uri, {".mht", ".mhtml"})) return false;
  const auto file = adopt(g_file_new_for_uri(file_uri.c_str()));
  char* read_contents = nullptr;
  gsize length = 0;
  ErrorHolder read_error;
  const bool read = g_file_load_contents(file.get(), nullptr, &read_contents, &length, nullptr, read_error.out());
  const OwnedChars bytes(read_contents);
  if (!read) return false;  // the engine's own error page says what is wrong with the address

  WebKitWebContext* context = webkit_web_view_get_context(m_view);
  static WebKitWebContext* registered = nullptr;
  if (registered != context) {
    webkit_web_context_register_uri_scheme(
        context, kScheme, [](WebKitURISchemeRequest* request, gpointer) { serve_web_archive(request, nullptr); },
        nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_display_isolated(webkit_web_context_get_security_manager(context),
                                                                    kScheme);
    registered = context;
  }
  g_object_set_data(G_OBJECT(m_view), kBrowserKey, this);
  if (!m_archive_guard_connected) {
    m_signals.connect(m_view, "decide-policy", G_CALLBACK(on_archive_navigation_policy), this);
    m_archive_guard_connected = true;
  }

  WebArchiveContents contents = archive_reader()(std::string(bytes.get(), length));
  auto archive = std::make_shared<WebArchive>();
  archive->file_uri = file_uri;
  archive->error = contents.error;
  if (archive->error.empty() && contents.parts.empty()) archive->error = "The archive holds no page.";
  if (archive->error.empty()) {
    archive->page = std::move(contents.parts.front());
    const std::string page_key = part_key(archive->page.location);
    if (!page_key.empty()) archive->page_uri = std::string(kScheme) + ":" + page_key;
    // The page's absolute addresses of the archive's parts lead into the archive.
    std::unordered_map<std::string, std::string> inside;
    for (std::size_t i = 1; i < contents.parts.size(); ++i) {
      const std::string key = part_key(contents.parts[i].location);
      if (key.empty()) continue;
      const std::string& location = contents.parts[i].location;
      if (location.rfind("http:", 0) == 0 || location.rfind("https:", 0) == 0)
        inside.emplace(location, std::string(kScheme) + ":" + key);
      archive->parts.emplace(key, std::move(contents.parts[i]));
    }
    const auto rewrite = [&](WebArchivePart& part) {
      if (part.mime_type != "text/html" && part.mime_type != "text/css") return;
      part.data = rewrite_addresses(part.data, inside);
    };
    rewrite(archive->page);
    for (auto& [key, part] : archive->parts) rewrite(part);
  }
  // An archive whose page has no address of its own (or that cannot be shown) gets one.
  if (archive->page_uri.empty())
    archive->page_uri = std::string(kScheme) + "://archive-" + std::to_string(m_archives.size() + 1) + "/";
  const std::string page_uri = archive->page_uri;
  m_archives.push_back(std::move(archive));
  webkit_web_view_load_uri(m_view, page_uri.c_str());
  return true;
}

std::string WebBrowser::web_archive_file(const std::string& uri) const {
  if (uri.rfind(kScheme, 0) != 0) return {};
  const std::string page = without_fragment(uri);
  for (auto archive = m_archives.rbegin(); archive != m_archives.rend(); ++archive)
    if ((*archive)->page_uri == page) return (*archive)->file_uri;
  return {};
}

// Answered at once from memory: the archive was read when it was opened.
void WebBrowser::serve_web_archive(gpointer data, gpointer) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  const auto fail = [&](GQuark domain, int code, const std::string& message) {
    const Owned<GError, g_error_free> error(g_error_new_literal(domain, code, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  const std::string uri = without_fragment(to_std(webkit_uri_scheme_request_get_uri(request)));
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* self = view ? static_cast<WebBrowser*>(g_object_get_data(G_OBJECT(view), kBrowserKey)) : nullptr;
  if (!self) return fail(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "This window has no web archive open.");

  const WebArchivePart* part = nullptr;
  const std::string key = part_key(uri);
  for (auto archive = self->m_archives.rbegin(); archive != self->m_archives.rend() && !part; ++archive) {
    const WebArchive& each = **archive;
    if (each.page_uri == uri) {
      if (!each.error.empty()) {
        const OwnedChars path(g_filename_from_uri(each.file_uri.c_str(), nullptr, nullptr));
        return fail(G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                    "Cannot open " + to_std(path.get()) + " as a web archive: " + each.error);
      }
      part = &each.page;
    } else if (auto found = each.parts.find(key); !key.empty() && found != each.parts.end()) {
      part = &found->second;
    }
  }
  if (!part) return fail(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, uri + " is not in the web archive.");

  const BytesRef bytes(g_bytes_new(part->data.data(), part->data.size()));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(part->data.size())));
  std::string type = part->mime_type.empty() ? "application/octet-stream" : part->mime_type;
  if (!part->charset.empty()) type += "; charset=" + part->charset;
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kArchivePolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A page shown from an archive leaves it only when the person asks: a link or button they
// click, the address box, back and forward, reload. What the page asks for by itself (a
// refresh in its markup) would go out to the network, so it stays put.
gboolean WebBrowser::on_archive_navigation_policy(WebKitWebView* view, gpointer decision, int type, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const bool asked_by_browser = std::exchange(self->m_navigation_asked, false);
  if (to_std(webkit_web_view_get_uri(view)).rfind(kScheme, 0) != 0) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string target = to_std(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (target.rfind(kScheme, 0) == 0 || asked_by_browser || webkit_navigation_action_is_user_gesture(action))
    return FALSE;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return FALSE;
    default:
      break;
  }
  g_debug("ormelin: a web archive's page asked to go to %s by itself; it stays", target.c_str());
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

}  // namespace ormelin
