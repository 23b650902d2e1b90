// The recipient choice of VqWBUtil.

#include "AddrBookCerts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CertPicker.h"
#include "VqWBUtilIds.h"
#include "WabInterface.h"
#include "log/QvtLog.h"
#include "mscapi/Addfns.h"
#include "ui/user.h"
#include "workbench/ProviderMemory.h"
#include "ui/texts.h"

namespace vqwbutil {
namespace {

constexpr char kLogTag[] = "VqWBUtil";
// These codes go to the caller as they stand; kNoEncryptionCertificate is the one that comes with
// a filled entry.
constexpr HRESULT kAddressBookError = static_cast<HRESULT>(0x83ff040f);
constexpr HRESULT kNoEncryptionCertificate = static_cast<HRESULT>(0x83ff0410);
constexpr HRESULT kAllocationFailed = static_cast<HRESULT>(0x83ff040a);
// The message through which the address-book wrapper delivers each chosen person.
constexpr UINT kRecipientMessage = 0x426;
// The key-usage bit of key encipherment (X.509 keyUsage, bit 2, in the first octet).
constexpr BYTE kKeyEncipherment = 0x20;

// A result entry, held as values until the output array is made.
struct RecipientKey {
    // Owning strings let an entry outlive the ENCKEYINFO it was copied from, which AddResult
    // releases at once.
    std::string name;
    std::string description;
    // The encoded certificate as raw bytes. It may contain zero bytes, so its length is size(),
    // not that of a C string.
    std::string certificate;
    LONG expired = 0;
};

// The process-wide lists of one call: the delivered persons and the result entries.
std::vector<CWabRecip> g_recipients;
// Both lists are emptied at the start of a choice, not at its end, so they keep the last call's
// entries until the next one. Being shared by the process, they serve one choice at a time.
std::vector<RecipientKey> g_results;
// The window procedure that the hook replaced. There is one slot for the process, so it fits one
// RecipientWindow at a time.
WNDPROC g_staticProcedure = nullptr;

// Stands in for the static control's own procedure. The person behind lParam belongs to the
// sender, so a copy is stored and the pointer is not kept; other messages pass on to the replaced
// procedure.
LRESULT CALLBACK CollectRecipient(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRecipientMessage) {
        g_recipients.push_back(*reinterpret_cast<const CWabRecip*>(lParam));
        return 0;
    }
    return CallWindowProc(g_staticProcedure, window, message, wParam, lParam);
}

// The hidden window that collects the recipients, with its hook, for one call.
class RecipientWindow {
public:
    // Creates the window without the visible style and puts the hook in place. If creation fails
    // there is no hook, and Get() returns null, which the caller must test.
    RecipientWindow()
        : window_(CreateWindowEx(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 AfxGetResourceHandle(), nullptr)) {
        if (window_ != nullptr) {
            g_staticProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
                window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CollectRecipient)));
        }
    }
    ~RecipientWindow() {
        if (window_ != nullptr) {
            // The original procedure goes back first, so that the messages sent during destruction
            // no longer reach the hook.
            SetWindowLongPtr(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_staticProcedure));
            DestroyWindow(window_);
        }
    }
    // A copy would restore the procedure and destroy the same window a second time.
    RecipientWindow(const RecipientWindow&) = delete;
    RecipientWindow& operator=(const RecipientWindow&) = delete;

    HWND Get() const { return window_; }

private:
    HWND window_;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // any other character counts as 0
}

using Store = qvt::capi::StoreHandle;
using Certificate = qvt::capi::CertificateHandle;

// The display name of a certificate's subject; false when the subject cannot be decoded.
bool SubjectDisplayName(PCCERT_CONTEXT certificate, std::string& name) {
    const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    DWORD size = 0;
    // The first call, without a buffer, yields the size; the second decodes into a buffer of that
    // size.
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0, nullptr,
                           &size)) {
        return false;
    }
    std::vector<BYTE> decoded(size);
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0,
                           decoded.data(), &size)) {
        return false;
    }
    // The decoded record points into its own buffer, so the name is made while that buffer still
    // exists.
    name = qvt::mscapi::AddfnszDisplayName(reinterpret_cast<const CERT_NAME_INFO*>(decoded.data()));
    return true;
}

