// main.cpp - the entry point of zqmta.
//
// Until the service frame stands, the program names itself and its command
// line and exits; the service host takes this place when it is built.
#include <cstdio>

int main(int argc, char **argv)
{
    std::printf("zqmta: the service frame is not built yet; arguments:");
    for (int i = 1; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");
    return 0;
}
