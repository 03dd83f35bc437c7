# Windows x64 with Debian's MinGW-w64 cross compiler (package
# g++-mingw-w64-x86-64-posix: its POSIX thread model gives std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORMETA_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${VORMETA_MINGW_PREFIX}-g++-posix ${VORMETA_MINGW_PREFIX}-g++ REQUIRED)
# GoogleTest's project also enables C.
find_program(CMAKE_C_COMPILER NAMES ${VORMETA_MINGW_PREFIX}-gcc-posix ${VORMETA_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VORMETA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORMETA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime (libstdc++, libgcc, winpthreads) goes into each program, so the
# .exe files need only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# CMake switches to -Bdynamic after a library given by its path (odbc32):
# the link line must end static again for libstdc++ and winpthreads.
set(CMAKE_LINK_SEARCH_END_STATIC ON)

# Programs that the build or CTest run (test discovery, the tests) go through Wine.
find_program(VORMETA_WINE NAMES wine wine64)
if(VORMETA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORMETA_WINE})
endif()
