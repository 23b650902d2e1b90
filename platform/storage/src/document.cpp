// The compound file format ([MS-CFB]): reading with checks against the file, the element
// tree, the working area, the sharing locks and the rewrite through FileReplacement.
#include "document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "win/paths.h"

namespace qvt::storage {

namespace {

// Image::Open compares a file's first eight bytes with these before it looks at any field; a file
// without them is another kind of file, not a damaged one.
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The header has room for just these: the array starts at byte 76, and 76 + 109 * 4 = 512. Further
// FAT sectors are listed in the DIFAT chain.
constexpr uint32_t kHeaderFatEntries = 109;
constexpr size_t kEntrySize = 128;
constexpr size_t kCopyChunk = 1 << 20;
constexpr size_t kWorkingMemoryBound = 1 << 20;  // larger working streams go to a file
// The byte range the sharing locks take: far beyond any document's end.
constexpr off_t kLockOffset = off_t{1} << 62;

// The Put functions store the low byte first whatever the host's byte order, mirroring the readers
// in bytes.h: Put32 of 0x12345678 gives 78 56 34 12.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
void PutGuid(uint8_t* p, const CLSID& g) {
    Put32(p, g.Data1);
    Put16(p + 4, g.Data2);
    Put16(p + 6, g.Data3);
    std::memcpy(p + 8, g.Data4, 8);
}
FILETIME GetTime(const uint8_t* p) { return FILETIME{Get32(p), Get32(p + 4)}; }
void PutTime(uint8_t* p, const FILETIME& t) {
    Put32(p, t.dwLowDateTime);
    Put32(p + 4, t.dwHighDateTime);
}

// Rounds up to whole units: 513 bytes in 512-byte sectors give 2, 512 give 1 and 0 gives 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The sectors of a chain one by one (for the short chains of the directory and the mini FAT).
std::vector<uint32_t> Sectors(const Chain& chain) {
    std::vector<uint32_t> out;
    for (const Extent& run : chain) {
        for (uint32_t k = 0; k < run.count; ++k) out.push_back(run.first + k);
    }
    return out;
}

// Upper case of one UTF-16 code unit for the name order: ASCII, Latin-1, Greek and Cyrillic.
char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c < 0x80) return c;
    // 0xF7 is the division sign, which sits among the letters but has no case; subtracting 32
    // would make it equal to the multiplication sign, 0xD7.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    // 0x3C2, the final sigma, stays as it is: 0x3A2, 32 below it, is not an assigned character.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    return c;
}

}  // namespace

// Length decides before content, so "Z" comes before "aa", and names that differ only in case
// compare as equal. Node::Find, Node::Add, BuildTree's sort and the sibling trees of a written
// file all rest on this one order; a change here would break the binary searches and the files
// alike.
int CompareNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = Upper(a[i]);
        const char16_t y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Control characters pass, as names such as "\005SummaryInformation" need; the empty name, one
// longer than kMaxNameLength and the four listed characters are refused.
bool ValidName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    return name.find_first_of(u"/\\:!") == std::u16string_view::npos;
}

HRESULT StorageErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return STG_E_FILENOTFOUND;
        case ENOTDIR:
            return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
            return STG_E_MEDIUMFULL;
        case EFBIG:
            // No storage code says it: the system's own, as every writer of the suite says it.
            return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        case ENOMEM:
            return STG_E_INSUFFICIENTMEMORY;
        case EMFILE:
        case ENFILE:
            return STG_E_TOOMANYOPENFILES;
        case EAGAIN:
            return STG_E_LOCKVIOLATION;
        default:
            return STG_E_READFAULT;
    }
}

// The failure of a write the file layer refused with `error`: what the disk or the system said,
// never a bare write fault where the reason is known.
static HRESULT StorageErrorFromWrite(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
            return STG_E_MEDIUMFULL;
        case ERROR_FILE_TOO_LARGE:
            return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        case ERROR_ACCESS_DENIED:
            return STG_E_ACCESSDENIED;
        default:
            return STG_E_WRITEFAULT;
    }
}

// ---- Image -----------------------------------------------------------------------------------

void Image::ReadExact(uint64_t offset, void* data, size_t size) const {
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = pread(fd_.Get(), out, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            Fail(STG_E_READFAULT);
        }
        if (got == 0) Fail(STG_E_DOCFILECORRUPT);  // the file ends before the data
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
}

void Image::ReadSector(uint32_t sector, void* data) const {
    if (sector >= sectorCount_) Fail(STG_E_DOCFILECORRUPT);
    // The header fills the place of one sector, hence the + 1: with 512-byte sectors, sector 0
    // starts at byte 512 and sector 3 at 2048. A last sector cut short by the file's end fails
    // here, because a whole one is asked for.
    ReadExact((uint64_t{sector} + 1) * sectorSize_, data, sectorSize_);
}

uint32_t Image::FatEntry(uint32_t sector) const {
    // Looks the entry up through a cache of FAT pieces. Piece number sector / perPiece is kept in
    // slot piece % kFatSlots, so two pieces with the same remainder push each other out. The
    // sector must be below fatEntries_, which Follow checks. The cache changes inside a const
    // method, so calls on one image must not run at the same time.
    const uint64_t perPiece = kFatPieceBytes / 4;
    const uint64_t piece = sector / perPiece;
    const size_t slot = static_cast<size_t>(piece % kFatSlots);
    uint32_t* entries = fatCache_.data() + slot * perPiece;
    if (fatCachedPiece_[slot] != piece) {
        // The slot is marked empty before the read, so that a failed read cannot leave
        // half-overwritten entries under the old piece's number.
        fatCachedPiece_[slot] = ~uint64_t{0};
        // The piece's FAT sectors, read in one piece where they follow each other in the file.
        const uint32_t perSector = sectorSize_ / 4;
        const uint64_t firstSector = piece * perPiece / perSector;
        const uint64_t count = std::min<uint64_t>(std::max<uint64_t>(perPiece / perSector, 1),
                                                  fatSectors_.size() - firstSector);
        auto* bytes = reinterpret_cast<uint8_t*>(entries);
        // FAT sectors 10, 11, 12 and 40 take two reads: three sectors, then one.
        for (uint64_t k = 0; k < count;) {
            uint64_t n = 1;
            const uint32_t at = fatSectors_[firstSector + k];
            while (k + n < count && fatSectors_[firstSector + k + n] == at + n) ++n;
            ReadExact((uint64_t{at} + 1) * sectorSize_, bytes + k * sectorSize_,
                      static_cast<size_t>(n * sectorSize_));
            k += n;
        }
        // The bytes were read straight into the entries, which fits only a little-endian host;
        // elsewhere each entry is converted in place.
        if constexpr (std::endian::native != std::endian::little) {
            for (uint64_t k = 0; k < count * perSector; ++k) {
                entries[k] = Get32(bytes + 4 * k);
            }
        }
        fatCachedPiece_[slot] = piece;
    }
    return entries[sector % perPiece];
}

