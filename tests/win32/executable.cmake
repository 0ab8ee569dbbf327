# The Windows executable and its missing-runtime path (label windows-executable). Included by
# this folder's CMakeLists.txt.

# The runtime check against stand-in loaders: the program in a folder of its own, so a loader
# placed beside it is beside nothing else; the stand-ins in subfolders of that folder.
set(runtime_check_dir "${CMAKE_CURRENT_BINARY_DIR}/runtime-check")
foreach(variant IN ITEMS fake-loader fake-loader-without-query)
  ovu_stand_in_loader(ovu_${variant} fake_webview2_loader.cpp "${runtime_check_dir}/${variant}")
endforeach()
target_compile_definitions(ovu_fake-loader-without-query PRIVATE OVU_FAKE_LOADER_WITHOUT_QUERY)
add_executable(ovu_win32_runtime_tests runtime_test.cpp)
set_target_properties(ovu_win32_runtime_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${runtime_check_dir}")
target_compile_options(ovu_win32_runtime_tests PRIVATE ${OVU_WARNINGS})
target_link_libraries(ovu_win32_runtime_tests PRIVATE ovu_platform_win32 GTest::gtest_main)
add_dependencies(ovu_win32_runtime_tests ovu_fake-loader ovu_fake-loader-without-query)
add_test(NAME windows_runtime_check COMMAND ovu_win32_runtime_tests --gtest_brief=1)
set_tests_properties(windows_runtime_check PROPERTIES LABELS windows-executable TIMEOUT 120)

# Reads the task dialog's windows under Wine and dismisses it.
add_executable(ovu_dialog_reader dialog_reader.cpp)
target_compile_options(ovu_dialog_reader PRIVATE ${OVU_WARNINGS})
target_link_options(ovu_dialog_reader PRIVATE -municode)

# The host's Python with Debian's pefile (python3-pefile), which may not be the first python3
# on the path.
find_program(OVU_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(executable_test "${PROJECT_SOURCE_DIR}/tests/windows_executable_test.py")
# What Explorer and the loader read of the file: subsystem, imports, resources.
add_test(NAME windows_executable_image
  COMMAND "${OVU_SYSTEM_PYTHON}" "${executable_test}" image $<TARGET_FILE:ovu-pro-desktop>)
add_test(NAME windows_executable_resources
  COMMAND "${OVU_SYSTEM_PYTHON}" "${PROJECT_SOURCE_DIR}/tests/windows_resources_test.py"
  --executable $<TARGET_FILE:ovu-pro-desktop> "${PROJECT_SOURCE_DIR}/resources/icons")
# The program run under Wine without a WebView2 runtime.
add_test(NAME windows_executable_missing_runtime
  COMMAND "${OVU_SYSTEM_PYTHON}" "${executable_test}" missing-runtime
  $<TARGET_FILE:ovu-pro-desktop> $<TARGET_FILE:ovu_dialog_reader> "${OVU_WINE}")
set_tests_properties(windows_executable_image windows_executable_resources
  PROPERTIES LABELS windows-executable TIMEOUT 60)
set_tests_properties(windows_executable_missing_runtime PROPERTIES
  LABELS windows-executable TIMEOUT 240)
# The program run with a broken runtime registered where the loader looks for one.
add_test(NAME windows_executable_planted_runtime
  COMMAND "${OVU_SYSTEM_PYTHON}" "${executable_test}" planted-runtime
  $<TARGET_FILE:ovu-pro-desktop> "${OVU_WINE}")
set_tests_properties(windows_executable_planted_runtime PROPERTIES
  LABELS windows-executable TIMEOUT 180)


# Microsoft's WebView2Loader.dll (the SDK in the build) beside the executable, with its licence
# and notices, as the installers ship them: the missing-runtime run above goes through it.
foreach(pair IN ITEMS "WebView2Loader.dll|${OVU_WEBVIEW2_LOADER}"
    "WebView2-LICENSE.txt|${OVU_WEBVIEW2_LICENSE}" "WebView2-NOTICE.txt|${OVU_WEBVIEW2_NOTICE}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_test(NAME "windows_executable_beside_${name}"
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${source}"
    "$<TARGET_FILE_DIR:ovu-pro-desktop>/${name}")
  set_tests_properties("windows_executable_beside_${name}" PROPERTIES
    LABELS windows-executable TIMEOUT 60)
endforeach()

# The real loader beside a program of its own, in a prefix without a runtime.
add_executable(ovu_win32_real_loader_tests real_loader_test.cpp)
set_target_properties(ovu_win32_real_loader_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/real-loader-check")
target_compile_options(ovu_win32_real_loader_tests PRIVATE ${OVU_WARNINGS})
target_link_libraries(ovu_win32_real_loader_tests PRIVATE ovu_platform_win32 GTest::gtest_main)
ovu_webview2_beside(ovu_win32_real_loader_tests)
add_test(NAME windows_real_loader COMMAND ovu_win32_real_loader_tests --gtest_brief=1)
set_tests_properties(windows_real_loader PROPERTIES LABELS windows-executable TIMEOUT 120)

# The environment's creation against a stand-in loader that records what it is given.
set(environment_check_dir "${CMAKE_CURRENT_BINARY_DIR}/environment-check")
ovu_stand_in_loader(ovu_fake_environment_loader fake_environment_loader.cpp
  "${environment_check_dir}")
add_executable(ovu_win32_environment_tests environment_test.cpp)
set_target_properties(ovu_win32_environment_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${environment_check_dir}")
target_compile_options(ovu_win32_environment_tests PRIVATE ${OVU_WARNINGS})
target_link_libraries(ovu_win32_environment_tests PRIVATE ovu_platform_win32 GTest::gtest_main)
add_dependencies(ovu_win32_environment_tests ovu_fake_environment_loader)
add_test(NAME windows_environment COMMAND ovu_win32_environment_tests --gtest_brief=1)
set_tests_properties(windows_environment PROPERTIES LABELS windows-backend TIMEOUT 120)

# The planted runtime is registered in the run's prefix for everyone: the tests that must find
# none wait for it to go.
set_property(TEST windows_executable_missing_runtime windows_executable_planted_runtime
  windows_real_loader APPEND PROPERTY RESOURCE_LOCK wine_runtime_registry)
