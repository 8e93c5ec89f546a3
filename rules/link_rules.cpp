/*
 * Joins link texts with CR LF and picks the address the link check asks for, each function working
 * from its arguments alone.
 */
#include "rules/link_rules.h"

#include "rules/ascii_case.h"
#include "rules/typed_address.h"

namespace ormelin {

std::string join_between_lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += texts[i];
  }
  return joined;
}

std::string join_as_lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += text + "\r\n";
  return joined;
}

LinkCheckAddress link_check_address(const std::string& text) {
  const std::string scheme = address_scheme(text);
  if (!scheme.empty()) return {scheme == "http" || scheme == "https", text};
  // Reached only when no scheme was found; the lowered copy serves the search alone, so the text
  // keeps its own letter case.
  if (ascii_lower(text).find("http://") != std::string::npos) return {true, text};
  return {true, "http://" + text};
}

}  // namespace ormelin
