# The Windows build, from the same sources as the Linux one: the driver
# library Tarvik_32.dll (twenty undecorated __stdcall exports through a
# module-definition file), vci_probe.exe and the driver's tests. Every
# binary carries its runtime inside (static libgcc, libstdc++ and
# winpthread), so it needs nothing beside it but the system's own DLLs.
enable_language(RC)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
# MinGW's va_list type carries an attribute that a template argument drops
# (std::atomic of a hook taking a va_list); nothing depends on it.
add_compile_options(-Wno-ignored-attributes)

add_subdirectory(platform)
add_subdirectory(settings)
add_subdirectory(driver)
add_subdirectory(tools/probe)

if(TARVIK_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
