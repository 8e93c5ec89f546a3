// ormelin-snap's command line (its arguments cut at each NUL), as the command reads it before
// it loads anything: the options, then the pages they name.
#include "fuzz/fuzz_input.h"
#include "snap/snap_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormelin::SnapParse parsed = ormelin::parse_snap_arguments(ormelin::fuzz::pieces(ormelin::fuzz::text(data, size), '\0'));
  if (!parsed.options) {
    if (parsed.error.empty()) __builtin_trap();
    ormelin::one_line(parsed.error);
    return 0;
  }
  const ormelin::SnapOptions& options = *parsed.options;
  ormelin::check_snap_targets(options, options.targets);
  for (const auto& target : options.targets) ormelin::snap_forced_type(options, target.file);
  const ormelin::SnapScale scale = ormelin::snap_scale(options.scale);
  if (scale.display < 1 || !(scale.zoom > 0 && scale.zoom <= 1)) __builtin_trap();
  return 0;
}
