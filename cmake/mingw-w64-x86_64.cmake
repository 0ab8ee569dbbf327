# Cross build for 64-bit Windows with Debian's MinGW-w64 (GCC, posix thread model, so std::thread
# and its relatives work). Tests run under Wine, which CTest starts as the emulator.
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OVU_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OVU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OVU_MINGW_TRIPLET}-windres)

# Only the target's own libraries and headers are found; programs (wine, python) come from the
# build host.
set(CMAKE_FIND_ROOT_PATH /usr/${OVU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing beside an .exe but the system's own DLLs: the C and C++ runtimes and winpthread are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(OVU_WINE wine)
if(OVU_WINE)
  # Through a wrapper that keeps Wine's own processes off CTest's pipes.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-run")
endif()
