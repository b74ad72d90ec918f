# The program binds the device library before any window: without it, or with a library
# that lacks an operation, it opens nothing, says what is missing and exits non-zero.
#   cmake -DPROGRAM=... -DLACKS_ONE=... -DWORK=... -P StartsOnlyWithTheLibrary.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${PROGRAM}" DESTINATION "${WORK}")
get_filename_component(name "${PROGRAM}" NAME)
set(ENV{QT_QPA_PLATFORM} offscreen)

function(expect_refusal what)
  execute_process(COMMAND "${WORK}/${name}" RESULT_VARIABLE rc ERROR_VARIABLE err
                  OUTPUT_VARIABLE out TIMEOUT 20)
  if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${what}: the program did not refuse to start (result ${rc})")
  endif()
  foreach(needle ${ARGN})
    string(FIND "${err}" "${needle}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what}: the message does not name ${needle}: ${err}")
    endif()
  endforeach()
  message(STATUS "${what}: refused with ${rc}: ${err}")
endfunction()

expect_refusal("no library" "libpellux.so")
file(COPY_FILE "${LACKS_ONE}" "${WORK}/libpellux.so")
expect_refusal("a library without DACSetChannelCal" "DACSetChannelCal")
file(REMOVE_RECURSE "${WORK}")
