#include <cstdio>

int main() {
  std::puts("glimara");
  return 0;
}
