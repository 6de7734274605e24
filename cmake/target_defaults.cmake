# The flags every target of the project is built with: the warnings (errors
# with PSREADER_WERROR) and the sanitizer chosen by PSREADER_ASAN or
# PSREADER_TSAN. They are given to each target by psreader_target_defaults,
# never set for the whole directory tree, so that a target built with other
# instrumentation (the fuzz programs) states its own.
set(PSREADER_WARNINGS -Wall -Wextra -Wpedantic)
if(PSREADER_WERROR)
  list(APPEND PSREADER_WARNINGS -Werror)
endif()

set(PSREADER_SANITIZER_FLAGS "")
if(PSREADER_ASAN AND PSREADER_TSAN)
  message(FATAL_ERROR "PSREADER_ASAN and PSREADER_TSAN cannot be combined")
elseif(PSREADER_ASAN)
  set(PSREADER_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(PSREADER_TSAN)
  set(PSREADER_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

# psreader_target_defaults(TARGET [NO_WARNINGS]): the sanitizer on compile
# and link, and the project's warnings unless NO_WARNINGS (code that is not
# ours to keep clean).
function(psreader_target_defaults target)
  cmake_parse_arguments(ARG "NO_WARNINGS" "" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    message(FATAL_ERROR "psreader_target_defaults: ${target} is an interface library")
  endif()
  if(NOT ARG_NO_WARNINGS)
    target_compile_options(${target} PRIVATE ${PSREADER_WARNINGS})
  endif()
  if(PSREADER_SANITIZER_FLAGS)
    target_compile_options(${target} PRIVATE ${PSREADER_SANITIZER_FLAGS})
    if(NOT type STREQUAL "OBJECT_LIBRARY" AND NOT type STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} PRIVATE ${PSREADER_SANITIZER_FLAGS})
    endif()
  endif()
endfunction()
