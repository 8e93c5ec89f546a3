// What is checked of a whole ormelin-snap run before anything starts: the names of its
// pictures against each other and against the files it reads.
#pragma once

#include "snap/snap_options.h"

#include <string>
#include <vector>

namespace ormelin {

// Every FILE names a picture type (by its extension or --format); no two FILEs are the same
// file, whatever links lead there; no FILE is one of `inputs` (the pages, the list, the
// scripts the run reads). Returns the line to show, or "" when all is well.
std::string check_snap_outputs(const SnapOptions& options, const std::vector<SnapTarget>& targets,
                               const std::vector<std::string>& inputs);

// The same file under any name: the device and inode of an existing file, else the real path
// of its folder and its name (after following links). Names no file can have give "".
std::string file_identity(const std::string& path);

}  // namespace ormelin
