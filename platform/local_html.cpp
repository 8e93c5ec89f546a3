#include "platform/local_html.h"

#include "rules/ascii_case.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>

namespace ormelin {

namespace {

bool names_html_file(const std::string& uri) {
  if (ascii_lower(uri.substr(0, 5)) != "file:") return false;
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  path = ascii_lower(path);
  const auto ends_with = [&](const std::string& tail) {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends_with(".html") || ends_with(".htm");
}

// The character set a file names in its first bytes: a meta element's charset or an XML
// declaration's encoding; UTF-8 (XHTML's own default) when it names none.
std::string declared_charset(const char* data, gsize length) {
  const std::string head = ascii_lower(std::string(data, std::min<gsize>(length, 1024)));
  for (const char* key : {"charset=", "encoding="}) {
    auto at = head.find(key);
    if (at == std::string::npos) continue;
    at += std::string(key).size();
    while (at < head.size() && (head[at] == '"' || head[at] == '\'' || head[at] == ' ')) ++at;
    std::string name;
    while (at < head.size() && (std::isalnum(static_cast<unsigned char>(head[at])) || head[at] == '-' ||
                                head[at] == '_' || head[at] == ':' || head[at] == '.'))
      name += head[at++];
    if (!name.empty()) return name;
  }
  return "UTF-8";
}

}  // namespace

bool load_local_html(WebKitWebView* view, const std::string& uri) {
  if (!names_html_file(uri)) return false;
  GFile* file = g_file_new_for_uri(uri.c_str());
  char* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  const bool read = g_file_load_contents(file, nullptr, &contents, &length, nullptr, &error);
  g_object_unref(file);
  if (!read) {
    // The engine's own error page says what is wrong with the address.
    g_debug("ormelin: %s is loaded as the engine sees it: %s", uri.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  // A file that looks like HTML is left to the engine, which reads it as HTML anyway; only one
  // it would take for something else is handed over as HTML here, in the set it names.
  char* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(path, reinterpret_cast<const guchar*>(contents), std::min<gsize>(length, 4096),
                                    &uncertain);
  const bool looks_like_html = type && g_content_type_is_a(type, "text/html");
  g_free(type);
  g_free(path);
  if (looks_like_html) {
    g_free(contents);
    return false;
  }
  const std::string charset = declared_charset(contents, length);
  GBytes* bytes = g_bytes_new_take(contents, length);
  webkit_web_view_load_bytes(view, bytes, "text/html", charset.c_str(), uri.c_str());
  g_bytes_unref(bytes);
  return true;
}

}  // namespace ormelin
