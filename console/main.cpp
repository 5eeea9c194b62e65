// Entry of the console program. For now it only proves that the build and the
// layering work; the command line arrives with the command layer.
#include <cstdio>

int main() {
  std::printf("dulo 1.1.1\n");
  return 0;
}
