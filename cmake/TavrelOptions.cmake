# Warnings and sanitizers, set per target.

option(TAVREL_WERROR "Treat compiler warnings as errors (CI builds with it on)" OFF)

if(TAVREL_SANITIZE)
  if("thread" IN_LIST TAVREL_SANITIZE AND "address" IN_LIST TAVREL_SANITIZE)
    message(FATAL_ERROR "TAVREL_SANITIZE: 'thread' cannot be combined with 'address'")
  endif()
  list(JOIN TAVREL_SANITIZE "," TAVREL_SANITIZE_FLAGS)
endif()

function(tavrel_target_options target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF TAVREL_OPTIONS_APPLIED ON)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TAVREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TAVREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${TAVREL_SANITIZE_FLAGS} -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${TAVREL_SANITIZE_FLAGS})
    # GCC 12 warns inside <regex> and <functional> under the sanitizers (-Wmaybe-uninitialized), false
    # positives of its own instrumentation; the plain build keeps the warning.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  endif()
endfunction()

# Fails the configuration when a target that compiles code in <directory> or below did not go through
# tavrel_target_options: it would build without the warnings, -Werror and the sanitizers unnoticed.
function(tavrel_check_target_options directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(applied ${target} TAVREL_OPTIONS_APPLIED)
      if(NOT applied)
        message(FATAL_ERROR "${target} (in ${directory}) is built without tavrel_target_options(${target})")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tavrel_check_target_options(${subdirectory})
  endforeach()
endfunction()
