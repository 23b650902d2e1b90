// The scripted provider classes (see ScriptedProviders.h).
#include "ScriptedProviders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "com/server.h"
#include "workbench/Unimplemented.h"
#include "workbench/IVqDecrypt.h"
#include "workbench/IVqEncrypt.h"
#include "workbench/IVqSign.h"
#include "workbench/IVqSignParts.h"
#include "workbench/IVqVerify.h"
#include "workbench/IVqWBUtil.h"

namespace facades::test {
namespace {

// One script per loaded module, built on first use. The scripted objects and the exported accessor
// reach the same instance, which is how a test's settings arrive here; Reset assigns in place, so
// a pointer to it stays good.
ProviderScript& Script() {
    static ProviderScript script;
    return script;
}

// Counts one output and returns a strdup copy, which matches the std::free in Free's eByteArr
// case.
char* Text(const std::string& family, const std::string& text) {
    ++Script().outstanding[family];
    return strdup(text.c_str());
}

// The bytes carry no terminating null, so each caller must set cbData to the exact length of the
// string it passed.
BYTE* Bytes(const std::string& family, const std::string& bytes) {
    ++Script().outstanding[family];
    auto* copy = static_cast<BYTE*>(std::malloc(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// An array counts as one output however many elements it has; the names put into it with strdup
// are not counted apart. calloc leaves unset fields null, which Free can pass to std::free without
// harm.
template <class T>
T* Array(const std::string& family, DWORD count) {
    ++Script().outstanding[family];
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// The common part of every scripted object: its family, the journal and the answers.
class Scripted {
protected:
    // Construction and destruction move liveObjects, so a test can tell how many provider objects
    // the facades hold at a given moment.
    explicit Scripted(const char* family) : family_(family) { ++Script().liveObjects; }
    ~Scripted() { --Script().liveObjects; }

    // Writes the journal entry before looking up the answer, so a call scripted to fail is
    // recorded as well. Sign on the PKI object gives the key "PKI:Sign", which is both the journal
    // text and the key a test uses to set the answer.
    HRESULT Call(const char* method) const {
        const std::string key = family_ + ":" + method;
        Script().journal.push_back(key);
        // find is used because operator[] would insert an entry for each method called and change
        // the script.
        const auto answer = Script().answers.find(key);
        return answer == Script().answers.end() ? S_OK : answer->second;
    }
    // Makes no journal entry of its own; the flag methods go through Call first and come here only
    // when that succeeded.
    LONG Flag(const char* method) const {
        const auto flag = Script().flags.find(family_ + ":" + method);
        return flag == Script().flags.end() ? 1 : flag->second;
    }
    // Takes back an output: every kind the facades give back counts as one.
    HRESULT Free(const char* method, eDataType type, LPSTR data) const {
        // The kind is written as its number, so giving back a byte array reads
        // "PKI:VqSignFree(0)". The entry is made before the null test, so even a free of nothing
        // shows up.
        Script().journal.push_back(family_ + ":" + method + "(" + std::to_string(type) + ")");
        if (data == nullptr) return S_OK;
        // One step down for one output, however many blocks it consists of. An output given back
        // twice would take the count below zero, which a test sees as clearly as one never given
        // back.
        --Script().outstanding[family_];
        switch (type) {
            case eByteArr:
                std::free(data);
                break;
            // In the list cases data is the address of the facade's own list structure: the names
            // and the array are freed, the structure is not.
            case eCSPInfoArr: {
                auto* list = reinterpret_cast<CSPINFO_ARR*>(data);
                for (DWORD i = 0; i < list->nCSPs; ++i) std::free(list->pCSPs[i].cspName);
                std::free(list->pCSPs);
                break;
            }
            case eKeyInfo: {
                auto* key = reinterpret_cast<_KEYINFO*>(data);
                // These two strings are the ones GetCertCSPInfo allocates. The provider name may
                // be null for a family listed in unnamedKeyInfo, and freeing null does nothing.
                std::free(key->cspName);
                std::free(key->keyContainer);
                break;
            }
            case eKeyInfoArr: {
                auto* list = reinterpret_cast<KEYINFO_ARR*>(data);
                for (DWORD i = 0; i < list->nKeys; ++i) std::free(list->pKeys[i].keyName);
                std::free(list->pKeys);
                break;
            }
            case eHashInfoArr: {
                auto* list = reinterpret_cast<HASHINFO_ARR*>(data);
                for (DWORD i = 0; i < list->nHashAlgs; ++i) std::free(list->pHashAlgs[i].hashName);
                std::free(list->pHashAlgs);
                break;
            }
            case eEncAlgoArr: {
                auto* list = reinterpret_cast<ENCALG_ARR*>(data);
                for (DWORD i = 0; i < list->nAlgos; ++i) std::free(list->pencAlgos[i].lpszalgOID);
                std::free(list->pencAlgos);
                break;
            }
            case eKeyLengthArr:
                std::free(reinterpret_cast<KEYLENGTH_ARR*>(data)->pKeyLengths);
                break;
            case eEncKeyInfoArr: {
                auto* list = reinterpret_cast<ENCKEYINFO_ARR*>(data);
                for (DWORD i = 0; i < list->nkeys; ++i) std::free(list->pkeyinfo[i].szname);
                std::free(list->pkeyinfo);
                break;
            }
            case eZULDataBlob:
                std::free(reinterpret_cast<ZUL_DATA_BLOB*>(data)->pbData);
                break;
            default:
                // Cancels the step above, so an output given back under an unknown kind stays
                // counted as outstanding.
                ++Script().outstanding[family_];  // not a kind this double hands out
                break;
        }
        return S_OK;
    }
    // A list of providers: the family's own and, for the token family, the stand-alone one.
    void Providers(CSPINFO_ARR* list) const {
        const bool token = family_ == "PIN";
        // The CryptoAPI family lists two providers and the token family one, so a merged list has
        // three entries and its order shows whose came first.
        list->nCSPs = token ? 1 : 2;
        list->pCSPs = Array<CSPINFO>(family_, list->nCSPs);
        list->pCSPs[0].cspName =
            strdup(token ? "Quenda Stand Alone Cryptographic Provider" : "PKI provider A");
        list->pCSPs[0].cspType = token ? 0 : 1;
        if (!token) {
            list->pCSPs[1].cspName = strdup("PKI provider B");
            list->pCSPs[1].cspType = 24;
        }
    }

    // "PKI" or "PIN": the first half of each journal key, and the key under which outputs are
    // counted.
    std::string family_;
};

// With `Parts` the object also answers IVqSignParts; without, it has the method but not
// the interface, as a provider that predates it.
template <const char* Family, bool Parts = false>
class ScriptedSign : public qvt::workbench::UnimplementedVqSign, public IVqSignParts, Scripted {
public:
    using Interfaces = std::conditional_t<
        Parts,
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqSign, IVqSign>,
                               qvt::com::InterfaceEntry<IID_IVqSignParts, IVqSignParts>>,
        qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqSign, IVqSign>>>;
    // The family name is a template argument, so each family has a class type of its own and the
    // object map can create it with no constructor arguments.
    ScriptedSign() : Scripted(Family) {}

    STDMETHODIMP EnumCSPs(CSPINFO_ARR* list) override {
        const HRESULT hr = Call("EnumCSPs");
        if (SUCCEEDED(hr)) Providers(list);
        return hr;
    }
    STDMETHODIMP EnumCSPKeys(CSPINFO*, KEYINFO_ARR* list) override {
        const HRESULT hr = Call("EnumCSPKeys");
        if (FAILED(hr)) return hr;
        list->nKeys = 1;
        list->pKeys = Array<_KEYINFO>(family_, 1);
        list->pKeys[0].keyName = strdup((family_ + " key").c_str());
        return hr;
    }
    STDMETHODIMP EnumHashAlgs(ZUL_DATA_BLOB* certificate, CSPINFO*, HASHINFO_ARR* list) override {
        // The two keys show whether the facade passed a certificate on or left it out.
        const HRESULT hr = Call(certificate == nullptr ? "EnumHashAlgs" : "EnumHashAlgs(cert)");
        if (FAILED(hr)) return hr;
        list->nHashAlgs = 1;
        list->pHashAlgs = Array<HASHINFO>(family_, 1);
        list->pHashAlgs[0].hashName = strdup((family_ + " SHA-1").c_str());
        return hr;
    }
    STDMETHODIMP hashData(LPCSTR, LONG, LONG, ZUL_DATA_BLOB*, ZUL_DATA_BLOB* hash) override {
        const HRESULT hr = Call("hashData");
        if (FAILED(hr)) return hr;
        hash->pbData = Bytes(family_, family_ + " digest");
        // The length is the family name plus the seven characters of " digest": 3 + 7 = 10 for
        // "PKI digest".
        hash->cbData = static_cast<DWORD>(family_.size() + 7);
        return hr;
    }
    STDMETHODIMP Sign(SIGN_OPN_PARAMS* params) override {
        const HRESULT hr = Call("Sign");
        if (FAILED(hr)) return hr;
        params->pSignedData->pbData = Bytes(family_, family_ + " signature");
        // " signature" has ten characters, so "PKI signature" gives 3 + 10 = 13.
        params->pSignedData->cbData = static_cast<DWORD>(family_.size() + 10);
        return hr;
    }
    STDMETHODIMP SignParts(SIGN_OPN_PARAMS* params, const CONTENT_PART*, DWORD count) override {
        // The number of parts belongs to the key, so a test that wants two parts to fail has to
        // script "PKI:SignParts(2)". The parts themselves are not read.
        const HRESULT hr = Call(("SignParts(" + std::to_string(count) + ")").c_str());
        if (FAILED(hr)) return hr;
        params->pSignedData->pbData = Bytes(family_, family_ + " signature");
        params->pSignedData->cbData = static_cast<DWORD>(family_.size() + 10);
        return hr;
    }
    STDMETHODIMP VqSignFree(eDataType type, LPSTR data) override {
        return Free("VqSignFree", type, data);
    }
    STDMETHODIMP SetSilentMode(LONG silent) override {
        // The value received is part of the entry, which lets a test see what the facade made of
        // its own argument.
        return Call(("SetSilentMode(" + std::to_string(silent) + ")").c_str());
    }
};

template <const char* Family>
class ScriptedVerify : public qvt::workbench::UnimplementedVqVerify, Scripted {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqVerify, IVqVerify>>;
    ScriptedVerify() : Scripted(Family) {}

    // Verification hands out nothing here, so the scripted code is the whole answer and no count
    // changes.
    STDMETHODIMP Verify(VERF_OPN_PARAMS*) override { return Call("Verify"); }
    STDMETHODIMP VqVerfFree(eDataType type, LPSTR data) override {
        return Free("VqVerfFree", type, data);
    }
};

template <const char* Family>
class ScriptedDecrypt : public qvt::workbench::UnimplementedVqDecrypt, Scripted {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqDecrypt, IVqDecrypt>>;
    ScriptedDecrypt() : Scripted(Family) {}

    STDMETHODIMP Decrypt(DECR_OPN_PARAMS* params) override {
        const HRESULT hr = Call("Decrypt");
        if (FAILED(hr)) return hr;
        // Written straight into the blob the parameters point to, so pDataBlob must be set
        // whenever success is scripted.
        params->pDataBlob->pbData = Bytes(family_, "plain");
        params->pDataBlob->cbData = 5;
        return hr;
    }
    STDMETHODIMP VqDecrFree(eDataType type, LPSTR data) override {
        return Free("VqDecrFree", type, data);
    }
};

template <const char* Family>
class ScriptedEncrypt : public qvt::workbench::UnimplementedVqEncrypt, Scripted {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqEncrypt, IVqEncrypt>>;
    ScriptedEncrypt() : Scripted(Family) {}

    STDMETHODIMP EnumCSPs(CSPINFO_ARR* list) override {
        const HRESULT hr = Call("EnumCSPs");
        if (SUCCEEDED(hr)) Providers(list);
        return hr;
    }
    STDMETHODIMP EnumBulkEncryptionAlgs(CSPINFO*, ENCALG_ARR* list) override {
        const HRESULT hr = Call("EnumBulkEncryptionAlgs");
        if (FAILED(hr)) return hr;
        list->nAlgos = 1;
        list->pencAlgos = Array<ENCALG>(family_, 1);
        list->pencAlgos[0].lpszalgOID = strdup((family_ + " cipher").c_str());
        return hr;
    }
    STDMETHODIMP EnumKeyLengths(CSPINFO*, LPCSTR, KEYLENGTH_ARR* list) override {
        const HRESULT hr = Call("EnumKeyLengths");
        if (FAILED(hr)) return hr;
        list->nKeylengths = 1;
        list->pKeyLengths = Array<DWORD>(family_, 1);
        // The two families answer with different lengths, so the number alone tells a test which
        // of them was asked.
        list->pKeyLengths[0] = family_ == "PKI" ? 128 : 256;
        return hr;
    }
    STDMETHODIMP EnumMyCSPKeyCerts(CSPINFO*, ENCKEYINFO_ARR* list) override {
        const HRESULT hr = Call("EnumMyCSPKeyCerts");
        if (FAILED(hr)) return hr;
        list->nkeys = 1;
        list->pkeyinfo = Array<ENCKEYINFO>(family_, 1);
        list->pkeyinfo[0].szname = strdup((family_ + " recipient").c_str());
        return hr;
    }
    STDMETHODIMP IsValidCSP(CSPINFO*, LONG* valid) override {
        const HRESULT hr = Call("IsValidCSP");
        // The flag is written on success only. After a scripted failure the caller's variable
        // keeps its old value, and a test can see that the facade took its answer elsewhere.
        if (SUCCEEDED(hr)) *valid = Flag("IsValidCSP");
        return hr;
    }
    STDMETHODIMP EnumCSPsForEncAlgo(LPCSTR, CSPINFO_ARR* list) override {
        const HRESULT hr = Call("EnumCSPsForEncAlgo");
        if (SUCCEEDED(hr)) Providers(list);
        return hr;
    }
    STDMETHODIMP DoesCSPSupportAlgo(CSPINFO*, LPCSTR, LONG* valid) override {
        const HRESULT hr = Call("DoesCSPSupportAlgo");
        if (SUCCEEDED(hr)) *valid = Flag("DoesCSPSupportAlgo");
        return hr;
    }
    STDMETHODIMP VqEncrFree(eDataType type, LPSTR data) override {
        return Free("VqEncrFree", type, data);
    }
    STDMETHODIMP Encrypt(ENCR_OPN_PARAMS* params) override {
        const HRESULT hr = Call("Encrypt");
        if (FAILED(hr)) return hr;
        // Counted like the other outputs, so the sealed bytes must come back through VqEncrFree of
        // the same family.
        params->pEncptdDataBlob->pbData = Bytes(family_, "sealed");
        params->pEncptdDataBlob->cbData = 6;
        return hr;
    }
};

template <const char* Family>
class ScriptedWbUtil : public qvt::workbench::UnimplementedVqWBUtil, Scripted {
public:
    using Interfaces = qvt::com::InterfaceMap<qvt::com::InterfaceEntry<IID_IVqWBUtil, IVqWBUtil>>;
    ScriptedWbUtil() : Scripted(Family) {}

    STDMETHODIMP FormatErrorMessage(DWORD, LPSTR* text) override {
        const HRESULT hr = Call("FormatErrorMessage");
        // The text names its family, so a test can read from the result which provider's message
        // the facade copied.
        if (SUCCEEDED(hr)) *text = Text(family_, family_ + " message");
        return hr;
    }
    STDMETHODIMP VqWBUtilFree(eDataType type, LPSTR data) override {
        return Free("VqWBUtilFree", type, data);
    }
    STDMETHODIMP GetSignerCertFromSignature(ZUL_DATA_BLOB*, ZUL_DATA_BLOB*, DWORD,
                                            ZUL_DATA_BLOB* certificate) override {
        const HRESULT hr = Call("GetSignerCertFromSignature");
        if (FAILED(hr)) return hr;
        certificate->pbData = Bytes(family_, family_ + " certificate");
        // " certificate" adds twelve characters to the family name, 15 in all for "PKI
        // certificate".
        certificate->cbData = static_cast<DWORD>(family_.size() + 12);
        return hr;
    }
    STDMETHODIMP GetCertCSPInfo(ZUL_DATA_BLOB*, _KEYINFO* key) override {
        const HRESULT hr = Call("GetCertCSPInfo");
        if (FAILED(hr)) return hr;
        const auto& unnamed = Script().unnamedKeyInfo;
        // Counted by hand, because the record belongs to the caller and its strings are made with
        // a plain strdup. The whole record is one output and comes back with a single eKeyInfo
        // free.
        ++Script().outstanding[family_];
        key->keyContainer = strdup("container");
        // An unnamed family still succeeds and still hands out a container, so the facade owes a
        // give-back even for an answer it rejects.
        if (std::find(unnamed.begin(), unnamed.end(), family_) == unnamed.end()) {
            key->cspName = strdup((family_ + " provider").c_str());
        }
        key->dwKeyUsage = 2;
        return hr;
    }
    STDMETHODIMP GetCertSubjName(ZUL_DATA_BLOB*, LPSTR* name) override {
        const HRESULT hr = Call("GetCertSubjName");
        if (SUCCEEDED(hr)) *name = Text(family_, family_ + " subject");
        return hr;
    }
    STDMETHODIMP DoesCertContainPvtKey(ZUL_DATA_BLOB*, LONG* flag) override {
        const HRESULT hr = Call("DoesCertContainPvtKey");
        if (SUCCEEDED(hr)) *flag = Flag("DoesCertContainPvtKey");
        return hr;
    }
    STDMETHODIMP GetCredentialInformation(LONG, ZUL_DATA_BLOB*, LONG certType, LPCWSTR,
                                          ZUL_DATA_BLOB* data) override {
        // The certificate type is cast to DWORD so that a value with the top bit set is journaled
        // as a positive number: 0x80000001 becomes 2147483649.
        const HRESULT hr =
            Call(("GetCredentialInformation(" + std::to_string(static_cast<DWORD>(certType)) + ")")
                     .c_str());
        if (FAILED(hr)) return hr;
        data->pbData = Bytes(family_, "element");
        data->cbData = 7;
        return hr;
    }
    STDMETHODIMP ImportCredential(LPCWSTR, LPCWSTR, LONG, LONG,
                                  ZUL_DATA_BLOB* certificate) override {
        const HRESULT hr = Call("ImportCredential");
        if (FAILED(hr)) return hr;
        certificate->pbData = Bytes(family_, "imported");
        certificate->cbData = 8;
        return hr;
    }
    STDMETHODIMP DeleteCredential(LPCWSTR, ZUL_DATA_BLOB*, LPCWSTR, LONG, LONG) override {
        // Deleting returns a code and no data, so there is nothing to count.
        return Call("DeleteCredential");
    }
    STDMETHODIMP SetSilentMode(LONG silent) override {
        return Call(("SetSilentMode(" + std::to_string(silent) + ")").c_str());
    }
};

// The names are arrays at namespace scope because a string literal cannot be a template argument
// of type const char*.
constexpr char kPki[] = "PKI";
constexpr char kPin[] = "PIN";

// The CLSID_Vq classes answer as "PKI" and the CLSID_KQ classes as "PIN". Only the PKI signing
// object is built with Parts, so a query for IVqSignParts on the PIN one finds no interface.
const qvt::com::ObjectEntry kObjectMap[] = {
    qvt::com::ObjectMapEntry<ScriptedSign<kPki, true>>(CLSID_VqSign, 0),
    qvt::com::ObjectMapEntry<ScriptedSign<kPin>>(CLSID_KQSign, 0),
    qvt::com::ObjectMapEntry<ScriptedVerify<kPki>>(CLSID_VqVerify, 0),
    qvt::com::ObjectMapEntry<ScriptedVerify<kPin>>(CLSID_KQVerify, 0),
    qvt::com::ObjectMapEntry<ScriptedDecrypt<kPki>>(CLSID_VqDecrypt, 0),
    qvt::com::ObjectMapEntry<ScriptedDecrypt<kPin>>(CLSID_KQDecrypt, 0),
    qvt::com::ObjectMapEntry<ScriptedEncrypt<kPki>>(CLSID_VqEncrypt, 0),
    qvt::com::ObjectMapEntry<ScriptedEncrypt<kPin>>(CLSID_KQEncrypt, 0),
    qvt::com::ObjectMapEntry<ScriptedWbUtil<kPki>>(CLSID_VqWBUtil, 0),
    qvt::com::ObjectMapEntry<ScriptedWbUtil<kPin>>(CLSID_KQWBUtil, 0),
};
// Defined after the map it serves; objects in one source file are initialised in the order of
// their definitions.
const qvt::com::ServerModule g_module(kObjectMap);

}  // namespace
}  // namespace facades::test

// C linkage keeps the name unmangled so that dlsym can find it, and the visibility attribute
// exports it even where symbols are hidden by default.
extern "C" __attribute__((visibility("default"))) facades::test::ProviderScript*
ScriptedProviderScript() {
    return &facades::test::Script();
}

// The entry point COM calls in an in-process server to get the factory for a class identifier; the
// module finds it in the object map.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return facades::test::g_module.GetClassObject(rclsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return S_FALSE; }  // the script lives as long as the process
