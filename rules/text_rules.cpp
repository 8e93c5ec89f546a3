#include "rules/text_rules.h"

#include <cctype>

namespace ormelin {

std::string error_report_text(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

std::string application_title(const std::string& program_path) {
  const auto slash = program_path.find_last_of('/');
  std::string name = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i)
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return name;
}

std::string with_default_extension(const std::string& file_name, const std::string& extension) {
  const auto slash = file_name.find_last_of('/');
  const std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  if (last.empty() || last.find('.') != std::string::npos) return file_name;
  return file_name + "." + extension;
}

}  // namespace ormelin
