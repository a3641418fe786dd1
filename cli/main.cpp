// Process entry (provisional): only the version for now.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("norv %s\n", NORV_VERSION);
      return 0;
    }
  std::fprintf(stderr, "norv: no command given\n");
  return 2;
}
