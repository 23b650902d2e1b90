// The PKCS#11 entry points of the software token.
//
// Every entry point runs through the one boundary guard (an exception becomes
// CKR_HOST_MEMORY or CKR_GENERAL_ERROR and a log line) and, past C_Initialize, under the
// token's lock. The functions check the caller's arguments and the session, then hand the
// work to Objects.cpp and Crypto.cpp.
//
// A null output buffer in C_Digest, C_DigestFinal, C_Sign, C_SignFinal, C_Encrypt*,
// C_Decrypt* and C_WrapKey asks for the length: CKR_OK and the length, the operation kept
// (PKCS #11 v2.40 §5.2); a buffer too small gives CKR_BUFFER_TOO_SMALL and the length.
//
// Where the token departs from PKCS #11 v2.40 for its callers:
//   - C_Login is not needed by the system's own callers, which give a credential's password
//     through its credential object. A PKCS #11 application logs in with a credential's
//     password as the user PIN: it loads the key of every credential whose password it is
//     (CKR_PIN_INCORRECT when it is no such credential's), as giving the password otherwise
//     does, for the process. C_Logout answers CKR_OK and keeps the keys, as the signing flow
//     calls it after every signature.
#include <cstring>
#include <string_view>

#include "Crypto.h"
#include "Mechanisms.h"
#include "Objects.h"
#include "Token.h"
#include "log/QvtLog.h"
#include "win/guard.h"

using qvt::softtoken::Attribute;
using qvt::softtoken::MechanismCall;
using qvt::softtoken::Session;
using qvt::softtoken::Token;

