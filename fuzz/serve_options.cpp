// `ormelin-snap serve`'s command line (its arguments cut at each NUL). It reads the files its
// options name: the target runs in an empty folder and leaves out arguments holding a '/', so
// that only files it cannot find are named.
#include "fuzz/fuzz_input.h"
#include "serve/serve_settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ormelin::fuzz::own_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = ormelin::fuzz::text(data, size);
  if (input.find('/') != std::string::npos) return -1;
  const ormelin::ServeParse parsed = ormelin::parse_serve_arguments(ormelin::fuzz::pieces(input, '\0'));
  if (parsed.settings.has_value() == !parsed.error.empty()) __builtin_trap();
  return 0;
}
