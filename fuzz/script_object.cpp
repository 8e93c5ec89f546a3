// What a page's script answers (the engine's JSON of its value; a hostile page chooses it),
// read as the capture reads its steps' answers: the fields they read by name, as each type.
#include "fuzz/fuzz_input.h"
#include "rules/script_object.h"

#include <cmath>

namespace {

void read_fields(const ormelin::ScriptObject& object, int depth) {
  for (const char* name : {"changedMsAgo", "checkMs", "failedFonts", "found", "frames", "grew", "isBody", "known", "links", "met",
                           "pixelRatio", "place", "request", "scroller", "seen", "settled", "textBands", "timedOut",
                           "timersDueMs", "viewportWidth", "pictureWidth", "pictureHeight"}) {
    object.has(name);
    if (const auto number = object.number(name); number && !std::isfinite(*number)) __builtin_trap();
    object.boolean(name);
    object.string(name);
    object.numbers(name);
    object.strings(name);
    if (depth < 4)
      if (const auto inner = object.object(name)) read_fields(*inner, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto object = ormelin::ScriptObject::parse(ormelin::fuzz::text(data, size))) read_fields(*object, 0);
  return 0;
}
