/*
 * Prints the name and TAVRIN_VERSION, which the build must define, and returns 0.
 */
#include <cstdio>

int main() {
  std::printf("TAVRIN %s\n", TAVRIN_VERSION);
  return 0;
}
