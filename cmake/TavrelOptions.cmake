# Warnings and sanitizers, set per target.

if(TAVREL_SANITIZE)
  if("thread" IN_LIST TAVREL_SANITIZE AND "address" IN_LIST TAVREL_SANITIZE)
    message(FATAL_ERROR "TAVREL_SANITIZE: 'thread' cannot be combined with 'address'")
  endif()
  list(JOIN TAVREL_SANITIZE "," TAVREL_SANITIZE_FLAGS)
endif()

function(tavrel_target_options target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TAVREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${TAVREL_SANITIZE_FLAGS} -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${TAVREL_SANITIZE_FLAGS})
  endif()
endfunction()
