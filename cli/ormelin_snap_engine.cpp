// ormelin-snap-engine, the engine program (snap_main.h): the worker of a run or of the service.
#include "cli/snap_main.h"

#include "serve/engine/serve_worker.h"
#include "snap/engine/engine_run.h"
#include "snap/engine/warm_engine.h"

#include <filesystem>

namespace {

using namespace ormelin;

std::string engine_program() {
  std::error_code ignored;
  // A failed read gives an empty path; the link itself then serves as the program's path.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
  return self.empty() ? "/proc/self/exe" : self;
}

// The arguments go unused because this process is already the engine program and runs the pages
// itself.
int run_pages(char**, const SnapOptions& options, const std::vector<SnapTarget>& targets, const SplitStart& start,
              const SnapVoice& voice) {
  return run_engine_pages(options, targets, start, voice);
}

}  // namespace

// With the fourth entry set, snap_main() accepts "warm-engine" here.
int main(int argc, char** argv) { return snap_main(argc, argv, {engine_program, run_pages, run_serve_worker, run_warm_engine}); }
