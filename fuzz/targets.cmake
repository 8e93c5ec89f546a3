# The fuzz targets, one .cpp each in fuzz/, and what each links: read by fuzz/CMakeLists.txt
# (the libFuzzer programs) and by tests/fuzz/CMakeLists.txt (the replay of kept inputs in the
# ordinary build), so both build a target from the same sources.
set(ORMELIN_FUZZ_TARGETS
    web_archive shortcut_file favourites_names capture_request batch_list snap_options serve_options
    typed_address charset_text script_object link_rules archive_addresses)

pkg_check_modules(FUZZ_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(FUZZ_GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(FUZZ_SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

# Gives `program` the sources and libraries of fuzz target `name`. The archive reader and the
# favourites' folder rules are built from their sources: their rooms' libraries bring GTK and
# the engine, which these files do not use.
function(ormelin_fuzz_target_links program name)
  target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(${program} PRIVATE ormelin_rules PkgConfig::FUZZ_GLIB)
  if(name STREQUAL "web_archive")
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/browser/web_archive_reader.cpp)
    target_link_libraries(${program} PRIVATE PkgConfig::FUZZ_GMIME)
  elseif(name STREQUAL "shortcut_file" OR name STREQUAL "favourites_names")
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/favourites/favourites_folder.cpp)
  elseif(name STREQUAL "capture_request" OR name STREQUAL "serve_options")
    target_link_libraries(${program} PRIVATE ormelin_serve PkgConfig::FUZZ_SOUP)
  elseif(name STREQUAL "batch_list" OR name STREQUAL "snap_options")
    target_link_libraries(${program} PRIVATE ormelin_snap)
  endif()
endfunction()
