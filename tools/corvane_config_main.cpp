#include <iostream>

int main() {
    std::cerr << "usage: corvane-config paths\n";
    return 2;
}
