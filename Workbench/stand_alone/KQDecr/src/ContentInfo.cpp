/*
 * Turns an EncryptedContentInfo into what a token needs to decrypt its content.
 * ParseEncryptedContentInfo reads the header and locates the ciphertext; the algorithm and
 * parameters of that header then go to SetContentMechanism, which picks the PKCS#11 mechanism and
 * fills in its parameter. The parameter's storage lies in the ContentMechanism itself, so that
 * object has to outlive each use of the mechanism.
 */
#include "ContentInfo.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "DecrErrors.h"
#include "asnkit/asnkit.h"
#include "envelope/ContentFiles.h"
#include "log/QvtLog.h"
#include "token/TokenCredential.h"
#include "win/paths.h"

namespace kqdecr {
namespace {

constexpr char kLogTag[] = "KqDecr";

// Tags the result as coming from the ASN.1 library, so that MapDecryptError does not take it for a
// token's return value.
HRESULT AsnError(int rc) { return MapDecryptError(ErrorKind::Asn, static_cast<CK_RV>(rc)); }

// The effective key bits of an RC2-CBC parameter's version (RFC 2268).
constexpr std::pair<int32_t, CK_ULONG> kRc2Versions[] = {{58, 128}, {120, 64}, {160, 40}};

// An IV carried as an OCTET STRING.
HRESULT ReadIv(const std::vector<BYTE>& der, ContentMechanism& content) {
    const int result = qvt::envelope::DecodeOctetString(der, &content.iv);
    if (result != AU_SUCCESS) return AsnError(result);
    // Points into content.iv, so the vector must not be resized or reassigned while the mechanism
    // is in use.
    content.mechanism.pParameter = content.iv.data();
    content.mechanism.ulParameterLen = content.iv.size();
    return S_OK;
}

// Nothing in content is changed until version and IV have both passed. Version 58, for instance,
// gives 128 effective bits, while a version outside the table, such as 59, is refused as a key
// length.
HRESULT ReadRc2(const std::vector<BYTE>& der, ContentMechanism& content) {
    std::optional<int32_t> version;
    std::vector<BYTE> iv;
    if (qvt::envelope::DecodeRc2Parameter(der, &version, &iv) != AU_SUCCESS) {
        return KQDECR_E_BAD_DATA;
    }
    // Stays 0 when the parameter is a bare IV without a version.
    CK_ULONG bits = 0;
    if (version) {
        const auto* row = std::find_if(std::begin(kRc2Versions), std::end(kRc2Versions),
                                       [&](const auto& r) { return r.first == *version; });
        if (row == std::end(kRc2Versions)) return KQDECR_E_BAD_KEYLEN;
        bits = row->second;
    }
    // The copy below fills a fixed array, so an IV of another length would overrun it or leave
    // part of it unset.
    if (iv.size() != sizeof content.rc2.iv) return KQDECR_E_BAD_PARAMETER;
    content.rc2.ulEffectiveBits = bits;
    std::copy(iv.begin(), iv.end(), content.rc2.iv);
    content.mechanism.pParameter = &content.rc2;
    content.mechanism.ulParameterLen = sizeof content.rc2;
    return S_OK;
}

// A zero IV where a CBC cipher's parameters are absent.
void ZeroIv(size_t length, ContentMechanism& content) {
    // The vector is sized before its address is taken, since assign may move its storage.
    content.iv.assign(length, 0);
    content.mechanism.pParameter = content.iv.data();
    content.mechanism.ulParameterLen = length;
}

}  // namespace

HRESULT ParseEncryptedContentInfo(const qvt::envelope::ContentSource& input,
                                  const char* contentFile, std::string* mapped,
                                  qvt::envelope::EncryptedContentHeader* header,
                                  qvt::envelope::ContentSource* ciphertext,
                                  std::vector<BYTE>* content, const CONTENT_PART* part,
                                  const char* copyFile) {
    // The source is chosen in a fixed order: a given part wins over input, and a file named in
    // input wins over its bytes. Only the branch for a named file writes to mapped.
    int result = AU_SUCCESS;
    if (part != nullptr) {
        result = qvt::envelope::ReadEncryptedContentPart(*part, copyFile, contentFile, header,
                                                         ciphertext);
    } else if (input.file != nullptr) {
        *mapped = qvt::win::MapPath(input.file);
        result = qvt::envelope::ReadEncryptedContentFile(mapped->c_str(), contentFile, header,
                                                         ciphertext);
    } else {
        // The ciphertext is decoded into content and then described as a source without a file.
        // This happens before result is tested, so the outputs mean something only when S_OK is
        // returned.
        result = qvt::envelope::DecodeEncryptedContentInfo(input, nullptr, header, content);
        *ciphertext = qvt::envelope::ContentSource{nullptr, *content};
    }
    if (result != AU_SUCCESS) return AsnError(result);
    // Checked once the header has been read, so with a contentFile the ciphertext may already have
    // been copied when another content type is refused.
    if (header->contentType != qvt::envelope::kDataContentType) {
        QVT_LOG_ERROR(kLogTag, "Inner OID is not RSA Data");
        return KQDECR_E_BAD_DATA;
    }
    return S_OK;
}

HRESULT SetContentMechanism(const std::string& oid,
                            const std::optional<std::vector<BYTE>>& parameters,
                            ContentMechanism& content) {
    CK_MECHANISM_TYPE type = 0;
    if (qvt::token::GetMechanismTypeFromOID(oid.c_str(), type) != CKR_OK) {
        return KQDECR_E_BAD_ALGO;
    }
    // Starts without a parameter, so the cases below that just return S_OK leave a null pointer
    // and length 0, even if content was used before.
    content.mechanism = CK_MECHANISM{type, nullptr, 0};
    if (!parameters) {
        QVT_LOG_TRACE(kLogTag, "Assuming zero IV in mechanism");
    }
    // Absent parameters are accepted for each cipher listed here, but only the DES and AES CBC
    // cases then supply an IV, of one cipher block: 8 or 16 bytes.
    switch (type) {
        case CKM_DES_CBC:
        case CKM_DES3_CBC_PAD:
            if (!parameters) {
                ZeroIv(8, content);
                return S_OK;
            }
            return ReadIv(*parameters, content);
        case CKM_AES_CBC:
        case CKM_AES_CBC_PAD:
            if (!parameters) {
                ZeroIv(16, content);
                return S_OK;
            }
            return ReadIv(*parameters, content);
        case CKM_RC4:
            return parameters ? ReadIv(*parameters, content) : S_OK;
        case CKM_RC2_CBC_PAD:
            return parameters ? ReadRc2(*parameters, content) : S_OK;
        case CKM_RC5_CBC_PAD:
            // There is no reader for RC5 parameters, so their presence is refused as a bad
            // parameter, whereas the group below reports a bad algorithm.
            return parameters ? KQDECR_E_BAD_PARAMETER : S_OK;
        case CKM_AES_ECB:
        case CKM_PBE_SHA1_RC2_40_CBC:
        case CKM_PBE_SHA1_DES3_EDE_CBC:
            return parameters ? KQDECR_E_BAD_ALGO : S_OK;
        default:
            // A signature mechanism: no content cipher.
            return KQDECR_E_BAD_ALGO;
    }
}

}  // namespace kqdecr