namespace {

// A named array with static storage, because its address is a template argument of LogGuardFailure
// below; a string literal could not be used there.
constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr qvt::win::GuardCodes<CK_RV> kGuard{CKR_HOST_MEMORY, CKR_GENERAL_ERROR,
                                             LogGuardFailure<kLogTag>};
// C_OpenSession enforces this limit and C_GetTokenInfo reports it, for all sessions and for
// read-write ones alike.
constexpr CK_ULONG kMaxSessions = 1024;

// Runs a body that needs the library initialized, under the lock.
template <class Body>
CK_RV Call(Body&& body, const char* file = __builtin_FILE(), int line = __builtin_LINE(),
           const char* function = __builtin_FUNCTION()) {
    // The file, line and function defaults are evaluated where Call is called, so a logged failure
    // names the entry point and not this helper.
    return qvt::win::Guard(
        kGuard,
        [&]() -> CK_RV {
            // The lock is taken inside the guarded body, so an exception releases it while
            // unwinding and still ends as a return code.
            Token& token = Token::Instance();
            std::lock_guard lock(token.Mutex());
            // Tested under the lock, so a C_Finalize on another thread cannot slip in between this
            // check and the body.
            if (!token.initialized) {
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            }
            return body(token);
        },
        file, line, function);
}

// Runs a body on an open session.
template <class Body>
CK_RV CallSession(CK_SESSION_HANDLE handle, Body&& body, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE(), const char* function = __builtin_FUNCTION()) {
    // The caller's location is passed on explicitly; the defaults of Call would otherwise name
    // CallSession.
    return Call(
        [&](Token& token) -> CK_RV {
            // Looked up with the lock already held, so another call cannot close the session while
            // the body runs. An unknown session is therefore reported before any fault in the
            // arguments that the body checks.
            auto session = token.sessions.Find(handle);
            if (session == nullptr) {
                return CKR_SESSION_HANDLE_INVALID;
            }
            return body(token, *session);
        },
        file, line, function);
}

// Space-padded text for the fixed-size fields of the information records.
template <size_t N>
void Pad(unsigned char (&field)[N], std::string_view text) {
    // The whole field is blanked first and at most N bytes are copied, with no terminating null.
    // The serial number "2" becomes the digit followed by spaces up to the field's end; a longer
    // text is cut off.
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// Copies the parameter's address and not its bytes, so the result is good only while the caller's
// mechanism is. The mechanism must not be null; StartIn and the key functions check that first.
MechanismCall ReadMechanism(const CK_MECHANISM* mechanism) {
    return MechanismCall{mechanism->mechanism, mechanism->pParameter, mechanism->ulParameterLen};
}

bool SlotValid(CK_SLOT_ID slot) { return slot == kSoftTokenSlot; }

// Feeds data to an operation started in the slot; a failure ends the operation.
template <class Operation, class Feed>
CK_RV UpdateWith(qvt::softtoken::OperationSlot<Operation>& slot, Feed&& feed) {
    // Needed before the feed runs, as the operation pointer is dereferenced for it.
    if (!slot.Active()) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    const CK_RV rv = feed(*slot.operation);
    // A short buffer is the one failure that leaves the operation running, so that the caller can
    // repeat the call with more room. Any other error code ends it, and a new Init call is needed.
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) {
        slot.End();
    }
    return rv;
}

// A null pointer becomes an empty span whatever the length says. The callers refuse null with a
// non-zero length beforehand, so input is not dropped silently.
std::span<const uint8_t> Input(CK_BYTE_PTR data, CK_ULONG length) {
    return {data, data == nullptr ? 0 : length};
}

// A cipher Update: the output bound is checked first, so a short buffer changes nothing.
CK_RV CipherUpdate(qvt::softtoken::OperationSlot<qvt::softtoken::CipherOperation>& slot,
                   CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    if (part == nullptr && partLength != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    return UpdateWith(slot, [&](qvt::softtoken::CipherOperation& op) -> CK_RV {
        if (outLength == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        // An upper limit worked out from the part's length before any data is taken. The real
        // output may be shorter, and the length written at the end is the real one.
        const size_t bound = op.UpdateBound(partLength);
        // PKCS #11 v2.40 §5.2: no buffer asks for the length; the part is not taken yet.
        if (out == nullptr) {
            *outLength = bound;
            // CKR_OK makes UpdateWith keep the operation, and the cipher has not seen the part, so
            // the caller sends the same part again with a buffer.
            return CKR_OK;
        }
        // Compared with the bound and not with the final size, which is not known until the cipher
        // has run. A buffer that would just have held the output can therefore be refused.
        if (*outLength < bound) {
            *outLength = bound;
            return CKR_BUFFER_TOO_SMALL;
        }
        // The output is collected apart and copied once Update has returned, so the caller may
        // pass the same memory for the part and the output.
        qvt::win::SecretBytes produced;
        const CK_RV rv = op.Update(Input(part, partLength), produced);
        if (rv == CKR_OK) {
            // An update may produce nothing, for example when the part does not complete a block;
            // the reported length is then 0.
            if (!produced.empty()) {
                std::memcpy(out, produced.data(), produced.size());
            }
            *outLength = produced.size();
        }
        return rv;
    });
}

// A cipher's single-part call: everything through Update and Final at once.
CK_RV CipherAll(qvt::softtoken::OperationSlot<qvt::softtoken::CipherOperation>& slot,
                CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    if (!slot.Active()) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    // A bad argument ends the operation here, since the single-part call would have been its last
    // step.
    if (data == nullptr && dataLength != 0) {
        slot.End();
        return CKR_ARGUMENTS_BAD;
    }
    // The body only gathers the complete output; the length query and the caller's buffer are left
    // to Finish, as in the other closing calls.
    return qvt::softtoken::Finish(slot, out, outLength, [&](qvt::win::SecretBytes& result) {
        CK_RV rv = slot.operation->Update(Input(data, dataLength), result);
        // Final runs only after a successful Update. Its output is appended to what Update
        // produced, so the result is one continuous text.
        if (rv == CKR_OK) {
            qvt::win::SecretBytes tail;
            rv = slot.operation->Final(tail);
            result.append(tail.data(), tail.size());
        }
        return rv;
    });
}

// Starts an operation in its slot of the session: one of each kind at a time.
template <class Operation, class Start>
CK_RV StartIn(qvt::softtoken::OperationSlot<Operation>& slot, const CK_MECHANISM* mechanism,
              Start&& start) {
    // The start function is not run for a missing mechanism or a busy slot, so a second Init
    // leaves the operation already under way as it was.
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (slot.Active()) return CKR_OPERATION_ACTIVE;
    std::unique_ptr<Operation> op;
    const CK_RV rv = start(ReadMechanism(mechanism), op);
    // The slot is filled only on success. After a failed Init it stays free, and the caller can
    // try again with another key or mechanism.
    if (rv == CKR_OK) slot.Start(std::move(op));
    return rv;
}

CK_RV CipherFinal(qvt::softtoken::OperationSlot<qvt::softtoken::CipherOperation>& slot,
                  CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    // Checked before Finish is called, because the body dereferences the operation.
    if (!slot.Active()) return CKR_OPERATION_NOT_INITIALIZED;
    return qvt::softtoken::Finish(slot, out, outLength, [&](qvt::win::SecretBytes& result) {
        return slot.operation->Final(result);
    });
}

}  // namespace

// Only these functions leave the library (the version script lists them too).
#pragma GCC visibility push(default)
extern "C" {

CK_RV C_Initialize(CK_VOID_PTR initArgs) {
    // Uses the guard directly instead of Call, which would refuse a token that is not initialized
    // yet.
    return qvt::win::Guard(kGuard, [&]() -> CK_RV {
        if (initArgs != nullptr) {
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
            if (args->pReserved != nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            // Counts how many of the four mutex functions were supplied. All or none is accepted;
            // a create and a lock function alone give 2 and are refused.
            const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                              (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
            if (given != 0 && given != 4) {
                return CKR_ARGUMENTS_BAD;
            }
            // With mutex functions and no permission to use the system's locks, the token
            // cannot keep its state safe.
            if (given == 4 && (args->flags & CKF_OS_LOCKING_OK) == 0) {
                // When the flag is set as well, the call goes on, but nothing here keeps the
                // caller's functions: the token's own mutex does the locking.
                return CKR_CANT_LOCK;
            }
        }
        Token& token = Token::Instance();
        // Taken by hand because Call is bypassed. It makes the test and the later setting of the
        // flag one step, so two threads cannot both initialize.
        std::lock_guard lock(token.Mutex());
        if (token.initialized) {
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        }
        LogReadSettings();
        // Runs before the flag is set: if loading throws, the token still counts as uninitialized
        // and the next call is not told that it is already initialized. After a C_Finalize the
        // store is not read again, as LoadOnce reads it the first time only.
        token.credentials.LoadOnce();
        token.initialized = true;
        QVT_LOG_TRACE(kLogTag, "initialized");
        return CKR_OK;
    });
}

CK_RV C_Finalize(CK_VOID_PTR reserved) {
    // Tested outside Call, so a non-null argument is reported even when the token is not
    // initialized.
    if (reserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    return Call([&](Token& token) -> CK_RV {
        // Sessions are closed while the flag is still set and the lock is held, so no other call
        // can see a half-finished state. Nothing here drops the credentials, which stay in memory
        // for a later C_Initialize.
        token.CloseAllSessions();
        token.initialized = false;
        QVT_LOG_TRACE(kLogTag, "finalized");
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR info) {
    return Call([&](Token&) -> CK_RV {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        // Clears the fields that are not set below, the flags among them, so the caller does not
        // read leftovers from its own memory.
        std::memset(info, 0, sizeof *info);
        // The same version as at the head of the table from C_GetFunctionList; the two should
        // change together.
        info->cryptokiVersion = {2, 40};
        Pad(info->manufacturerID, "Quenda Technologies Inc.");
        Pad(info->libraryDescription, "Quenda software token");
        info->libraryVersion = {1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    return Call([&](Token&) -> CK_RV {
        if (count == nullptr) return CKR_ARGUMENTS_BAD;
        // One slot, and its token is always present.
        if (slots == nullptr) {
            *count = 1;
            return CKR_OK;
        }
        // The count is the array's capacity on the way in and the number of slots on the way out:
        // a capacity of 0 with a non-null array comes back as 1 with CKR_BUFFER_TOO_SMALL, and
        // nothing is written to the array.
        if (*count < 1) {
            *count = 1;
            return CKR_BUFFER_TOO_SMALL;
        }
        slots[0] = kSoftTokenSlot;
        *count = 1;
        return CKR_OK;
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    return Call([&](Token&) -> CK_RV {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        if (!SlotValid(slot)) return CKR_SLOT_ID_INVALID;
        // The record is cleared only after both checks, so a refused call leaves the caller's
        // memory untouched.
        std::memset(info, 0, sizeof *info);
        Pad(info->slotDescription, kSoftTokenProviderName);
        Pad(info->manufacturerID, "Quenda Technologies Inc.");
        info->flags = CKF_TOKEN_PRESENT;
        info->hardwareVersion = {1, 0};
        info->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    return Call([&](Token& token) -> CK_RV {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        if (!SlotValid(slot)) return CKR_SLOT_ID_INVALID;
        std::memset(info, 0, sizeof *info);
        Pad(info->label, "Quenda Stand Alone Token");
        Pad(info->manufacturerID, "Quenda Technologies Inc.");
        Pad(info->model, "Software token");
        Pad(info->serialNumber, "2");
        // CKF_LOGIN_REQUIRED is left out, so applications are not told that they must log in
        // before using the token.
        info->flags = CKF_RNG | CKF_TOKEN_INITIALIZED;
        info->ulMaxSessionCount = kMaxSessions;
        info->ulSessionCount = token.sessions.Size();
        info->ulMaxRwSessionCount = kMaxSessions;
        info->ulRwSessionCount = 0;
        // The table keeps no separate count of read-write sessions, so they are counted from a
        // snapshot on each call.
        for (const auto& entry : token.sessions.Snapshot()) {
            if ((entry.second->flags & CKF_RW_SESSION) != 0) ++info->ulRwSessionCount;
        }
        info->ulMaxPinLen = 0;
        info->ulMinPinLen = 0;
        // Memory has no fixed size in a software token, so the standard's value for unknown
        // figures is given in all four fields.
        info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->hardwareVersion = {1, 0};
        info->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    return Call([&](Token&) -> CK_RV {
        if (count == nullptr) return CKR_ARGUMENTS_BAD;
        if (!SlotValid(slot)) return CKR_SLOT_ID_INVALID;
        const auto mechanisms = qvt::softtoken::Mechanisms();
        // No list means a question about the length. Callers usually ask once, allocate that many
        // entries and call again.
        if (list == nullptr) {
            *count = mechanisms.size();
            return CKR_OK;
        }
        // All or nothing: a list that is too short receives no entries, only the number needed.
        if (*count < mechanisms.size()) {
            *count = mechanisms.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        for (size_t i = 0; i < mechanisms.size(); ++i) {
            list[i] = mechanisms[i].type;
        }
        *count = mechanisms.size();
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    return Call([&](Token&) -> CK_RV {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        if (!SlotValid(slot)) return CKR_SLOT_ID_INVALID;
        const auto* entry = qvt::softtoken::FindMechanism(type);
        // Looked up before the record is touched, so an unknown mechanism leaves it unchanged.
        if (entry == nullptr) return CKR_MECHANISM_INVALID;
        info->ulMinKeySize = entry->minKeySize;
        info->ulMaxKeySize = entry->maxKeySize;
        info->flags = entry->flags;
        return CKR_OK;
    });
}

// Unsupported functions like this one answer at once, without the lock and without checking
// initialization or the session, so the result is the same before C_Initialize. They still have to
// exist, as C_GetFunctionList names them.
CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// The application pointer and the notification callback are unnamed parameters: they are not
// stored, and no callback comes from this session.
CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR handle) {
    return Call([&](Token& token) -> CK_RV {
        if (handle == nullptr) return CKR_ARGUMENTS_BAD;
        if (!SlotValid(slot)) return CKR_SLOT_ID_INVALID;
        // PKCS #11 keeps this flag for compatibility and requires it to be set in every call.
        if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        // Tested under the same lock as the Add below, so threads opening sessions at once cannot
        // pass the limit together. With 1023 open one more is allowed; with 1024 none.
        if (token.sessions.Size() >= kMaxSessions) return CKR_SESSION_COUNT;
        auto session = std::make_shared<Session>();
        session->slot = slot;
        // Keeps just the two flags the token knows, so stray bits from the caller do not come back
        // through C_GetSessionInfo.
        session->flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
        *handle = token.sessions.Add(std::move(session));
        // The table answers 0, which is not a valid handle in PKCS #11, when it cannot add the
        // session.
        return *handle == 0 ? CKR_DEVICE_MEMORY : CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle) {
    return Call([&](Token& token) -> CK_RV {
        // Removing the session comes first and doubles as the check of the handle, so an unknown
        // handle removes no objects.
        if (token.sessions.Remove(handle) == nullptr) return CKR_SESSION_HANDLE_INVALID;
        // Objects created under this session go with it, such as the keys that C_GenerateKey and
        // C_UnwrapKey make with its handle. Without this they would stay in the table with no
        // session to own them.
        token.objects.RemoveSessionObjects(handle);
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    return Call([&](Token& token) -> CK_RV {
        if (!SlotValid(slot)) return CKR_SLOT_ID_INVALID;
        // The token has a single slot, so once the slot number is checked, all sessions are the
        // slot's sessions.
        token.CloseAllSessions();
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (info == nullptr) return CKR_ARGUMENTS_BAD;
        info->slotID = session.slot;
        // These are the flags as C_OpenSession masked them.
        info->flags = session.flags;
        // No login: sessions are in the public state.
        info->state =
            (session.flags & CKF_RW_SESSION) != 0 ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        info->ulDeviceError = 0;
        return CKR_OK;
    });
}

CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                          CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
              CK_ULONG pinLength) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        // The security officer is refused, as there is nothing for that role to do here. The
        // context-specific user is treated exactly like the normal user.
        if (user != CKU_USER && user != CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
        if (pin == nullptr && pinLength != 0) return CKR_ARGUMENTS_BAD;
        // The PIN is not null-terminated, so its length comes from the caller. The view points
        // into the caller's memory and makes no copy. A null PIN of length zero is tried as an
        // empty password.
        const std::string_view password(reinterpret_cast<const char*>(pin),
                                        pin == nullptr ? 0 : pinLength);
        // The session itself is not marked as logged in: what changes is which credential keys are
        // loaded, and that serves every session. C_GetSessionInfo goes on reporting a public
        // state.
        return token.credentials.Login(password) ? CKR_OK : CKR_PIN_INCORRECT;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE handle) {
    // Does nothing beyond the checks in CallSession, so a closed or unknown session still gets an
    // error.
    return CallSession(handle, [](Token&, Session&) -> CK_RV { return CKR_OK; });
}

CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR object) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        if (object == nullptr) return CKR_ARGUMENTS_BAD;
        std::vector<Attribute> values;
        // The caller's template is turned into the token's own attribute list first, so a
        // malformed one fails before anything is created.
        if (const CK_RV rv = qvt::softtoken::ReadTemplate(attributes, count, values);
            rv != CKR_OK) {
            return rv;
        }
        // The session's handle goes along so that an object which is not a token object can be
        // tied to it and removed by C_CloseSession.
        return qvt::softtoken::CreateObject(token, handle, values, *object);
    });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                   CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        // The session serves only to prove that the caller has one open; it is not passed on, so
        // the object may have been made under another session.
        return qvt::softtoken::DestroyObject(token, object);
    });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        if (size == nullptr) return CKR_ARGUMENTS_BAD;
        // The size is never worked out, but the handle is still checked, so a caller can tell a
        // missing object from an unknown size.
        if (token.objects.Find(object) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        *size = CK_UNAVAILABLE_INFORMATION;
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        // A null template is acceptable only when it is said to have no entries.
        if (attributes == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
        auto found = token.objects.Find(object);
        if (found == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        // Writes into the caller's own template, which is why it is passed on directly instead of
        // through ReadTemplate as in the creating calls.
        return qvt::softtoken::GetAttributes(*found, attributes, count);
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        // The object is looked up before the template is read, so a bad handle is reported ahead
        // of a bad template.
        auto found = token.objects.Find(object);
        if (found == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        std::vector<Attribute> values;
        if (const CK_RV rv = qvt::softtoken::ReadTemplate(attributes, count, values);
            rv != CKR_OK) {
            return rv;
        }
        return qvt::softtoken::SetAttributes(token, *found, values);
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return CallSession(handle, [&](Token& token, Session& session) -> CK_RV {
        // One search at a time for each session: the running one must be closed with
        // C_FindObjectsFinal first, or its remaining results would be lost.
        if (session.finding) return CKR_OPERATION_ACTIVE;
        std::vector<Attribute> values;
        if (const CK_RV rv = qvt::softtoken::ReadTemplate(attributes, count, values);
            rv != CKR_OK) {
            return rv;
        }
        std::vector<CK_OBJECT_HANDLE> found;
        // The whole search is done here and its handles are kept. An object created after this
        // call does not turn up in the results, and one destroyed meanwhile can still be listed,
        // so callers must be ready for an invalid handle.
        if (const CK_RV rv = qvt::softtoken::FindObjects(token, values, found); rv != CKR_OK) {
            return rv;
        }
        // The session is changed only once the search has succeeded; after a failure no search is
        // open and none needs closing.
        session.found = std::move(found);
        session.nextFound = 0;
        session.finding = true;
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                    CK_ULONG_PTR count) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (count == nullptr || (objects == nullptr && maxCount != 0)) return CKR_ARGUMENTS_BAD;
        if (!session.finding) return CKR_OPERATION_NOT_INITIALIZED;
        CK_ULONG n = 0;
        // The position is kept in the session between calls. With five matches and room for two,
        // successive calls return 2, 2, 1 and then 0 handles; the count of 0 tells the caller that
        // the search is exhausted.
        while (n < maxCount && session.nextFound < session.found.size()) {
            objects[n++] = session.found[session.nextFound++];
        }
        *count = n;
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.finding) return CKR_OPERATION_NOT_INITIALIZED;
        // Ends the search even when results are left unread. The position need not be reset here,
        // as the next C_FindObjectsInit sets it to zero.
        session.finding = false;
        session.found.clear();
        return CKR_OK;
    });
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return CallSession(handle, [&](Token& token, Session& session) -> CK_RV {
        // The flag true selects encryption, which makes StartCipher ask for CKA_ENCRYPT and, with
        // RSA, for a public key.
        return StartIn(session.encrypt, mechanism, [&](const MechanismCall& call, auto& op) {
            return qvt::softtoken::StartCipher(token, call, key, true, op);
        });
    });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        // Ends with the cipher's Final inside CipherAll, so no C_EncryptFinal follows a C_Encrypt
        // that delivered its output.
        return CipherAll(session.encrypt, data, dataLength, out, outLength);
    });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength,
                      CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        // May be called any number of times between the Init and the Final call; the pieces of
        // output are to be joined in order.
        return CipherUpdate(session.encrypt, part, partLength, out, outLength);
    });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        // Delivers what the cipher still holds back after the last update; leaving this call out
        // can lose the end of the text.
        return CipherFinal(session.encrypt, out, outLength);
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return CallSession(handle, [&](Token& token, Session& session) -> CK_RV {
        // Decryption has its own slot, so a session can encrypt and decrypt at the same time. The
        // flag false makes StartCipher ask for CKA_DECRYPT and, with RSA, for a private key.
        return StartIn(session.decrypt, mechanism, [&](const MechanismCall& call, auto& op) {
            return qvt::softtoken::StartCipher(token, call, key, false, op);
        });
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        return CipherAll(session.decrypt, data, dataLength, out, outLength);
    });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength,
                      CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        return CipherUpdate(session.decrypt, part, partLength, out, outLength);
    });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        return CipherFinal(session.decrypt, out, outLength);
    });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        // Repeats the checks of StartIn instead of using it, as a digest has no key and MakeDigest
        // answers with null in place of a return code.
        if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
        if (session.digest.Active()) return CKR_OPERATION_ACTIVE;
        auto digest = qvt::softtoken::MakeDigest(mechanism->mechanism);
        if (digest == nullptr) return CKR_MECHANISM_INVALID;
        // Comes after the mechanism check, so an unknown mechanism is named as such even if it has
        // a parameter. The digest just made is dropped and the slot stays free.
        if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
        session.digest.Start(std::move(digest));
        return CKR_OK;
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
               CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.digest.Active()) return CKR_OPERATION_NOT_INITIALIZED;
        // Null data is fine for an empty message, which has a digest of its own; null with a
        // length is not, and ends the operation.
        if (data == nullptr && dataLength != 0) {
            session.digest.End();
            return CKR_ARGUMENTS_BAD;
        }
        return qvt::softtoken::Finish(session.digest, out, outLength,
                                      [&](qvt::win::SecretBytes& result) {
                                          session.digest.operation->Update(Input(data, dataLength));
                                          const auto value = session.digest.operation->Final();
                                          // The digest arrives in a plain vector, while Finish
                                          // works with one buffer type for all operations, hence
                                          // the copy.
                                          result.assign(value.data(), value.size());
                                          return CKR_OK;
                                      });
    });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (part == nullptr && partLength != 0) return CKR_ARGUMENTS_BAD;
        // The feed has no failure code of its own; a digest that cannot go on throws, and the
        // guard turns that into a return code.
        return UpdateWith(session.digest, [&](qvt::softtoken::Digest& digest) -> CK_RV {
            digest.Update(Input(part, partLength));
            return CKR_OK;
        });
    });
}

CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV C_DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.digest.Active()) return CKR_OPERATION_NOT_INITIALIZED;
        return qvt::softtoken::Finish(session.digest, out, outLength,
                                      [&](qvt::win::SecretBytes& result) {
                                          // The digest object is spent after this, so Final must
                                          // not run a second time on the same operation.
                                          const auto value = session.digest.operation->Final();
                                          result.assign(value.data(), value.size());
                                          return CKR_OK;
                                      });
    });
}

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return CallSession(handle, [&](Token& token, Session& session) -> CK_RV {
        return StartIn(session.sign, mechanism, [&](const MechanismCall& call, auto& op) {
            // The flag false means signing: StartSign then asks for CKA_SIGN and, with RSA,
            // accepts a private key only.
            return qvt::softtoken::StartSign(token, call, key, false, op);
        });
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
             CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.sign.Active()) return CKR_OPERATION_NOT_INITIALIZED;
        // Tested ahead of Finish, so a bad pointer is refused even when the caller only asks for
        // the length.
        if (data == nullptr && dataLength != 0) {
            session.sign.End();
            return CKR_ARGUMENTS_BAD;
        }
        return qvt::softtoken::Finish(session.sign, out, outLength,
                                      [&](qvt::win::SecretBytes& result) {
                                          session.sign.operation->Update(Input(data, dataLength));
                                          qvt::softtoken::Bytes signature;
                                          // The code from Sign is what counts: the signature is
                                          // copied whatever it says, and the code is then handed
                                          // to Finish.
                                          const CK_RV rv = session.sign.operation->Sign(signature);
                                          result.assign(signature.data(), signature.size());
                                          return rv;
                                      });
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (part == nullptr && partLength != 0) return CKR_ARGUMENTS_BAD;
        return UpdateWith(session.sign, [&](qvt::softtoken::SignOperation& op) -> CK_RV {
            // Update returns nothing, so an error code about the data as a whole can come only
            // from Sign at the end.
            op.Update(Input(part, partLength));
            return CKR_OK;
        });
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.sign.Active()) return CKR_OPERATION_NOT_INITIALIZED;
        return qvt::softtoken::Finish(session.sign, out, outLength,
                                      [&](qvt::win::SecretBytes& result) {
                                          qvt::softtoken::Bytes signature;
                                          // Signs what the C_SignUpdate calls have fed in; the
                                          // rest matches C_Sign.
                                          const CK_RV rv = session.sign.operation->Sign(signature);
                                          result.assign(signature.data(), signature.size());
                                          return rv;
                                      });
    });
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return CallSession(handle, [&](Token& token, Session& session) -> CK_RV {
        return StartIn(session.verify, mechanism, [&](const MechanismCall& call, auto& op) {
            // The flag true means verifying: StartSign then asks for CKA_VERIFY and, with RSA,
            // accepts a public or a private key. The session's verify slot is apart from its sign
            // slot, so both can be in use at once.
            return qvt::softtoken::StartSign(token, call, key, true, op);
        });
    });
}

