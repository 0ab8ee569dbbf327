# The web application's address must be an absolute http or https address with a host: its
# origin is the only one the permission table trusts, so with anything else the shell would
# refuse every command a page sends. The shell checks it again when it starts; here a bad
# setting stops the build before anything is compiled.

# Sets `out` to what is wrong with `url`, or to the empty text when nothing is.
function(ovu_web_app_url_problem url out)
  set(problem "")
  # The address becomes a C string literal and a CMake list item: no quotes, backslashes,
  # semicolons, spaces or anything outside printable ASCII.
  if(url MATCHES "[^!-~]" OR url MATCHES "[\"\\\\;]")
    set(problem "it holds a space, a quote, a backslash, a semicolon or a character outside printable ASCII")
  elseif(NOT url MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://")
    set(problem "it does not start with http:// or https://")
  elseif(NOT url MATCHES "^[A-Za-z]+://([A-Za-z0-9._~!$&'()*+,=-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?([/?#].*)?$")
    set(problem "it names no host, or its host or port is malformed (credentials are not taken)")
  else()
    string(REGEX REPLACE "^:0*" "" port "${CMAKE_MATCH_2}")
    string(LENGTH "${port}" digits)
    if(digits GREATER 5 OR (digits GREATER 0 AND port GREATER 65535))
      set(problem "its port is larger than 65535")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

function(ovu_check_web_app_url url)
  ovu_web_app_url_problem("${url}" problem)
  if(problem)
    message(FATAL_ERROR "OVU_WEB_APP_URL \"${url}\" is not an absolute http or https address: "
      "${problem}. Give the web application's address, such as https://app.ovu.pro/")
  endif()
endfunction()
