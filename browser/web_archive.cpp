#include "browser/web_archive.h"

#include "browser/gmime_once.h"
#include "rules/glib_holders.h"
#include "rules/charset_text.h"

#include <gmime/gmime.h>

#include <memory>

namespace ormelin {

std::string build_web_archive(const FetchedPage& page, const std::string& title) {
  init_gmime_once();

  // The page: its own type and set, the address it came from, quoted-printable for text.
  const std::string type = page.mime_type.empty() ? "text/html" : page.mime_type;
  const auto slash = type.find('/');
  ObjectRef<GMimePart> part(g_mime_part_new_with_type(type.substr(0, slash).c_str(),
                                                  slash == std::string::npos ? "html" : type.substr(slash + 1).c_str()));
  if (!page.charset.empty()) g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", page.charset.c_str());
  g_mime_part_set_content_location(part.get(), page.url.c_str());
  // Text is encoded here rather than by GMime, whose encoder takes CR LF for a line end and
  // drops the CR: the archive must give back the bytes exactly as served.
  ObjectRef<GMimeDataWrapper> wrapper;
  if (type.rfind("text/", 0) == 0) {
    const std::string encoded = quoted_printable(page.data);
    ObjectRef<GMimeStream> content(g_mime_stream_mem_new_with_buffer(encoded.data(), encoded.size()));
    wrapper.reset(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE));
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  } else {
    ObjectRef<GMimeStream> content(g_mime_stream_mem_new_with_buffer(page.data.data(), page.data.size()));
    wrapper.reset(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  }
  g_mime_part_set_content(part.get(), wrapper.get());

  ObjectRef<GMimeMessage> message(g_mime_message_new(FALSE));
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "Snapshot-Content-Location", page.url.c_str(), nullptr);
  g_mime_message_set_subject(message.get(), title.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

  ObjectRef<GMimeStream> output(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, output.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(output.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace ormelin
