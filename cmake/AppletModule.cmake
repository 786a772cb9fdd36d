# Applet modules are handset code: one shared library exporting exactly
# AEEMod_Load and importing nothing. Every C library service goes through the
# helper table, so any accidental libc or libstdc++ call fails the link.

set(APPLET_MODULE_COMPILE_OPTIONS
    -fPIC
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -fno-asynchronous-unwind-tables
    -fvisibility=hidden
    -fvisibility-inlines-hidden)

# Where installed apps go: handset looks in lib/handset/apps beside its bin/.
set(HANDSET_APP_INSTALL_DIR lib/handset/apps)

# Module code compiled once per flavour: the frame, and the text log.
function(add_applet_objects NAME)
  add_library(${NAME} OBJECT ${ARGN})
  target_compile_options(${NAME} PRIVATE ${APPLET_MODULE_COMPILE_OPTIONS})
  target_compile_definitions(${NAME} PUBLIC AEE_MODULE_CODE)
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/platform
                                            ${PROJECT_SOURCE_DIR}/sdk/src
                                            ${PROJECT_SOURCE_DIR}/shared)
endfunction()

# add_applet_module(NAME [SOURCES] files... [APP_FILE file | CLASS id [TITLE text] [SCREEN WxH]])
# builds NAME.so with the applet frame linked in. APP_FILE copies an app file
# beside it as NAME.app; CLASS (TITLE, SCREEN) writes one. With an app file
# the module is an app: `handset run NAME` finds it, and it is installed.
function(add_applet_module NAME)
  cmake_parse_arguments(PARSE_ARGV 1 AM "" "APP_FILE;CLASS;TITLE;SCREEN" "SOURCES")
  add_library(${NAME} MODULE ${AM_SOURCES} ${AM_UNPARSED_ARGUMENTS}
                             $<TARGET_OBJECTS:aee_frame_objects>)
  set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so")
  target_compile_options(${NAME} PRIVATE ${APPLET_MODULE_COMPILE_OPTIONS})
  target_compile_definitions(${NAME} PRIVATE AEE_MODULE_CODE)
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/platform
                                             ${PROJECT_SOURCE_DIR}/sdk/src
                                             ${PROJECT_SOURCE_DIR}/shared)
  target_link_options(${NAME} PRIVATE -nostdlib)
  if(NOT HANDSET_SANITIZE)
    # With sanitizers the module imports their runtime from the simulator.
    target_link_options(${NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY APPLET_MODULES ${NAME})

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
  # The module lands in this folder; handset in the build tree looks here.
  set_target_properties(${NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY APPLET_APP_FOLDERS ${CMAKE_CURRENT_BINARY_DIR})
  install(TARGETS ${NAME} LIBRARY DESTINATION ${HANDSET_APP_INSTALL_DIR})
  install(FILES ${app_file} DESTINATION ${HANDSET_APP_INSTALL_DIR})
endfunction()
