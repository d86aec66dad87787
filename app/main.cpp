// Entry point of the back-end process.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "OmbrelClient: starting\n");
    std::fprintf(stderr, "OmbrelClient: stopped\n");
    return 0;
}
