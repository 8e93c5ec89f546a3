// The links of a page (one a line; a page chooses them), as the links window copies them and
// the link check asks for them.
#include "fuzz/fuzz_input.h"
#include "rules/link_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> links = ormelin::fuzz::pieces(ormelin::fuzz::text(data, size), '\n');
  ormelin::join_between_lines(links);
  ormelin::join_as_lines(links);
  for (const std::string& link : links) {
    const ormelin::LinkCheckAddress address = ormelin::link_check_address(link);
    if (address.requested && address.address.empty()) __builtin_trap();  // asked for, but for nothing
  }
  return 0;
}
