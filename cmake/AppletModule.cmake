# Applet modules are handset code: one shared library exporting exactly
# AEEMod_Load and importing nothing. Every C library service goes through the
# helper table, so any accidental libc or libstdc++ call fails the link.
#
# Used in this tree and, installed, by HandsetSDKConfig.cmake: the rules are
# the same for both. Set before including it (this tree's defaults otherwise):
#   HANDSET_SDK_INCLUDE_DIRS  the platform, frame and text log headers
#   HANDSET_SDK_SOURCE_ROOT   what heap tags strip from the frame's file names

set(APPLET_MODULE_COMPILE_OPTIONS
    -fPIC
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -fno-asynchronous-unwind-tables
    -fvisibility=hidden
    -fvisibility-inlines-hidden)

if(NOT DEFINED HANDSET_SDK_INCLUDE_DIRS)
  get_filename_component(_handset_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  set(HANDSET_SDK_INCLUDE_DIRS ${_handset_root}/platform ${_handset_root}/sdk/src
                               ${_handset_root}/shared)
  set(HANDSET_SDK_SOURCE_ROOT ${_handset_root})
endif()
set(HANDSET_CHECK_MODULE_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/check_module_symbols)
# Where installed apps go: handset looks in lib/handset/apps beside its bin/.
set(HANDSET_APP_INSTALL_DIR lib/handset/apps)

# Module code compiled once per flavour: the frame, and the text log.
function(add_applet_objects NAME)
  add_library(${NAME} OBJECT ${ARGN})
  target_compile_options(${NAME} PRIVATE ${APPLET_MODULE_COMPILE_OPTIONS}
                                         -fmacro-prefix-map=${HANDSET_SDK_SOURCE_ROOT}/=)
  target_compile_definitions(${NAME} PUBLIC AEE_MODULE_CODE)
  target_include_directories(${NAME} PUBLIC ${HANDSET_SDK_INCLUDE_DIRS})
endfunction()

# add_applet_module(NAME [SOURCES] files... [TEXT_LOG]
#                   [APP_FILE file | CLASS id [TITLE text] [SCREEN WxH]])
# builds NAME.so with the applet frame linked in (and the text log with
# TEXT_LOG), and registers the test module_symbols_NAME: exports only
# AEEMod_Load, imports nothing. APP_FILE copies an app file beside the module
# as NAME.app; CLASS (TITLE, SCREEN) writes one. With an app file the module
# is an app: `handset run NAME` finds it, and it is installed.
function(add_applet_module NAME)
  cmake_parse_arguments(PARSE_ARGV 1 AM "TEXT_LOG" "APP_FILE;CLASS;TITLE;SCREEN" "SOURCES")
  add_library(${NAME} MODULE ${AM_SOURCES} ${AM_UNPARSED_ARGUMENTS}
                             $<TARGET_OBJECTS:aee_frame_objects>)
  if(AM_TEXT_LOG)
    target_sources(${NAME} PRIVATE $<TARGET_OBJECTS:aee_textlog_objects>)
  endif()
  set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so")
  target_compile_options(${NAME} PRIVATE ${APPLET_MODULE_COMPILE_OPTIONS}
                                         -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_compile_definitions(${NAME} PRIVATE AEE_MODULE_CODE)
  target_include_directories(${NAME} PRIVATE ${HANDSET_SDK_INCLUDE_DIRS})
  target_link_options(${NAME} PRIVATE -nostdlib)
  if(NOT HANDSET_SANITIZE)
    # With sanitizers the module imports their runtime from the simulator.
    target_link_options(${NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set(sanitize OFF)
  if(HANDSET_SANITIZE)
    set(sanitize ON)
  endif()
  add_test(NAME module_symbols_${NAME}
           COMMAND ${HANDSET_CHECK_MODULE_SYMBOLS} $<TARGET_FILE:${NAME}> ${sanitize})

  if(AM_APP_FILE AND AM_CLASS)
    message(FATAL_ERROR "add_applet_module(${NAME}): APP_FILE or CLASS, not both")
  endif()
  set(app_file ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.app)
  if(AM_APP_FILE)
    get_filename_component(app_source ${AM_APP_FILE} ABSOLUTE)
    configure_file(${app_source} ${app_file} COPYONLY)
  elseif(AM_CLASS)
    set(app_text "class = ${AM_CLASS}\n")
    if(AM_TITLE)
      string(APPEND app_text "title = ${AM_TITLE}\n")
    endif()
    if(AM_SCREEN)
      string(APPEND app_text "screen = ${AM_SCREEN}\n")
    endif()
    file(GENERATE OUTPUT ${app_file} CONTENT "${app_text}")
  else()
    return()
  endif()
  # The module lands beside its app file; handset in this build tree looks here.
  set_target_properties(${NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY APPLET_APP_FOLDERS ${CMAKE_CURRENT_BINARY_DIR})
  install(TARGETS ${NAME} LIBRARY DESTINATION ${HANDSET_APP_INSTALL_DIR})
  install(FILES ${app_file} DESTINATION ${HANDSET_APP_INSTALL_DIR})
endfunction()
