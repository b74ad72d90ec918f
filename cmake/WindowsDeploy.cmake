# The Windows installation and its installer, the same for every Windows build (MSVC on a hosted
# runner, MinGW-w64 cross-built here). The top-level CMakeLists.txt includes this file in Windows
# builds of the Qt programs (HARLUNE_GUI), after the install(TARGETS ...) rules of
# packaging/CMakeLists.txt, and before include(CPack).
#
# Everything goes into one folder, bin under the install prefix: the programs, the Qt libraries
# and plugins they load, and the compiler's run-time libraries (component "programs"); the
# simulated bench, PELLUX.dll and pellux-sim.exe, is a component of its own ("simbench") that
# the installer leaves out unless asked. docs/WINDOWS.md describes the folder.
if(NOT WIN32)
  return()
endif()

set(harlune_win_bin bin)

# Qt, file by file from the imported targets of the Qt the programs were built with: the same
# list whatever the toolchain, and nothing a program does not load. Qt looks for its plugins in
# the program's folder (bin/platforms, bin/sqldrivers, ...), so no qt.conf is needed.
set(harlune_qt_libraries Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Sql)
foreach(library IN LISTS harlune_qt_libraries)
  install(FILES "$<TARGET_FILE:${library}>" DESTINATION ${harlune_win_bin} COMPONENT programs)
endforeach()
# Plugins: the windows platform for the windows and the certificates, offscreen for runs without
# a desktop, the SQLite driver for the records, and the native style. Qt 6.7 renamed the style
# plugin.
set(harlune_qt_plugins
  platforms Qt6::QWindowsIntegrationPlugin
  platforms Qt6::QOffscreenIntegrationPlugin
  sqldrivers Qt6::QSQLiteDriverPlugin)
if(TARGET Qt6::QModernWindowsStylePlugin)
  list(APPEND harlune_qt_plugins styles Qt6::QModernWindowsStylePlugin)
elseif(TARGET Qt6::QWindowsVistaStylePlugin)
  list(APPEND harlune_qt_plugins styles Qt6::QWindowsVistaStylePlugin)
endif()
# The PostgreSQL driver where this Qt has it (it needs libpq.dll from a PostgreSQL installation
# on PATH besides; docs/WINDOWS.md).
if(TARGET Qt6::QPSQLDriverPlugin)
  list(APPEND harlune_qt_plugins sqldrivers Qt6::QPSQLDriverPlugin)
endif()
while(harlune_qt_plugins)
  list(POP_FRONT harlune_qt_plugins folder plugin)
  install(FILES "$<TARGET_FILE:${plugin}>" DESTINATION ${harlune_win_bin}/${folder}
          COMPONENT programs)
endwhile()

# The compiler's run time beside the programs.
if(MSVC)
  # msvcp140.dll, vcruntime140.dll, ...; the universal C run time is part of Windows 10 and
  # later.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${harlune_win_bin})
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT programs)
  include(InstallRequiredSystemLibraries)
elseif(MINGW)
  install(FILES ${HARLUNE_MINGW_RUNTIME} DESTINATION ${harlune_win_bin} COMPONENT programs)
endif()

# The installer: NSIS, through CPack's generator with a template of our own
# (cmake/NSIS.template.in): 64-bit, installed for the user who runs it under
# %LOCALAPPDATA%\Programs without elevation, the simulated bench an optional component that is
# off unless chosen (/SIMBENCH on a silent install's command line). Start-menu shortcuts, the
# uninstaller and its entry in the installed programs list come from these variables.
if(NOT DEFINED CPACK_GENERATOR)
  set(CPACK_GENERATOR NSIS)
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(CPACK_NSIS_DISPLAY_NAME "${PROJECT_NAME} ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "${PROJECT_NAME} ${PROJECT_VERSION}")
# Start-menu shortcuts, pairs of program (in bin, without .exe) and shortcut text. The
# uninstaller gets its own shortcut beside them.
set(CPACK_PACKAGE_EXECUTABLES
  harlune-cal "harlune-cal"
  harlune-autocal "harlune-autocal")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${harlune_win_bin})
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/app/harlune-cal.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/app/harlune-cal.ico")
# The icon of the entry in the installed programs list: the program's own, from its resources.
set(CPACK_NSIS_INSTALLED_ICON_NAME "${harlune_win_bin}\\\\harlune-cal.exe")
# A new version first removes the old one, so no file of an older version stays behind.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# No licence page: without a licence file of the project's own, NSIS would show CMake's.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)

set(CPACK_COMPONENTS_ALL programs simbench)
set(CPACK_COMPONENT_PROGRAMS_DISPLAY_NAME "harlune-cal")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
  "The manual utility, the automatic calibration and its command line, with Qt.")
set(CPACK_COMPONENT_PROGRAMS_REQUIRED ON)
set(CPACK_COMPONENT_SIMBENCH_DISPLAY_NAME "Simulated bench (training)")
set(CPACK_COMPONENT_SIMBENCH_DESCRIPTION
  "A simulated board and meter for training and trying the programs. Leave it out where the board maker's PELLUX.dll drives real boards: beside the programs it would take the maker's place.")
set(CPACK_COMPONENT_SIMBENCH_DISABLED ON)
# The template, cmake/NSIS.template.in.
set(CPACK_MODULE_PATH "${PROJECT_SOURCE_DIR}/cmake")
