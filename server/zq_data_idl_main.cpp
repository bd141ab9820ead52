// Prints the type library as IDL, for the real platform's type library compiler.
#include <cstdio>

#include "server/zq_data_idl.h"

int main() {
    std::string idl = ZqTypeLibIdl();
    return std::fwrite(idl.data(), 1, idl.size(), stdout) == idl.size() ? 0 : 1;
}
