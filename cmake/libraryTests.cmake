# The library's tests beyond the GoogleTest suite, in the build without sanitizers (a sanitized
# library cannot be loaded into Debian's interpreter, nor linked by the plain C compiler):
#   library_install   installs into a temporary prefix, builds and runs the examples from there
#   python_module     the pytest suite of the Python module, from the build tree
# and in every build: api_doc, docs/api.md against the header.
if(LUMAQC_SANITIZE STREQUAL "")
  set(LUMAQC_INSTALL_TEST_PYDIR "")
  if(LUMAQC_PYTHON_MODULE)
    set(LUMAQC_INSTALL_TEST_PYDIR ${LUMAQC_PYTHON_DIR})
  endif()
  add_test(NAME library_install
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_CURRENT_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR} $<TARGET_FILE:clipgen> "${LUMAQC_INSTALL_TEST_PYDIR}")
  set_tests_properties(library_install PROPERTIES TIMEOUT 300)
  if(LUMAQC_PYTHON_MODULE)
    add_test(NAME python_module
      COMMAND ${LUMAQC_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/tests/python)
    set_tests_properties(python_module PROPERTIES TIMEOUT 300 ENVIRONMENT
      "PYTHONPATH=${LUMAQC_PYTHON_BUILD};LUMAQC_BIN=$<TARGET_FILE:lumaqc>;CLIPGEN_BIN=$<TARGET_FILE:clipgen>;FFMPEG_BIN=${LUMAQC_FFMPEG_PROGRAM}")
  endif()
endif()

# docs/api.md is generated from the header's comments and must follow it.
add_test(NAME api_doc COMMAND ${LUMAQC_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/api-doc.py --check)
