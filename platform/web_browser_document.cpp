// WebBrowser's document services: the main resource as served, the document serialised as it
// stands, the character set it was decoded with, and the page's properties (the certificate's
// part in tls_errors.cpp).
#include "platform/web_browser.h"

#include "platform/engine_async.h"
#include "platform/scripts/design_mode.js.h"
#include "platform/scripts/document_charset.js.h"
#include "platform/scripts/serialize_document.js.h"
#include "rules/script_object.h"
#include "rules/script_text.h"

namespace ormelin {

namespace {

// The MIME type of `resource`'s response and the charset its Content-Type header names; each
// left as it is when the response does not tell.
void read_content_type(WebKitWebResource* resource, std::string& mime_type, std::string& charset) {
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  if (!response) return;
  mime_type = to_std(webkit_uri_response_get_mime_type(response));
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  GHashTable* parameters = nullptr;
  if (headers) soup_message_headers_get_content_type(headers, &parameters);
  const HashTableRef held(parameters);
  if (parameters) charset = to_std(static_cast<const char*>(g_hash_table_lookup(parameters, "charset")));
}

}  // namespace

void WebBrowser::main_resource(MainResourceCallback done) {
  WebKitWebResource* resource = shown_resource();
  if (!resource) {
    MainResource none;
    none.error = "There is no document";
    return answer_later(m_cancellable, std::move(done), none);
  }
  start_engine_call<MainResource>(
      m_cancellable, std::move(done),
      [&](GAsyncReadyCallback ready, gpointer data) {
        webkit_web_resource_get_data(resource, m_cancellable, ready, data);
      },
      [](GObject* source, GAsyncResult* result) {
        auto* resource = WEBKIT_WEB_RESOURCE(source);
        ErrorHolder error;
        gsize length = 0;
        const OwnedChars bytes(reinterpret_cast<char*>(
            webkit_web_resource_get_data_finish(resource, result, &length, error.out())));
        MainResource outcome;
        outcome.uri = to_std(webkit_web_resource_get_uri(resource));
        // Success is told by the error alone (GIO's rule): no data may come back as no bytes.
        if (!error) {
          outcome.ok = true;
          if (bytes) outcome.data.assign(bytes.get(), length);
          read_content_type(resource, outcome.mime_type, outcome.charset);
        } else {
          outcome.error = error.message();
        }
        return outcome;
      });
}

void WebBrowser::serialize_document(SerializeCallback done) {
  call_page_function<SerializedDocument>(
      m_view, m_cancellable, page_script(embedded::platform_scripts_serialize_document_js), nullptr, std::move(done),
      [](JSCValue* value, const ErrorHolder& error) {
        SerializedDocument outcome;
        if (value && jsc_value_is_object(value)) {
          const auto charset = adopt(jsc_value_object_get_property(value, "charset"));
          const auto markup = adopt(jsc_value_object_get_property(value, "markup"));
          const bool texts = jsc_value_is_string(charset.get()) && jsc_value_is_string(markup.get());
          const OwnedChars charset_text(texts ? jsc_value_to_string(charset.get()) : nullptr);
          const OwnedChars markup_text(texts ? jsc_value_to_string(markup.get()) : nullptr);
          outcome.ok = charset_text && markup_text;
          outcome.charset = to_std(charset_text.get());
          outcome.markup = to_std(markup_text.get());
        }
        if (!outcome.ok) outcome.error = error.message("The document could not be serialised");
        return outcome;
      },
      [](const std::string& message) {
        SerializedDocument outcome;
        outcome.error = message;
        return outcome;
      });
}

void WebBrowser::document_charset(std::function<void(const std::string& charset)> done) {
  run_script(page_script(embedded::platform_scripts_document_charset_js),
             [done = std::move(done)](const ScriptResult& result) {
               const auto answer = result.ok ? ScriptObject::parse(result.json) : std::nullopt;
               done(answer ? answer->string("charset").value_or("") : std::string());
             });
}

void WebBrowser::set_design_mode(bool on, std::function<void(const std::string& error)> done) {
  run_script(page_script(embedded::platform_scripts_design_mode_js, ScriptArgs().set("on", on)),
             [done = std::move(done)](const ScriptResult& result) { done(result.ok ? std::string() : result.error); });
}

void WebBrowser::page_properties(PropertiesCallback done) {
  WebKitWebResource* resource = shown_resource();
  if (!resource) return;

  PageProperties properties;
  properties.title = location_name();
  properties.address = location_url();
  read_content_type(resource, properties.mime_type, properties.charset);
  if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
      properties.last_modified = to_std(soup_message_headers_get_one(headers, "Last-Modified"));

  describe_connection(properties);  // tls_errors.cpp

  // The size is that of the bytes the engine holds for the main resource; the character set
  // is the one the document was decoded with. Both answers come through engine calls, which
  // never answer once the browser has gone.
  main_resource([this, properties = std::move(properties), done = std::move(done)](const MainResource& resource) mutable {
    if (resource.ok) properties.size = static_cast<long long>(resource.data.size());
    document_charset([properties = std::move(properties), done = std::move(done)](const std::string& name) mutable {
      if (!name.empty()) properties.charset = name;
      done(properties);
    });
  });
}

}  // namespace ormelin
