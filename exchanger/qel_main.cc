// qel: the data exchanger. Moves patient data between quoted, comma-separated
// text files and the patient database, from its menus or unattended.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("Usage: qel [/T-textfile] [/A-I|/A-E] [/B-conversion type] [/F-formatfile]");
      return 0;
    }
  }
  return 0;
}
