// KQSign: the token signing provider (IVqSign, and IVqSignParts for this system's own
// callers) on the software token: its signing keys and hash algorithms, PKCS #7 digested and
// signed data made on the token (with or without signed attributes, of a file, a buffer or
// content in parts), HMAC-SHA1, and the password-based MAC of the credential container.
//
// Each object owns its provider list (scanned at creation) and its token helper, which keeps
// the first driver an operation opens until the object goes. Every signing, digest and MAC
// call opens and closes its own session. Outputs come from the C heap and go back through
// VqSignFree. Apartment-threaded.
#pragma once

#include <p11-kit/pkcs11.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "com/server.h"
#include "log/QvtLog.h"
#include "token/FileBlocks.h"
#include "token/PKCS11DriverList.h"
#include "token/SignedDataCodec.h"
#include "token/TokenCredential.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqSignParts.h"

namespace kqsign {

class AttachedOutput;

class CKQSign : public IVqSign, public IVqSignParts {
public:
    using Interfaces =
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqSign, IVqSign>,
                               qvt::com::InterfaceEntry<IID_IVqSignParts, IVqSignParts>>;

    // The logger's settings are read at every creation.
    CKQSign() { LogReadSettings(); }

    STDMETHODIMP EnumCSPs(CSPINFO_ARR* pCSPList) override;
    STDMETHODIMP EnumCSPKeys(CSPINFO* pCSPInfo, KEYINFO_ARR* pKeyList) override;
    STDMETHODIMP EnumHashAlgs(ZUL_DATA_BLOB* pSignerCert, CSPINFO* pCSPInfo,
                              HASHINFO_ARR* pHashAlgsList) override;
    STDMETHODIMP hashData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                          ZUL_DATA_BLOB* pDataToHash, ZUL_DATA_BLOB* pHashedData) override;
    STDMETHODIMP Sign(SIGN_OPN_PARAMS* pSignParams) override;
    STDMETHODIMP VqSignFree(eDataType type, LPSTR pDataToFree) override;
    STDMETHODIMP HmacData(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pdbKeyBlob,
                          ZUL_DATA_BLOB* pdbDataToMac, LPCSTR lpszInFilename,
                          ZUL_DATA_BLOB* pdbMacedData) override;
    STDMETHODIMP HashFileData(LPCSTR lpszHashAlg, LONG bDetached, LONG bBare,
                              LPCSTR lpInputFileName, ZUL_DATA_BLOB* pHashedData) override;
    STDMETHODIMP DoPasswordBasedMac(LPCSTR lpszHashAlg, ZUL_DATA_BLOB* pebPassowrdBlob,
                                    ZUL_DATA_BLOB* pebSaltBlob, DWORD dwIterationCount,
                                    ZUL_DATA_BLOB* pdbDataToMac,
                                    ZUL_DATA_BLOB* pdbMacedData) override;
    STDMETHODIMP SetSilentMode(LONG bSilent) override;

    STDMETHODIMP SignParts(SIGN_OPN_PARAMS* pSignParams, const CONTENT_PART* pParts,
                           DWORD nParts) override;

private:
    // How an operation takes the module's "already initialised" answer.
    enum class OpenMode { Lenient, Strict };

    // The token named `name` (its registered slot, the software token's 2 when it is not
    // listed), unless the helper already holds a driver. CKR_OK, or the driver layer's
    // result.
    CK_RV OpenToken(const char* name, OpenMode mode);
    qvt::token::CPKCS11Driver& Driver() const { return *helper_.GetDriver(); }

    // What a signature covers: the parts of SignParts in order when there are any, else
    // the caller's file (a path of this system), else the caller's bytes (none: no bytes).
    struct SignContent {
        const char* file = nullptr;
        const ZUL_DATA_BLOB* bytes = nullptr;
        std::span<const CONTENT_PART> parts;
    };
    // Hands the content to `consume` in order: files in blocks, bytes at once. A file part
    // that ends before its named size, or goes past it, is a failed read.
    qvt::token::BlockRead FeedContent(const SignContent& content,
                                      const std::function<CK_RV(BYTE*, CK_ULONG)>& consume);

    // The digest of the data or the file on the token, or of the parts when there are
    // any: CKR_OK, or the provider's code.
    HRESULT ComputeHash(const char* hashOid, const qvt::token::ContentInput& content,
                        std::vector<BYTE>& digest, std::span<const CONTENT_PART> parts = {});
    // The digested data of hashData and HashFileData.
    HRESULT DigestedData(LPCSTR hashOid, LONG detached, LONG bare,
                         const qvt::token::ContentInput& content, ZUL_DATA_BLOB* out);

    // What SignOnToken hands to BuildSignedData.
    struct Signature {
        std::vector<BYTE> value;
        std::vector<BYTE> signedAttributes;  // empty: signed without them
    };
    // What every signature needs before its content is read: a record without the signer's
    // certificate is answered with signed data without a signer (KQS_W_NO_SIGNER, or the
    // failure to write it), a key that may not sign with KQS_E_INVALID_KEY; otherwise the
    // key's token is opened. S_OK when the signature is to be made.
    HRESULT PrepareSigner(const SIGN_OPN_PARAMS& params);
    HRESULT SignOnToken(const SIGN_OPN_PARAMS& params, const SignContent& content,
                        Signature& signature);
    HRESULT SignOnSoftToken(const SIGN_OPN_PARAMS& params, const SignContent& content,
                            Signature& signature);
    HRESULT SignOnOtherToken(const SIGN_OPN_PARAMS& params, const SignContent& content,
                             Signature& signature);
    HRESULT SignWithAuthAttrs(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                              CK_MECHANISM_TYPE mechanism, const SIGN_OPN_PARAMS& params,
                              const SignContent& content, Signature& signature);
    // Hands the content file `path` (a path of this system) to `consume` in pieces, and each
    // piece to the attached signature written in the same read, while there is one.
    qvt::token::BlockRead ReadContent(const char* path,
                                      const std::function<CK_RV(BYTE*, CK_ULONG)>& consume);
    // Starts the attached signature that the file-to-file signing writes while the token
    // reads the content, from a stand-in signature of the real one's size; when it cannot,
    // BuildSignedData reads the content again.
    void BeginAttached(const SIGN_OPN_PARAMS& params, AttachedOutput& attached);
    // The SignedData of the caller's request as the library encodes it, with the signer when
    // `signature` is given, else without any signer information; without the content (and
    // as a ContentInfo in memory) unless `withContent`.
    static int EncodeSignedData(const SIGN_OPN_PARAMS& params, const Signature* signature,
                                bool withContent, qvt::token::AsnEncoding* encoding);
    // Writes the SignedData to the caller's output. A file's content going into a file is
    // spliced into the encoding, finishing `attached` (null: none begun).
    static HRESULT BuildSignedData(const SIGN_OPN_PARAMS& params, const Signature* signature,
                                   AttachedOutput* attached);

    HRESULT GenSessionKey(CK_SESSION_HANDLE session, const ZUL_DATA_BLOB& password,
                          const ZUL_DATA_BLOB& salt, DWORD iterations, CK_OBJECT_HANDLE& key);
    HRESULT DoMAC(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const ZUL_DATA_BLOB& data,
                  ZUL_DATA_BLOB* mac);

    qvt::token::CTokenCredential helper_;
    qvt::token::CPKCS11DriverList list_;
    AttachedOutput* attached_ = nullptr;  // during a Sign that writes in one read
};

}  // namespace kqsign
