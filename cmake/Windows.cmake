# The Windows build, cross-built with mingw-w64 (cmake/mingw-w64.cmake) and tested under Wine:
# the programs, plug-ins and libraries a Windows user runs, their tests, and the probes the Wine
# benchmark runs, from the same sources.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
# Each program and library carries its C and C++ runtime: nothing needs installing beside it.
add_link_options(-static)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
find_package(Threads REQUIRED)
# OpenSSL 3 cross-built by scripts/build-openssl-mingw.sh, kept outside the clone.
set(VQ_WIN_OPENSSL_DIR /var/cache/tembrix-win/openssl CACHE PATH "OpenSSL built for Windows")
set(OPENSSL_ROOT_DIR ${VQ_WIN_OPENSSL_DIR})
list(APPEND CMAKE_FIND_ROOT_PATH ${VQ_WIN_OPENSSL_DIR})
# sealkit.dll carries its crypto; the TLS libraries are the DLLs loaded by name at run time.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
set(VQ_INSTALL_DIR ".")
# Programs, DLLs and plug-ins side by side, as in the installation folder: Windows finds a
# program's DLLs in its own folder, and the host loads its plug-ins from there.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(VQ_WIN_TLS_DLLS ${VQ_WIN_OPENSSL_DIR}/bin/libssl-3-x64.dll ${VQ_WIN_OPENSSL_DIR}/bin/libcrypto-3-x64.dll)
file(COPY ${VQ_WIN_TLS_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(platform)
add_subdirectory(sealkit)
add_subdirectory(runtime)
add_subdirectory(framework)
add_subdirectory(dsclient)
add_subdirectory(diagnostic)
add_subdirectory(companions/login)
add_subdirectory(companions/kx)
# The tools a Windows user runs; the broker and the relay are Linux servers.
add_subdirectory(tools/vqconfig)
add_subdirectory(tools/vqfetch)
add_subdirectory(tools/vqdiag)
add_subdirectory(tools/kxds)
add_subdirectory(host/corvane)

# The installation folder, zipped: "cmake --build build-win --target package".
install(FILES ${VQ_WIN_TLS_DLLS} DESTINATION .)
install(FILES install/qix.ini DESTINATION .)
install(DIRECTORY install/vclient install/doc DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Tembrix)
set(CPACK_PACKAGE_FILE_NAME tembrix-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The debug information stays in the build; the folder gets the stripped binaries.
set(CPACK_STRIP_FILES TRUE)
include(CPack)

enable_testing()
# Debian has no GoogleTest for mingw: it is built from its sources.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)
add_subdirectory(tests/modules)
add_subdirectory(tests/unit/support)
add_subdirectory(tests/unit)
add_subdirectory(tests/wine)
add_subdirectory(bench/probes)
