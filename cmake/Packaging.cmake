# Binary packages of the installed tree: `cpack -G DEB` or `cpack -G RPM` in
# the build folder. Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the
# library lands where the distribution's loader looks (GNUInstallDirs then
# picks lib/<triplet> on Debian and lib64 on RPM systems); build an RPM on an
# RPM system for the same reason.
#
# One package holds everything `cmake --install` puts down: the shared and
# static library, the header, the map files, the pkg-config file, the CMake
# package, dvstill and its man page.

set(CPACK_PACKAGE_NAME "zeb-dv16")
set(CPACK_PACKAGE_VENDOR "ZEB_DV16")
set(CPACK_PACKAGE_CONTACT "ZEB_DV16 developers <developers@zeb-dv16.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "DV still pictures to BMP, PNG and JPEG: library (CNVDV, zebdv_) and the dvstill tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Converts DV still pictures, DC previews and frames of 25 Mbit/s SD DV streams\n\
(525 and 625 lines) into pictures. The shared library exports CNVDV and the\n\
reentrant zebdv_ API; dvstill converts, batches, indexes and describes DV\n\
files and tapes from the command line.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${CMAKE_SYSTEM_PROCESSOR}")

# Debian: the libraries the binaries link come from dpkg-shlibdeps; the
# shared library gets a shlibs file and the loader's cache trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# RPM: automatic requirements from the binaries' sonames.
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Multimedia")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)

# dvstill opens libavformat with dlopen (by the soname it was built
# against), and fontconfig and FreeType for --burn-in, which neither
# dpkg-shlibdeps nor rpm's dependency finder sees; nor do they see that
# --burn-in wants a font for fontconfig to find.
if(ZEB_BUILD_CLI AND ZEB_LIBAVFORMAT_MAJOR)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libavformat${ZEB_LIBAVFORMAT_MAJOR}, libfontconfig1, libfreetype6, fonts-dejavu-core")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZEB_RPM_SONAME_SUFFIX "()(64bit)")
  else()
    set(ZEB_RPM_SONAME_SUFFIX "")
  endif()
  set(CPACK_RPM_PACKAGE_REQUIRES
      "libavformat.so.${ZEB_LIBAVFORMAT_MAJOR}${ZEB_RPM_SONAME_SUFFIX}, ${ZEB_FONTCONFIG_SONAME}${ZEB_RPM_SONAME_SUFFIX}, ${ZEB_FREETYPE_SONAME}${ZEB_RPM_SONAME_SUFFIX}, dejavu-sans-fonts")
endif()

include(CPack)
