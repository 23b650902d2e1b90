// The large compound documents of the add-in's benchmarks, made once in $TMPDIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "storage/storage.h"
#include "win/strings.h"

namespace zuloffice::bench {

// $TMPDIR/<name>, made when missing.
inline std::filesystem::path BenchFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// A document at `path` (kept when it exists): in each storage named (the root when none is),
// `streams` streams "Part<n>" of `mebibytes` MiB each, and a small root stream
// "WordDocument". Aborts when the storage layer refuses.
inline void MakeDocument(const std::filesystem::path& path,
                         const std::vector<const char16_t*>& storages, int streams,
                         int mebibytes) {
    if (std::filesystem::exists(path)) return;
    constexpr DWORD kWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    qvt::com::ComPtr<IStorage> root;
    const std::u16string name = qvt::win::Utf8ToUtf16(path.string());
    if (FAILED(StgCreateDocfile(name.c_str(), kWrite | STGM_CREATE, 0, &root))) std::abort();
    std::vector<char> piece(1 << 20);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 13 + i / 512);
    auto fill = [&](IStorage* storage) {
        for (int s = 0; s < streams; ++s) {
            qvt::com::ComPtr<IStream> stream;
            const std::u16string streamName = u"Part" + qvt::win::Utf8ToUtf16(std::to_string(s));
            if (FAILED(storage->CreateStream(streamName.c_str(), kWrite, 0, 0, &stream))) {
                std::abort();
            }
            for (int m = 0; m < mebibytes; ++m) {
                piece[0] = static_cast<char>(m);
                if (FAILED(stream->Write(piece.data(), static_cast<ULONG>(piece.size()), nullptr))) {
                    std::abort();
                }
            }
        }
    };
    if (storages.empty()) fill(root.get());
    for (const char16_t* storage : storages) {
        qvt::com::ComPtr<IStorage> sub;
        if (FAILED(root->CreateStorage(storage, kWrite, 0, 0, &sub))) std::abort();
        fill(sub.get());
    }
    qvt::com::ComPtr<IStream> small;
    if (FAILED(root->CreateStream(u"WordDocument", kWrite, 0, 0, &small)) ||
        FAILED(small->Write(piece.data(), 5000, nullptr))) {
        std::abort();
    }
}

}  // namespace zuloffice::bench