// Walks a FAT or mini FAT chain and returns it as runs of consecutive sectors, each with its
// position in the stream: sectors 7, 8, 9, 20, 21 give {0, 7, 3} and {3, 20, 2}. With kWholeChain
// it goes on to the end mark; with a number it takes exactly that many sectors and ignores any
// link after them.
Chain Image::Follow(bool mini, uint32_t start, uint64_t count) const {
    Visited& marks = mini ? miniMarks_ : marks_;
    // A sector number must lie both inside the data and inside the table that holds its link; the
    // smaller bound covers both, so next stays within the table.
    const uint64_t limit =
        std::min<uint64_t>(mini ? CeilDiv(miniStreamSize_, kMiniSectorSize) : sectorCount_,
                           mini ? miniFat_.size() : fatEntries_);
    auto next = [&](uint32_t sector) { return mini ? miniFat_[sector] : FatEntry(sector); };
    const bool whole = count == kWholeChain;
    Chain chain;
    {
        // The runs this walk marked are unmarked again however it ends: the marks stay all
        // clear between walks, so that no walk pays for the whole file.
        struct Unmark {
            Visited& marks;
            const Chain& chain;
            ~Unmark() {
                for (const Extent& e : chain) marks.ClearRange(e.first, e.count);
            }
        } unmark{marks, chain};
        uint64_t taken = 0;
        for (uint32_t at = start; whole ? at != kEndOfChain : taken < count;) {
            // The chain ends early or leaves the file.
            if (at >= limit) Fail(STG_E_DOCFILECORRUPT);
            // A run of consecutive sectors is checked and taken at once.
            uint64_t n = 1;
            uint32_t link = next(at);
            while ((whole || taken + n < count) && at + n < limit && link == at + n) {
                link = next(static_cast<uint32_t>(at + n));
                ++n;
            }
            // The run is recorded before it is marked, so that Unmark also clears it when
            // MarkRange refuses it.
            chain.push_back(Extent{taken, at, static_cast<uint32_t>(n)});
            if (!marks.MarkRange(at, n)) Fail(STG_E_DOCFILECORRUPT);  // the chain comes back
            taken += n;
            at = link;
        }
    }
    // The block above has ended, so the marks were cleared while chain still held its runs; a
    // return from inside it could move the runs out before Unmark reads them.
    return chain;
}

// Reads the header, the list of FAT sectors, the directory and the mini FAT. The order counts:
// Follow needs marks_, fatSectors_ and the cache ready, and the mini stream is found through the
// root entry. The FAT itself comes in piece by piece through FatEntry, and stream contents only
// when they are asked for.
std::unique_ptr<Image> Image::Open(win::UniqueFd fd) {
    std::unique_ptr<Image> image(new Image());
    image->fd_ = std::move(fd);
    struct stat st {};
    if (fstat(image->fd_.Get(), &st) != 0) Fail(STG_E_READFAULT);
    image->fileSize_ = static_cast<uint64_t>(st.st_size);

    uint8_t h[512] = {};
    const ssize_t got = pread(image->fd_.Get(), h, sizeof h, 0);
    if (got < 0) Fail(STG_E_READFAULT);
    // Fewer than 8 bytes, an empty file included, count as another kind of file; the signature
    // without a full 512-byte header is a bad header.
    if (got < 8 || std::memcmp(h, kSignature, 8) != 0) Fail(STG_E_FILEALREADYEXISTS);
    if (got < 512) Fail(STG_E_INVALIDHEADER);
    // [MS-CFB] §2.2: the header's fixed fields.
    const uint16_t major = Get16(h + 26);
    const uint16_t shift = Get16(h + 30);
    if (Get16(h + 28) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        Get16(h + 32) != 6 || Get32(h + 56) != kMiniCutoff) {
        Fail(STG_E_INVALIDHEADER);
    }
    image->version_ = major;
    image->sectorSize_ = 1u << shift;
    const uint32_t s = image->sectorSize_;
    // A sector cut short at the file's end counts: 1700 bytes with 512-byte sectors leave 1188
    // after the header, so 3 sectors, the last with 164 bytes. A stream that ends within those
    // bytes can still be read.
    image->sectorCount_ = image->fileSize_ > s ? static_cast<uint32_t>(std::min<uint64_t>(
                                                     CeilDiv(image->fileSize_ - s, s), kMaxRegSect))
                                               : 0;
    image->marks_ = Visited(image->sectorCount_);
    const uint32_t fatCount = Get32(h + 44);
    const uint32_t firstDir = Get32(h + 48);
    const uint32_t firstMiniFat = Get32(h + 60);
    const uint32_t firstDifat = Get32(h + 68);
    const uint32_t difatCount = Get32(h + 72);
    // Every FAT and DIFAT sector is a sector of the file: the tables never outgrow it.
    if (fatCount > image->sectorCount_ || difatCount > image->sectorCount_) {
        Fail(STG_E_DOCFILECORRUPT);
    }

    // The FAT's sectors: 109 in the header, the rest in the DIFAT chain (§2.5).
    std::vector<uint32_t> fatSectors;
    for (uint32_t i = 0; i < kHeaderFatEntries && fatSectors.size() < fatCount; ++i) {
        fatSectors.push_back(Get32(h + 76 + 4 * i));
    }
    std::vector<uint8_t> sector(s);
    Visited difatSeen(image->sectorCount_);
    // The body runs only when fatCount exceeds 109. A chain that ends, outlasts difatCount or
    // comes back to a sector before the list is full is damage.
    for (uint32_t d = firstDifat, n = 0; fatSectors.size() < fatCount; ++n) {
        if (d == kEndOfChain || d == kFreeSect || n >= difatCount || !difatSeen.Mark(d)) {
            Fail(STG_E_DOCFILECORRUPT);
        }
        image->ReadSector(d, sector.data());
        // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector lists
        // 127 FAT sectors and a 4096-byte one 1023.
        for (uint32_t i = 0; i + 1 < s / 4 && fatSectors.size() < fatCount; ++i) {
            fatSectors.push_back(Get32(sector.data() + 4 * i));
        }
        d = Get32(sector.data() + s - 4);
    }
    // Checked here once, because FatEntry reads these sectors without a bound check of its own.
    for (uint32_t f : fatSectors) {
        if (f >= image->sectorCount_) Fail(STG_E_DOCFILECORRUPT);
    }
    image->fatEntries_ = uint64_t{fatCount} * (s / 4);
    image->fatSectors_ = std::move(fatSectors);
    image->fatCache_.resize(kFatSlots * kFatPieceBytes / 4);
    image->fatCachedPiece_.assign(kFatSlots, ~uint64_t{0});

    // The directory (§2.6).
    const std::vector<uint32_t> dirSectors = Sectors(image->Follow(false, firstDir, kWholeChain));
    if (dirSectors.empty()) Fail(STG_E_DOCFILECORRUPT);
    for (uint32_t d : dirSectors) {
        image->ReadSector(d, sector.data());
        for (uint32_t i = 0; i < s / kEntrySize; ++i) {
            const uint8_t* e = sector.data() + i * kEntrySize;
            DirEntry entry;
            entry.type = e[66];
            // An unused entry is kept too, without a name: the links are positions in entries_, so
            // leaving one out would shift every later identifier.
            if (entry.type != 0) {
                const uint16_t nameBytes = Get16(e + 64);
                if (nameBytes > 64 || nameBytes % 2 != 0) Fail(STG_E_DOCFILECORRUPT);
                // The stored length counts the terminating null, which is dropped: 22 bytes give
                // the 10 units of "Root Entry". A length of 0 gives an empty name.
                for (uint16_t c = 0; c + 1 < nameBytes / 2; ++c) {
                    entry.name.push_back(static_cast<char16_t>(Get16(e + 2 * c)));
                }
            }
            entry.left = Get32(e + 68);
            entry.right = Get32(e + 72);
            entry.child = Get32(e + 76);
            entry.clsid = GetGuid(e + 80);
            entry.stateBits = Get32(e + 96);
            entry.ctime = GetTime(e + 100);
            entry.mtime = GetTime(e + 108);
            entry.start = Get32(e + 116);
            // A version-3 file's writers may leave the size's high half undefined (§2.6.3).
            entry.size = image->version_ == 3 ? Get32(e + 120) : Get64(e + 120);
            image->entries_.push_back(std::move(entry));
        }
    }
    // Entry 0 must be the root storage, type 5; its start and size describe the mini stream.
    const DirEntry& root = image->entries_[0];
    if (root.type != 5) Fail(STG_E_DOCFILECORRUPT);

    // The mini FAT and the mini stream (§2.4).
    if (firstMiniFat != kEndOfChain && firstMiniFat != kFreeSect) {
        for (uint32_t m : Sectors(image->Follow(false, firstMiniFat, kWholeChain))) {
            image->ReadSector(m, sector.data());
            for (uint32_t i = 0; i < s / 4; ++i) {
                image->miniFat_.push_back(Get32(sector.data() + 4 * i));
            }
        }
    }
    image->miniStreamSize_ = root.size;
    // The mini stream is itself kept in regular sectors, so its chain comes from the FAT; mini
    // sector numbers are positions inside it.
    if (root.size > 0) image->miniStream_ = image->StreamChain(root.start, root.size, false);
    image->miniMarks_ = Visited(CeilDiv(root.size, kMiniSectorSize));
    return image;
}

