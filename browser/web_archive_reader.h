// Reading a web archive: a MIME message holding a page, either as its one body (the archives
// Ormelin writes) or as the parts of a multipart/related body with the page's pictures, style
// sheets and frames beside it (the archives other browsers write). Pure GMime, no GTK.
#pragma once

#include "platform/web_archive_parts.h"

#include <cstddef>
#include <string>

namespace ormelin {

// Bounds no archive a browser writes comes near, so that a hostile file is refused with a
// reason instead of holding the window. Browsers nest a page's parts one or two levels deep
// (multipart/related, with a multipart/alternative inside); a page with every picture, style
// sheet, font and frame of a large site saved has a few hundred to a few thousand parts; its
// largest part (a video, a big picture) is tens of megabytes.
inline constexpr int kMaxArchiveNesting = 32;                     // multiparts inside each other
inline constexpr std::size_t kMaxArchiveParts = 10000;            // leaf parts in the whole file
inline constexpr std::size_t kMaxArchivePartBytes = 256u << 20;   // one part, as written in the file

// The parts of the archive in `bytes`; the page comes first: the part the multipart/related
// body's "start" parameter names, else its first HTML part, else its first part. A file that
// is no MIME message, that holds no page, or that passes a bound above gives an error text
// saying so.
WebArchiveContents read_web_archive(const std::string& bytes);

}  // namespace ormelin