// Looks the thumbprint up and, when found, adds one result entry; the lookup's status is
// logged, not reported. A thumbprint whose certificate is in neither store adds nothing.
void AddResult(const std::string& thumbprint) {
    // Starts zeroed, because the test below and the releases depend on null for what the lookup
    // did not fill.
    ENCKEYINFO entry{};
    const HRESULT hr = AddfngetCertFromWABThumbPrint(thumbprint, entry);
    // The bytes decide, not hr: a certificate without key encipherment comes back with a failure
    // code but a filled entry, and is still added. On this branch a text may have been set before
    // the lookup failed, so both are released.
    if (entry.certblob.pbData == nullptr) {
        QVT_LOG_WARNING(kLogTag, "no certificate for thumbprint %s (0x%08x); recipient skipped",
                        thumbprint.c_str(), static_cast<unsigned>(hr));
        qvt::workbench::ReleaseText(entry.szname);
        qvt::workbench::ReleaseText(entry.szcertstring);
        return;
    }
    // The values are copied before the entry's own memory is released below. Missing texts become
    // empty strings, since a std::string cannot be built from null.
    g_results.push_back(
        {entry.szname != nullptr ? entry.szname : "",
         entry.szcertstring != nullptr ? entry.szcertstring : "",
         std::string(reinterpret_cast<const char*>(entry.certblob.pbData), entry.certblob.cbData),
         entry.lKeyExpired});
    qvt::workbench::ReleaseText(entry.szname);
    qvt::workbench::ReleaseText(entry.szcertstring);
    qvt::workbench::ReleaseBlobBytes(entry.certblob);
}

// The result list as the method's output: a malloc'ed array of entries with their own copies.
HRESULT MakeOutput(ENCKEYINFO_ARR* keys) {
    // The output is empty from the start and is set again only after the last entry is complete,
    // so a failure leaves 0 and null. An empty result list is a success with no array.
    keys->nkeys = 0;
    keys->pkeyinfo = nullptr;
    if (g_results.empty()) {
        return S_OK;
    }
    // Zeroed memory matters for the failure path: if entry 1 of 3 cannot be filled, the release
    // walks over all 3, and entry 2 must hold null pointers by then.
    auto* array = static_cast<ENCKEYINFO*>(std::calloc(g_results.size(), sizeof(ENCKEYINFO)));
    if (array == nullptr) {
        return kAllocationFailed;
    }
    ENCKEYINFO_ARR out{static_cast<DWORD>(g_results.size()), array};
    for (size_t i = 0; i < g_results.size(); ++i) {
        ENCKEYINFO& entry = array[i];
        entry.szname = qvt::workbench::CopyText(g_results[i].name);
        entry.szcertstring = qvt::workbench::CopyText(g_results[i].description);
        entry.certblob.cbData = static_cast<DWORD>(g_results[i].certificate.size());
        entry.certblob.pbData = static_cast<BYTE*>(std::malloc(g_results[i].certificate.size()));
        entry.lKeyExpired = g_results[i].expired;
        if (entry.szname == nullptr || entry.szcertstring == nullptr ||
            entry.certblob.pbData == nullptr) {
            // Releases the array together with the texts and bytes copied so far; keys has not
            // seen the array yet.
            qvt::workbench::ReleaseEncKeyInfoArr(out, qvt::workbench::CertificateBytes::Release);
            return kAllocationFailed;
        }
        std::memcpy(entry.certblob.pbData, g_results[i].certificate.data(),
                    g_results[i].certificate.size());
    }
    *keys = out;
    return S_OK;
}

}  // namespace

std::string LoadText(UINT id) { return qvt::ui::LoadText(id); }

// The argument is inserted as it is and not scanned again, so a "%s" within a person's name stays
// as text. "No ID for %s" with "Ann" gives "No ID for Ann"; a text without "%s" comes back
// unchanged.
std::string FillIn(std::string text, const std::string& argument) {
    if (const size_t at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}

// The caller owns the returned context and must free it; the callers here do so by wrapping it in
// a Certificate.
PCCERT_CONTEXT AddfnWABThumbprintToCertContext(const std::string& thumbprint) {
    // Two digits make one byte, and an odd last digit is dropped: "3fA07" gives the two bytes 0x3f
    // and 0xa0.
    std::vector<BYTE> hash(thumbprint.size() / 2);
    for (size_t i = 0; i < hash.size(); ++i) {
        hash[i] =
            static_cast<BYTE>(HexDigit(thumbprint[2 * i]) << 4 | HexDigit(thumbprint[2 * i + 1]));
    }
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
    // The order sets the precedence: a certificate in both stores is taken from "AddressBook". A
    // store that cannot be opened is passed over, so the other one is still searched.
    for (const char* name : {"AddressBook", "MY"}) {
        const Store store(CertOpenSystemStore(0, name));
        if (!store) {
            continue;
        }
        if (PCCERT_CONTEXT found =
                CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                           CERT_FIND_SHA1_HASH, &blob, nullptr)) {
            return found;
        }
    }
    return nullptr;
}

