// A request to the capture service, through the service's own path: "GET " and a query string
// (decoded by libsoup, as its server does), or else a POST's body; then what it asks for, on
// top of a service's defaults.
#include "fuzz/fuzz_input.h"
#include "rules/glib_holders.h"
#include "serve/capture_request.h"
#include "serve/request_body.h"

#include <libsoup/soup.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ormelin::ServeSettings settings = *ormelin::parse_serve_arguments({}).settings;
  const std::string input = ormelin::fuzz::text(data, size);
  if (input.rfind("GET ", 0) == 0) {
    const std::string query = input.substr(4);
    if (query.find('\0') != std::string::npos) return -1;  // no address holds one
    const ormelin::HashTableRef decoded(soup_form_decode(query.c_str()));
    const ormelin::JsonObjectRef fields = ormelin::query_fields(decoded.get());
    ormelin::capture_request(fields.get(), settings);
    return 0;
  }
  const ormelin::RequestBody body = ormelin::read_request_body(&input);
  if (body.fields) {
    const ormelin::CaptureRequest request = ormelin::capture_request(body.fields.get(), settings);
    if (request.options.has_value() == !request.error.empty()) __builtin_trap();
  } else if (body.error.empty()) {
    __builtin_trap();
  }
  return 0;
}
