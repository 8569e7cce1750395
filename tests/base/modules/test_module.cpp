// One source, four modules: the one the loader expects, one from another
// build, one whose table has another size, and a shared object with no
// table at all (TEST_MODULE_KIND picks which).
#include "base/modules/test_table.hpp"

namespace {

int add(int a, int b) { return a + b; }

}  // namespace

#if TEST_MODULE_KIND != 3
namespace {

const char* name() { return TEST_MODULE_NAME; }

}  // namespace

extern "C"
    __attribute__((visibility("default"))) constinit const orvel_test_module::Table glimara_test_table {
#if TEST_MODULE_KIND == 1
  .head = {orvel_test_module::kAbi + 1, sizeof(orvel_test_module::Table)},
#elif TEST_MODULE_KIND == 2
  .head = {orvel_test_module::kAbi, sizeof(orvel_test_module::Table) - 8},
#endif
  .add = add, .name = name,
};
#else
extern "C" __attribute__((visibility("default"))) int glimara_not_a_table() { return add(1, 2); }
#endif
