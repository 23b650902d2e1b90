/*
 * Encrypts or decrypts content piece by piece on a PKCS#11 token, from a source to a sink, a file
 * or memory. RunContentOnToken drives the token and hands what it produces to Output, which on
 * decryption keeps back the last block until its padding has been checked. Some mechanisms leave
 * padding to the caller, and for those it is added and removed here. File replacement and memory
 * hand-over happen in the final commit, while a sink receives bytes as they come, before the
 * padding is known to be good.
 */
#include "token/TokenContent.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "win/files.h"
#include "win/paths.h"
#include "win/secret.h"

namespace qvt::token {
namespace {

using Buffer = std::vector<BYTE, win::CleansingAllocator<BYTE>>;

// Room around a piece: the padding block added to the last one, and a block the token may
// hold back from one update and hand out with the next.
constexpr CK_ULONG kLargestBlock = 16;
// The worst case is a full last piece that gains a whole padding block, while the token also
// releases a block it held back.
constexpr CK_ULONG kWorkRoom = kTokenContentPiece + 2 * kLargestBlock;

// The output: a replacement of the target file, memory handed out at the end, or the
// caller's sink. On decryption with provider padding the last block is held back until the
// padding is read.
class Output {
public:
    Output(const envelope::ContentTarget& target, CK_ULONG heldBack)
        : target_(target), heldBack_(heldBack) {}

    // The sink takes precedence over the file and the file over memory. Emit and Commit test in
    // the same order, and all three must agree.
    DWORD Begin() {
        if (target_.sink != nullptr) return ERROR_SUCCESS;
        if (target_.file == nullptr)
            return target_.blob != nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
        return file_.Begin(win::MapPath(target_.file));
    }

    DWORD Append(const BYTE* data, size_t length) {
        if (heldBack_ == 0) return Emit(data, length);
        // What goes out: all but the last heldBack_ bytes of what is held and what came.
        const size_t total = tail_.size() + length;
        if (total <= heldBack_) {
            tail_.insert(tail_.end(), data, data + length);
            return ERROR_SUCCESS;
        }
        // With 16 held back and 16 in the tail, 40 new bytes make 56: 40 go out, the 16 old ones
        // and the first 24 new ones, and the last 16 become the tail.
        const size_t ready = total - heldBack_;
        const size_t fromTail = std::min(ready, tail_.size());
        DWORD status = Emit(tail_.data(), fromTail);
        tail_.erase(tail_.begin(), tail_.begin() + static_cast<ptrdiff_t>(fromTail));
        if (status == ERROR_SUCCESS) status = Emit(data, ready - fromTail);
        tail_.insert(tail_.end(), data + (ready - fromTail), data + length);
        return status;
    }

