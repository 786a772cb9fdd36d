# find_package(HandsetSDK): add_applet_module with the rules of the handset
# tree, the frame and the text log built from their installed sources, and
# HANDSET_EXECUTABLE, the installed simulator. Testing is on, so each
# module's symbol check is a test of the project that finds the SDK.
get_filename_component(_handset_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
set(HANDSET_SDK_INCLUDE_DIRS ${_handset_prefix}/include/handset)
set(HANDSET_SDK_SOURCE_ROOT ${_handset_prefix}/share/handset/src)
set(HANDSET_EXECUTABLE ${_handset_prefix}/bin/handset)
include(${CMAKE_CURRENT_LIST_DIR}/AppletModule.cmake)

if(NOT TARGET aee_frame_objects)
  add_applet_objects(aee_frame_objects ${HANDSET_SDK_SOURCE_ROOT}/sdk/src/aeemodgen.cpp
                                       ${HANDSET_SDK_SOURCE_ROOT}/sdk/src/aeeappgen.cpp)
  add_applet_objects(aee_textlog_objects ${HANDSET_SDK_SOURCE_ROOT}/shared/common.cpp)
endif()
enable_testing()
set(HandsetSDK_FOUND TRUE)
