# Debian's emscripten toolchain with a compiler cache of its own in the build tree: emcc locks its
# cache while it runs, and Debian's (/usr/share/emscripten/cache) is writable by root alone. The
# cache here links to Debian's prebuilt system libraries rather than copying them.
set(debian_cache /usr/share/emscripten/cache)
if(NOT DEFINED ENV{EM_CACHE})
  message(FATAL_ERROR "EM_CACHE is not set: configure with `cmake --preset web`")
endif()
if(NOT EXISTS "$ENV{EM_CACHE}/sysroot_install.stamp")
  file(REMOVE_RECURSE "$ENV{EM_CACHE}")  # what an interrupted copy left
  file(MAKE_DIRECTORY "$ENV{EM_CACHE}")
  execute_process(COMMAND cp -rs ${debian_cache}/. "$ENV{EM_CACHE}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "$ENV{EM_CACHE}/cache.lock")
  file(TOUCH "$ENV{EM_CACHE}/cache.lock")
endif()
include(${debian_cache}/../cmake/Modules/Platform/Emscripten.cmake)
