// ormelin-snap, the command (snap_main.h): it hands the engine's work to the engine program.
#include "cli/snap_main.h"

#include "process/process_group_split.h"

#include <filesystem>
#include <unistd.h>

namespace {

using namespace ormelin;

std::string engine_program() {
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  // Beside the command in a build tree; where it is installed, as seen from the command's
  // folder, then as configured.
  if (!self.empty())
    for (const char* relative : {"ormelin-snap-engine", ORMELIN_SNAP_ENGINE_FROM_BIN}) {
      const std::string candidate = (self.parent_path() / relative).lexically_normal().string();
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  return ORMELIN_SNAP_ENGINE;
}

int run_pages(char** argv, const SnapOptions&, const std::vector<SnapTarget>&, const SplitStart& start,
              const SnapVoice& voice) {
  voice.say(become_worker(engine_program(), argv, start.page_list));
  return 1;
}

int run_serve_worker(const ServeSettings&, const ServeWorkerStart&, const SnapVoice& voice) {
  voice.say("the service's worker is the engine program's (" + engine_program() + ")");
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return snap_main(argc, argv, {engine_program, run_pages, run_serve_worker}); }
