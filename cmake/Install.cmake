# What cmake --install puts into a prefix, and the Debian package of it:
# the simulator, the apps, and the SDK an applet outside this tree builds with.
include(CMakePackageConfigHelpers)

# Installing and packaging take the tree as built: cpack (run by a test while
# other tests run the handset) must not rebuild, and relink, what they use.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS handset RUNTIME DESTINATION bin)
if(HANDSET_WINDOW)
  install(TARGETS handset_window LIBRARY DESTINATION lib/handset)
endif()
# Headers included by their own names: aee_shell.h, aeeappgen.h, common.h.
install(FILES platform/aee_display.h platform/aee_helpers.h platform/aee_shell.h
              platform/aee_textctl.h platform/aee_types.h platform/aee_web.h
              sdk/src/aeeappgen.h sdk/src/aeemodgen.h shared/common.h
        DESTINATION include/handset)
# The frame and the text log as sources: they are compiled with the module
# rules of the applet that links them, as here.
install(FILES sdk/src/aeemodgen.cpp sdk/src/aeeappgen.cpp DESTINATION share/handset/src/sdk/src)
install(FILES shared/common.cpp DESTINATION share/handset/src/shared)

set(sdk_cmake lib/cmake/HandsetSDK)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/HandsetSDKConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion
                                 # Sources and scripts: one SDK serves every form, 32-bit ones too.
                                 ARCH_INDEPENDENT)
install(FILES cmake/HandsetSDKConfig.cmake cmake/AppletModule.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/HandsetSDKConfigVersion.cmake
        DESTINATION ${sdk_cmake})
# Every form's rules, checks and files, with the toolchain file of each form:
# the same layout as in cmake/ here, so AppletModule.cmake and the toolchains
# find them beside themselves.
install(PROGRAMS cmake/check_module_symbols cmake/check_module_objects cmake/check_dll
                 cmake/check_image
        DESTINATION ${sdk_cmake})
install(FILES cmake/module_advice.sh DESTINATION ${sdk_cmake})
install(FILES cmake/windows/module.def cmake/windows/dll_entry.cpp DESTINATION ${sdk_cmake}/windows)
install(PROGRAMS cmake/windows/wine-run cmake/windows/wine32-run DESTINATION ${sdk_cmake}/windows)
install(FILES cmake/handset/hidden.h cmake/handset/image.ld DESTINATION ${sdk_cmake}/handset)
install(PROGRAMS cmake/armhf/qemu-run DESTINATION ${sdk_cmake}/armhf)
install(FILES cmake/toolchains/windows-x86_64.cmake cmake/toolchains/windows-i686.cmake
              cmake/toolchains/armhf.cmake cmake/toolchains/handset.cmake
        DESTINATION ${sdk_cmake}/toolchains)
install(DIRECTORY examples/hello DESTINATION share/handset/examples)

set(CPACK_PACKAGE_NAME handset-sdk)
set(CPACK_PACKAGE_VENDOR "the handset project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Handset simulator and applet SDK: run applet modules, build new ones out of tree")
set(CPACK_PACKAGE_CONTACT "handset maintainers <handset@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Building an applet takes the compiler, CMake and nm; a run takes a font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cmake (>= 3.25), g++, binutils, fontconfig")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
include(CPack)
