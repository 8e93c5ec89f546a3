# Page scripts are .js files next to the code that runs them, compiled into the program: each
# file becomes a header of the build folder, generated/<folder>/<path>.js.h, holding its path and text as
# the EmbeddedScript ormelin::embedded::<folder>_<path>_js (every character that is not a letter or a digit an
# underscore), e.g. capture/scripts/prepare.js gives "capture/scripts/prepare.js.h" with
# ormelin::embedded::capture_scripts_prepare_js. A script whose file is missing is a build error,
# never a failure at run time.
#
#   ormelin_embed_scripts(<target> <file.js>...)   files relative to the current source folder
function(ormelin_embed_scripts target)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(generated ${CMAKE_BINARY_DIR}/generated)
  set(headers)
  foreach(script IN LISTS ARGN)
    set(input ${CMAKE_CURRENT_SOURCE_DIR}/${script})
    set(output ${generated}/${folder}/${script}.h)
    string(MAKE_C_IDENTIFIER "${folder}/${script}" name)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
              -DSOURCE_NAME=${folder}/${script} -P ${CMAKE_SOURCE_DIR}/cmake/embed_script.cmake
      DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_script.cmake
      COMMENT "Embedding ${folder}/${script}"
      VERBATIM)
    list(APPEND headers ${output})
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${generated})
endfunction()
