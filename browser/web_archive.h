// The single-file web archive: a MIME message (MHTML) whose one body part is the page as
// fetched, with its address as Content-Location, in quoted-printable. Nothing else goes in:
// no pictures, style sheets, frames or objects.
#pragma once

#include "browser/page_fetch.h"

#include <string>

namespace ormelin {

// The archive's bytes. `title` becomes the message's subject.
std::string build_web_archive(const FetchedPage& page, const std::string& title);

}  // namespace ormelin
