# Every outside library the project links, found once for all targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(tl-expected REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# The desktop keyring (Secret Service over D-Bus) that can hold the vault key.
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Standalone Asio is header-only; it has no CMake package on Debian.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(qor_asio INTERFACE)
target_include_directories(qor_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(qor_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(QOR_ASIO_SEPARATE)
  target_compile_definitions(qor_asio INTERFACE ASIO_SEPARATE_COMPILATION)
endif()
target_link_libraries(qor_asio INTERFACE Threads::Threads)

# libssh is built by scripts/setup.sh from Debian's source package into this
# prefix and linked statically.
set(QOR_LIBSSH_PREFIX ${CMAKE_SOURCE_DIR}/third_party/libssh CACHE PATH "libssh install prefix")
if(NOT EXISTS ${QOR_LIBSSH_PREFIX}/lib/libssh.a)
  message(FATAL_ERROR "libssh not found in ${QOR_LIBSSH_PREFIX}: run scripts/setup.sh")
endif()
add_library(qor_libssh STATIC IMPORTED GLOBAL)
set_target_properties(qor_libssh PROPERTIES
  IMPORTED_LOCATION ${QOR_LIBSSH_PREFIX}/lib/libssh.a
  INTERFACE_INCLUDE_DIRECTORIES ${QOR_LIBSSH_PREFIX}/include
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads"
  # The library frees copies of key text and key bytes without wiping them:
  # its free and realloc go through qor_base's FreedMemoryWipe, which wipes
  # while a key is being read or dropped. --undefined pulls that object in
  # ahead of the library in the link.
  INTERFACE_LINK_OPTIONS "-Wl,--wrap=free;-Wl,--wrap=realloc;-Wl,--undefined=__wrap_free")

if(QOR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QOR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
