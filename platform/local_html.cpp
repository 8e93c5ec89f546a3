#include "platform/local_html.h"

#include "rules/glib_holders.h"
#include "rules/ascii_case.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>

namespace ormelin {

namespace {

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

bool is_file_address(const std::string& uri) { return ascii_lower(uri.substr(0, 5)) == "file:"; }

bool names_local_file(const std::string& uri, std::initializer_list<std::string_view> endings) {
  if (!is_file_address(uri)) return false;
  const std::string path = ascii_lower(uri.substr(0, uri.find_first_of("?#")));
  for (const std::string_view ending : endings)
    if (path.size() >= ending.size() && path.compare(path.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

bool load_local_html(WebKitWebView* view, const std::string& uri) {
  if (!names_local_file(uri, {".html", ".htm"})) return false;
  const auto file = adopt(g_file_new_for_uri(uri.c_str()));
  char* read_contents = nullptr;
  gsize length = 0;
  ErrorHolder error;
  const bool read = g_file_load_contents(file.get(), nullptr, &read_contents, &length, nullptr, error.out());
  OwnedChars contents(read_contents);
  if (!read) {
    // The engine's own error page says what is wrong with the address.
    g_debug("ormelin: %s is loaded as the engine sees it: %s", uri.c_str(), error.get()->message);
    return false;
  }
  // A file that looks like HTML is left to the engine, which reads it as HTML anyway; only one
  // it would take for something else is handed over as HTML here, in the set it names.
  const OwnedChars path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  gboolean uncertain = FALSE;
  const OwnedChars type(g_content_type_guess(path.get(), reinterpret_cast<const guchar*>(contents.get()),
                                             std::min<gsize>(length, 4096), &uncertain));
  if (type && g_content_type_is_a(type.get(), "text/html")) return false;
  const std::string charset = declared_charset(contents.get(), length);
  const BytesRef bytes(g_bytes_new_take(contents.release(), length));
  webkit_web_view_load_bytes(view, bytes.get(), "text/html", charset.c_str(), uri.c_str());
  return true;
}

}  // namespace ormelin
