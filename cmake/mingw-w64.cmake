# Cross build of the Windows programs with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model is the one with std::mutex, which GoogleTest needs. Everything links
# statically, so the .exe files run without the MinGW runtime DLLs beside them. Tests run under
# Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MES_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MES_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MES_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MES_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MES_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
