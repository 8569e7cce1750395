// The table the loader's test modules export: shaped as a real module's is
// (its head first, then typed entry points), so that a call through it is
// checked by the same rules as the program's calls into its modules.
#pragma once

#include <cstdint>

#include "base/module_loader.hpp"

namespace orvel_test_module {

inline constexpr uint32_t kAbi = 7;

struct Table {
  orvel_base::ModuleTableHead head{kAbi, sizeof(Table)};
  int (*add)(int a, int b);
  const char* (*name)();
};

}  // namespace orvel_test_module

extern "C" const orvel_test_module::Table glimara_test_table;
