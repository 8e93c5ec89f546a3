// What a web archive (an .mht or .mhtml file) holds, as the browser serves it: its parts,
// decoded, each known by the address it came from. Plain data, no GTK: the reader of the
// file's MIME message (browser/web_archive_reader.h) fills it in, and WebBrowser shows it.
#pragma once

#include <string>
#include <vector>

namespace ormelin {

struct WebArchivePart {
  std::string location;   // Content-Location as written, or "" when the part names none
  std::string mime_type;  // "text/html", "image/png"; lower case
  std::string charset;    // the Content-Type's charset; "" when it names none
  std::string data;       // decoded (base64 and quoted-printable undone)
};

struct WebArchiveContents {
  std::vector<WebArchivePart> parts;  // the page first, then the resources in the file's order
  std::string error;                  // why the file cannot be shown; "" when it can
};

}  // namespace ormelin