CK_RV C_Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength,
               CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.verify.Active()) return CKR_OPERATION_NOT_INITIALIZED;
        // Starts as the answer for bad arguments and is replaced only if the check below lets the
        // verification run.
        CK_RV rv = CKR_ARGUMENTS_BAD;
        // Empty data may be null, but the signature pointer must be given even if its length is
        // zero.
        if ((data != nullptr || dataLength == 0) && signature != nullptr) {
            session.verify.operation->Update(Input(data, dataLength));
            rv = session.verify.operation->Verify(Input(signature, signatureLength));
        }
        // Verifying has no output whose length could be asked for, so there is nothing to repeat
        // and Finish is not needed: the operation ends on a good signature, a bad one and bad
        // arguments alike.
        session.verify.End();
        return rv;
    });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (part == nullptr && partLength != 0) return CKR_ARGUMENTS_BAD;
        return UpdateWith(session.verify, [&](qvt::softtoken::SignOperation& op) -> CK_RV {
            // As with signing, the verdict waits for the last call; CKR_OK here says nothing about
            // the signature.
            op.Update(Input(part, partLength));
            return CKR_OK;
        });
    });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    return CallSession(handle, [&](Token&, Session& session) -> CK_RV {
        if (!session.verify.Active()) return CKR_OPERATION_NOT_INITIALIZED;
        // A missing signature takes the same path as a wrong one, so the operation is ended for it
        // as well.
        const CK_RV rv = signature == nullptr
                             ? CKR_ARGUMENTS_BAD
                             : session.verify.operation->Verify(Input(signature, signatureLength));
        session.verify.End();
        return rv;
    });
}

CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_GenerateKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                    CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        if (mechanism == nullptr || key == nullptr) return CKR_ARGUMENTS_BAD;
        std::vector<Attribute> values;
        if (const CK_RV rv = qvt::softtoken::ReadTemplate(attributes, count, values);
            rv != CKR_OK) {
            return rv;
        }
        // The session's handle is passed so that the new key can belong to this session and go
        // when it closes.
        return qvt::softtoken::GenerateKey(token, handle, ReadMechanism(mechanism), values, *key);
    });
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                        CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_WrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrappingKey,
                CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped, CK_ULONG_PTR wrappedLength) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        // Checked before the key is encrypted, since the length has to be reported in every
        // outcome that follows.
        if (mechanism == nullptr || wrappedLength == nullptr) return CKR_ARGUMENTS_BAD;
        qvt::win::SecretBytes result;
        // The wrapping is done in full even when the caller asks only for the length, and nothing
        // is kept between the two calls. PKCS #1 encryption padding is random, so the second call
        // makes different bytes of the same length, that of the RSA modulus: 256 bytes for a
        // 2048-bit key.
        const CK_RV rv =
            qvt::softtoken::WrapKey(token, ReadMechanism(mechanism), wrappingKey, key, result);
        if (rv != CKR_OK) return rv;
        // DeliverOutput wants this flag, but there is no operation here that would have to be
        // ended, so it is not read.
        bool delivered = false;
        return qvt::softtoken::DeliverOutput(result.view(), wrapped, wrappedLength, delivered);
    });
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                  CK_OBJECT_HANDLE unwrappingKey, CK_BYTE_PTR wrapped, CK_ULONG wrappedLength,
                  CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    return CallSession(handle, [&](Token& token, Session&) -> CK_RV {
        // The wrapped key must be given even with length zero, unlike the data of the cipher and
        // digest calls.
        if (mechanism == nullptr || key == nullptr || wrapped == nullptr) return CKR_ARGUMENTS_BAD;
        std::vector<Attribute> values;
        if (const CK_RV rv = qvt::softtoken::ReadTemplate(attributes, count, values);
            rv != CKR_OK) {
            return rv;
        }
        // The template describes the key to be made, and the new key is tied to this session's
        // handle.
        return qvt::softtoken::UnwrapKey(token, handle, ReadMechanism(mechanism), unwrappingKey,
                                         Input(wrapped, wrappedLength), values, *key);
    });
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// The session is still checked, so the answer that seeding is not supported is given only to a
// caller with an open session.
CK_RV C_SeedRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG) {
    // The generator seeds itself from the system; callers' seeds are not needed.
    return CallSession(handle,
                       [](Token&, Session&) -> CK_RV { return CKR_RANDOM_SEED_NOT_SUPPORTED; });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG length) {
    return CallSession(handle, [&](Token&, Session&) -> CK_RV {
        // Zero bytes into a null buffer is a valid request and succeeds in GenerateRandom without
        // drawing anything.
        if (out == nullptr && length != 0) return CKR_ARGUMENTS_BAD;
        return qvt::softtoken::GenerateRandom({out, length});
    });
}

