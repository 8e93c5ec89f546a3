// Text in a web page's character set: writing markup into the set the page declares, and
// reading a page's bytes back as UTF-8. Names are those of document.characterSet.
#pragma once

#include <string>

namespace ormelin {

struct EncodedText {
  std::string bytes;
  std::string charset;  // the set the bytes are in: the one asked for, or "UTF-8" if it is unknown
};

// `markup` (UTF-8) in `charset`. A character the set cannot hold is written as a numeric
// character reference ("&#337;"), so the text reads back whole. UTF-16 gets a byte order mark.
EncodedText encode_with_references(const std::string& markup, const std::string& charset);

// `bytes` decoded from `charset` into UTF-8; a byte order mark decides over the name, bytes
// that do not decode become U+FFFD, an unknown set is read as UTF-8.
std::string decode_to_utf8(const std::string& bytes, const std::string& charset);

}  // namespace ormelin

namespace ormelin {

// `bytes` in the quoted-printable transfer encoding, lines of at most 76 characters, "\n"
// between lines. A carriage return is written as "=0D", so the bytes decode back exactly,
// line ends included.
std::string quoted_printable(const std::string& bytes);

}  // namespace ormelin
