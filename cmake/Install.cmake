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
              cmake/toolchains/windows-mingw.cmake
              cmake/toolchains/armhf.cmake cmake/toolchains/handset.cmake
        DESTINATION ${sdk_cmake}/toolchains)
install(DIRECTORY examples/hello DESTINATION share/handset/examples)

# What Debian policy asks of a package: a manual page for the program (from
# its --help, at build time: the emulator runs it in a cross form), the
# changelog compressed without a timestamp, the copyright file, and the
# overrides of lintian's tags that do not fit, each with its reason.
set(handset_man ${CMAKE_CURRENT_BINARY_DIR}/package/handset.1)
add_custom_command(OUTPUT ${handset_man} ${handset_man}.gz
                   COMMAND ${CMAKE_COMMAND} -DHANDSET=$<TARGET_FILE:handset>
                           "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DVERSION=${PROJECT_VERSION}
                           -DOUT=${handset_man} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/manpage.cmake
                   COMMAND gzip -9nf -k ${handset_man}
                   DEPENDS handset ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/manpage.cmake VERBATIM)
set(handset_changelog ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz)
add_custom_command(OUTPUT ${handset_changelog}
                   COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/changelog > ${handset_changelog}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/changelog)
add_custom_target(handset_package_docs ALL DEPENDS ${handset_man}.gz ${handset_changelog})
install(FILES ${handset_man}.gz DESTINATION share/man/man1)
install(FILES ${handset_changelog} cmake/package/copyright docs/sdk.md DESTINATION share/doc/handset-sdk)
install(FILES cmake/package/lintian-overrides DESTINATION share/lintian/overrides RENAME handset-sdk)

set(CPACK_PACKAGE_NAME handset-sdk)
set(CPACK_PACKAGE_VENDOR "the handset project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Handset simulator and applet SDK: run applet modules, build new ones out of tree")
# The extended description (cpack puts the summary before it and indents it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "handset runs applet modules (one export, no imports, every C library
service through a helper table) on a simulated handset screen, in a window or
headless from scenario scripts, with real HTTP, a trace of every platform call
and a heap report. The applets Quillet (text entry) and Pellmoor (a fetch)
come with it.

The SDK builds new applets out of tree with CMake (find_package(HandsetSDK))
in every form: the desktop module, Windows DLLs, ARM Linux modules and bare
Thumb-2 handset images, each from a toolchain file in
/usr/lib/cmake/HandsetSDK/toolchains; the module rules are checked in the
build.")
set(CPACK_PACKAGE_CONTACT "handset maintainers <handset@example.org>")
# The packager adds ldconfig to its own scripts for any shared object under
# lib/; ours are the simulator's private ones.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/postinst
                                       ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package/postrm)
# The package lands in the build folder (packages/), not where cpack is run.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Building an applet takes the compiler, CMake and nm; a run takes a font,
# and a fetch libcurl, which handset opens at the first request (so no
# library of the package names it for the package's dependencies to find);
# crash reports name a module's static functions with libdw, opened at the
# first report the same way.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "cmake (>= 3.25), g++, binutils, fontconfig, libcurl4 (>= 7.87.0) | libcurl3-gnutls (>= 7.87.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, libdw1")
include(CPack)
