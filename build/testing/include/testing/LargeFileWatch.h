// What was written where while an operation ran: a thread looks at every file of some folders
// each millisecond and keeps each file of at least 4 MiB it saw, with whether the middle of
// the file held a line of the plaintext. For the tests of the paths that must keep a large
// plaintext out of some folders.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvt::test {

class LargeFileWatch {
public:
    struct Seen {
        std::filesystem::path path;
        bool plaintext = false;
    };

    LargeFileWatch(std::vector<std::filesystem::path> folders, std::string line)
        : folders_(std::move(folders)), line_(std::move(line)), thread_([this] { Run(); }) {}
    ~LargeFileWatch() { Stop(); }

    // What was seen, the files there at the end among it.
    std::vector<Seen> Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        Scan();
        return seen_;
    }

private:
    void Run() {
        while (!stop_) {
            Scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Scan() {
        for (const std::filesystem::path& folder : folders_) {
            std::error_code error;
            for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                Look(it->path());
            }
        }
    }
    void Look(const std::filesystem::path& path) {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        if (error || size < (4u << 20)) return;
        std::ifstream in(path, std::ios::binary);
        std::string middle(2 * line_.size(), '\0');
        in.seekg(static_cast<std::streamoff>(size / 2));
        const bool plaintext = in.read(middle.data(), static_cast<std::streamsize>(middle.size()))
                                   ? middle.find(line_) != std::string::npos
                                   : false;
        auto known = std::find_if(seen_.begin(), seen_.end(),
                                  [&](const Seen& seen) { return seen.path == path; });
        if (known == seen_.end()) {
            seen_.push_back({path, plaintext});
        } else {
            known->plaintext = known->plaintext || plaintext;
        }
    }

    std::vector<std::filesystem::path> folders_;
    std::string line_;
    std::atomic<bool> stop_{false};
    std::vector<Seen> seen_;
    std::thread thread_;
};

}  // namespace qvt::test
