// The second process of the storage tests.
//   storage_tool open <path> <mode>      opens the document (mode in hexadecimal), prints
//                                        the result as 0x%08X and releases it
//   storage_tool commit <path> <bytes> <seed>
//                                        replaces the root stream "Quenda-30" by <bytes> bytes
//                                        of a pattern, prints "ready" and commits (direct mode)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string command = argv[1];
    const std::u16string path = qvt::win::Utf8ToUtf16(argv[2]);
    qvt::com::ComPtr<IStorage> root;
    if (command == "open") {
        const DWORD mode = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 16));
        const HRESULT hr = StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, &root);
        std::printf("0x%08X\n", static_cast<unsigned>(hr));
        return 0;
    }
    if (command == "commit" && argc == 5) {
        const size_t size = std::strtoull(argv[3], nullptr, 10);
        uint32_t x = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
        HRESULT hr = StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                    nullptr, 0, &root);
        if (FAILED(hr)) return 3;
        qvt::com::ComPtr<IStream> stream;
        hr = root->CreateStream(u"Quenda-30", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                &stream);
        if (FAILED(hr)) return 4;
        std::vector<char> chunk(1 << 20);
        for (size_t done = 0; done < size;) {
            for (char& c : chunk) {
                x = x * 1103515245u + 12345u;
                c = static_cast<char>(x >> 24);
            }
            const ULONG take = static_cast<ULONG>(std::min(chunk.size(), size - done));
            if (FAILED(stream->Write(chunk.data(), take, nullptr))) return 5;
            done += take;
        }
        stream.Reset();
        // The parent kills from here on.
        std::printf("ready\n");
        std::fflush(stdout);
        hr = root->Commit(STGC_DEFAULT);
        return FAILED(hr) ? 6 : 0;
    }
    return 2;
}
