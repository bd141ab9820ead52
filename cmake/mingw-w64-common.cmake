# What both mingw-w64 toolchain files share. ZQ_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${ZQ_MINGW_TRIPLE})
# The posix thread model gives the standard library its threads; -static below links its
# runtime into each program and the module.
find_program(ZQ_MINGW_CC NAMES ${ZQ_MINGW_TRIPLE}-gcc-posix ${ZQ_MINGW_TRIPLE}-gcc REQUIRED)
find_program(ZQ_MINGW_CXX NAMES ${ZQ_MINGW_TRIPLE}-g++-posix ${ZQ_MINGW_TRIPLE}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${ZQ_MINGW_CC})
set(CMAKE_CXX_COMPILER ${ZQ_MINGW_CXX})
set(CMAKE_RC_COMPILER ${ZQ_MINGW_TRIPLE}-windres)
find_program(ZQ_WIDL NAMES ${ZQ_MINGW_TRIPLE}-widl widl)

# expat for Windows, built by tools/setup.sh windows, lives under /opt/zq_data/mingw.
set(ZQ_MINGW_PREFIX /opt/zq_data/mingw/${ZQ_MINGW_TRIPLE} CACHE PATH "Windows libraries for the cross build")
set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_MINGW_TRIPLE} ${ZQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and the module carry the compiler's runtime, so Wine needs nothing but them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine.
find_program(ZQ_WINE NAMES wine)
if(ZQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_WINE})
endif()
