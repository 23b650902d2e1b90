/*
 * Reads the current user's registry values into a ValidationSettings and keeps one process-wide
 * copy for validations to work from. ReadValidationSettings starts from the type's defaults and
 * lets three readers, one per key, overwrite what they find; it does not publish the result, which
 * takes a call to StoreValidationSettings. CurrentValidationSettings then hands out copies under
 * the same lock. ReadSigningText and ReadSigningBinary bypass that copy and go to the registry on
 * each call.
 */
#include "ValidationSettings.h"

#include <openssl/objects.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "log/QvtLog.h"
#include "win/reg_key.h"

namespace qvt::vqvalvsp {
namespace {

constexpr char kLogTag[] = QVT_LOG_TAG;
constexpr char kCrlKey[] = "Software\\Quenda Technologies\\quenda QVT\\QVT Validation\\crl";

// Texts are read into buffers of these sizes (terminator included); a longer value cannot
// be read and keeps its default.
constexpr size_t kProxyTextSize = 260;
constexpr size_t kPolicyTextSize = 128;
constexpr size_t kServerNameSize = 256;
constexpr size_t kUrlTextSize = 260;
constexpr int kInitialPolicies = 10;

// Guards g_settings, which holds the type's defaults until the first StoreValidationSettings.
std::mutex g_settingsLock;
ValidationSettings g_settings;

// A DWORD value of any stored type: four bytes, read as they are.
void ReadDword(const win::RegKey& key, const char* name, DWORD& value) {
    const win::RegValue<std::vector<BYTE>> data = key.ReadData(name);
    // The size check keeps the copy within both buffers. A missing value or one of another size,
    // say eight bytes, leaves `value` as the caller set it, which is how defaults survive.
    if (!data || data->size() != sizeof(DWORD)) return;
    std::memcpy(&value, data->data(), sizeof(DWORD));
}

// A bound of an exchange: a DWORD above 0; 0, like a missing value, keeps the default.
void ReadBound(const win::RegKey& key, const char* name, DWORD& value) {
    DWORD read = 0;
    ReadDword(key, name, read);
    if (read != 0) value = read;
}

std::optional<std::string> ReadText(const win::RegKey& key, const char* name, size_t size) {
    win::RegValue<std::string> text = key.ReadString(name);
    // The terminator counts towards the size: with 260, a text of 259 characters is accepted and
    // one of 260 is refused whole, not cut short.
    if (!text || text->size() + 1 > size) return std::nullopt;
    return std::move(text.value);
}

// Only the dotted form of an object identifier is accepted.
bool IsDottedOid(const std::string& text) {
    ASN1_OBJECT* object = OBJ_txt2obj(text.c_str(), 1);
    ASN1_OBJECT_free(object);
    return object != nullptr;
}

void ReadProductKey(ValidationSettings& settings) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kProductKey, KEY_READ) != ERROR_SUCCESS) return;
    ReadDword(key, "IgnoreBasicConstraints", settings.kit.ignoreBasicConstraints);
    ReadDword(key, "ValidateCompleteCertChain", settings.validateCompleteCertChain);
    ReadDword(key, "FallbackToCRLValidation", settings.fallbackToCRLValidation);
    ReadDword(key, "DoOnlinePrompt", settings.doOnlinePrompt);
    ReadDword(key, "OCSPMaxAgeWithoutNextUpdate", settings.kit.ocspMaxAgeWithoutNextUpdate);
    if (auto proxy = ReadText(key, "HTTP Proxy", kProxyTextSize)) settings.kit.httpProxy = *proxy;
    ReadDword(key, "EnablePolicyProcessing", settings.enablePolicyProcessing);
    // These start at 0 because the path flags are assigned from them unconditionally: a missing
    // value means false.
    DWORD inhibitMapping = 0, explicitPolicy = 0, inhibitAny = 0;
    ReadDword(key, "InhibitPolicyMapping", inhibitMapping);
    ReadDword(key, "ExplicitPolicy", explicitPolicy);
    ReadDword(key, "InhibitAnyPolicy", inhibitAny);
    settings.path.inhibitPolicyMapping = inhibitMapping != 0;
    settings.path.explicitPolicy = explicitPolicy != 0;
    settings.path.inhibitAnyPolicy = inhibitAny != 0;
    // A missing, overlong or non-dotted entry is skipped and the later numbers are still tried.
    for (int i = 1; i <= kInitialPolicies; ++i) {
        const std::string name = "InitialPolicy" + std::to_string(i);
        std::optional<std::string> policy = ReadText(key, name.c_str(), kPolicyTextSize);
        if (policy && IsDottedOid(*policy)) settings.path.initialPolicies.push_back(*policy);
    }
    ReadBound(key, "ValidationTimeout", settings.kit.validationTimeout);
    ReadBound(key, "MaxCRLSize", settings.kit.maxCrlSize);
    ReadBound(key, "MaxOCSPResponseSize", settings.kit.maxOcspResponseSize);
    ReadDword(key, "RestrictTrust", settings.kit.restrictTrust);
    if (settings.kit.restrictTrust != 0) {
        DWORD anchors = 0;
        ReadDword(key, "nTrustAnchors", anchors);
        for (DWORD i = 1; i <= anchors; ++i) {
            const std::string name = "TrustAnchor" + std::to_string(i);
            win::RegValue<std::vector<BYTE>> anchor = key.ReadBinary(name.c_str());
            // Unlike the initial policies, anchors must be numbered without a gap: with
            // nTrustAnchors 5 and TrustAnchor3 missing, the first two are kept and the rest
            // ignored. This also ends the loop early when the count is far too large.
            if (!anchor) break;
            settings.kit.trustAnchors.push_back(std::move(anchor.value));
        }
    }
}