// Turns a size into a count of sectors, rounded up, and takes just that many links: 5000 bytes in
// 512-byte sectors need 10. A size of 0 gives an empty chain, and start is not looked at.
Chain Image::StreamChain(uint32_t start, uint64_t size, bool mini) const {
    const uint64_t needed = CeilDiv(size, mini ? kMiniSectorSize : sectorSize_);
    const uint64_t limit = mini ? CeilDiv(miniStreamSize_, kMiniSectorSize) : sectorCount_;
    if (needed > limit) Fail(STG_E_DOCFILECORRUPT);  // more than the file (mini stream) holds
    return Follow(mini, start, needed);
}

// Copies the range one run at a time. With 512-byte sectors and the runs {0, 20, 8} and {8, 50,
// 4}, offset 5000 is index 9 and 392 bytes in: the second run gives sector 51, file offset 52 *
// 512 + 392 = 27016, and up to 3 * 512 - 392 = 1144 bytes in one read.
void Image::Read(const Chain& chain, bool mini, uint64_t offset, void* data, size_t size) const {
    auto* out = static_cast<uint8_t*>(data);
    const uint64_t unit = mini ? kMiniSectorSize : sectorSize_;
    while (size > 0) {
        const uint64_t index = offset / unit;
        // The run holding the position: one read for what it has of the range.
        auto run = std::upper_bound(chain.begin(), chain.end(), index,
                                    [](uint64_t i, const Extent& e) { return i < e.index; });
        // upper_bound finds the first run that starts after index, so the run before it is the
        // candidate; an empty chain has none.
        if (run == chain.begin()) Fail(STG_E_DOCFILECORRUPT);
        --run;
        if (index - run->index >= run->count) Fail(STG_E_DOCFILECORRUPT);  // past the chain
        const uint64_t within = offset % unit;
        const uint64_t at = uint64_t{run->first} + (index - run->index);
        const size_t take = static_cast<size_t>(
            std::min<uint64_t>(size, (run->index + run->count - index) * unit - within));
        if (mini) {
            // A mini sector's place becomes a byte offset in the mini stream, which the same
            // method reads through its regular chain; the recursion goes one level deep.
            Read(miniStream_, false, at * kMiniSectorSize + within, out, take);
        } else {
            ReadExact((at + 1) * sectorSize_ + within, out, take);
        }
        out += take;
        offset += take;
        size -= take;
    }
}

// ---- Working area ----------------------------------------------------------------------------

void WorkingData::MoveToFile() {
    const std::string folder = win::TempFolder();
    if (folder.empty()) Fail(STG_E_INSUFFICIENTMEMORY);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = folder + "stgXXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) Fail(StorageErrorFromErrno(errno));
    win::UniqueFd file(fd);
    if (!memory_.empty()) {
        const ssize_t put = pwrite(fd, memory_.data(), memory_.size(), 0);
        if (put < 0) Fail(StorageErrorFromErrno(errno));
        if (put != static_cast<ssize_t>(memory_.size())) Fail(STG_E_MEDIUMFULL);
    }
    if (ftruncate(fd, static_cast<off_t>(size_)) != 0) Fail(StorageErrorFromErrno(errno));
    // The members change only once the file is complete, so a failure on the way leaves the data
    // in memory.
    file_ = std::move(file);
    std::vector<uint8_t>().swap(memory_);
}