// This and C_CancelFunction are leftovers of parallel sessions in PKCS #11, for which the standard
// prescribes this fixed answer.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return CKR_FUNCTION_NOT_PARALLEL; }
CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Needs neither the lock nor an initialized token, because applications call it first and find
// C_Initialize through it.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    // The entries are matched by position to the fields of CK_FUNCTION_LIST, so their order must
    // not change. Swapping two functions of the same signature, such as C_EncryptInit and
    // C_DecryptInit, would still compile and send callers to the wrong one. The table is static
    // because callers keep the pointer after the call returns.
    static CK_FUNCTION_LIST functions = {{2, 40},
                                         C_Initialize,
                                         C_Finalize,
                                         C_GetInfo,
                                         C_GetFunctionList,
                                         C_GetSlotList,
                                         C_GetSlotInfo,
                                         C_GetTokenInfo,
                                         C_GetMechanismList,
                                         C_GetMechanismInfo,
                                         C_InitToken,
                                         C_InitPIN,
                                         C_SetPIN,
                                         C_OpenSession,
                                         C_CloseSession,
                                         C_CloseAllSessions,
                                         C_GetSessionInfo,
                                         C_GetOperationState,
                                         C_SetOperationState,
                                         C_Login,
                                         C_Logout,
                                         C_CreateObject,
                                         C_CopyObject,
                                         C_DestroyObject,
                                         C_GetObjectSize,
                                         C_GetAttributeValue,
                                         C_SetAttributeValue,
                                         C_FindObjectsInit,
                                         C_FindObjects,
                                         C_FindObjectsFinal,
                                         C_EncryptInit,
                                         C_Encrypt,
                                         C_EncryptUpdate,
                                         C_EncryptFinal,
                                         C_DecryptInit,
                                         C_Decrypt,
                                         C_DecryptUpdate,
                                         C_DecryptFinal,
                                         C_DigestInit,
                                         C_Digest,
                                         C_DigestUpdate,
                                         C_DigestKey,
                                         C_DigestFinal,
                                         C_SignInit,
                                         C_Sign,
                                         C_SignUpdate,
                                         C_SignFinal,
                                         C_SignRecoverInit,
                                         C_SignRecover,
                                         C_VerifyInit,
                                         C_Verify,
                                         C_VerifyUpdate,
                                         C_VerifyFinal,
                                         C_VerifyRecoverInit,
                                         C_VerifyRecover,
                                         C_DigestEncryptUpdate,
                                         C_DecryptDigestUpdate,
                                         C_SignEncryptUpdate,
                                         C_DecryptVerifyUpdate,
                                         C_GenerateKey,
                                         C_GenerateKeyPair,
                                         C_WrapKey,
                                         C_UnwrapKey,
                                         C_DeriveKey,
                                         C_SeedRandom,
                                         C_GenerateRandom,
                                         C_GetFunctionStatus,
                                         C_CancelFunction,
                                         C_WaitForSlotEvent};
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = &functions;
    return CKR_OK;
}

}  // extern "C"
#pragma GCC visibility pop
