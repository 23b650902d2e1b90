// The compound file behind the storage objects: the file as read ([MS-CFB]), the tree of
// elements with the working area of changed streams, the sharing locks and the rewrite.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"
#include "win/files.h"

namespace qvt::storage {

// A failure inside the library; the object methods turn it into its code.
struct Failure : std::exception {
    explicit Failure(HRESULT code) : hr(code) {}
    const char* what() const noexcept override { return "storage failure"; }
    HRESULT hr;
};
[[noreturn]] inline void Fail(HRESULT hr) { throw Failure(hr); }

inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;
inline constexpr uint64_t kMiniCutoff = 4096;
inline constexpr uint32_t kMiniSectorSize = 64;
inline constexpr size_t kMaxNameLength = 31;  // UTF-16 code units, the terminator left out

// [MS-CFB] §2.6.4: shorter names first, equal lengths by their upper-cased code units.
int CompareNames(std::u16string_view a, std::u16string_view b);
// Whether a name may be an element's: 1 to 31 characters, none of '/', '\\', ':', '!'.
bool ValidName(std::u16string_view name);

// A bitset of visited sectors or entries, for loop checks.
class Visited {
public:
    explicit Visited(uint64_t count) : count_(count), words_((count + 63) / 64, 0) {}
    // False when already visited (or out of range).
    bool Mark(uint64_t index) {
        if (index >= count_) return false;
        uint64_t& word = words_[index / 64];
        const uint64_t bit = uint64_t{1} << (index % 64);
        if ((word & bit) != 0) return false;
        word |= bit;
        return true;
    }

    // Marks [first, first + n): false when one of them was visited (or is out of range); the
    // range may then be marked in part.
    bool MarkRange(uint64_t first, uint64_t n) {
        if (first >= count_ || n > count_ - first) return false;
        bool fresh = true;
        ForWords(first, n, [&](uint64_t& word, uint64_t mask) {
            fresh = fresh && (word & mask) == 0;
            word |= mask;
        });
        return fresh;
    }

    // Unmarks [first, first + n) (the part in range).
    void ClearRange(uint64_t first, uint64_t n) {
        if (first >= count_) return;
        ForWords(first, std::min(n, count_ - first),
                 [](uint64_t& word, uint64_t mask) { word &= ~mask; });
    }

private:
    template <class Apply>
    void ForWords(uint64_t first, uint64_t n, Apply apply) {
        for (uint64_t i = first, end = first + n; i < end;) {
            const uint64_t bit = i % 64;
            const uint64_t take = std::min<uint64_t>(64 - bit, end - i);
            const uint64_t mask = (take == 64 ? ~uint64_t{0} : ((uint64_t{1} << take) - 1)) << bit;
            apply(words_[i / 64], mask);
            i += take;
        }
    }

    uint64_t count_;
    std::vector<uint64_t> words_;
};

// One directory entry as the file holds it ([MS-CFB] §2.6.1).
struct DirEntry {
    std::u16string name;
    uint8_t type = 0;  // 0 unused, 1 storage, 2 stream, 5 root
    uint32_t left = kNoStream;
    uint32_t right = kNoStream;
    uint32_t child = kNoStream;
    CLSID clsid{};
    uint32_t stateBits = 0;
    FILETIME ctime{};
    FILETIME mtime{};
    uint32_t start = kEndOfChain;
    uint64_t size = 0;
};

// Where a stream lies: runs of consecutive sectors, in the stream's order. Positions [index,
// index + count) of the stream, in sectors, are sectors [first, first + count) of the file (or
// of the mini stream).
struct Extent {
    uint64_t index;
    uint32_t first;
    uint32_t count;
};
using Chain = std::vector<Extent>;

// A compound file opened for reading: its header, allocation tables, mini stream and
// directory, each checked against the file.
class Image {
public:
    // Reads the file at fd. STG_E_FILEALREADYEXISTS for a file without the signature,
    // STG_E_INVALIDHEADER for a bad header, STG_E_DOCFILECORRUPT for damaged structures.
    static std::unique_ptr<Image> Open(win::UniqueFd fd);

    int Fd() const { return fd_.Get(); }
    uint16_t Version() const { return version_; }
    uint32_t SectorSize() const { return sectorSize_; }
    uint64_t FileSize() const { return fileSize_; }
    const std::vector<DirEntry>& Entries() const { return entries_; }

    // The sectors holding `size` bytes from `start`, regular or in the mini stream;
    // STG_E_DOCFILECORRUPT for a chain that loops, ends early or leaves the file. Costs the
    // chain's length, not the file's: it runs under the document's lock.
    Chain StreamChain(uint32_t start, uint64_t size, bool mini) const;
    // Reads bytes [offset, offset + size) of a stream laid out in `chain`.
    void Read(const Chain& chain, bool mini, uint64_t offset, void* data, size_t size) const;

private:
    Image() = default;
    void ReadSector(uint32_t sector, void* data) const;
    void ReadExact(uint64_t offset, void* data, size_t size) const;
    // The FAT's entry for a sector, read from the file through a small cache of FAT pieces.
    uint32_t FatEntry(uint32_t sector) const;
    // The first `count` sectors of the chain from `start` (all of it up to its end mark for
    // kWholeChain), in the FAT or the mini FAT.
    static constexpr uint64_t kWholeChain = ~uint64_t{0};
    Chain Follow(bool mini, uint32_t start, uint64_t count) const;

