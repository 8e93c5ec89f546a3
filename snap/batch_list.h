// The list of pages given to ormelin-snap --batch: one "URL FILE" a line.
#pragma once

#include "snap/snap_options.h"

#include <string>
#include <vector>

namespace ormelin {

struct BatchList {
  std::vector<SnapTarget> targets;
  std::string error;  // "LINE: what is wrong" for the first bad line; empty when all is well
};

// Each line holds a URL, white space, and the FILE (the rest of the line, so a file name may
// hold spaces). Blank lines and lines whose first non-blank character is "#" are skipped;
// a carriage return before the line's end is ignored. A line holding any other control
// character (a NUL, a form feed) is an error.
BatchList parse_batch_list(const std::string& text);

}  // namespace ormelin
