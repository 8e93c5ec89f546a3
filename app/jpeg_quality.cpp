#include "app/jpeg_quality.h"

namespace ormelin {

std::int32_t JpegQuality = 0;

}  // namespace ormelin
