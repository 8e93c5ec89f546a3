// A web archive (.mht, .mhtml) as the browser opens it: the file's bytes, whole.
#include "browser/web_archive_reader.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormelin::WebArchiveContents contents = ormelin::read_web_archive(ormelin::fuzz::text(data, size));
  // An archive is either shown (its page first) or refused with a reason: never neither.
  if (contents.error.empty() == contents.parts.empty()) __builtin_trap();
  return 0;
}
