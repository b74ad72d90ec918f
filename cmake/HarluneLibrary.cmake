# harlune_library(NAME SOURCES file... [POSIX file...] [WINDOWS file...] LINKS target...)
# A folder's static library as every folder makes it: its sources (with the POSIX or the
# Windows ones for the system built for), the top of the tree on its users' include path (a
# header is included by its folder: "autocal/Calibration.h"), and the targets it builds on,
# passed on to its users. moc runs when the folder sets
# CMAKE_AUTOMOC before the call.
function(harlune_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;POSIX;WINDOWS;LINKS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "harlune_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  if(WIN32)
    target_sources(${name} PRIVATE ${ARG_WINDOWS})
  else()
    target_sources(${name} PRIVATE ${ARG_POSIX})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()
