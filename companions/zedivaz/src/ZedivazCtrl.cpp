/*
 * Turns automation calls on the encryption control into calls on its two parts and supplies the
 * class data it is built and registered from. A DISPID is looked up in one table, and the entry
 * found says which part of this instance runs the call. State passes from call to call through the
 * settings part: a host's presets must come before encryptQVTFile, which works with what they left
 * there.
 */
#include "ZedivazCtrl.h"

#include "resource.h"

namespace qvt::zedivaz {
// The header's extern declaration gives this const object external linkage; without it the name
// would be local here and the module's object map could not link to it. "Apartment" keeps calls on
// the creating thread, which the control relies on as it takes no locks.
const com::ControlClassInfo kZedivazClass = {CLSID_Zedivaz,
                                             kZedivazProgId,
                                             IDS_ZEDIVAZ,
                                             IDB_ZEDIVAZ,
                                             OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                                 OLEMISC_INSIDEOUT | OLEMISC_INVISIBLEATRUNTIME |
                                                 OLEMISC_SETCLIENTSITEFIRST,
                                             false,
                                             "Apartment",
                                             LIBID_ZEDIVAZLib,
                                             1,
                                             0};

// After the base, settings_ is constructed before files_ by their declaration order; files_
// receives a reference to it, so that order must stay.
CZedivazCtrl::CZedivazCtrl() : COleControlImpl(kZedivazClass) {}

std::span<const com::DispatchEntry<CZedivazCtrl>> CZedivazCtrl::DispatchMap() {
    using com::DispMethod;
    using Settings = CEncryptionSettings;
    using Files = CContainerCrypto;
    // These member pointers are template arguments, so they must be constant expressions.
    constexpr auto kSettings = &CZedivazCtrl::settings_;
    constexpr auto kFiles = &CZedivazCtrl::files_;
    // Each entry joins a method to the part it runs on: setKeyLength with 168 becomes
    // settings_.setKeyLength(168) on the called instance. The table itself holds no instance, so
    // all controls share it.
    static const com::DispatchEntry<CZedivazCtrl> map[] = {
        DispMethod<&Files::encryptQVTFile, kFiles>(dispid::encryptQVTFile, "encryptQVTFile"),
        DispMethod<&Files::decryptQVTFile, kFiles>(dispid::decryptQVTFile, "decryptQVTFile"),
        DispMethod<&Settings::setEncrProvider, kSettings>(dispid::setEncrProvider,
                                                          "setEncrProvider"),
        DispMethod<&Settings::setEncrAlgorithm, kSettings>(dispid::setEncrAlgorithm,
                                                           "setEncrAlgorithm"),
        DispMethod<&Settings::setSilentMode, kSettings>(dispid::setSilentMode, "setSilentMode"),
        DispMethod<&Settings::addRecipient, kSettings>(dispid::addRecipient, "addRecipient"),
        DispMethod<&Settings::setBatchMode, kSettings>(dispid::setBatchMode, "setBatchMode"),
        DispMethod<&Settings::setKeyLength, kSettings>(dispid::setKeyLength, "setKeyLength"),
        DispMethod<&Settings::EncrCallback, kSettings>(dispid::EncrCallback, "EncrCallback"),
        DispMethod<&Settings::setSecFrk, kSettings>(dispid::setSecFrk, "setSecFrk"),
        DispMethod<&Settings::setValCertDoOnline, kSettings>(dispid::setValCertDoOnline,
                                                             "setValCertDoOnline"),
        DispMethod<&Settings::setValCertStoreResponse, kSettings>(dispid::setValCertStoreResponse,
                                                                  "setValCertStoreResponse"),
        DispMethod<&Settings::setValCertValProvider, kSettings>(dispid::setValCertValProvider,
                                                                "setValCertValProvider"),
        DispMethod<&Settings::setValCertMechanism, kSettings>(dispid::setValCertMechanism,
                                                              "setValCertMechanism"),
        DispMethod<&Settings::setValCertTrustedCerts, kSettings>(dispid::setValCertTrustedCerts,
                                                                 "setValCertTrustedCerts"),
        DispMethod<&Settings::setValidationWarning, kSettings>(dispid::setValidationWarning,
                                                               "setValidationWarning"),
    };
    // The span only points at the table, which must therefore stay static to outlive this call.
    return map;
}

}  // namespace qvt::zedivaz
