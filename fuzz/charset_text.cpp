// A page's bytes in the character set it declares (its name, a NUL, then the bytes), read for
// View Source, and text written back into that set as Save as HTML does.
#include "fuzz/fuzz_input.h"
#include "rules/charset_text.h"

#include <glib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = ormelin::fuzz::text(data, size);
  const std::size_t cut = input.find('\0');
  if (cut == std::string::npos) return -1;
  const std::string charset = input.substr(0, cut);
  const std::string decoded = ormelin::decode_to_utf8(input.substr(cut + 1), charset);
  if (!ormelin::fuzz::is_utf8(decoded)) __builtin_trap();
  ormelin::encode_with_references(decoded, charset);
  return 0;
}
