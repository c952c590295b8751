#include <cstdio>
int main() {
    std::puts("kvbstation");
    return 1;
}
