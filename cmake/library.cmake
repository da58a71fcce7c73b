# liblumaqc: the shared library (with its soname) and the static one, built from the core objects;
# the shared one exports only the functions of include/lumaqc/lumaqc.h.
# The library's version is the public header's.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/include/lumaqc/lumaqc.h LUMAQC_VERSION_LINE
  REGEX "^#define LUMAQC_VERSION_STRING \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" LUMAQC_LIB_VERSION "${LUMAQC_VERSION_LINE}")
set(LUMAQC_LIB_SOVERSION 1)

add_library(lumaqc_shared SHARED $<TARGET_OBJECTS:lumaqc_objects>)
set_target_properties(lumaqc_shared PROPERTIES OUTPUT_NAME lumaqc VERSION ${LUMAQC_LIB_VERSION}
  SOVERSION ${LUMAQC_LIB_SOVERSION})
target_link_libraries(lumaqc_shared PRIVATE Threads::Threads m ${CMAKE_DL_LIBS}
  "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/lumaqc.map" "-Wl,--no-undefined")
set_property(TARGET lumaqc_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lumaqc.map)
target_include_directories(lumaqc_shared INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_dependencies(lumaqc_shared lumaqc_ffmpeg)

add_library(lumaqc_static STATIC $<TARGET_OBJECTS:lumaqc_objects>)
set_target_properties(lumaqc_static PROPERTIES OUTPUT_NAME lumaqc)
target_link_libraries(lumaqc_static INTERFACE Threads::Threads m ${CMAKE_DL_LIBS})
target_include_directories(lumaqc_static INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS lumaqc_shared EXPORT lumaqcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(TARGETS lumaqc_static EXPORT lumaqcTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/lumaqc/lumaqc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumaqc)

# find_package(lumaqc) gives lumaqc::lumaqc (the shared library) and lumaqc::lumaqc_static.
set_target_properties(lumaqc_shared PROPERTIES EXPORT_NAME lumaqc)
set_target_properties(lumaqc_static PROPERTIES EXPORT_NAME lumaqc_static)
install(EXPORT lumaqcTargets NAMESPACE lumaqc:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumaqc)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/lumaqcConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/lumaqcConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumaqc)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/lumaqcConfigVersion.cmake
  VERSION ${LUMAQC_LIB_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lumaqcConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/lumaqcConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumaqc)

# pkg-config: paths relative to the file, so that the installation can be moved.
file(RELATIVE_PATH LUMAQC_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/lumaqc.pc.in ${CMAKE_CURRENT_BINARY_DIR}/lumaqc.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lumaqc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python module `lumaqc`, over the shared library, for Debian's interpreter with its pybind11
# (not in sanitizer builds: the interpreter cannot load a sanitized library).
set(LUMAQC_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter the Python module is built for")
# pybind11's own CMake files look for an interpreter of their choice: only its headers are used.
find_path(LUMAQC_PYBIND11_INCLUDE pybind11/pybind11.h)
if(LUMAQC_PYBIND11_INCLUDE AND EXISTS ${LUMAQC_PYTHON} AND LUMAQC_SANITIZE STREQUAL "")
  execute_process(COMMAND ${LUMAQC_PYTHON} -c
    "import sysconfig,sys,numpy;print(sysconfig.get_paths()['include']);print(sysconfig.get_config_var('EXT_SUFFIX'));print('lib/python%d.%d/dist-packages'%sys.version_info[:2])"
    OUTPUT_VARIABLE LUMAQC_PYTHON_INFO RESULT_VARIABLE LUMAQC_PYTHON_OK OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(LUMAQC_PYBIND11_INCLUDE AND LUMAQC_PYTHON_OK EQUAL 0)
  string(REPLACE "\n" ";" LUMAQC_PYTHON_INFO "${LUMAQC_PYTHON_INFO}")
  list(GET LUMAQC_PYTHON_INFO 0 LUMAQC_PYTHON_INCLUDE)
  list(GET LUMAQC_PYTHON_INFO 1 LUMAQC_PYTHON_SUFFIX)
  list(GET LUMAQC_PYTHON_INFO 2 LUMAQC_PYTHON_DIR_DEFAULT)
  set(LUMAQC_PYTHON_DIR ${LUMAQC_PYTHON_DIR_DEFAULT} CACHE STRING
    "Folder under the prefix where the Python module is installed")
  file(RELATIVE_PATH LUMAQC_PYTHON_TO_LIBDIR /prefix/${LUMAQC_PYTHON_DIR}/lumaqc /prefix/${CMAKE_INSTALL_LIBDIR})
  # The package folder in the build tree: lumaqc/__init__.py beside the compiled _lumaqc.
  set(LUMAQC_PYTHON_BUILD ${CMAKE_CURRENT_BINARY_DIR}/python)
  add_library(lumaqc_python MODULE python/binding.cpp)
  set_target_properties(lumaqc_python PROPERTIES PREFIX "" OUTPUT_NAME _lumaqc SUFFIX ${LUMAQC_PYTHON_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${LUMAQC_PYTHON_BUILD}/lumaqc CXX_VISIBILITY_PRESET hidden
    BUILD_RPATH "$<TARGET_FILE_DIR:lumaqc_shared>" INSTALL_RPATH "$ORIGIN/${LUMAQC_PYTHON_TO_LIBDIR}")
  target_include_directories(lumaqc_python SYSTEM PRIVATE ${LUMAQC_PYBIND11_INCLUDE} ${LUMAQC_PYTHON_INCLUDE})
  target_link_libraries(lumaqc_python PRIVATE lumaqc_shared)
  add_custom_command(OUTPUT ${LUMAQC_PYTHON_BUILD}/lumaqc/__init__.py
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/python/lumaqc/__init__.py
            ${LUMAQC_PYTHON_BUILD}/lumaqc/__init__.py
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/python/lumaqc/__init__.py)
  add_custom_target(lumaqc_python_package ALL DEPENDS ${LUMAQC_PYTHON_BUILD}/lumaqc/__init__.py)
  add_dependencies(lumaqc_python lumaqc_python_package)
  install(TARGETS lumaqc_python LIBRARY DESTINATION ${LUMAQC_PYTHON_DIR}/lumaqc)
  install(FILES python/lumaqc/__init__.py DESTINATION ${LUMAQC_PYTHON_DIR}/lumaqc)
  set(LUMAQC_PYTHON_MODULE ON)
else()
  message(STATUS "pybind11 or ${LUMAQC_PYTHON} with numpy not found: the Python module is not built")
  set(LUMAQC_PYTHON_MODULE OFF)
endif()