// The caller keeps the range within the data, as Document::ReadStream does by cutting it to the
// node's size.
void WorkingData::Read(uint64_t offset, void* data, size_t size) const {
    if (!file_) {
        std::memcpy(data, memory_.data() + offset, size);
        return;
    }
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = pread(file_.Get(), out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Fail(STG_E_READFAULT);
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
}

void WorkingData::Write(uint64_t offset, const void* data, size_t size) {
    // Growing comes first because it may move the data from memory to a file, which decides the
    // branch below. A write that starts past the end leaves a gap of zeros.
    if (offset + size > size_) Resize(offset + size);
    if (!file_) {
        std::memcpy(memory_.data() + offset, data, size);
        return;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = pwrite(file_.Get(), in, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) Fail(StorageErrorFromErrno(errno));
        if (put == 0) Fail(STG_E_MEDIUMFULL);
        in += put;
        offset += static_cast<uint64_t>(put);
        size -= static_cast<size_t>(put);
    }
}

// Switches from memory to a file once size passes kWorkingMemoryBound; the data does not move back
// when it shrinks later. Added bytes read as zeros either way, from vector::resize or from
// ftruncate.
void WorkingData::Resize(uint64_t size) {
    if (!file_ && size > kWorkingMemoryBound) {
        size_ = std::min(size_, size);
        MoveToFile();
    }
    if (file_) {
        if (ftruncate(file_.Get(), static_cast<off_t>(size)) != 0) {
            Fail(StorageErrorFromErrno(errno));
        }
    } else {
        memory_.resize(size);
    }
    size_ = size;
}

// ---- Nodes -----------------------------------------------------------------------------------

namespace {
bool NodeLess(const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
    return CompareNames(a->name, b->name) < 0;
}
}  // namespace

// A binary search, so children must stay in CompareNames order; a node whose name changes has to
// be taken out and added again. Answers null when no child has the name.
Node* Node::Find(std::u16string_view child) const {
    auto at = std::lower_bound(children.begin(), children.end(), child,
                               [](const std::unique_ptr<Node>& n, std::u16string_view name) {
                                   return CompareNames(n->name, name) < 0;
                               });
    return at != children.end() && CompareNames((*at)->name, child) == 0 ? at->get() : nullptr;
}

// Takes ownership and inserts at the sorted place. An equal name is not refused but goes in after
// the one already there. The returned pointer stays valid while siblings come and go, because the
// vector holds pointers and not the nodes themselves.
Node* Node::Add(std::unique_ptr<Node> child) {
    child->parent = this;
    auto at = std::upper_bound(children.begin(), children.end(), child, NodeLess);
    return children.insert(at, std::move(child))->get();
}

// Searches by address, not by name, so the sort order plays no part. Ownership passes to the
// caller; the answer is null when child is not directly below this node.
std::unique_ptr<Node> Node::Remove(Node* child) {
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->get() == child) {
            std::unique_ptr<Node> out = std::move(*it);
            children.erase(it);
            out->parent = nullptr;
            return out;
        }
    }
    return nullptr;
}

bool Node::OpenBelow() const {
    if (opens > 0) return true;
    return std::any_of(children.begin(), children.end(),
                       [](const std::unique_ptr<Node>& c) { return c->OpenBelow(); });
}

// ---- Document --------------------------------------------------------------------------------

Document::~Document() {
    // Direct mode: changes made through elements that outlived the root are written now.
    if (writable_ && !transacted_ && changed_) {
        // An exception that left a destructor would end the program, so a failed Commit stops
        // here.
        try {
            Commit();
        } catch (...) {
            // Nothing to answer to: the document stays as it was.
        }
    }
}

// Turns the directory's linked entries into owned nodes. Explicit stacks take the place of
// recursion, so a sibling tree that is one long line costs heap memory and not call depth. Stream
// chains are not followed here; ReadStream does that on first use.
std::unique_ptr<Node> Document::BuildTree() const {
    const std::vector<DirEntry>& entries = image_->Entries();
    const uint64_t miniLimit = entries[0].size;
    auto makeNode = [&](const DirEntry& e) {
        auto node = std::make_unique<Node>();
        node->name = e.name;
        node->type = e.type == 2 ? STGTY_STREAM : STGTY_STORAGE;
        node->clsid = e.clsid;
        node->stateBits = e.stateBits;
        node->ctime = e.ctime;
        node->mtime = e.mtime;
        if (e.type == 2) {
            node->size = e.size;
            node->start = e.start;
            node->mini = e.size < kMiniCutoff;
            // A size the file cannot hold.
            if (node->mini ? e.size > miniLimit : e.size > image_->FileSize()) {
                Fail(STG_E_DOCFILECORRUPT);
            }
        }
        return node;
    };
    std::unique_ptr<Node> root = makeNode(entries[0]);
    Visited seen(entries.size());
    // The root is marked first, so that a link back to entry 0 counts as a repeat.
    seen.Mark(0);
    // Storages whose children are still to be read: (their child tree's root, the node).
    std::vector<std::pair<uint32_t, Node*>> storages{{entries[0].child, root.get()}};
    while (!storages.empty()) {
        auto [top, parent] = storages.back();
        storages.pop_back();
        std::vector<uint32_t> pending;
        if (top != kNoStream) pending.push_back(top);
        while (!pending.empty()) {
            const uint32_t id = pending.back();
            pending.pop_back();
            // Each entry belongs to one tree once: a repeat is a cycle or a sibling loop.
            if (id >= entries.size() || !seen.Mark(id)) Fail(STG_E_DOCFILECORRUPT);
            const DirEntry& e = entries[id];
            if (e.type != 1 && e.type != 2) Fail(STG_E_DOCFILECORRUPT);
            if (e.left != kNoStream) pending.push_back(e.left);
            if (e.right != kNoStream) pending.push_back(e.right);
            std::unique_ptr<Node> node = makeNode(e);
            node->parent = parent;
            // The raw pointer outlives the move into children below, since only the unique_ptr
            // moves and not the node.
            if (e.type == 1) storages.emplace_back(e.child, node.get());
            parent->children.push_back(std::move(node));
        }
        // The order of the file's links is not relied on; sorting gives Node::Find the order it
        // needs.
        std::sort(parent->children.begin(), parent->children.end(), NodeLess);
    }
    return root;
}

