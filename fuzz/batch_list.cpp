// A page list of `ormelin-snap --batch LIST`, read as the command reads it before anything
// starts: the list, then each page's address and the checks of the whole run.
#include "fuzz/fuzz_input.h"
#include "snap/batch_run.h"
#include "snap/snap_address.h"
#include "snap/snap_run_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ormelin::fuzz::own_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ormelin::SnapOptions defaults = *ormelin::parse_snap_arguments({"--batch", "pages.txt"}).options;
  ormelin::SnapOptions options = defaults;
  std::optional<std::string> list = ormelin::fuzz::text(data, size);
  std::vector<ormelin::SnapTarget> targets;
  std::vector<std::string> inputs;
  if (!ormelin::load_snap_pages(options, targets, inputs, &list).empty()) return 0;
  for (const auto& target : targets) ormelin::resolve_snap_address(target.url);
  ormelin::check_snap_outputs(options, targets, inputs);
  return 0;
}
