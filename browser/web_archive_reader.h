// Reading a web archive: a MIME message holding a page, either as its one body (the archives
// Ormelin writes) or as the parts of a multipart/related body with the page's pictures, style
// sheets and frames beside it (the archives other browsers write). Pure GMime, no GTK.
#pragma once

#include "platform/web_archive_parts.h"

#include <string>

namespace ormelin {

// The parts of the archive in `bytes`; the page comes first: the part the multipart/related
// body's "start" parameter names, else its first HTML part, else its first part. A file that
// is no MIME message, or that holds no page, gives an error text saying so.
WebArchiveContents read_web_archive(const std::string& bytes);

}  // namespace ormelin