HRESULT AddfngetCertFromWABThumbPrint(const std::string& thumbprint, ENCKEYINFO& entry) {
    const Certificate certificate(AddfnWABThumbprintToCertContext(thumbprint));
    if (!certificate) {
        const DWORD error = GetLastError();
        // A last error of 0 would turn into S_OK, so a fixed failure code takes its place.
        return error != 0 ? HRESULT_FROM_WIN32(error) : CRYPT_E_NOT_FOUND;
    }
    std::string description;
    qvt::mscapi::AddfnWriteCertToString(certificate.Get(), description);  // partial text kept
    entry.szcertstring = qvt::workbench::CopyText(description);
    std::string name;
    if (!SubjectDisplayName(certificate.Get(), name)) {
        const DWORD error = GetLastError();
        return error != 0 ? HRESULT_FROM_WIN32(error) : CRYPT_E_ASN1_BADTAG;
    }
    entry.szname = qvt::workbench::CopyText(name);
    // The size is set only after the copy below, so cbData never counts bytes that are not there.
    // If any of the three allocations fails, all three are released together.
    entry.certblob.pbData = static_cast<BYTE*>(std::malloc(certificate->cbCertEncoded));
    if (entry.szname == nullptr || entry.szcertstring == nullptr ||
        entry.certblob.pbData == nullptr) {
        qvt::workbench::ReleaseText(entry.szname);
        qvt::workbench::ReleaseText(entry.szcertstring);
        qvt::workbench::ReleaseBlobBytes(entry.certblob);
        return kAllocationFailed;
    }
    std::memcpy(entry.certblob.pbData, certificate->pbCertEncoded, certificate->cbCertEncoded);
    entry.certblob.cbData = certificate->cbCertEncoded;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    entry.lKeyExpired = qvt::mscapi::AddfnTrustVerifyTimeValidity(&now, certificate->pCertInfo);

    BYTE usage = 0;
    // One octet is enough, as the tested bit lies in the first. Usage 0xa0 contains 0x20 and
    // passes; 0x80 alone gives kNoEncryptionCertificate. A certificate that states no key usage
    // makes the call return false and is accepted. The test comes last so that the entry is
    // already filled in either case.
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, certificate->pCertInfo, &usage, 1) &&
        (usage & kKeyEncipherment) == 0) {
        return kNoEncryptionCertificate;
    }
    return S_OK;
}

std::string AddfnGetWABBestName(const std::string& thumbprint) {
    const Certificate certificate(AddfnWABThumbprintToCertContext(thumbprint));
    std::string name;
    if (!certificate || !SubjectDisplayName(certificate.Get(), name)) {
        return {};
    }
    return name;
}

// Unlike AddfngetCertFromWABThumbPrint, which keeps a partial description, this returns an empty
// string when the description cannot be completed.
std::string AddfnGetWABCertString(const std::string& thumbprint) {
    const Certificate certificate(AddfnWABThumbprintToCertContext(thumbprint));
    std::string description;
    if (!certificate || !qvt::mscapi::AddfnWriteCertToString(certificate.Get(), description)) {
        return {};
    }
    return description;
}

// Runs in two stages: while the dialog is up, CollectRecipient gathers persons in g_recipients;
// afterwards each person is turned into entries of g_results, which MakeOutput copies out. A
// person without a usable certificate does not fail the call, so S_OK may come with 0 keys.
HRESULT ChooseRecipientCertificates(ENCKEYINFO_ARR* keys) {
    if (keys == nullptr) {
        return static_cast<HRESULT>(0x83ff0401);
    }
    keys->nkeys = 0;
    keys->pkeyinfo = nullptr;
    // Declared before addressBook, so it is destroyed after it: the address book never outlives
    // the window it delivers to.
    const RecipientWindow window;
    CWabInterface addressBook;
    if (window.Get() == nullptr || addressBook.Create(window.Get(), kRecipientMessage) != WAB_OK) {
        return kAddressBookError;
    }
    // Must come before the dialog opens, or persons from an earlier call would be added to this
    // one.
    g_recipients.clear();
    g_results.clear();
    if (addressBook.PopRecipientUI(
            LoadText(IDS_SELECT_RECIPIENTS).c_str(), LoadText(IDS_NEW_CONTACT).c_str(),
            LoadText(IDS_SELECTED_RECIPIENTS).c_str(), LoadText(IDS_TO).c_str()) != WAB_OK) {
        return kAddressBookError;
    }
    for (const CWabRecip& recipient : g_recipients) {
        if (recipient.m_thumbprints.empty()) {
            MessageBox(nullptr, FillIn(LoadText(IDS_NO_DIGITAL_ID), recipient.m_name).c_str(),
                       LoadText(IDS_CERT_SELECTION_WARNING).c_str(), MB_ICONEXCLAMATION | MB_OK);
        } else if (recipient.m_thumbprints.size() == 1) {
            AddResult(recipient.m_thumbprints.front());
        } else {
            CCertPicker picker(recipient);
            // Cancelling the picker skips this person only; the loop goes on with the next.
            if (picker.DoModal() == IDOK) {
                for (const CCertPicker::Choice& choice : picker.Choices()) {
                    AddResult(choice.thumbprint);
                }
            }
        }
    }
    return MakeOutput(keys);
}

}  // namespace vqwbutil
