// An address as typed into the address box or given to ormelin-snap.
#include "fuzz/fuzz_input.h"
#include "rules/typed_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string typed = ormelin::fuzz::text(data, size);
  ormelin::address_scheme(typed);
  const std::string loadable = ormelin::loadable_address(typed);
  const std::string ascii = ormelin::ascii_address(typed);
  // Both go on the wire: nothing outside ASCII is left in them.
  for (const std::string* address : {&loadable, &ascii})
    for (const char c : *address)
      if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
  return 0;
}