void Document::TakeLock(int fd) {
    // Writing takes the exclusive lock whatever sharing the mode asks for.
    const bool exclusive = (mode_ & 0x70) == STGM_SHARE_EXCLUSIVE || writable_;
    // The braces zero the structure; open-file-description locks require l_pid to be 0.
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockOffset;
    lock.l_len = 1;
    if ((mode_ & STGM_PRIORITY) != 0 && !writable_) {
        // A priority reader holds nothing; it only checks that no writer holds the file.
        lock.l_type = F_RDLCK;
        if (fcntl(fd, F_OFD_GETLK, &lock) != 0) Fail(STG_E_LOCKVIOLATION);
        // F_OFD_GETLK takes no lock: it leaves F_UNLCK where a read lock would have been granted,
        // and otherwise describes the lock in the way.
        if (lock.l_type != F_UNLCK) Fail(STG_E_SHAREVIOLATION);
        return;
    }
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return;
    int error = errno;
    // EBADF means that a write lock was asked for on a descriptor opened only for reading, which
    // is what OpenFile falls back to when writing is not permitted.
    if (error == EBADF && exclusive && !writable_) {
        // An exclusive reader of a file it may not write: it denies writers only.
        lock.l_type = F_RDLCK;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return;
        error = errno;
    }
    if (error == EAGAIN || error == EACCES) Fail(STG_E_SHAREVIOLATION);
    Fail(STG_E_LOCKVIOLATION);
}

namespace {
// Opens path for the document's access; the errors as the storage functions answer them.
win::UniqueFd OpenFile(const std::string& path, bool write, bool tryWrite) {
    // An exclusive reader asks for O_RDWR as well, because a write lock needs a writable
    // descriptor; a refusal for permissions or a read-only file system makes it open again for
    // reading.
    int fd = open(path.c_str(), (write || tryWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 && !write && tryWrite && (errno == EACCES || errno == EROFS)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            struct stat st {};
            const std::string folder = win::FolderOf(path);
            if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                Fail(STG_E_PATHNOTFOUND);
            }
        }
        Fail(StorageErrorFromErrno(error));
    }
    win::UniqueFd file(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(STG_E_ACCESSDENIED);
    return file;
}

void CheckMode(DWORD mode) {
    const DWORD access = mode & 3;
    const DWORD share = mode & 0x70;
    // Access 0, 1 and 2 are read, write and both, so 3 is no mode; share values above 0x40 match
    // no flag. A mode without a share flag passes.
    if (access == 3 || share > STGM_SHARE_DENY_NONE) Fail(STG_E_INVALIDFLAG);
    if ((mode & STGM_PRIORITY) != 0 && access != STGM_READ) Fail(STG_E_INVALIDFLAG);
}
}  // namespace

std::shared_ptr<Document> Document::Open(const std::string& path, DWORD mode) {
    CheckMode(mode);
    std::shared_ptr<Document> doc(new Document());
    doc->path_ = path;
    doc->mode_ = mode;
    doc->writable_ = (mode & 3) != STGM_READ;
    doc->transacted_ = (mode & STGM_TRANSACTED) != 0;
    const bool exclusive = (mode & 0x70) == STGM_SHARE_EXCLUSIVE;
    win::UniqueFd fd = OpenFile(path, doc->writable_, exclusive);
    // mode_ and writable_ must be set by now, as TakeLock goes by them. The lock comes before
    // Image::Open reads anything, so the structures are read under it.
    doc->TakeLock(fd.Get());
    // The duplicate shares one open file description with fd, and the lock belongs to that
    // description, so it lasts until both are closed. Image reads with pread, so the shared file
    // position does not matter.
    const int copy = fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) Fail(STG_E_TOOMANYOPENFILES);
    doc->image_ = Image::Open(win::UniqueFd(copy));
    doc->lockFd_ = std::move(fd);
    doc->version_ = doc->image_->Version();
    doc->sectorSize_ = doc->image_->SectorSize();
    doc->root_ = doc->BuildTree();
    return doc;
}

// Writes an empty document at once through Commit, in transacted mode too; that call also opens
// image_ and takes the lock on the new file.
std::shared_ptr<Document> Document::Create(const std::string& path, DWORD mode, uint16_t version) {
    CheckMode(mode);
    if ((mode & 3) == STGM_READ) Fail(STG_E_INVALIDFLAG);
    struct stat st {};
    const std::string folder = win::FolderOf(path);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail(STG_E_PATHNOTFOUND);
    std::shared_ptr<Document> doc(new Document());
    doc->path_ = path;
    doc->mode_ = mode;
    doc->writable_ = true;
    doc->transacted_ = (mode & STGM_TRANSACTED) != 0;
    doc->version_ = version;
    doc->sectorSize_ = version == 4 ? 4096 : 512;
    if (lstat(path.c_str(), &st) == 0) {
        if ((mode & STGM_CREATE) == 0) Fail(STG_E_FILEALREADYEXISTS);
        // The file replaced must not be open elsewhere.
        win::UniqueFd old = OpenFile(path, true, true);
        doc->TakeLock(old.Get());
    }
    doc->root_ = std::make_unique<Node>();
    doc->root_->name = u"Root Entry";
    // Commit does nothing for an unchanged document, so a new one has to count as changed.
    doc->changed_ = true;
    doc->Commit();
    return doc;
}

// Reads from the working copy if the node has one, otherwise from the image. A position at or past
// the end gives 0 bytes, and a range across it is cut: 50 bytes from offset 90 of 100 give 10.
size_t Document::ReadStream(Node& node, uint64_t offset, void* data, size_t size) {
    if (offset >= node.size) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(size, node.size - offset));
    if (node.working) {
        node.working->Read(offset, data, count);
        return count;
    }
    // layout_ goes up with each Commit that rewrites the file, since sectors move; a chain found
    // under another layout is looked up again.
    if (node.chainLayout != layout_) {
        node.chain = image_->StreamChain(node.start, node.size, node.mini);
        node.chainLayout = layout_;
    }
    image_->Read(node.chain, node.mini, offset, data, count);
    return count;
}