    win::UniqueFd fd_;
    uint64_t fileSize_ = 0;
    uint16_t version_ = 3;
    uint32_t sectorSize_ = 512;
    uint32_t sectorCount_ = 0;  // sectors after the header that the file holds
    // The FAT is read as the walks need it, a piece of consecutive FAT sectors at a time, into
    // slots that each piece has one of: what an open holds stays small however large the file.
    static constexpr size_t kFatPieceBytes = 4096;
    static constexpr size_t kFatSlots = 16;
    std::vector<uint32_t> fatSectors_;  // where the FAT's sectors are, in order
    uint64_t fatEntries_ = 0;
    mutable std::vector<uint32_t> fatCache_;        // kFatSlots pieces
    mutable std::vector<uint64_t> fatCachedPiece_;  // the piece each slot holds (~0: none)
    std::vector<uint32_t> miniFat_;
    Chain miniStream_;  // the root's chain
    uint64_t miniStreamSize_ = 0;
    // The sectors and mini sectors a walk has passed: one bitset each for the file, shared by
    // every walk and all clear again when a walk ends.
    mutable Visited marks_{0};
    mutable Visited miniMarks_{0};
    std::vector<DirEntry> entries_;
};

// Changed stream content: in memory up to a bound, then in an anonymous file of the
// private temporary folder.
class WorkingData {
public:
    uint64_t Size() const { return size_; }
    void Read(uint64_t offset, void* data, size_t size) const;
    void Write(uint64_t offset, const void* data, size_t size);
    void Resize(uint64_t size);

private:
    void MoveToFile();
    std::vector<uint8_t> memory_;
    win::UniqueFd file_;
    uint64_t size_ = 0;
};

// An element of the tree.
struct Node {
    std::u16string name;
    DWORD type = STGTY_STORAGE;
    CLSID clsid{};
    DWORD stateBits = 0;
    FILETIME ctime{};
    FILETIME mtime{};
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;  // in CompareNames order
    // A stream's content: in the image (start, mini) unless working holds it.
    uint64_t size = 0;
    uint32_t start = kEndOfChain;
    bool mini = false;
    std::unique_ptr<WorkingData> working;
    // The image's chain of the stream, read on first use (layout: the image it belongs to).
    Chain chain;
    uint64_t chainLayout = 0;
    int opens = 0;  // open objects on this element

    Node* Find(std::u16string_view child) const;
    Node* Add(std::unique_ptr<Node> child);
    std::unique_ptr<Node> Remove(Node* child);
    bool OpenBelow() const;  // this element or one inside it is open
};

// One open compound file. Every method runs under the document's lock, which the object
// methods take (Lock(); recursive, so that a copy between two elements of one document can
// go through the interfaces).
class Document {
public:
    ~Document();
    // Opens the file at path (a Linux path) in `mode`.
    static std::shared_ptr<Document> Open(const std::string& path, DWORD mode);
    // Creates a new document (version 3 or 4) and writes it at once.
    static std::shared_ptr<Document> Create(const std::string& path, DWORD mode, uint16_t version);

    std::unique_lock<std::recursive_mutex> Lock() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

    const std::string& Path() const { return path_; }
    DWORD Mode() const { return mode_; }
    bool Writable() const { return writable_; }
    bool Transacted() const { return transacted_; }
    uint64_t Generation() const { return generation_; }
    Node* Root() const { return root_.get(); }
    void MarkChanged() { changed_ = true; }

    // Reads a stream's bytes; answers how many there were.
    size_t ReadStream(Node& node, uint64_t offset, void* data, size_t size);
    // Writes into a stream (its content moves to the working area first).
    void WriteStream(Node& node, uint64_t offset, const void* data, size_t size);
    void ResizeStream(Node& node, uint64_t size);

    // Writes the document when it changed (S_OK also when nothing changed).
    void Commit();
    // Drops the working area and goes back to the file as it is.
    void Revert();
    // The last release of the root: direct mode writes, transacted mode drops.
    void ReleaseRoot();

private:
    Document() = default;
    std::unique_ptr<Node> BuildTree() const;
    void Write(win::FileReplacement& out, std::vector<Node*>& streamOrder,
               std::vector<uint32_t>& starts, std::vector<bool>& minis);
    void TakeLock(int fd);

    std::recursive_mutex mutex_;
    std::string path_;
    DWORD mode_ = 0;
    bool writable_ = false;
    bool transacted_ = false;
    bool changed_ = false;
    uint16_t version_ = 3;
    uint32_t sectorSize_ = 512;
    win::UniqueFd lockFd_;  // holds the sharing lock (may be the image's descriptor's file)
    std::unique_ptr<Image> image_;
    uint64_t layout_ = 1;      // changes with every image
    uint64_t generation_ = 1;  // changes with every revert
    std::unique_ptr<Node> root_;
};

// Maps an errno of opening or reading to the storage code.
HRESULT StorageErrorFromErrno(int error);

}  // namespace qvt::storage
