// One source, five modules: the one the loader expects, one from another
// build, one whose table has another size, a shared object with no table at
// all, and one that would be accepted but runs code the moment it is loaded
// (TEST_MODULE_KIND picks which).
#include "base/modules/test_table.hpp"

#if TEST_MODULE_KIND == 4
#include <cstdio>
#include <cstdlib>

// Runs as the module is loaded, before any table is looked at: it leaves a
// mark in the file $GLIMARA_TEST_MODULE_MARK names.
__attribute__((constructor)) static void leave_a_mark() {
  const char* mark = std::getenv("GLIMARA_TEST_MODULE_MARK");
  if (mark == nullptr) return;
  if (std::FILE* f = std::fopen(mark, "w")) {
    std::fputs("ran\n", f);
    std::fclose(f);
  }
}
#endif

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
