// Interface bases whose every method answers E_NOTIMPL: what a provider class derives from
// while its operations are not written yet. A class overrides the methods it implements;
// the rest say plainly that they are not implemented (never a success).
#pragma once

#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqVerify.h"
#include "workbench/IVqWBUtil.h"

namespace qvt::workbench {

// The parameters are left unnamed because no body reads or writes them: an output record, text
// pointer or flag keeps whatever the caller had in it, so a caller must test the HRESULT before
// looking at an output. `override` ties each signature to its interface, so a method changed there
// stops this class compiling until it is changed here too. No method of IUnknown is defined here;
// the deriving class or its COM support has to supply them.
class UnimplementedVqWBUtil : public IVqWBUtil {
public:
    STDMETHODIMP FormatErrorMessage(DWORD, LPSTR*) override { return E_NOTIMPL; }
    // Answers E_NOTIMPL even for a null pointer, where WBUtilFree answers S_OK. A class that
    // overrides a method handing out memory must override this one as well, or its callers have no
    // way to give that memory back.
    STDMETHODIMP VqWBUtilFree(eDataType, LPSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetSignerCertFromSignature(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, DWORD,
                                            ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetSignerCertInfoFromSignature(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, DWORD, DWORD,
                                                LPSTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCertCSPInfo(ZUL_DATA_BLOB*, _KEYINFO*) override { return E_NOTIMPL; }
    STDMETHODIMP GetVerificationProviderFromSignatureBlob(ZUL_DATA_BLOB*, BOOL, CSPINFO*) override {
        return E_NOTIMPL;
    }
    // Inside a deriving class this name hides the namespace function ShredFile, so an override
    // that wants the helper must write qvt::workbench::ShredFile; an unqualified call finds the
    // member and recurses. The helper returns a Win32 code, which needs converting: 5 (access
    // denied) returned as it stands is a positive HRESULT and counts as success, while
    // HRESULT_FROM_WIN32 makes it 0x80070005.
    STDMETHODIMP ShredFile(LPCSTR) override { return E_NOTIMPL; }
    STDMETHODIMP EnumCertsOfSpecifiedType(CERT_TYPE, st_VQ_DATA_BLOB_LIST*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCertFromSubjectDN(ZUL_DATA_BLOB*, CERT_TYPE, st_VQ_DATA_BLOB_LIST*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCertFromSrnoIssuerDN(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, CERT_TYPE,
                                         st_VQ_DATA_BLOB_LIST*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCRL(ZUL_DATA_BLOB*, CERT_TYPE, st_VQ_DATA_BLOB_LIST*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCertSubjName(ZUL_DATA_BLOB*, LPSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCertDispString(ZUL_DATA_BLOB*, LPSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAddrBookKeyCerts(ENCKEYINFO_ARR*) override { return E_NOTIMPL; }
    // The LONG is not set to 0 here, so "not implemented" stays distinct from "no private key"
    // only through the HRESULT.
    STDMETHODIMP DoesCertContainPvtKey(ZUL_DATA_BLOB*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAllSigningCerts(st_VQ_DATA_BLOB_LIST*) override { return E_NOTIMPL; }
    STDMETHODIMP ImportCertAndPrivateKey(ZUL_DATA_BLOB*, CERT_TYPE, ZUL_DATA_BLOB*,
                                         EnumPvtKeyBlobType) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP DeleteCertAndPrivateKey(ZUL_DATA_BLOB*, CERT_TYPE, LONG) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GenKey(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, LPCWSTR, LONG) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GenCert(ZUL_DATA_BLOB*, nameinfo*, ZUL_DATA_BLOB*, nameinfo*,
                         ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCredentialInformation(LONG, ZUL_DATA_BLOB*, LONG, LPCWSTR,
                                          ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ImportCredential(LPCWSTR, LPCWSTR, LONG, LONG, ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP DeleteCredential(LPCWSTR, ZUL_DATA_BLOB*, LPCWSTR, LONG, LONG) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP SetSilentMode(LONG) override { return E_NOTIMPL; }
};

class UnimplementedVqSign : public IVqSign {
public:
    STDMETHODIMP EnumCSPs(CSPINFO_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumCSPKeys(CSPINFO*, KEYINFO_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumHashAlgs(ZUL_DATA_BLOB*, CSPINFO*, HASHINFO_ARR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP hashData(LPCSTR, LONG, LONG, ZUL_DATA_BLOB*, ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Sign(SIGN_OPN_PARAMS*) override { return E_NOTIMPL; }
    // An override cannot hand every kind to ReleaseOutput, which returns false for key
    // information: eKeyInfo needs ReleaseKeyInfo, and eKeyInfoArr needs it for each of the nKeys
    // entries before the array itself is freed.
    STDMETHODIMP VqSignFree(eDataType, LPSTR) override { return E_NOTIMPL; }
    STDMETHODIMP HmacData(LPCSTR, ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, LPCSTR, ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP HashFileData(LPCSTR, LONG, LONG, LPCSTR, ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP DoPasswordBasedMac(LPCSTR, ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, DWORD, ZUL_DATA_BLOB*,
                                    ZUL_DATA_BLOB*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP SetSilentMode(LONG) override { return E_NOTIMPL; }
};

class UnimplementedVqVerify : public IVqVerify {
public:
    // A failure code, so a provider without verification cannot pass a signature as verified.
    STDMETHODIMP Verify(VERF_OPN_PARAMS*) override { return E_NOTIMPL; }
    STDMETHODIMP VqVerfFree(eDataType, LPSTR) override { return E_NOTIMPL; }
    // The BOOL is left as the caller set it; one initialised to TRUE is still TRUE after this
    // call.
    STDMETHODIMP VerifyCertSignature(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, BOOL*) override {
        return E_NOTIMPL;
    }
};

class UnimplementedVqEncrypt : public IVqEncrypt {
public:
    STDMETHODIMP EnumCSPs(CSPINFO_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumBulkEncryptionAlgs(CSPINFO*, ENCALG_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumKeyLengths(CSPINFO*, LPCSTR, KEYLENGTH_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMyCSPKeyCerts(CSPINFO*, ENCKEYINFO_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAllKeyCerts(ENCKEYINFO_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP IsValidCSP(CSPINFO*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumCSPsForEncAlgo(LPCSTR, CSPINFO_ARR*) override { return E_NOTIMPL; }
    STDMETHODIMP DoesCSPSupportAlgo(CSPINFO*, LPCSTR, LONG*) override { return E_NOTIMPL; }
    // The enumerations of this interface return different kinds, such as eCSPInfoArr, eEncAlgoArr,
    // eKeyLengthArr and eEncKeyInfoArr, so an override has to cover the kind of each enumeration
    // the class implements.
    STDMETHODIMP VqEncrFree(eDataType, LPSTR) override { return E_NOTIMPL; }
    STDMETHODIMP Encrypt(ENCR_OPN_PARAMS*) override { return E_NOTIMPL; }
    STDMETHODIMP DoPasswordBasedEncryption(SYMM_ENCR_OPN_PARAMS*) override { return E_NOTIMPL; }
    STDMETHODIMP DoSymmEncryption(SYMM_ENCR_OPN_PARAMS*) override { return E_NOTIMPL; }
};

class UnimplementedVqDecrypt : public IVqDecrypt {
public:
    STDMETHODIMP Decrypt(DECR_OPN_PARAMS*) override { return E_NOTIMPL; }
    STDMETHODIMP VqDecrFree(eDataType, LPSTR) override { return E_NOTIMPL; }
    // Takes its own record type, not the one of DoSymmEncryption: the OID and the initialisation
    // vector change places, so a cast between the two would read a text pointer as a blob.
    STDMETHODIMP DoSymmDecryption(SYMM_DECR_OPN_PARAMS*) override { return E_NOTIMPL; }
    STDMETHODIMP DoPasswordBasedDecryption(SYMM_DECR_OPN_PARAMS*) override { return E_NOTIMPL; }
};

}  // namespace qvt::workbench
