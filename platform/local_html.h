// Local HTML files are read as HTML. The engine takes a file's type from its first bytes, so a
// .html file that starts like XHTML (Doxygen writes an XHTML doctype into files that are not
// well-formed XML) would be parsed as XML and shown as an error box. Browsers people know read
// a .html or .htm file as HTML whatever its first bytes; served pages keep their Content-Type.
// Private to platform/.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace ormelin {

// Whether `uri` is a file: address (the scheme in any case).
bool is_file_address(const std::string& uri);
// Whether `uri` is a file: address whose path (before any ? or #) ends in one of `endings`, in
// any case.
bool names_local_file(const std::string& uri, std::initializer_list<std::string_view> endings);

// When `uri` is a file: address whose name ends in .html or .htm (any case) and the file can
// be read, loads its bytes into `view` as text/html with the file's address as the document's
// address, so that relative links, images and style sheets resolve as before, and returns
// true. Otherwise returns false and does nothing: the caller loads `uri` as it is.
bool load_local_html(WebKitWebView* view, const std::string& uri);

}  // namespace ormelin
