#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads one byte past a heap block, or overflows a signed integer, depending on argv[1].
int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "heap") == 0) {
        volatile char* block = static_cast<char*>(std::malloc(8));
        const int value = block[8];
        std::free(const_cast<char*>(block));
        std::printf("read %d without a report\n", value);
        return 0;
    }
    volatile int big = INT_MAX;
    const int sum = big + argc;
    std::printf("sum %d without a report\n", sum);
    return 0;
}
