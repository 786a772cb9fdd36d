# Applet modules are handset code: one shared library exporting exactly
# AEEMod_Load and importing nothing. Every C library service goes through the
# helper table, so any accidental libc or libstdc++ call fails the link.
#
# Used in this tree and, installed, by HandsetSDKConfig.cmake: the rules are
# the same for both. Set before including it (this tree's defaults otherwise):
#   HANDSET_SDK_INCLUDE_DIRS  the platform, frame and text log headers
#   HANDSET_SDK_SOURCE_ROOT   what heap tags strip from the frame's file names
#
# The same sources come in three forms, chosen by the toolchain: an ELF shared
# object (Linux, x86-64 or armhf), a DLL (Windows) and a bare position-
# independent image (the handset, CMAKE_SYSTEM_NAME Generic).
#
# Each module is checked in its build, so a broken rule fails the build that
# broke it: its objects before the link (check_module_objects: no static
# constructor, nothing undefined, each with the helper or the way out), the
# linked module after it (one export, no imports; for the handset image no
# stored address). The same checks are also ctest entries.

# Without a build type a single-configuration generator builds with no -O and
# no -g: slow code a debugger cannot follow. Applets default to both.
get_property(_handset_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT _handset_multi_config AND NOT CMAKE_BUILD_TYPE)
  message(STATUS "No CMAKE_BUILD_TYPE given: applet modules build as RelWithDebInfo (optimised, with debug information)")
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING
      "Build type: Debug, Release, RelWithDebInfo (the applets' default), MinSizeRel" FORCE)
endif()

set(APPLET_MODULE_COMPILE_OPTIONS
    -ffreestanding
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -fvisibility=hidden
    -fvisibility-inlines-hidden
    # Never instrumented, not even in the sanitizer builds: a module imports
    # nothing, so it cannot call a sanitizer's runtime. Its code is checked
    # under the sanitizers through the plain libraries the unit tests and fuzz
    # targets build from the same sources.
    -fno-sanitize=all)
if(NOT WIN32)
  # PE code is position independent by design; GCC warns on -fPIC there.
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -fPIC)
endif()
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  # x86-64 Windows walks frames by the unwind tables (.pdata, .xdata) alone: a
  # debugger or crash report on a Windows host gets through module frames.
  # They are data, so the DLL still imports nothing.
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -fasynchronous-unwind-tables)
elseif(WIN32)
  # 32-bit Windows has no such tables: a debugger follows the frame pointer chain.
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -fno-asynchronous-unwind-tables -fno-omit-frame-pointer)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  # The simulator's crash report walks the module's frames by these tables
  # (they are read, never run: no unwinder is linked into the module). Not on
  # 32-bit ARM, whose tables name the C++ runtime's personality routine, an
  # import: there the report has the faulting frame alone.
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -fasynchronous-unwind-tables)
else()
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -fno-asynchronous-unwind-tables)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Generic")
  # Declarations hidden too, so g_helpers is reached PC-relative and the image
  # needs no GOT entry a loader would have to fix up. No library call may stand
  # in for a loop or a copy: there is no C library.
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -include ${CMAKE_CURRENT_LIST_DIR}/handset/hidden.h
       -fno-tree-loop-distribute-patterns -fno-common)
elseif(EMSCRIPTEN)
  # The same in a WebAssembly side module: a declaration of default
  # visibility is exported (g_helpers) or imported through GOT.mem.
  list(APPEND APPLET_MODULE_COMPILE_OPTIONS -include ${CMAKE_CURRENT_LIST_DIR}/handset/hidden.h
       -fno-common)
endif()

