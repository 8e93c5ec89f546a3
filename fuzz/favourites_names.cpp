// A name in the Favorites folder (any bytes but '/' and NUL), as the menu lists it: a file of
// that name in a folder of its own, listed, and its caption.
#include "favourites/favourites_folder.h"
#include "fuzz/fuzz_input.h"

#include <glib.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = ormelin::fuzz::text(data, size);
  const std::string caption = ormelin::readable_name(name);
  if (!ormelin::fuzz::is_utf8(caption)) __builtin_trap();
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.find_first_of('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return -1;  // no file can have this name
  const std::string folder = ormelin::fuzz::own_folder();
  const std::string path = folder + "/" + name;
  if (FILE* file = std::fopen(path.c_str(), "w")) std::fclose(file);
  for (const ormelin::FavouriteEntry& entry : ormelin::list_favourites_level(folder))
    if (!ormelin::fuzz::is_utf8(entry.caption)) __builtin_trap();
  std::remove(path.c_str());
  return 0;
}
