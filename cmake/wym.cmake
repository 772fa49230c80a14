# Shared build helpers.

set(WYM_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Stubs are size-bound: keep unused sections out.
set(WYM_SIZE_FLAGS -Os -ffunction-sections -fdata-sections)

set(WYM_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# wym_check_stub_size(<target>): fails the build when the stub outgrows the
# program image that the container is appended to.
function(wym_check_stub_size target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DLIMIT=${WYM_STUB_LIMIT}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_size.cmake
    VERBATIM)
endfunction()

# wym_glob(<var> <dir>...): the .cpp files of the given source folders.
function(wym_glob var)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND files ${found})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()
