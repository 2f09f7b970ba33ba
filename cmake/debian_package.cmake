# The Debian package of the three programs: `cpack -G DEB` in the build
# folder (or scripts/package.sh) writes pelmor_VERSION_ARCH.deb, holding
# what `cmake --install` installs under /usr (the programs in bin, the bash
# completions in share/bash-completion/completions) but the manual pages
# compressed, as Debian keeps them.  dpkg-shlibdeps (Debian's dpkg-dev,
# which scripts/deps.sh installs) finds the packages of the shared
# libraries the programs link: pelmor and tavisk link statically, pelview
# links libpng, zlib and the C library, its C++ runtime linked statically.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts 8-colour planar picture archives to 16 colours, and views them")
set(CPACK_PACKAGE_DESCRIPTION
    "pelmor converts a sector archive of three-plane, run-length-coded pictures
made for an 8-colour, 640x200 planar screen into one of nibble-packed
pictures half as wide, for a 16-colour screen, keeping one-pixel
alternations and four-pixel textures.  tavisk turns a small headed data
file into a patched, zero-filled 640-byte memory image.  pelview lists,
renders and compares both kinds of archive as PNG pictures, proves a
conversion against its source, writes a review page of what the halving
changed, and puts touched-up pictures back into either archive.")
set(CPACK_PACKAGE_CONTACT "pelmor developers <pelmor-dev@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the plain install's files and the compressed manual pages
# (man/CMakeLists.txt), not the plain ones.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian_manual)
include(CPack)