    // Reads the padding of the held-back block and drops it; what precedes it goes out with
    // the commit.
    CK_RV StripPadding() {
        // Fewer bytes than a block means the output was too short to contain padding. Call this
        // only with a nonzero held-back size, since an empty tail has no last byte.
        if (tail_.size() != heldBack_) return CKR_ENCRYPTED_DATA_LEN_RANGE;
        const BYTE count = tail_.back();
        // Each padding byte holds the padding's length. A block ending in 03 03 03 loses three
        // bytes, and sixteen bytes of 16 are dropped whole.
        if (count == 0 || count > heldBack_ ||
            std::any_of(tail_.end() - count, tail_.end(), [count](BYTE b) { return b != count; })) {
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        tail_.resize(tail_.size() - count);
        return CKR_OK;
    }

    DWORD Commit() {
        if (const DWORD status = Emit(tail_.data(), tail_.size()); status != ERROR_SUCCESS) {
            return status;
        }
        if (target_.sink != nullptr) return ERROR_SUCCESS;  // its owner finishes it
        if (target_.file != nullptr) return file_.Commit();
        // At least one byte is allocated, so empty content still gives a non-null pointer. The
        // receiver owns the memory, which comes from malloc.
        BYTE* bytes = static_cast<BYTE*>(std::malloc(std::max<size_t>(memory_.size(), 1)));
        if (bytes == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        std::copy(memory_.begin(), memory_.end(), bytes);
        target_.blob->pbData = bytes;
        target_.blob->cbData = static_cast<DWORD>(memory_.size());
        return ERROR_SUCCESS;
    }

private:
    DWORD Emit(const BYTE* data, size_t length) {
        if (length == 0) return ERROR_SUCCESS;
        if (target_.sink != nullptr) return target_.sink->Write(data, length);
        if (target_.file != nullptr) return file_.Write(data, length);
        // The blob's length field is a DWORD, so memory output may not grow past 32 bits.
        if (memory_.size() + length > UINT32_MAX) return ERROR_NOT_ENOUGH_MEMORY;
        memory_.insert(memory_.end(), data, data + length);
        return ERROR_SUCCESS;
    }

    envelope::ContentTarget target_;
    CK_ULONG heldBack_;
    win::FileReplacement file_;
    Buffer memory_;
    Buffer tail_;
};

}  // namespace

// Gives the block size for mechanisms whose padding this code handles itself. Zero means that
// RunContentOnToken neither adds nor strips any.
CK_ULONG ProviderPaddingBlock(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_DES_CBC:
            return 8;
        case CKM_AES_ECB:
        case CKM_AES_CBC:
            return 16;
        default:
            return 0;
    }
}

// Covers the mechanisms above with the same sizes, plus those that pad on their own, for which
// ProviderPaddingBlock returns 0.
CK_ULONG PaddingBlock(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_DES_CBC:
        case CKM_DES3_CBC_PAD:
        case CKM_RC2_CBC_PAD:
        case CKM_RC5_CBC_PAD:
        case CKM_PBE_SHA1_RC2_40_CBC:
        case CKM_PBE_SHA1_DES3_EDE_CBC:
            return 8;
        case CKM_AES_ECB:
        case CKM_AES_CBC:
        case CKM_AES_CBC_PAD:
            return 16;
        default:
            return 0;
    }
}

ContentResult RunContentOnToken(CPKCS11Driver& driver, CK_SESSION_HANDLE session,
                                ContentDirection direction, CK_MECHANISM& mechanism,
                                CK_OBJECT_HANDLE key, const envelope::ContentSource& input,
                                const envelope::ContentTarget& output) {
    const bool encrypting = direction == ContentDirection::Encrypt;
    const CK_ULONG padding = ProviderPaddingBlock(mechanism.mechanism);
    envelope::ContentReader in;
    Output out(output, encrypting ? 0 : padding);
    ContentResult result;
    // The token operation starts only after both ends are open, so a bad path leaves no operation
    // active on the session.
    if ((result.system = in.Open(input)) != ERROR_SUCCESS ||
        (result.system = out.Begin()) != ERROR_SUCCESS) {
        return result;
    }
    result.token = encrypting ? driver.EncryptInit(session, &mechanism, key)
                              : driver.DecryptInit(session, &mechanism, key);
    if (result.token != CKR_OK) return result;

    Buffer work(kWorkRoom);
    const uint64_t size = in.Length();
    uint64_t done = 0;
    // One pass at least: the padding block of empty content is encrypted too.
    do {
        CK_ULONG length =
            static_cast<CK_ULONG>(std::min<uint64_t>(size - done, kTokenContentPiece));
        if ((result.system = in.Read(work.data(), length)) != ERROR_SUCCESS) return result;
        done += length;
        // Pads the last piece only: 20 bytes with a 16-byte block get 12 bytes of value 12, and 32
        // get a full block of 16. Using just this piece's length relies on the earlier pieces
        // being whole blocks.
        if (encrypting && padding != 0 && done == size) {
            const CK_ULONG count = padding - length % padding;
            std::fill_n(work.data() + length, count, static_cast<BYTE>(count));
            length += count;
        }
        // Reached when decrypting empty input. The continue goes to the loop condition, which then
        // ends the loop.
        if (length == 0) continue;
        CK_ULONG produced = kWorkRoom;
        // The token writes its output over its input, so the buffer's full room is offered, not
        // just the piece's length.
        result.token =
            encrypting ? driver.EncryptUpdate(session, work.data(), length, work.data(), &produced)
                       : driver.DecryptUpdate(session, work.data(), length, work.data(), &produced);
        if (result.token != CKR_OK) return result;
        if ((result.system = out.Append(work.data(), produced)) != ERROR_SUCCESS) return result;
    } while (done < size);

    CK_ULONG produced = kWorkRoom;
    result.token = encrypting ? driver.EncryptFinal(session, work.data(), &produced)
                              : driver.DecryptFinal(session, work.data(), &produced);
    if (result.token != CKR_OK) return result;
    if ((result.system = out.Append(work.data(), produced)) != ERROR_SUCCESS) return result;
    // The padding can be read only once the final output has been appended, and it must be gone
    // before Commit writes out the tail.
    if (!encrypting && padding != 0 && (result.token = out.StripPadding()) != CKR_OK) {
        return result;
    }
    result.system = out.Commit();
    return result;
}

}  // namespace qvt::token
