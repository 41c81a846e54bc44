#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kestrel-update-cli %s\n", KESTREL_VERSION);
        return 0;
    }
    std::fprintf(stderr, "usage: kestrel-update-cli --version\n");
    return 2;
}
