/*
 * Finds the format to save a picture in from a file name's extension, or from a forced type turned
 * into a file name so that both take the same lookup; a name without a match gets nullopt.
 */
#include "image/image_writer.h"

namespace ormelin {

std::optional<ImageType> image_type_for_file_name(const std::string& file_name) {
  const auto slash = file_name.find_last_of('/');
  // Folders go first, so that a dot in one does not count: "shots.png/page" has no extension.
  const std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = last.substr(dot);
  // ASCII only: a locale-aware toupper could map other bytes of a UTF-8 name.
  for (char& c : extension)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (extension == ".JPG" || extension == ".JPEG") return ImageType::Jpeg;
  if (extension == ".BMP") return ImageType::Bmp;
  if (extension == ".PNG") return ImageType::Png;
  return std::nullopt;
}

std::optional<ImageType> image_type_to_save(const std::string& file_name, const std::string& forced_type) {
  // An unknown forced type gives nullopt, even if `file_name` has a good extension.
  return image_type_for_file_name(forced_type.empty() ? file_name : "picture." + forced_type);
}

std::string unsupported_image_type_text(const std::string& file_name) {
  return "Cannot save \"" + file_name +
         "\": the picture can be saved as JPEG (.jpg, .jpeg), BMP (.bmp) and PNG (.png); choose a name with one of "
         "these extensions.";
}

}  // namespace ormelin
