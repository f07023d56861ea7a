// Opens the libraries it is given, in order, as a host opens plug-ins late
// (after its start), and says how many opened: "opened K of N", with the
// loader's word for the first that did not. A process of its own, so what
// the test program opened before takes no room.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    int opened = 0;
    for (int i = 1; i < argc; ++i) {
        if (!dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) {
            const char* why = dlerror();
            std::printf("%s did not open: %s\n", argv[i], why ? why : "no reason given");
            break;
        }
        ++opened;
    }
    std::printf("opened %d of %d\n", opened, argc - 1);
    return opened == argc - 1 ? 0 : 1;
}
