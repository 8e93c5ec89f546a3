// Text handed to another process through a descriptor: a memory file it reads from its start.
#pragma once

#include <string>

namespace ormelin {

// A memory file holding `text`, read from its start, closed on exec unless the child keeps it;
// -1 when it could not be made. `name` shows in /proc for who looks.
int memory_file_holding(const std::string& text, const char* name);
// What `fd` holds from where it stands to its end.
std::string read_to_end(int fd);

}  // namespace ormelin
