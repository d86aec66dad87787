# Compiler, linker and cache settings shared by every target.

# ccache, set up so that any checkout of the repository on the machine reuses the objects of the
# others: paths under the checkout are hashed relative to it (base_dir), and compilations that use a
# precompiled header are cacheable (pch_defines, time_macros). The settings travel with the build
# instead of living in the user's ccache.conf, so a fresh clone in another folder (CI) hits too.
# Headers generated at configure time (the precompiled headers' own) are newer than ccache's
# direct mode accepts by default; without the mtime/ctime sloppiness the first compile after a
# configure falls back to another key, and a precompiled header compiled anew differs in its bytes
# from the cached one, so that everything using it would miss.
# The inode cache keeps the hashes of unchanged files (the precompiled headers weigh about 100 MB
# each and are hashed for every compile that uses them). env(1) starts faster than `cmake -E env`.
find_program(VESK_CCACHE ccache)
find_program(VESK_ENV env)
if(VESK_CCACHE)
  if(VESK_ENV)
    set(VESK_ENV_COMMAND "${VESK_ENV}")
  else()
    set(VESK_ENV_COMMAND "${CMAKE_COMMAND}" -E env)
  endif()
  set(VESK_CCACHE_LAUNCHER ${VESK_ENV_COMMAND}
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_INODECACHE=true"
      "${VESK_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${VESK_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VESK_CCACHE_LAUNCHER})
endif()

# A fast linker: mold when present, else lld.
find_program(VESK_MOLD mold)
find_program(VESK_LLD NAMES ld.lld lld)
if(VESK_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(VESK_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Debug information only when asked for: it dominates link time and cache size.
if(NOT VESK_DEBUG_INFO)
  foreach(config DEBUG RELWITHDEBINFO)
    string(REPLACE "-g" "" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
    string(REPLACE "-g" "" CMAKE_C_FLAGS_${config} "${CMAKE_C_FLAGS_${config}}")
  endforeach()
else()
  add_compile_options(-g)
endif()

# Assertions stay on in every build of this project: they guard invariants that only a bug breaks.
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
  string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_${config} "${CMAKE_CXX_FLAGS_${config}}")
  string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_${config} "${CMAKE_C_FLAGS_${config}}")
endforeach()

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer. VESK_THREAD_SANITIZER selects the forms of the timed waits that its runtime
# sees (g++ 12's does not intercept pthread_clockjoin_np, pthread_mutex_clocklock or sem_clockwait).
if(VESK_TSAN)
  if(VESK_SANITIZE)
    message(FATAL_ERROR "VESK_TSAN and VESK_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(VESK_THREAD_SANITIZER=1)
  add_link_options(-fsanitize=thread)
endif()

# Warnings apply to project code only: vesk_library and friends add them per target.
set(VESK_WARNING_FLAGS -Wall -Wextra)
# g++ reports false maybe-uninitialized warnings inside the standard library under the sanitizers.
if((VESK_SANITIZE OR VESK_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VESK_WARNING_FLAGS -Wno-maybe-uninitialized)
endif()
if(VESK_WERROR)
  list(APPEND VESK_WARNING_FLAGS -Werror)
endif()