namespace {
// Copies the whole stream out of the image before its first change; later calls find the copy and
// return.
void MakeWorking(Document& doc, Node& node) {
    if (node.working) return;
    auto working = std::make_unique<WorkingData>();
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(node.size, kCopyChunk)));
    for (uint64_t at = 0; at < node.size;) {
        const size_t got = doc.ReadStream(node, at, buffer.data(), buffer.size());
        working->Write(at, buffer.data(), got);
        at += got;
    }
    // Set only when the copy is complete: ReadStream prefers node.working, so setting it sooner
    // would make the loop read from the unfinished copy. A failure midway leaves the node on the
    // image.
    node.working = std::move(working);
    Chain().swap(node.chain);
    node.chainLayout = 0;
}
}  // namespace

void Document::WriteStream(Node& node, uint64_t offset, const void* data, size_t size) {
    MakeWorking(*this, node);
    node.working->Write(offset, data, size);
    node.size = node.working->Size();
    changed_ = true;
}

void Document::ResizeStream(Node& node, uint64_t size) {
    // An equal size does not mark the document as changed, so it causes no rewrite.
    if (size == node.size) return;
    if (!node.working && size < node.size) {
        // Shrinking copies only what stays.
        auto working = std::make_unique<WorkingData>();
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
        for (uint64_t at = 0; at < size;) {
            const size_t got =
                ReadStream(node, at, buffer.data(),
                           static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at)));
            working->Write(at, buffer.data(), got);
            at += got;
        }
        working->Resize(size);
        node.working = std::move(working);
    } else {
        MakeWorking(*this, node);
        node.working->Resize(size);
    }
    node.size = size;
    changed_ = true;
}

// The new tree is built before anything changes, so a failure keeps the old one. The assignment
// frees the former nodes with their working data, so node pointers taken earlier are no longer
// valid; generation_ goes up to mark that.
void Document::Revert() {
    root_ = BuildTree();
    ++generation_;
    changed_ = false;
}

// Uncommitted transacted changes are dropped and direct ones written. A failure reaches the
// caller, unlike in the destructor.
void Document::ReleaseRoot() {
    if (writable_ && changed_) {
        if (transacted_) {
            Revert();
        } else {
            Commit();
        }
    }
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

// Collects what goes out in pieces into large writes.
class Output {
public:
    explicit Output(win::FileReplacement& out) : out_(out) { buffer_.reserve(kCopyChunk); }
    void Put(const void* data, size_t size) {
        const auto* in = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const size_t take = std::min(size, kCopyChunk - buffer_.size());
            buffer_.insert(buffer_.end(), in, in + take);
            in += take;
            size -= take;
            if (buffer_.size() == kCopyChunk) Flush();
        }
    }
    void Zeros(size_t size) {
        static const uint8_t zeros[4096] = {};
        while (size > 0) {
            const size_t take = std::min(size, sizeof zeros);
            Put(zeros, take);
            size -= take;
        }
    }
    // Must be called after the last Put, as nothing else sends out a part-filled buffer.
    void Flush() {
        if (buffer_.empty()) return;
        const DWORD error = out_.Write(buffer_.data(), buffer_.size());
        if (error != ERROR_SUCCESS) {
            Fail(StorageErrorFromWrite(error));
        }
        buffer_.clear();
    }

private:
    win::FileReplacement& out_;
    std::vector<uint8_t> buffer_;
};

// A red-black tree over the sorted children ids [lo, hi): the middle is the root, so all
// null links lie at depth h or h + 1 (h = floor(log2(n + 1))); nodes above depth h are
// black and those at depth h, all leaves, are red. Every path then counts h black nodes.
uint32_t BuildSiblings(const std::vector<uint32_t>& ids, size_t lo, size_t hi, int depth,
                       int blackDepth, std::vector<DirEntry>& entries,
                       std::vector<uint8_t>& black) {
    if (lo >= hi) return kNoStream;
    // With 4 ids the root is index 2, with index 1 on its left, index 3 on its right and index 0
    // below index 1; blackDepth is 2, so only index 0, at depth 2, is red.
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t id = ids[mid];
    entries[id].left = BuildSiblings(ids, lo, mid, depth + 1, blackDepth, entries, black);
    entries[id].right = BuildSiblings(ids, mid + 1, hi, depth + 1, blackDepth, entries, black);
    black[id] = depth < blackDepth ? 1 : 0;
    return id;
}

void SerializeEntry(const DirEntry& e, bool black, uint8_t* p) {
    // The caller reuses one buffer, so without the clearing a short name would keep the tail of a
    // longer one before it.
    std::memset(p, 0, kEntrySize);
    const uint8_t type = e.type;
    Put32(p + 68, e.left);
    Put32(p + 72, e.right);
    Put32(p + 76, e.child);
    if (type == 0) return;
    for (size_t i = 0; i < e.name.size(); ++i) Put16(p + 2 * i, e.name[i]);
    // The length is in bytes and counts the terminating null, which the clearing has put there: 10
    // units give 22.
    Put16(p + 64, static_cast<uint16_t>(2 * (e.name.size() + 1)));
    p[66] = type;
    p[67] = black ? 1 : 0;
    PutGuid(p + 80, e.clsid);
    Put32(p + 96, e.stateBits);
    PutTime(p + 100, e.ctime);
    PutTime(p + 108, e.mtime);
    Put32(p + 116, e.start);
    Put64(p + 120, e.size);
}

}  // namespace

