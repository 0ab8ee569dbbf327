# Microsoft's WebView2 SDK (NuGet package Microsoft.Web.WebView2) for the Windows build: its
# headers to compile against, its loader library to ship beside the executable, and its licence
# to ship with the loader (renamed WebView2-LICENSE.txt and WebView2-NOTICE.txt beside the
# executable, so they are not taken for the program's own). The package is restored into the
# build tree by the dotnet client at configure time, once per build tree; nothing of it lives in
# the repository.
#
# Defines:
#   OVU_WEBVIEW2_SDK_VERSION   the pinned package version (the one place it is named)
#   OVU_WEBVIEW2_SDK_DIR       the unpacked package
#   OVU_WEBVIEW2_INCLUDE_DIRS  its native headers (WebView2.h) and the build's shims for them
#   OVU_WEBVIEW2_LOADER        its x64 WebView2Loader.dll
#   OVU_WEBVIEW2_LICENSE       its licence text and third-party notices, which go wherever the
#   OVU_WEBVIEW2_NOTICE        loader goes
#   ovu_webview2_beside(target [INSTALL_DESTINATION dir])
#                              copies the loader and the licence beside a target's output after
#                              each link, and installs them beside it when a destination is given

set(OVU_WEBVIEW2_SDK_VERSION 1.0.4314.35)

set(ovu_webview2_restore_dir "${PROJECT_BINARY_DIR}/webview2-sdk")
set(ovu_webview2_packages "${ovu_webview2_restore_dir}/packages")
set(OVU_WEBVIEW2_SDK_DIR
  "${ovu_webview2_packages}/microsoft.web.webview2/${OVU_WEBVIEW2_SDK_VERSION}")
set(ovu_webview2_sdk_include_dir "${OVU_WEBVIEW2_SDK_DIR}/build/native/include")
set(ovu_webview2_shim_dir "${ovu_webview2_restore_dir}/shims")
set(OVU_WEBVIEW2_INCLUDE_DIRS "${ovu_webview2_shim_dir}" "${ovu_webview2_sdk_include_dir}")
set(OVU_WEBVIEW2_LOADER "${OVU_WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll")
set(OVU_WEBVIEW2_LICENSE "${OVU_WEBVIEW2_SDK_DIR}/LICENSE.txt")
set(OVU_WEBVIEW2_NOTICE "${OVU_WEBVIEW2_SDK_DIR}/NOTICE.txt")

function(ovu_restore_webview2_sdk)
  find_program(OVU_DOTNET dotnet)
  if(NOT OVU_DOTNET)
    message(FATAL_ERROR "The Windows build takes the WebView2 SDK from NuGet with the dotnet "
      "client, which is not on PATH. Debian has no package for it: install the .NET SDK "
      "(https://dotnet.microsoft.com/download) and configure again.")
  endif()
  # A project that builds nothing: restoring it downloads the one package, at exactly the
  # pinned version (the brackets), into the build tree.
  set(project "${ovu_webview2_restore_dir}/webview2-sdk.csproj")
  file(WRITE "${project}" [=[
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net10.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[@OVU_WEBVIEW2_SDK_VERSION@]" />
  </ItemGroup>
</Project>
]=])
  file(READ "${project}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${project}" "${text}")
  set(command "${OVU_DOTNET}" restore "${project}" --packages "${ovu_webview2_packages}")
  list(JOIN command " " command_text)
  message(STATUS "Restoring the WebView2 SDK ${OVU_WEBVIEW2_SDK_VERSION}: ${command_text}")
  # The package and NuGet's HTTP cache stay in the build tree, and dotnet sends nothing. Its
  # home stays the user's, so the package sources configured there (a mirror, say) apply.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env
      "NUGET_PACKAGES=${ovu_webview2_packages}"
      "NUGET_HTTP_CACHE_PATH=${ovu_webview2_restore_dir}/http-cache"
      DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
      DOTNET_CLI_WORKLOAD_UPDATE_NOTIFY_DISABLE=1
      ${command}
    WORKING_DIRECTORY "${ovu_webview2_restore_dir}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT EXISTS "${ovu_webview2_sdk_include_dir}/WebView2.h")
    message(FATAL_ERROR "Could not restore the WebView2 SDK (NuGet package "
      "Microsoft.Web.WebView2 ${OVU_WEBVIEW2_SDK_VERSION}) with\n  ${command_text}\n"
      "(status ${status}):\n${output}")
  endif()
