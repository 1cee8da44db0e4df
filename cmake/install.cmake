# What `cmake --install` puts under the prefix: the two programs and their man pages, libzub (static
# and shared), its header, a pkg-config file and a CMake package whose zub::zub is the shared library. Tests,
# benchmarks, make_sample and the folder libraries stay in the build tree.
# The Pillow plugin zub_pillow.py is installed by python/CMakeLists.txt (ZUB_PYTHON_MODULE_DIR).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(zub_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zub)

install(TARGETS zub unzub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/zub.1 ${PROJECT_SOURCE_DIR}/man/unzub.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The static library is not in the export set: its link interface names the folder libraries, which
# only exist in the build tree. It is there for pkg-config's --static and for plain -l linking.
install(TARGETS zub_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The shared library carries its objects, so nothing else needs exporting with it.
install(TARGETS zub_shared EXPORT zubTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zub.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The installed target's include directory is wherever the header went, which is not always include/.
set_property(TARGET zub_shared PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(EXPORT zubTargets NAMESPACE zub:: DESTINATION ${zub_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zubConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zubConfig.cmake INSTALL_DESTINATION ${zub_cmake_dir})
# The soname changes with the interface's version, the first number of the project's.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zubConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zubConfig.cmake ${PROJECT_BINARY_DIR}/package/zubConfigVersion.cmake
  DESTINATION ${zub_cmake_dir})

# The pkg-config file finds the prefix from its own place, so `cmake --install --prefix P` to any P
# gives a working file (the prefix given at configure time is often not the one installed to).
set(zub_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(zub_pc_prefix ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH zub_pc_up /zub_prefix/${zub_pc_dir} /zub_prefix)
  string(REGEX REPLACE "/$" "" zub_pc_up "${zub_pc_up}")
  set(zub_pc_prefix "\${pcfiledir}/${zub_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(zub_pc_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(zub_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# A static link of libzub also needs the C++ runtime and the threads library (-lpthread where the
# threads need no flag of their own: an empty stub then, and needed by older C libraries).
set(zub_pc_threads ${CMAKE_THREAD_LIBS_INIT})
if(NOT zub_pc_threads)
  set(zub_pc_threads -lpthread)
endif()
set(zub_pc_libs_private "${zub_pc_threads} -lstdc++ -lm")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zub.pc.in ${PROJECT_BINARY_DIR}/package/zub.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zub.pc DESTINATION ${zub_pc_dir})
