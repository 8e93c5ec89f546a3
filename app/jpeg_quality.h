// The JPEG quality of snapshots, one value for the whole process.
#pragma once

#include <cstdint>

namespace ormelin {

// 30, 50, 90 or 100; 0 until the main window's start-up has set it.
extern std::int32_t JpegQuality;

// The quality menu's items in their order, with their tags.
inline constexpr std::int32_t kQualityTags[] = {30, 50, 90, 100};
inline constexpr std::int32_t kDefaultJpegQuality = 90;

}  // namespace ormelin
