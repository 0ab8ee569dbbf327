# ovu_embed(<output.cpp> NAMESPACE <ns> FILES <symbol>=<file> ...)
# Writes a source that defines, for each file, `extern const std::string_view <ns>::<symbol>`
# holding the file's bytes, so scripts and images ship inside the executable.
function(ovu_embed output)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(deps)
  set(args)
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 1 file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND deps "${file}")
    list(GET pair 0 symbol)
    list(APPEND args "${symbol}=${file}")
  endforeach()
  string(REPLACE ";" "|" joined "${args}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DNAMESPACE=${ARG_NAMESPACE}"
            "-DENTRIES=${joined}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake"
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake"
    COMMENT "Embedding ${ARG_NAMESPACE} files"
    VERBATIM)
endfunction()
