/*
 * Stateless string checks: two add a missing ending to their text, the third only judges a name's.
 */
#include "rules/text_rules.h"

namespace ormelin {

std::string error_report_text(const std::string& message) {
  // Compared as unsigned, since a UTF-8 byte above 0x7F can be negative as a char and would get no
  // full stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string with_default_extension(const std::string& file_name, const std::string& extension) {
  const auto slash = file_name.find_last_of('/');
  const std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  // A dot anywhere in the last component counts, so ".profile" stays, while "v1.2/page" with
  // "html" becomes "v1.2/page.html".
  if (last.empty() || last.find('.') != std::string::npos) return file_name;
  return file_name + "." + extension;
}

bool has_extension_of_a_type(const std::string& file_name) {
  const auto slash = file_name.find_last_of('/');
  const std::string name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot makes ".gif" a hidden name without an extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 4) return false;
  bool letter = false;
  for (const char c : extension) {
    const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!is_letter && !(c >= '0' && c <= '9')) return false;
    letter = letter || is_letter;
  }
  return letter;
}

}  // namespace ormelin
