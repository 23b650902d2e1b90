// Reads one policy file through POLICY_ReadPolicy in a process of its own, so that the
// library starts with the logger settings of the environment the test prepared. Exit code:
// 0 when the policy read, 1 otherwise.
#include <fstream>
#include <iterator>
#include <vector>

#include "policyapi/QvtPolicyAPI.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    POLICY_HANDLE h = 0;
    if (POLICY_ReadPolicy(static_cast<int>(der.size()), der.data(), &h) != 0) return 1;
    POLICY_Release(h);
    return 0;
}
