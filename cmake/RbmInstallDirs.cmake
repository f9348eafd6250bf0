# The install folders below CMAKE_INSTALL_PREFIX, laid out as Debian lays out /usr whatever the
# prefix: libraries in lib/<multiarch>/ (GNUInstallDirs picks that for the prefix /usr alone, and
# at configure time, while `cmake --install --prefix` may choose another), Python packages in
# lib/python3/dist-packages/ unless RBM_INSTALL_PYTHONDIR says otherwise.
include(GNUInstallDirs)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(RBM_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(RBM_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(RBM_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python package rbm is installed, below the prefix")
