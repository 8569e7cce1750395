# glimara_test_modules(dependent): builds the loader's five test modules and
# the probe program, and makes `dependent`'s test binary wait for them.
function(glimara_test_modules dependent)
  set(kinds good old short none ctor)
  foreach(i RANGE 4)
    list(GET kinds ${i} kind)
    add_library(glimara_test_module_${kind} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_module.cpp)
    target_compile_definitions(glimara_test_module_${kind} PRIVATE
      TEST_MODULE_KIND=${i} TEST_MODULE_NAME="${kind}")
    target_include_directories(glimara_test_module_${kind} PRIVATE
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.. ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../..)
    set_target_properties(glimara_test_module_${kind} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    add_dependencies(${dependent}_unit_tests glimara_test_module_${kind})
  endforeach()
  # A program that loads the good module as the application loads its own,
  # from wherever it is copied to (tests/base/module_places_test.cpp).
  set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../..)
  add_executable(glimara_test_module_probe ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/probe.cpp
                 ${root}/base/module_loader.cpp ${root}/base/module_path.cpp)
  target_include_directories(glimara_test_module_probe PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.. ${root})
  target_link_libraries(glimara_test_module_probe PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(glimara_test_module_probe PRIVATE
    GLIMARA_TEST_MODULE_BUILT="$<TARGET_FILE:glimara_test_module_good>"
    GLIMARA_TEST_BUILD_TREE="${CMAKE_BINARY_DIR}")
  add_dependencies(${dependent}_unit_tests glimara_test_module_probe)
  target_compile_definitions(${dependent}_unit_tests PRIVATE
    GLIMARA_TEST_MODULE_PROBE="$<TARGET_FILE:glimara_test_module_probe>")
endfunction()