// Lays the whole file out first and then writes it front to back, so that the header can name
// sectors that come later; the bytes must go out in the order of the layout. The nodes keep their
// old starts, which ReadStream still needs, and the new ones go into three parallel lists for
// Commit.
void Document::Write(win::FileReplacement& out, std::vector<Node*>& streamOrder,
                     std::vector<uint32_t>& starts, std::vector<bool>& minis) {
    const uint32_t s = sectorSize_;
    const uint32_t perSector = s / 4;
    // Directory ids breadth first, the root first: each storage's children get consecutive
    // ids (the sibling trees carry the order).
    std::vector<Node*> nodes{root_.get()};
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const auto& child : nodes[i]->children) {
            nodes.push_back(child.get());
        }
    }
    std::vector<DirEntry> entries(nodes.size());
    std::vector<uint8_t> black(nodes.size(), 1);
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node* n = nodes[i];
        DirEntry& e = entries[i];
        e.name = n->name;
        e.type = i == 0 ? 5 : (n->type == STGTY_STREAM ? 2 : 1);
        e.clsid = n->clsid;
        e.stateBits = n->stateBits;
        e.ctime = n->ctime;
        e.mtime = n->mtime;
        e.start = n->type == STGTY_STREAM ? kEndOfChain : 0;
        e.size = 0;
    }
    // The sibling trees.
    {
        // Repeats the breadth-first numbering from above: if the root has 3 children they are ids
        // 1 to 3, and the next storage's children begin at 4.
        size_t next = 1;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const size_t count = nodes[i]->children.size();
            std::vector<uint32_t> ids(count);
            for (size_t c = 0; c < count; ++c) ids[c] = static_cast<uint32_t>(next + c);
            // Counts the complete levels of the tree: 4 children give 2, as 3 <= 4 < 7, and 7
            // children give 3, which leaves no red node.
            int blackDepth = 0;
            while ((size_t{1} << (blackDepth + 1)) - 1 <= count) ++blackDepth;
            entries[i].child = BuildSiblings(ids, 0, count, 0, blackDepth, entries, black);
            next += count;
        }
    }

    // Sector layout: regular streams, the mini stream, the directory, the mini FAT, the FAT
    // and the DIFAT, each contiguous.
    std::vector<uint32_t> fatChains;  // (start, count) pairs of contiguous chains
    auto addRun = [&](uint32_t start, uint64_t count) {
        fatChains.push_back(start);
        fatChains.push_back(static_cast<uint32_t>(count));
    };
    uint64_t cursor = 0;
    uint64_t miniCursor = 0;
    std::vector<uint32_t> miniRuns;
    for (size_t i = 1; i < nodes.size(); ++i) {
        Node* n = nodes[i];
        if (n->type != STGTY_STREAM) continue;
        if (version_ == 3 && n->size > 0x7FFFFFFFu) Fail(STG_E_MEDIUMFULL);
        entries[i].size = n->size;
        streamOrder.push_back(n);
        // An empty stream owns no sector, so it starts at the end mark; it counts as mini, like
        // other sizes below kMiniCutoff.
        if (n->size == 0) {
            starts.push_back(kEndOfChain);
            minis.push_back(true);
        } else if (n->size < kMiniCutoff) {
            // Small streams are numbered in mini sectors, apart from cursor: with 64-byte mini
            // sectors, sizes 100 and 40 take numbers 0 to 1 and 2.
            entries[i].start = static_cast<uint32_t>(miniCursor);
            starts.push_back(entries[i].start);
            minis.push_back(true);
            const uint64_t count = CeilDiv(n->size, kMiniSectorSize);
            miniRuns.push_back(static_cast<uint32_t>(miniCursor));
            miniRuns.push_back(static_cast<uint32_t>(count));
            miniCursor += count;
        } else {
            entries[i].start = static_cast<uint32_t>(cursor);
            starts.push_back(entries[i].start);
            minis.push_back(false);
            const uint64_t count = CeilDiv(n->size, s);
            addRun(static_cast<uint32_t>(cursor), count);
            cursor += count;
        }
        // Checked on each pass, so that cursor fits the 32-bit casts of the next one.
        if (cursor >= kMaxRegSect) Fail(STG_E_MEDIUMFULL);
    }
    const uint64_t miniBytes = miniCursor * kMiniSectorSize;
    const uint64_t miniSectors = CeilDiv(miniBytes, s);
    entries[0].start = miniSectors > 0 ? static_cast<uint32_t>(cursor) : kEndOfChain;
    entries[0].size = miniBytes;
    if (miniSectors > 0) addRun(static_cast<uint32_t>(cursor), miniSectors);
    cursor += miniSectors;
    const uint64_t dirStart = cursor;
    const uint64_t dirSectors = CeilDiv(entries.size() * kEntrySize, s);
    addRun(static_cast<uint32_t>(cursor), dirSectors);
    cursor += dirSectors;
    const uint64_t miniFatSectors = CeilDiv(miniCursor * 4, s);
    const uint64_t miniFatStart = cursor;
    if (miniFatSectors > 0) addRun(static_cast<uint32_t>(cursor), miniFatSectors);
    cursor += miniFatSectors;
    uint64_t fatSectors = 0;
    uint64_t difatSectors = 0;
    // The FAT also has entries for its own sectors and the DIFAT's, so the sizes are worked out
    // again until they settle. With 128 entries per sector and 128 other sectors the first pass
    // gives 1, then 129 sectors need 2, and 130 still need 2.
    for (;;) {
        const uint64_t total = cursor + fatSectors + difatSectors;
        const uint64_t f = CeilDiv(total, perSector);
        const uint64_t d =
            f > kHeaderFatEntries ? CeilDiv(f - kHeaderFatEntries, perSector - 1) : 0;
        if (f == fatSectors && d == difatSectors) break;
        fatSectors = f;
        difatSectors = d;
    }
    const uint64_t fatStart = cursor;
    const uint64_t difatStart = fatStart + fatSectors;
    if (difatStart + difatSectors >= kMaxRegSect) Fail(STG_E_MEDIUMFULL);

    std::vector<uint32_t> fat(fatSectors * perSector, kFreeSect);
    for (size_t r = 0; r < fatChains.size(); r += 2) {
        const uint32_t start = fatChains[r];
        const uint32_t count = fatChains[r + 1];
        for (uint32_t k = 0; k < count; ++k) {
            fat[start + k] = k + 1 < count ? start + k + 1 : kEndOfChain;
        }
    }
    // The tables' own sectors belong to no chain: they carry marks of their own and are found
    // through the header and the DIFAT.
    for (uint64_t k = 0; k < fatSectors; ++k) fat[fatStart + k] = kFatSect;
    for (uint64_t k = 0; k < difatSectors; ++k) fat[difatStart + k] = kDifSect;

    Output o(out);
    // Header (§2.2).
    {
        uint8_t h[512] = {};
        std::memcpy(h, kSignature, 8);
        Put16(h + 24, 0x003E);
        Put16(h + 26, version_);
        Put16(h + 28, 0xFFFE);
        Put16(h + 30, version_ == 4 ? 12 : 9);
        Put16(h + 32, 6);
        Put32(h + 40, version_ == 4 ? static_cast<uint32_t>(dirSectors) : 0);
        Put32(h + 44, static_cast<uint32_t>(fatSectors));
        Put32(h + 48, static_cast<uint32_t>(dirStart));
        Put32(h + 56, kMiniCutoff);
        Put32(h + 60, miniFatSectors > 0 ? static_cast<uint32_t>(miniFatStart) : kEndOfChain);
        Put32(h + 64, static_cast<uint32_t>(miniFatSectors));
        Put32(h + 68, difatSectors > 0 ? static_cast<uint32_t>(difatStart) : kEndOfChain);
        Put32(h + 72, static_cast<uint32_t>(difatSectors));
        for (uint32_t i = 0; i < kHeaderFatEntries; ++i) {
            Put32(h + 76 + 4 * i, i < fatSectors ? static_cast<uint32_t>(fatStart + i) : kFreeSect);
        }
        o.Put(h, sizeof h);
        // The header takes a whole sector: 3584 zeros follow it with 4096-byte sectors and none
        // with 512.
        o.Zeros(s - sizeof h);
    }
    // Regular streams, copied from their sources in large pieces.
    std::vector<uint8_t> buffer;
    for (Node* n : streamOrder) {
        // Small streams wait for the loop below. Both loops go by streamOrder, the order in which
        // the layout gave out the sectors.
        if (n->size < kMiniCutoff) continue;
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(n->size, kCopyChunk)));
        for (uint64_t at = 0; at < n->size;) {
            // This may read from the old image, which therefore has to stay in place until the new
            // file is written.
            const size_t got = ReadStream(*n, at, buffer.data(), buffer.size());
            if (got == 0) Fail(STG_E_DOCFILECORRUPT);
            o.Put(buffer.data(), got);
            at += got;
        }
        // Fills up the last sector: 5000 bytes take 10 sectors of 512, so 120 zeros follow.
        o.Zeros(static_cast<size_t>(CeilDiv(n->size, s) * s - n->size));
    }
    // The mini stream.
    for (Node* n : streamOrder) {
        if (n->size == 0 || n->size >= kMiniCutoff) continue;
        uint8_t small[kMiniCutoff];
        const size_t got = ReadStream(*n, 0, small, static_cast<size_t>(n->size));
        if (got != n->size) Fail(STG_E_DOCFILECORRUPT);
        o.Put(small, got);
        o.Zeros(static_cast<size_t>(CeilDiv(got, kMiniSectorSize) * kMiniSectorSize - got));
    }
    // After each small stream was padded to whole mini sectors, their sum is padded to whole
    // sectors: 3 mini sectors are 192 bytes, so 320 zeros complete a sector of 512.
    o.Zeros(static_cast<size_t>(miniSectors * s - miniBytes));
    // The directory.
    {
        uint8_t e[kEntrySize];
        for (size_t k = 0; k < entries.size(); ++k) {
            SerializeEntry(entries[k], black[k] != 0, e);
            o.Put(e, sizeof e);
        }
        DirEntry unused;
        SerializeEntry(unused, false, e);
        // With 512-byte sectors, 5 entries take 2 sectors with 8 places, so 3 unused entries are
        // added.
        for (uint64_t k = entries.size(); k < dirSectors * s / kEntrySize; ++k) o.Put(e, sizeof e);
    }
    // The mini FAT.
    {
        // Four bytes of 0xFF are the free mark, so the places after the last mini sector need no
        // further step.
        std::vector<uint8_t> table(miniFatSectors * s, 0xFF);
        for (size_t r = 0; r < miniRuns.size(); r += 2) {
            const uint32_t start = miniRuns[r];
            const uint32_t count = miniRuns[r + 1];
            for (uint32_t k = 0; k < count; ++k) {
                Put32(table.data() + 4 * (start + k), k + 1 < count ? start + k + 1 : kEndOfChain);
            }
        }
        o.Put(table.data(), table.size());
    }
    // The FAT.
    {
        std::vector<uint8_t> table(fat.size() * 4);
        for (size_t k = 0; k < fat.size(); ++k) Put32(table.data() + 4 * k, fat[k]);
        o.Put(table.data(), table.size());
    }
    // The DIFAT: the FAT sectors after the header's 109.
    {
        std::vector<uint8_t> sector(s);
        uint64_t next = kHeaderFatEntries;
        for (uint64_t d = 0; d < difatSectors; ++d) {
            std::fill(sector.begin(), sector.end(), 0xFF);
            // Goes on at index 109, where the header stopped, and leaves the last slot of each
            // sector for the link; slots left over keep the free mark.
            for (uint32_t i = 0; i + 1 < perSector && next < fatSectors; ++i, ++next) {
                Put32(sector.data() + 4 * i, static_cast<uint32_t>(fatStart + next));
            }
            Put32(sector.data() + s - 4,
                  d + 1 < difatSectors ? static_cast<uint32_t>(difatStart + d + 1) : kEndOfChain);
            o.Put(sector.data(), s);
        }
    }
    o.Flush();
}

