// The writer thread of both token providers' large outputs (signeddata's BackgroundWriter):
// buffers passed to it without a copy reach the file in order and whole, even when the
// caller refills the buffer it got back at once, as a reader does with the next read.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "signeddata/BackgroundWriter.h"
#include "testing/Files.h"
#include "win/files.h"

namespace kqtest {
namespace {

using Bytes = std::vector<BYTE>;

constexpr size_t kMiB = size_t{1} << 20;

TEST(BackgroundWriterTest, PassedAndCopiedBuffersReachTheFileInOrder) {
    qvt::test::TempDir folder("background-writer");
    const std::string target = (folder.Path() / "out.bin").string();
    qvt::win::FileReplacement file;
    ASSERT_EQ(file.Begin(target), static_cast<DWORD>(ERROR_SUCCESS));

    // Sizes that change from buffer to buffer, so that a buffer given back is often of
    // another size than the next one; every fourth goes through the copying Write.
    const size_t sizes[] = {kMiB, 3, kMiB + 17, 4096, kMiB, 1, 65536, kMiB};
    Bytes expected;
    Bytes buffer;
    {
        qvt::signeddata::BackgroundWriter writer(file);
        for (size_t i = 0; i < 40; ++i) {
            buffer.resize(sizes[i % std::size(sizes)]);
            for (size_t j = 0; j < buffer.size(); ++j) {
                buffer[j] = static_cast<BYTE>(i * 31 + j * 7 + j / 251);
            }
            expected.insert(expected.end(), buffer.begin(), buffer.end());
            if (i % 4 == 3) {
                writer.Write(buffer);
            } else {
                writer.Pass(buffer);
            }
            // The buffer given back is the caller's again: writing over it must not change
            // what the writer still has to write.
            std::fill(buffer.begin(), buffer.end(), BYTE{0xEE});
        }
        ASSERT_EQ(writer.Finish(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    ASSERT_EQ(file.Commit(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(qvt::test::ReadFile(target) == expected);
}

}  // namespace
}  // namespace kqtest
