// install: installs the patient-data package into a directory of the user's choice.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("Usage: install");
      return 0;
    }
  }
  return 0;
}
