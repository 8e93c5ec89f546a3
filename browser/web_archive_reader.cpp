#include "browser/web_archive_reader.h"

#include "browser/gmime_once.h"
#include "rules/glib_holders.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace ormelin {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

// `id` without the angle brackets around it.
std::string bare_id(std::string id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

// The part's content with its transfer encoding undone.
std::string decoded(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  ObjectRef<GMimeStream> output(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, output.get()) < 0) return {};
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(output.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

struct Collected {
  WebArchivePart part;
  std::string content_id;
};

// Every leaf part below `object`, in the file's order (nested multiparts flattened); an error
// text when the archive passes a bound (web_archive_reader.h).
std::string collect(GMimeObject* object, std::vector<Collected>& into, int depth = 0) {
  if (GMIME_IS_MULTIPART(object)) {
    if (depth >= kMaxArchiveNesting)
      return "The archive nests its parts more than " + std::to_string(kMaxArchiveNesting) +
             " levels deep: no browser writes such a file.";
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
      if (std::string error = collect(g_mime_multipart_get_part(multipart, i), into, depth + 1); !error.empty())
        return error;
    return {};
  }
  if (!GMIME_IS_PART(object)) return {};  // an attached message: nothing a page refers to
  if (into.size() >= kMaxArchiveParts)
    return "The archive holds more than " + std::to_string(kMaxArchiveParts) + " parts: no browser writes such a file.";
  GMimePart* part = GMIME_PART(object);
  // The part as written (base64 and quoted-printable only shrink in decoding).
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* written = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (written && g_mime_stream_length(written) > static_cast<gint64>(kMaxArchivePartBytes))
    return "A part of the archive is larger than " + std::to_string(kMaxArchivePartBytes >> 20) + " MiB.";
  Collected found;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // GMime makes the "type/subtype" text afresh for each call: it is ours to free.
  found.part.mime_type = type ? lower(take_string(g_mime_content_type_get_mime_type(type))) : "text/plain";
  found.part.charset = type ? text_or_empty(g_mime_content_type_get_parameter(type, "charset")) : "";
  found.part.location = text_or_empty(g_mime_part_get_content_location(part));
  // Some writers leave the header and put the address in Content-Location's place unfolded.
  if (found.part.location.empty()) found.part.location = text_or_empty(g_mime_object_get_header(object, "Content-Location"));
  found.content_id = bare_id(text_or_empty(g_mime_object_get_content_id(object)));
  found.part.data = decoded(part);
  into.push_back(std::move(found));
  return {};
}

}  // namespace

WebArchiveContents read_web_archive(const std::string& bytes) {
  init_gmime_once();
  WebArchiveContents contents;
  const auto fail = [&](const std::string& why) {
    contents.parts.clear();
    contents.error = why;
    return contents;
  };
  if (bytes.empty()) return fail("The file is empty.");

  ObjectRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  ObjectRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  ObjectRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return fail("The file is not a MIME message.");
  // Text without a message's header (a page or a picture renamed .mht) is read by GMime as a
  // message of plain text: it is no archive.
  GMimeObject* body = g_mime_message_get_mime_part(message.get());
  if (!body || !g_mime_object_get_header(body, "Content-Type"))
    return fail("The file has no MIME header: it is not a web archive.");

  std::vector<Collected> parts;
  if (const std::string error = collect(body, parts); !error.empty()) return fail(error);
  if (parts.empty()) return fail("The archive holds no parts.");

  // The page: the part "start" names, else the first HTML part, else the first part.
  std::size_t page = parts.size();
  if (GMIME_IS_MULTIPART(body)) {
    const std::string start =
        bare_id(text_or_empty(g_mime_content_type_get_parameter(g_mime_object_get_content_type(body), "start")));
    for (std::size_t i = 0; i < parts.size() && !start.empty(); ++i)
      if (parts[i].content_id == start) page = i;
  }
  for (std::size_t i = 0; i < parts.size() && page == parts.size(); ++i)
    if (parts[i].part.mime_type == "text/html" || parts[i].part.mime_type == "application/xhtml+xml") page = i;
  if (page == parts.size()) page = 0;
  if (parts[page].part.data.empty()) return fail("The archive's page is empty: the file may be cut short.");

  contents.parts.push_back(std::move(parts[page].part));
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (i != page) contents.parts.push_back(std::move(parts[i].part));
  return contents;
}

}  // namespace ormelin
