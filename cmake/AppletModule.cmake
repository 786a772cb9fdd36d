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

# Module code compiled once per flavour: the frame, and the text log.
function(add_applet_objects NAME)
  add_library(${NAME} OBJECT ${ARGN})
  target_compile_options(${NAME} PRIVATE ${APPLET_MODULE_COMPILE_OPTIONS})
  target_compile_definitions(${NAME} PUBLIC AEE_MODULE_CODE)
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/platform
                                            ${PROJECT_SOURCE_DIR}/sdk/src
                                            ${PROJECT_SOURCE_DIR}/shared)
endfunction()

# add_applet_module(NAME SOURCES...): NAME.so with the applet frame linked in.
function(add_applet_module NAME)
  add_library(${NAME} MODULE ${ARGN} $<TARGET_OBJECTS:aee_frame_objects>)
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
endfunction()