// Writes the new document beside the old one, puts it in place and then reads from it. The nodes
// keep their working data until the replacement has succeeded, so after a failed write the changes
// are still there and changed_ is still set.
void Document::Commit() {
    if (!writable_) Fail(STG_E_ACCESSDENIED);
    if (!changed_) return;
    win::FileReplacement out;
    DWORD error = out.Begin(path_, win::DocumentFileMode());
    if (error != ERROR_SUCCESS) {
        Fail(StorageErrorFromWrite(error));
    }
    std::vector<Node*> streams;
    std::vector<uint32_t> starts;
    std::vector<bool> minis;
    Write(out, streams, starts, minis);
    win::UniqueFd written;
    error = out.Commit(&written);
    if (error != ERROR_SUCCESS) {
        Fail(StorageErrorFromWrite(error));
    }
    // The new file takes the old one's place: its lock and its image.
    int lockFd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    struct stat a {};
    struct stat b {};
    // The path is opened anew, so inode and device are compared to make sure that it leads to the
    // file just written; otherwise lockFd_ stays as it was.
    if (lockFd >= 0 && fstat(lockFd, &a) == 0 && fstat(written.Get(), &b) == 0 &&
        a.st_ino == b.st_ino && a.st_dev == b.st_dev) {
        win::UniqueFd held(lockFd);
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        lock.l_start = kLockOffset;
        lock.l_len = 1;
        lock.l_type = F_WRLCK;
        if (fcntl(held.Get(), F_OFD_SETLK, &lock) == 0) lockFd_ = std::move(held);
    } else if (lockFd >= 0) {
        close(lockFd);
    }
    image_ = Image::Open(std::move(written));
    // The sectors have moved, so chains found before are out of date.
    ++layout_;
    for (size_t i = 0; i < streams.size(); ++i) {
        Node* n = streams[i];
        n->start = starts[i];
        n->mini = minis[i];
        // The changes are in the file now: reads go back to the image, and the memory or temporary
        // file is given up.
        n->working.reset();
        Chain().swap(n->chain);
        n->chainLayout = 0;
    }
    changed_ = false;
}

}  // namespace qvt::storage
