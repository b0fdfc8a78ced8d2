# The Debian package, made by `cpack -G DEB` from the install rules, with
# /usr as its prefix.  Its name and maintainer come from docs/changelog, its
# version from the project: the package test checks that the two agree.
file(STRINGS ${CMAKE_SOURCE_DIR}/docs/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>).*" "\\1" suite_maintainer "${changelog_trailer}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${suite_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS-era ZIP tools for BBS uploads: virus checker, splitter, finder")
set(CPACK_PACKAGE_DESCRIPTION "Three command-line programs first written for MS-DOS, running natively
on Linux on their own DOS layer. dravnik, the upload virus checker, unpacks
every ZIP of a directory, scans what came out with ClamAV, nested archives
too, logs the findings and ends with an exit status that scripts test.
brisel, the splitter, packs the members of one large ZIP into numbered,
complete smaller ZIPs under a size limit. fendo, the finder, finds a member
name (DOS wildcards) in the ZIPs of a directory or a whole drive.")
# The programs and the adapters link the C and C++ runtimes, and the
# unpacker the compression libraries that its libarchive readers call, or
# the shared libarchive with SUITE_SHARED_LIBARCHIVE (all found by
# dpkg-shlibdeps); the scanner
# runs ClamAV (clamscan, a clamd, clamconf for a daemon configuration it
# cannot read plainly), which is recommended: without it every scan ends as
# not completed, exit status 2.  They run nothing else.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "clamav | clamav-daemon")
# The package and cpack's staging tree go into the build tree, wherever cpack runs.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