if(NOT DEFINED HANDSET_SDK_INCLUDE_DIRS)
  get_filename_component(_handset_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  set(HANDSET_SDK_INCLUDE_DIRS ${_handset_root}/platform ${_handset_root}/sdk/src
                               ${_handset_root}/shared)
  set(HANDSET_SDK_SOURCE_ROOT ${_handset_root})
endif()
set(HANDSET_CHECK_MODULE_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/check_module_symbols)
set(HANDSET_CHECK_DLL ${CMAKE_CURRENT_LIST_DIR}/check_dll)
set(HANDSET_CHECK_IMAGE ${CMAKE_CURRENT_LIST_DIR}/check_image)
set(HANDSET_CHECK_MODULE_OBJECTS ${CMAKE_CURRENT_LIST_DIR}/check_module_objects)
set(HANDSET_CHECK_WASM_MODULE ${CMAKE_CURRENT_LIST_DIR}/web/check_wasm_module.cjs)
# The host's binutils read every ELF and PE object here when no cross tool is named.
foreach(_tool IN ITEMS NM OBJDUMP READELF)
  if(NOT CMAKE_${_tool})
    string(TOLOWER ${_tool} _name)
    find_program(CMAKE_${_tool} ${_name} REQUIRED)
  endif()
endforeach()
if(EMSCRIPTEN AND NOT HANDSET_NODE)
  find_program(HANDSET_NODE node REQUIRED)
endif()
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

# add_applet_module(NAME [SOURCES] files... [TEXT_LOG] [FIXTURE]
#                   [APP_FILE file | CLASS id [TITLE text] [SCREEN WxH]])
# builds NAME.so (NAME.dll on Windows, NAME.elf on the bare handset) with the
# applet frame linked in (and the text log with TEXT_LOG), and registers the
# test module_symbols_NAME (dll_symbols_NAME, image_symbols_NAME): exports
# only AEEMod_Load, imports nothing. APP_FILE copies an app file beside the
# module as NAME.app; CLASS (TITLE, SCREEN) writes one. With an app file the
# module is an app: `handset run NAME` finds it, and it is installed; but
# with FIXTURE (a test's own app, which it copies where it needs) the build's
# app folders leave it out and nothing is installed.
function(add_applet_module NAME)
  cmake_parse_arguments(PARSE_ARGV 1 AM "TEXT_LOG;FIXTURE" "APP_FILE;CLASS;TITLE;SCREEN" "SOURCES")
  set(sources ${AM_SOURCES} ${AM_UNPARSED_ARGUMENTS})
  if(AM_TEXT_LOG)
    list(APPEND sources $<TARGET_OBJECTS:aee_textlog_objects>)
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Generic")
    _add_applet_image(${NAME} ${sources})
  elseif(EMSCRIPTEN)
    # A WebAssembly side module, named as the desktop's so app folders and
    # scenarios are the same. An executable target: this toolchain makes a
    # MODULE a static archive. With no C library a call of one is an import.
    add_executable(${NAME} ${sources} $<TARGET_OBJECTS:aee_frame_objects>)
    set_target_properties(${NAME} PROPERTIES SUFFIX ".so")
    target_link_options(${NAME} PRIVATE -sSIDE_MODULE=1 -nostdlib)
  else()
    add_library(${NAME} MODULE ${sources} $<TARGET_OBJECTS:aee_frame_objects>)
  endif()
  target_compile_options(${NAME} PRIVATE ${APPLET_MODULE_COMPILE_OPTIONS}
                                         -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_compile_definitions(${NAME} PRIVATE AEE_MODULE_CODE)
  target_include_directories(${NAME} PRIVATE ${HANDSET_SDK_INCLUDE_DIRS})
  set_property(GLOBAL APPEND PROPERTY APPLET_MODULES ${NAME})
  # Before the link, on every object that goes into it.
  set(objects $<TARGET_OBJECTS:${NAME}>)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<TARGET_OBJECTS:")
      list(APPEND objects ${source})
    endif()
  endforeach()
  list(APPEND objects $<TARGET_OBJECTS:aee_frame_objects>)
  add_custom_command(TARGET ${NAME} PRE_LINK
                     COMMAND ${HANDSET_CHECK_MODULE_OBJECTS} ${NAME} ${CMAKE_NM} ${CMAKE_OBJDUMP} ${objects}
                     VERBATIM COMMAND_EXPAND_LISTS)
  # The simulator runs only the Linux forms: the others have no app file and
  # install nothing.
  if(WIN32)
    _applet_module_windows(${NAME})
    add_custom_command(TARGET ${NAME} POST_BUILD
                       COMMAND ${HANDSET_CHECK_DLL} ${CMAKE_OBJDUMP} $<TARGET_FILE:${NAME}> ${_applet_dll_format}
                       VERBATIM)
    add_test(NAME dll_symbols_${NAME}
             COMMAND ${HANDSET_CHECK_DLL} ${CMAKE_OBJDUMP} $<TARGET_FILE:${NAME}> ${_applet_dll_format})
    return()
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Generic")
    add_test(NAME image_symbols_${NAME}
             COMMAND ${HANDSET_CHECK_IMAGE} ${CMAKE_NM} ${CMAKE_READELF} ${CMAKE_OBJCOPY}
                     $<TARGET_FILE:${NAME}> $<TARGET_FILE_DIR:${NAME}>/${NAME}.moved.elf)
    return()
  endif()
  if(EMSCRIPTEN)
    # The side module's link stops no import: its imports and exports are read
    # from the wasm after it (only AEEMod_Load and the constructor caller out,
    # only the memory, the table, the stack pointer and their bases in, each
    # of its kind, and no start section).
    add_custom_command(TARGET ${NAME} POST_BUILD
                       COMMAND ${HANDSET_NODE} ${HANDSET_CHECK_WASM_MODULE} $<TARGET_FILE:${NAME}>
                       VERBATIM)
    add_test(NAME wasm_module_symbols_${NAME}
             COMMAND ${HANDSET_NODE} ${HANDSET_CHECK_WASM_MODULE} $<TARGET_FILE:${NAME}>)
  else()
    set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so")
    target_link_options(${NAME} PRIVATE -nostdlib -fno-sanitize=all -Wl,--no-undefined)
    add_custom_command(TARGET ${NAME} POST_BUILD
                       COMMAND ${HANDSET_CHECK_MODULE_SYMBOLS} $<TARGET_FILE:${NAME}> ${CMAKE_NM} ${CMAKE_READELF}
                       VERBATIM)
    add_test(NAME module_symbols_${NAME}
             COMMAND ${HANDSET_CHECK_MODULE_SYMBOLS} $<TARGET_FILE:${NAME}> ${CMAKE_NM} ${CMAKE_READELF})
  endif()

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
  set_target_properties(${NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                                           RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(AM_FIXTURE)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY APPLET_APP_FOLDERS ${CMAKE_CURRENT_BINARY_DIR})
  install(TARGETS ${NAME} LIBRARY DESTINATION ${HANDSET_APP_INSTALL_DIR}
                          RUNTIME DESTINATION ${HANDSET_APP_INSTALL_DIR})
  install(FILES ${app_file} DESTINATION ${HANDSET_APP_INSTALL_DIR})
endfunction()

# The linker's own script for a DLL, less the zeros that end the import list:
# with them every DLL has an import directory, empty or not. Made from the
# toolchain's script at configure time, so it follows the binutils in use.
function(_applet_dll_script OUT)
  set(script ${CMAKE_BINARY_DIR}/applet-dll.ld)
  if(NOT EXISTS ${script})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -shared -nostdlib -Wl,--verbose
                    OUTPUT_VARIABLE verbose ERROR_QUIET)
    string(REGEX MATCH "==================================================
(.*)
=================================================="
                 found "${verbose}")
    set(text "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "LONG \\(0\\); LONG \\(0\\); LONG \\(0\\); LONG \\(0\\); LONG \\(0\\);"
                 "" stripped "${text}")
    if(text STREQUAL "" OR stripped STREQUAL text)
      message(FATAL_ERROR "cannot derive the DLL linker script from ${CMAKE_CXX_COMPILER} -Wl,--verbose")
    endif()
    file(WRITE ${script} "${stripped}\n")
  endif()
  set(${OUT} ${script} PARENT_SCOPE)
endfunction()

# The PE format each Windows form makes, as objdump names it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_applet_dll_format pei-i386)
else()
  set(_applet_dll_format pei-x86-64)
endif()

# A PE DLL exports every global unless told otherwise, and CMake adds the Win32
# libraries to every link: the .def file names the one export, and the link
# gets no library at all, so a stray Win32 call fails it instead of becoming
# an import. The entry point is ours: the loader calls it, and it does nothing.
# On i686 it is stdcall, and the linker knows it only by its decorated name:
# given the plain one it warns, and the DLL's entry point stays 0.
function(_applet_module_windows NAME)
  _applet_dll_script(script)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(entry _AEEModDllEntry@12)
  else()
    set(entry AEEModDllEntry)
  endif()
  target_sources(${NAME} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/module.def
                                 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/dll_entry.cpp)
  set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".dll" LINKER_LANGUAGE CXX)
  target_link_options(${NAME} PRIVATE -nostdlib -nodefaultlibs -Wl,--no-undefined
                      -Wl,--entry=${entry} -Wl,--exclude-all-symbols -Wl,-T,${script})
endfunction()

# The handset image: linked at 0 by our script, code and data in one segment,
# entered only through AEEMod_Load. Built as an executable target, since a
# MODULE target on the Generic system silently becomes a static archive.
# The same objects are linked once more at 64 KiB (NAME.moved.elf): an image
# that holds no address comes out byte for byte the same, which the image
# test checks; a stored address would differ and need a loader's fix-up.
function(_add_applet_image NAME)
  set(frame $<TARGET_OBJECTS:aee_frame_objects>)
  add_executable(${NAME} ${ARGN} ${frame})
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/handset/image.ld)
  set(flags -nostdlib -nostartfiles -Wl,-T,${script} -Wl,--entry=AEEMod_Load -Wl,--no-undefined
            -Wl,--gc-sections -Wl,--build-id=none)
  set_target_properties(${NAME} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${script})
  target_link_options(${NAME} PRIVATE ${flags})
  set(objects $<TARGET_OBJECTS:${NAME}>)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "^\\$<TARGET_OBJECTS:")
      list(APPEND objects ${source})
    endif()
  endforeach()
  separate_arguments(target_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  set(moved $<TARGET_FILE_DIR:${NAME}>/${NAME}.moved.elf)
  # A link of hidden symbols into an executable keeps them global: all but the
  # entry are made local afterwards, so the image names one global symbol.
  set(locals --keep-global-symbol=AEEMod_Load)
  # Code and data sizes in the build output, as docs/forms.md gives them.
  # Both images are linked here from one list of objects, in its order: the
  # target's own link orders them as the generator likes (Ninja puts another
  # target's objects first), and another order is another layout.
  add_custom_command(TARGET ${NAME} POST_BUILD
                     COMMAND ${CMAKE_CXX_COMPILER} ${target_flags}
                             ${flags} ${objects} ${frame} -o $<TARGET_FILE:${NAME}>
                     COMMAND ${CMAKE_CXX_COMPILER} ${target_flags} -Wl,--defsym=__image_base=0x10000
                             ${flags} ${objects} ${frame} -o ${moved}
                     COMMAND ${CMAKE_OBJCOPY} ${locals} $<TARGET_FILE:${NAME}>
                     COMMAND ${CMAKE_OBJCOPY} ${locals} ${moved}
                     COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${NAME}>
                     COMMAND ${HANDSET_CHECK_IMAGE} ${CMAKE_NM} ${CMAKE_READELF} ${CMAKE_OBJCOPY}
                             $<TARGET_FILE:${NAME}> ${moved}
                     VERBATIM COMMAND_EXPAND_LISTS)
endfunction()
