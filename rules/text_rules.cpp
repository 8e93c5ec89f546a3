#include "rules/text_rules.h"

namespace ormelin {

std::string error_report_text(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string with_default_extension(const std::string& file_name, const std::string& extension) {
  const auto slash = file_name.find_last_of('/');
  const std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  if (last.empty() || last.find('.') != std::string::npos) return file_name;
  return file_name + "." + extension;
}

}  // namespace ormelin