void ReadCrlKey(ValidationSettings& settings) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kCrlKey, KEY_READ) != ERROR_SUCCESS) return;
    // The port is read only along with a server name. A non-empty name also makes
    // ChooseValidationMechanism pick CRL for a certificate that names neither a responder nor a
    // distribution point.
    if (auto server = ReadText(key, "ServerName", kServerNameSize)) {
        settings.crl.serverName = *server;
        ReadDword(key, "PortNumber", settings.crl.portNumber);
    }
}

void ReadSigningKey(ValidationSettings& settings) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSigningKey, KEY_READ) != ERROR_SUCCESS) return;
    ReadDword(key, "EnableSigningOCSPRequest", settings.enableSigningOCSPRequest);
    // Kept as the raw number: ChooseValidationMechanism compares it with exactly 1, so another
    // non-zero value does not enable the proxy's responder.
    ReadDword(key, "UseProxyVAURL", settings.useProxyVAURL);
    ReadDword(key, "UseFilterVAURL", settings.useFilterVAURL);
}

}  // namespace

ValidationSettings ReadValidationSettings() {
    ValidationSettings settings;
    // The three readers fill separate fields, so their order does not matter, and a key that
    // cannot be opened leaves its fields at their defaults.
    ReadProductKey(settings);
    ReadCrlKey(settings);
    ReadSigningKey(settings);
    QVT_LOG_TRACE(kLogTag,
                  "ReadValidationSettings: complete chain %u, CRL fallback %u, policy "
                  "processing %u, signing %u, proxy VA %u, filter VA %u, time-out %u s, "
                  "CRLs up to %u bytes, OCSP answers up to %u bytes",
                  settings.validateCompleteCertChain, settings.fallbackToCRLValidation,
                  settings.enablePolicyProcessing, settings.enableSigningOCSPRequest,
                  settings.useProxyVAURL, settings.useFilterVAURL, settings.kit.validationTimeout,
                  settings.kit.maxCrlSize, settings.kit.maxOcspResponseSize);
    return settings;
}

void StoreValidationSettings(ValidationSettings settings) {
    // The shared copy never carries the trust anchors, so a caller that needs them must take them
    // from the result of ReadValidationSettings. RestrictTrust itself is kept.
    settings.kit.trustAnchors.clear();
    const std::lock_guard lock(g_settingsLock);
    g_settings = std::move(settings);
}

// Returns a copy made while the lock is held. ValidateCert takes one per validation, so a later
// store does not change the settings of a validation under way.
ValidationSettings CurrentValidationSettings() {
    const std::lock_guard lock(g_settingsLock);
    return g_settings;
}

std::optional<std::string> ReadSigningText(const char* name) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSigningKey, KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    return ReadText(key, name, kUrlTextSize);
}

// An empty result stands alike for a key that cannot be opened, a value that cannot be read and a
// value with no bytes.
std::vector<BYTE> ReadSigningBinary(const char* name) {
    win::RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kSigningKey, KEY_READ) != ERROR_SUCCESS) return {};
    win::RegValue<std::vector<BYTE>> value = key.ReadBinary(name);
    return value ? std::move(value.value) : std::vector<BYTE>{};
}

}  // namespace qvt::vqvalvsp
