# The Windows installation and its installer. The top-level CMakeLists.txt includes this file in
# Windows builds of the Qt programs (HARLUNE_GUI), after the install(TARGETS ...) rules that put
# the programs and PELLUX.dll in bin, and before include(CPack).
#
# Everything goes into one folder, bin under the install prefix: the four programs, PELLUX.dll
# (the simulated bench, which the technician replaces with the board maker's library), the Qt
# libraries and plugins the programs need, and the compiler's run-time libraries. The programs
# import PELLUX.dll and Qt through their import tables and Windows looks in the program's own
# folder first, so the folder runs as it is, wherever it is copied. docs/WINDOWS.md describes it.
if(NOT WIN32)
  return()
endif()

set(harlune_win_bin bin)

# windeployqt, through Qt's deploy script, at install time: `cmake --install` and CPack's staging
# both run it on the folder being installed. One run covers the three Qt programs (pellux-sim
# has no Qt). The plugins go into bin beside the programs (bin/platforms, bin/styles,
# bin/imageformats, bin/sqldrivers, ...), where Qt looks for them without a qt.conf. The compiler's
# run time comes from InstallRequiredSystemLibraries below as plain DLLs, not as windeployqt's
# vc_redist installer; the programs have no translations.
if(Qt6_VERSION VERSION_LESS 6.5)
  message(FATAL_ERROR "The Windows installation needs Qt 6.5 or later for its deploy script "
                      "(qt6_generate_deploy_script); this build found Qt ${Qt6_VERSION}.")
endif()
# qt6_generate_deploy_script rather than the versionless name: the versionless one is a macro,
# which would mangle the quotes of the content it forwards.
qt6_generate_deploy_script(
  TARGET harlune-cal
  NAME harlune_windows
  OUTPUT_SCRIPT harlune_deploy_script
  CONTENT "
qt6_deploy_runtime_dependencies(
  EXECUTABLE \"$<TARGET_FILE:harlune-cal>\"
  ADDITIONAL_EXECUTABLES \"$<TARGET_FILE:harlune-autocal>\" \"$<TARGET_FILE:harlune-calctl>\"
  BIN_DIR ${harlune_win_bin}
  LIB_DIR ${harlune_win_bin}
  PLUGINS_DIR ${harlune_win_bin}
  NO_TRANSLATIONS
  NO_COMPILER_RUNTIME)
")
install(SCRIPT "${harlune_deploy_script}")

# harlune-calctl draws its certificates on the offscreen platform; windeployqt deploys the
# windows platform plugin alone.
install(FILES "$<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>"
        DESTINATION ${harlune_win_bin}/platforms)

# The MSVC run time (msvcp140.dll, vcruntime140.dll, ...) beside the programs. The universal C
# run time is part of Windows 10 and later.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${harlune_win_bin})
include(InstallRequiredSystemLibraries)

# The installer: NSIS. One self-contained setup program that installs the folder under
# Program Files, adds the start-menu shortcuts, the uninstaller and its entry in the installed
# programs list, all from these variables; makensis is one small tool on the build machine. An MSI
# (WiX) would also need the WiX tools and a fixed upgrade code kept across versions, and nothing
# here asks for MSI's group-policy deployment.
if(NOT DEFINED CPACK_GENERATOR)
  set(CPACK_GENERATOR NSIS)
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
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
set(CPACK_NSIS_INSTALLED_ICON_NAME "${harlune_win_bin}\\harlune-cal.exe")
# A new version first removes the old one, so no file of an older version stays behind.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# No licence page: without a licence file of the project's own, NSIS would show CMake's.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
