// Secrets in memory: passwords, PINs and key bytes live only in these types, so the type of
// a variable shows what is secret.
//
// SecretBytes holds bytes, SecretString holds text (UTF-8, always zero-terminated). Both
// wipe their memory (OPENSSL_cleanse, which the compiler cannot drop) whenever they let go
// of it: at destruction, at clear, when a shrinking resize or an erase drops bytes, when
// growth moves the contents to a larger allocation, and when assignment replaces the old
// contents. Moving one hands its allocation to the target and leaves the source empty, so no
// second copy remains.
//
// Nothing converts a secret into a plain std::string or std::vector on its own: copies are
// made explicitly (Clone, or std::string(secret.view()) where a third-party interface needs
// one, and then the caller answers for that copy). Comparison with == runs in time that
// depends only on the lengths, never on where the contents differ. Never log or format a
// secret.
//
// While a process holds any secret memory (a secret's allocation, or a SecretMemoryHold for
// key material that lives in a library's own memory, such as an OpenSSL key), it is kept
// undumpable: a crash then writes no core file that would carry the secret, and no other
// process of the user may read its memory. It is as it was once it holds none.
//
// Threading: like a standard container (one writer, or many readers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace qvt::win {

// Overwrites `size` bytes with zeros in a way the compiler keeps.
QVT_WIN_API void CleanseMemory(void* data, size_t size) noexcept;
// True when the `size` bytes at a and b are equal; the time taken does not depend on where
// they differ.
QVT_WIN_API bool ConstantTimeEqual(const void* a, const void* b, size_t size) noexcept;

// Counts the secret memory the process holds; from the first hold to the last release the
// process is not dumpable (see above). Safe on any thread.
QVT_WIN_API void HoldSecretMemory() noexcept;
QVT_WIN_API void ReleaseSecretMemory() noexcept;

// One hold for the life of the object: for secrets kept outside the types below.
class SecretMemoryHold {
public:
    SecretMemoryHold() noexcept { HoldSecretMemory(); }
    ~SecretMemoryHold() { ReleaseSecretMemory(); }
    SecretMemoryHold(const SecretMemoryHold&) = delete;
    SecretMemoryHold& operator=(const SecretMemoryHold&) = delete;
};

// An allocator that wipes every allocation before it is returned to the heap, and holds
// secret memory (above) while any allocation lives.
template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        T* data = std::allocator<T>().allocate(count);
        HoldSecretMemory();
        return data;
    }
    void deallocate(T* data, size_t count) noexcept {
        CleanseMemory(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
        ReleaseSecretMemory();
    }

    template <class U>
    friend bool operator==(const CleansingAllocator&, const CleansingAllocator<U>&) noexcept {
        return true;
    }
};

class SecretBytes {
public:
    SecretBytes() noexcept = default;
    // `size` zero bytes.
    explicit SecretBytes(size_t size) : bytes_(size) {}
    SecretBytes(const void* data, size_t size) { assign(data, size); }
    explicit SecretBytes(std::span<const uint8_t> bytes) { assign(bytes.data(), bytes.size()); }

    // The source is left empty.
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_ = Storage();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            bytes_ = std::move(other.bytes_);
            other.bytes_ = Storage();
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() = default;  // the allocator wipes

    // A second secret with the same contents.
    SecretBytes Clone() const { return SecretBytes(data(), size()); }

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::span<const uint8_t> view() const noexcept { return {bytes_.data(), bytes_.size()}; }
    std::span<uint8_t> span() noexcept { return {bytes_.data(), bytes_.size()}; }

    void assign(const void* data, size_t size) {
        clear();
        append(data, size);
    }
    void append(const void* data, size_t size) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + size);
    }
    // Grows with zero bytes or shrinks, wiping the bytes dropped.
    void resize(size_t size) {
        if (size < bytes_.size()) {
            CleanseMemory(bytes_.data() + size, bytes_.size() - size);
        }
        bytes_.resize(size);
    }
    // Empties the secret and returns its memory (wiped).
    void clear() noexcept {
        Storage none;
        bytes_.swap(none);
    }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
        return a.size() == b.size() && ConstantTimeEqual(a.data(), b.data(), a.size());
    }

private:
    using Storage = std::vector<uint8_t, CleansingAllocator<uint8_t>>;
    Storage bytes_;
};

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) { assign(text); }

    // The source is left empty (its terminator only).
    SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
        other.text_ = Storage();
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            text_ = std::move(other.text_);
            other.text_ = Storage();
        }
        return *this;
    }
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() = default;  // the allocator wipes

    SecretString Clone() const { return SecretString(view()); }

    // Always zero-terminated, also when empty.
    const char* c_str() const noexcept { return text_.empty() ? "" : text_.data(); }
    std::string_view view() const noexcept { return {c_str(), size()}; }
    size_t size() const noexcept { return text_.empty() ? 0 : text_.size() - 1; }
    bool empty() const noexcept { return size() == 0; }

    void assign(std::string_view text) {
        clear();
        append(text);
    }
    void append(std::string_view text) { insert(size(), text); }
    void push_back(char c) { append(std::string_view(&c, 1)); }
    // Inserts at `position` (clamped to the end).
    void insert(size_t position, std::string_view text) {
        if (text.empty()) {
            return;
        }
        if (text_.empty()) {
            text_.push_back('\0');
        }
        position = position < size() ? position : size();
        text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(position), text.begin(),
                     text.end());
    }
    // Erases up to `count` characters from `position`, wiping the freed tail.
    void erase(size_t position, size_t count = std::string_view::npos) {
        const size_t length = size();
        if (position >= length) {
            return;
        }
        count = count < length - position ? count : length - position;
        const auto first = text_.begin() + static_cast<std::ptrdiff_t>(position);
        text_.erase(first, first + static_cast<std::ptrdiff_t>(count));
        // The vector moved the tail down; the bytes past its new end still hold text.
        CleanseMemory(text_.data() + text_.size(), count);
    }
    void pop_back() {
        if (!empty()) {
            erase(size() - 1, 1);
        }
    }
    void clear() noexcept {
        Storage none;
        text_.swap(none);
    }

    friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
        return a.size() == b.size() && ConstantTimeEqual(a.c_str(), b.c_str(), a.size());
    }

private:
    // The characters and their terminator, or nothing at all for an empty text.
    using Storage = std::vector<char, CleansingAllocator<char>>;
    Storage text_;
};

}  // namespace qvt::win
