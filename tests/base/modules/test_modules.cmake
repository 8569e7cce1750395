# glimara_test_modules(dependent): builds the loader's four test modules and
# makes `dependent`'s test binary wait for them.
function(glimara_test_modules dependent)
  set(kinds good old short none)
  foreach(i RANGE 3)
    list(GET kinds ${i} kind)
    add_library(glimara_test_module_${kind} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_module.cpp)
    target_compile_definitions(glimara_test_module_${kind} PRIVATE
      TEST_MODULE_KIND=${i} TEST_MODULE_NAME="${kind}")
    target_include_directories(glimara_test_module_${kind} PRIVATE
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../.. ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../..)
    set_target_properties(glimara_test_module_${kind} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    add_dependencies(${dependent}_unit_tests glimara_test_module_${kind})
  endforeach()
endfunction()
