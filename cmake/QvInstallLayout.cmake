# Where `cmake --install` and the packages put things: programs in bin/, the three libraries
# and the locale bundles in the private lib/<multiarch>/quelt-qv/ (bundles in its locales/),
# which the programs find through RUNPATH and by their own look-up (platform/install_layout).
# The multiarch library directory holds whatever the prefix, so a /usr/local install has the
# same shape as the package.

include_guard(GLOBAL)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)

set(QV_PRIVATE_DIR_NAME quelt-qv)
set(QV_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/${QV_PRIVATE_DIR_NAME})
set(QV_INSTALL_LOCALES_DIR ${QV_INSTALL_PRIVATE_DIR}/locales)
set(QV_INSTALL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/${QV_PRIVATE_DIR_NAME})
file(RELATIVE_PATH QV_PRIVATE_DIR_FROM_PROGRAMS /${CMAKE_INSTALL_BINDIR} /${QV_INSTALL_PRIVATE_DIR})
