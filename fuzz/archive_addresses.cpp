// A web archive's part addresses (a stranger's archive names them) and one of its HTML or CSS
// parts, as the browser leads the part's addresses into the archive. The input is the
// addresses, one a line, then a NUL, then the part's text.
#include "fuzz/fuzz_input.h"
#include "rules/address_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = ormelin::fuzz::text(data, size);
  const std::size_t split = input.find('\0');
  const std::string text = split == std::string::npos ? input : input.substr(split + 1);
  std::unordered_map<std::string, std::string> inside;
  if (split != std::string::npos)
    for (const std::string& address : ormelin::fuzz::pieces(input.substr(0, split), '\n'))
      if (!address.empty()) inside.emplace(address, "ormelin-archive://x/" + std::to_string(inside.size()));
  const std::string out = ormelin::rewrite_addresses(text, inside);
  if (inside.empty() && out != text) __builtin_trap();  // nothing to lead in, nothing changed
  return 0;
}
