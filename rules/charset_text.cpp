#include "rules/charset_text.h"

#include "rules/ascii_case.h"

#include <algorithm>
#include <cerrno>
#include <glib.h>
#include <iconv.h>

namespace ormelin {

namespace {

// The C library's name for a set as the web names it. Where the web's set is a superset of
// the one with the same name (Big5, EUC-KR, Shift_JIS, GBK when read), the superset is used.
std::string iconv_name(const std::string& charset, bool reading) {
  const std::string name = ascii_upper(charset);
  if (name == "ISO-8859-1" || name == "US-ASCII" || name == "LATIN1") return "WINDOWS-1252";
  if (name == "ISO-8859-8-I") return "ISO-8859-8";
  if (name == "X-MAC-CYRILLIC") return "MAC-CYRILLIC";
  if (name == "BIG5") return "BIG5-HKSCS";
  if (name == "EUC-KR") return "CP949";
  if (name == "SHIFT_JIS") return "CP932";
  if (name == "GBK" && reading) return "GB18030";
  return name;
}

bool is_utf16(const std::string& name) { return name == "UTF-16LE" || name == "UTF-16BE"; }

// One UTF-8 sequence at `text`: its code point and length; an invalid byte gives U+FFFD, 1.
std::pair<char32_t, std::size_t> read_utf8(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > left) return {0xFFFD, 1};
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (text[i] & 0x3F);
  }
  return {code, length};
}

void append_utf8(std::string& out, char32_t code) {
  char buffer[6];
  out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(code, buffer)));
}

// `text` with each byte that begins no valid UTF-8 sequence as U+FFFD; NULs stay. The C
// library's UTF-8 and UCS-4 decoders let code points beyond U+10FFFF through ("\xF7\x82\x8C\x9A"),
// which GTK's text refuses.
std::string valid_utf8(std::string text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* stop = nullptr;
  if (g_utf8_validate(p, end - p, &stop)) return text;
  std::string out;
  out.reserve(text.size() + 16);
  while (p < end) {
    g_utf8_validate(p, end - p, &stop);
    out.append(p, stop);
    if (stop == end) break;
    out += *stop == '\0' ? std::string(1, '\0') : std::string("\xEF\xBF\xBD");
    p = stop + 1;
  }
  return out;
}

std::string reference(char32_t code) { return "&#" + std::to_string(static_cast<unsigned long>(code)) + ";"; }

class Converter {
public:
  Converter(const std::string& to, const std::string& from) : m_cd(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of [in, in + left) as it can into `out`; returns 0 when all of it went,
  // else errno (EILSEQ: the bytes at `in` cannot go; EINVAL: they end mid-character).
  int convert(const char*& in, std::size_t& left, std::string& out) {
    while (left > 0) {
      char buffer[16384];
      char* to = buffer;
      std::size_t room = sizeof buffer;
      char* from = const_cast<char*>(in);
      const std::size_t result = iconv(m_cd, &from, &left, &to, &room);
      const int error = errno;
      in = from;
      out.append(buffer, static_cast<std::size_t>(to - buffer));
      if (result != static_cast<std::size_t>(-1)) break;
      if (error != E2BIG) return error;
    }
    return 0;
  }
  // Back to the initial shift state (for ISO-2022-JP and the like), writing what that takes.
  void reset(std::string& out) {
    char buffer[64];
    char* to = buffer;
    std::size_t room = sizeof buffer;
    iconv(m_cd, nullptr, nullptr, &to, &room);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
  }

private:
  iconv_t m_cd;
};

}  // namespace

EncodedText encode_with_references(const std::string& markup, const std::string& charset) {
  const std::string name = iconv_name(charset, false);
  if (name == "UTF-8") return {markup, charset};
  if (name == "X-USER-DEFINED") {
    EncodedText result{{}, charset};
    const auto* text = reinterpret_cast<const unsigned char*>(markup.data());
    for (std::size_t at = 0; at < markup.size();) {
      const auto [code, length] = read_utf8(text + at, markup.size() - at);
      at += length;
      if (code < 0x80) result.bytes += static_cast<char>(code);
      else if (code >= 0xF780 && code <= 0xF7FF) result.bytes += static_cast<char>(code - 0xF700);
      else result.bytes += reference(code);
    }
    return result;
  }
  Converter converter(name, "UTF-8");
  if (!converter.ok()) return {markup, "UTF-8"};

  EncodedText result{{}, charset};
  if (name == "UTF-16LE") result.bytes = "\xFF\xFE";
  if (name == "UTF-16BE") result.bytes = "\xFE\xFF";
  const char* in = markup.data();
  std::size_t left = markup.size();
  while (left > 0) {
    const int error = converter.convert(in, left, result.bytes);
    if (error == 0) break;
    // A character the set cannot hold (or a broken sequence): its reference, written in the
    // set's plain ASCII state.
    const auto [code, length] = read_utf8(reinterpret_cast<const unsigned char*>(in), left);
    in += length;
    left -= length;
    converter.reset(result.bytes);
    const std::string text = reference(code);
    const char* reference_in = text.data();
    std::size_t reference_left = text.size();
    converter.convert(reference_in, reference_left, result.bytes);
  }
  converter.reset(result.bytes);
  return result;
}

std::string decode_to_utf8(const std::string& bytes, const std::string& charset) {
  std::string name = iconv_name(charset, true);
  std::size_t skip = 0;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) name = "UTF-8", skip = 3;
  else if (bytes.rfind("\xFF\xFE", 0) == 0) name = "UTF-16LE", skip = 2;
  else if (bytes.rfind("\xFE\xFF", 0) == 0) name = "UTF-16BE", skip = 2;

  std::string out;
  if (name == "X-USER-DEFINED") {
    for (std::size_t at = skip; at < bytes.size(); ++at) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      append_utf8(out, byte < 0x80 ? byte : 0xF700 + byte);
    }
    return out;
  }
  Converter converter("UTF-8", name);
  if (!converter.ok()) name = "UTF-8";
  Converter fallback("UTF-8", "UTF-8");
  Converter& use = converter.ok() ? converter : fallback;
  const char* in = bytes.data() + skip;
  std::size_t left = bytes.size() - skip;
  while (left > 0) {
    const int error = use.convert(in, left, out);
    if (error == 0) break;
    if (error == EINVAL || is_utf16(name)) {
      append_utf8(out, 0xFFFD);
      if (error == EINVAL) break;
    } else {
      const auto byte = static_cast<unsigned char>(*in);
      // The web's windows-1252 gives the five bytes it leaves undefined their C1 controls.
      append_utf8(out, name == "WINDOWS-1252" && byte >= 0x80 && byte < 0xA0 ? char32_t(byte) : char32_t(0xFFFD));
    }
    const std::size_t step = is_utf16(name) ? std::min<std::size_t>(2, left) : 1;
    in += step;
    left -= step;
    use.reset(out);
  }
  return valid_utf8(std::move(out));
}

}  // namespace ormelin

namespace ormelin {

std::string quoted_printable(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t column = 0;
  auto put = [&](const std::string& piece) {
    if (column + piece.size() > 75) {  // room for the soft break's "="
      out += "=\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    const bool line_end_follows = i + 1 == bytes.size() || bytes[i + 1] == '\n' || bytes[i + 1] == '\r';
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end_follows);
    if (literal) put(std::string(1, static_cast<char>(c)));
    else put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
  }
  // A soft break ends a last line without a line end, so none is added in reading.
  if (!bytes.empty() && bytes.back() != '\n') out += "=\n";
  return out;
}

}  // namespace ormelin