endfunction()

if(NOT EXISTS "${ovu_webview2_sdk_include_dir}/WebView2.h")
  ovu_restore_webview2_sdk()
endif()
foreach(file IN ITEMS "${OVU_WEBVIEW2_LOADER}" "${OVU_WEBVIEW2_LICENSE}" "${OVU_WEBVIEW2_NOTICE}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "The WebView2 SDK in ${OVU_WEBVIEW2_SDK_DIR} has no ${file}: delete "
      "${ovu_webview2_restore_dir} and configure again")
  endif()
endforeach()

# WebView2.h is MIDL's output for Microsoft's compiler and Windows SDK; MinGW-w64's headers spell
# one of its includes in lower case, which matters on a case-sensitive file system.
file(CONFIGURE OUTPUT "${ovu_webview2_shim_dir}/EventToken.h" CONTENT [=[
// Stands for the Windows SDK's EventToken.h (EventRegistrationToken), which MinGW-w64 names
// eventtoken.h.
#pragma once
#include <eventtoken.h>
]=])

# The runtime version this SDK was made for, as the SDK's own options helper names it (that
# helper needs WRL, which MinGW-w64 lacks, so only its constant is taken).
file(STRINGS "${ovu_webview2_sdk_include_dir}/WebView2EnvironmentOptions.h" ovu_target_line
  REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
if(NOT ovu_target_line MATCHES "L\"([0-9.]+)\"")
  message(FATAL_ERROR "WebView2EnvironmentOptions.h of the WebView2 SDK ${OVU_WEBVIEW2_SDK_VERSION} "
    "names no CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
endif()
set(OVU_WEBVIEW2_TARGET_RUNTIME_VERSION "${CMAKE_MATCH_1}")
file(CONFIGURE OUTPUT "${ovu_webview2_shim_dir}/ovu_webview2_sdk.h" @ONLY CONTENT [=[
// Generated by cmake/WebView2Sdk.cmake from the WebView2 SDK in the build.
#pragma once
#define OVU_WEBVIEW2_SDK_VERSION "@OVU_WEBVIEW2_SDK_VERSION@"
#define OVU_WEBVIEW2_TARGET_RUNTIME_VERSION L"@OVU_WEBVIEW2_TARGET_RUNTIME_VERSION@"
]=])

function(ovu_webview2_beside target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INSTALL_DESTINATION" "")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OVU_WEBVIEW2_LOADER}"
      "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OVU_WEBVIEW2_LICENSE}"
      "$<TARGET_FILE_DIR:${target}>/WebView2-LICENSE.txt"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OVU_WEBVIEW2_NOTICE}"
      "$<TARGET_FILE_DIR:${target}>/WebView2-NOTICE.txt"
    VERBATIM)
  if(arg_INSTALL_DESTINATION)
    install(FILES "${OVU_WEBVIEW2_LOADER}" DESTINATION "${arg_INSTALL_DESTINATION}")
    install(FILES "${OVU_WEBVIEW2_LICENSE}" DESTINATION "${arg_INSTALL_DESTINATION}"
      RENAME WebView2-LICENSE.txt)
    install(FILES "${OVU_WEBVIEW2_NOTICE}" DESTINATION "${arg_INSTALL_DESTINATION}"
      RENAME WebView2-NOTICE.txt)
  endif()
endfunction()
