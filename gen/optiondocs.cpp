// Writes lumaqc's man page or a shell completion from its table of options (run by the build).
// Usage: optiondocs man|bash|zsh OUTPUT
#include <cstdio>
#include <cstring>

#include "app/optionDocs.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s man|bash|zsh OUTPUT\n", argv[0]);
        return 2;
    }
    void (*write)(FILE*) = std::strcmp(argv[1], "man") == 0    ? writeManPage
                           : std::strcmp(argv[1], "bash") == 0 ? writeBashCompletion
                           : std::strcmp(argv[1], "zsh") == 0  ? writeZshCompletion
                                                               : nullptr;
    if (write == nullptr) {
        std::fprintf(stderr, "%s: unknown output '%s'\n", argv[0], argv[1]);
        return 2;
    }
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    write(out);
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
