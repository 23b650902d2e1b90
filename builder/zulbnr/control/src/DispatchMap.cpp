// The dispatch table of _Dnrapi, in DISPID order: each row binds a DISPID and its name to
// the member of a method area that answers it.
#include "NrapiCtrl.h"

namespace qvt::zulbnr {

// Builds the table through which a late-bound call on the control reaches the C++ member that
// answers it. Each row ties a DISPID and a script-visible name to a method and, for the methods
// that live in an area, to the control's data member holding that area, so a call goes from the
// control object to the area and then to the method. Rows hold pointers to members rather than
// object addresses, which lets one table serve every instance of the control. The areas work on
// one shared control state, so what a call through one row stores can be seen by a later call
// through a row of another area. The table is built on the first call and handed out as a
// read-only view.
std::span<const com::DispatchEntry<CnrapiCtrl>> CnrapiCtrl::DispatchMap() {
    using com::DispMethod;
    using Settings = CSettingsArea;
    using Callbacks = CCallbackArea;
    using AppAttrs = CAppAttrArea;
    using Sections = CSectionArea;
    using Signer = CSignerCallbackArea;
    using Signing = CSigningArea;
    using Prepared = CPreparedSigningArea;
    using Last = CLastSignatureArea;
    using Verf = CVerificationArea;
    using Results = CResultArea;
    using Container = CContainerArea;
    // These constants are pointers to data members: they say which member of a control to go to,
    // not which control, and need an object before they lead anywhere. They are constexpr because
    // the rows pass them as template arguments, which must be constant expressions. Naming the
    // members inside a member function of CnrapiCtrl works whatever their access level. For
    // settings, note the near twins: getSigningReasons, in the plural, and the texts before and
    // after signing are answered here, while the singular getSigningReason belongs to the
    // prepared-signing area.
    constexpr auto kSettings = &CnrapiCtrl::settings_;
    // The setValCert and getValCert rows go through this area along with the callbacks themselves,
    // so the validation presets are not found under the settings area. getSignerInfoEx is bound
    // here too, although GetSignerInfo without the suffix is bound to the signer area; a row
    // copied from one to the other needs both its alias and its constant changed. Of the getters
    // here, getValCertStoreResponse passes an explicit VT_BOOL, while getValCertDoOnline next to
    // it does not.
    constexpr auto kCallbacks = &CnrapiCtrl::callbacks_;
    // Five rows use this area: two setters and three getters. The getters need not mirror the
    // setters, because the control state keeps the attributes read by the last verification in
    // lists separate from those the host supplies for signing. getApplicationAttrs and
    // getApplicationAttributes are two distinct members with distinct DISPIDs, so neither row can
    // stand in for the other.
    constexpr auto kAppAttrs = &CnrapiCtrl::appAttrs_;
    // One row uses this area, setSectionIdentifier. Work on a section is spread over other areas:
    // checking sections and removing a section's last signature are bound to the verification
    // area, and reading or writing a section's data to the container area. Those container calls
    // act on the pending section held in the shared state, not on a section passed as an argument,
    // so the state has to be right before they are called.
    constexpr auto kSections = &CnrapiCtrl::sections_;
    // Two rows use this area, GetSignerInfo and GetSigningPreferences. The getters whose names
    // begin with getSigner and describe a signer found in a container are bound elsewhere, mostly
    // to the results area, so the beginning of a name does not tell which constant its row needs.
    constexpr auto kSigner = &CnrapiCtrl::signer_;
    // The one-step signing calls, including signOverQVTFile and its blob form, are bound here,
    // while the two-step calls that prepare first and sign afterwards use the prepared-signing
    // area. getResultDescription also sits here, although the verification calls are in another
    // area; the text it deals with has its place in the shared state as resultDescription, so
    // moving the row to another area would need a matching member there.
    constexpr auto kSigning = &CnrapiCtrl::signing_;
    // Both halves of a two-step signing go through this one member, the preparing call and the
    // call that signs after it, so a host makes two separate dispatch calls on the same control.
    // The forms that sign over an existing signature have their own pair:
    // prepareForSigningOverQVTFile goes with signOverAfterPreparationQVTFile, not with
    // signAfterPreparationQVTFile. The rows of a pair are not adjacent to each other's file and
    // blob forms in a fixed order, so match them by name when editing.
    constexpr auto kPrepared = &CnrapiCtrl::prepared_;
    // The calls here carry their container with them, as a file or a blob in the name shows. That
    // separates getSignatureCountQVTFile, bound to this area, from getSignatureCount, bound to the
    // results area. The calls that delete the last signature of a given section look as if they
    // belonged here but are members of the verification area; giving them this constant would pair
    // a method of one class with a member of another.
    constexpr auto kLast = &CnrapiCtrl::lastSignature_;
    // Verification leaves its findings in the shared state, in a tree with one item per verified
    // section that grows until the next reset. A host therefore verifies through this area first
    // and then asks for details through the results area in further calls. The two verify calls
    // that name an output file or blob are not bound here but to the container area, which answers
    // them with E_NOTIMPL.
    constexpr auto kVerf = &CnrapiCtrl::verification_;
    // The per-signer getters read what earlier calls left in the shared state, so their answers
    // depend on what was verified or set before them. setSignatureId is the one setter among these
    // rows: it chooses the signer that the list shows first, and that choice outlives a state
    // reset while the verification results do not. After a reset, a host can thus still have a
    // selected signer with no result to go with it.
    constexpr auto kResults = &CnrapiCtrl::results_;
    // Each of the fifteen public calls declared in CContainerArea has its row through this member.
    // Several of them form a sequence over separate dispatch calls: setQVTFile makes the container
    // current, setSectionDataFile changes the pending section's value, and getQVTFile encodes the
    // outcome into a new temporary file. The container stays with the control's engine between
    // these calls, so a host must make them on the same control instance. The merging call differs
    // in taking its containers as arguments.
    constexpr auto kContainer = &CnrapiCtrl::container_;
    // Take the first row: a call with the DISPID of setProvType goes to settings_ of the control
    // and there to CSettingsArea::setProvType. setSilentMode and clearState give no area constant
    // because they are members of the control itself. Four getters state VT_BOOL explicitly; BOOL
    // is an int typedef, so a C++ type alone cannot tell a truth value from a number. DISPID, name
    // string and method are three separate spellings in a row, and C++ does not compare them, so a
    // new row must be checked for all three. Keep the rows in DISPID order.
    static const com::DispatchEntry<CnrapiCtrl> map[] = {
        DispMethod<&Settings::setProvType, kSettings>(dispid::setProvType, "setProvType"),
        DispMethod<&Settings::getProvType, kSettings>(dispid::getProvType, "getProvType"),
        DispMethod<&Settings::setProvName, kSettings>(dispid::setProvName, "setProvName"),
        DispMethod<&Settings::getProvName, kSettings>(dispid::getProvName, "getProvName"),
        DispMethod<&Settings::setKeySpec, kSettings>(dispid::setKeySpec, "setKeySpec"),
        DispMethod<&Settings::getKeySpec, kSettings>(dispid::getKeySpec, "getKeySpec"),
        DispMethod<&Settings::setHashAlg, kSettings>(dispid::setHashAlg, "setHashAlg"),
        DispMethod<&Settings::setContName, kSettings>(dispid::setContName, "setContName"),
        DispMethod<&Settings::getContName, kSettings>(dispid::getContName, "getContName"),
        DispMethod<&Settings::setBitmapName, kSettings>(dispid::setBitmapName, "setBitmapName"),
        DispMethod<&Settings::getBitmapName, kSettings>(dispid::getBitmapName, "getBitmapName"),
        DispMethod<&Settings::setTimePref, kSettings>(dispid::setTimePref, "setTimePref"),
        DispMethod<&Settings::getTimePref, kSettings>(dispid::getTimePref, "getTimePref", VT_BOOL),
        DispMethod<&Settings::setVerfProvName, kSettings>(dispid::setVerfProvName,
                                                          "setVerfProvName"),
        DispMethod<&Settings::getVerfProvName, kSettings>(dispid::getVerfProvName,
                                                          "getVerfProvName"),
        DispMethod<&Settings::setVerfProvType, kSettings>(dispid::setVerfProvType,
                                                          "setVerfProvType"),
        DispMethod<&Settings::getVerfProvType, kSettings>(dispid::getVerfProvType,
                                                          "getVerfProvType"),
        DispMethod<&Signing::signQVTFile, kSigning>(dispid::signQVTFile, "signQVTFile"),
        DispMethod<&Verf::verifyQVTFile, kVerf>(dispid::verifyQVTFile, "verifyQVTFile"),
        DispMethod<&Signing::signQVTFileBlob, kSigning>(dispid::signQVTFileBlob, "signQVTFileBlob"),
        DispMethod<&Verf::verifyQVTFileBlob, kVerf>(dispid::verifyQVTFileBlob, "verifyQVTFileBlob"),
        DispMethod<&Signing::getResultDescription, kSigning>(dispid::getResultDescription,
                                                             "getResultDescription"),
        DispMethod<&Settings::getHashAlg, kSettings>(dispid::getHashAlg, "getHashAlg"),
        DispMethod<&CnrapiCtrl::setSilentMode>(dispid::setSilentMode, "setSilentMode"),
        DispMethod<&Callbacks::SignCallback, kCallbacks>(dispid::SignCallback, "SignCallback"),
        DispMethod<&Callbacks::VerfCallback, kCallbacks>(dispid::VerfCallback, "VerfCallback"),
        DispMethod<&Settings::setRevServer, kSettings>(dispid::setRevServer, "setRevServer"),
        DispMethod<&Settings::getRevServer, kSettings>(dispid::getRevServer, "getRevServer"),
        DispMethod<&Signing::deprecated1, kSigning>(dispid::deprecated1, "deprecated1"),
        DispMethod<&Signing::deprecated2, kSigning>(dispid::deprecated2, "deprecated2"),
        DispMethod<&Settings::setCheckRoot, kSettings>(dispid::setCheckRoot, "setCheckRoot"),
        DispMethod<&Settings::getCheckRoot, kSettings>(dispid::getCheckRoot, "getCheckRoot",
                                                       VT_BOOL),
        DispMethod<&Settings::setRevCheck, kSettings>(dispid::setRevCheck, "setRevCheck"),
        DispMethod<&Settings::getRevCheck, kSettings>(dispid::getRevCheck, "getRevCheck", VT_BOOL),
        DispMethod<&Settings::setKeyCert, kSettings>(dispid::setKeyCert, "setKeyCert"),
        DispMethod<&Settings::getKeyCert, kSettings>(dispid::getKeyCert, "getKeyCert"),
        DispMethod<&Last::deleteLastSignatureQVTFile, kLast>(dispid::deleteLastSignatureQVTFile,
                                                             "deleteLastSignatureQVTFile"),
        DispMethod<&Last::deleteLastSignatureQVTFileBlob, kLast>(
            dispid::deleteLastSignatureQVTFileBlob, "deleteLastSignatureQVTFileBlob"),
        DispMethod<&Signing::setSignatureType, kSigning>(dispid::setSignatureType,
                                                         "setSignatureType"),
        DispMethod<&Last::getLastSignatureQVTFile, kLast>(dispid::getLastSignatureQVTFile,
                                                          "getLastSignatureQVTFile"),
        DispMethod<&Last::getLastSignatureQVTFileBlob, kLast>(dispid::getLastSignatureQVTFileBlob,
                                                              "getLastSignatureQVTFileBlob"),
        DispMethod<&Prepared::setSigningTime, kPrepared>(dispid::setSigningTime, "setSigningTime"),
        DispMethod<&Prepared::getSigningLocation, kPrepared>(dispid::getSigningLocation,
                                                             "getSigningLocation"),
        DispMethod<&Prepared::setSigningLocation, kPrepared>(dispid::setSigningLocation,
                                                             "setSigningLocation"),
        DispMethod<&Prepared::getSigningReason, kPrepared>(dispid::getSigningReason,
                                                           "getSigningReason"),
        DispMethod<&Prepared::setSigningReason, kPrepared>(dispid::setSigningReason,
                                                           "setSigningReason"),
        DispMethod<&Prepared::getSigningComments, kPrepared>(dispid::getSigningComments,
                                                             "getSigningComments"),
        DispMethod<&Prepared::setSigningComments, kPrepared>(dispid::setSigningComments,
                                                             "setSigningComments"),
        DispMethod<&Prepared::prepareForSigningQVTFile, kPrepared>(dispid::prepareForSigningQVTFile,
                                                                   "prepareForSigningQVTFile"),
        DispMethod<&Prepared::prepareForSigningQVTFileBlob, kPrepared>(
            dispid::prepareForSigningQVTFileBlob, "prepareForSigningQVTFileBlob"),
        DispMethod<&Prepared::signAfterPreparationQVTFileBlob, kPrepared>(
            dispid::signAfterPreparationQVTFileBlob, "signAfterPreparationQVTFileBlob"),
        DispMethod<&Prepared::signAfterPreparationQVTFile, kPrepared>(
            dispid::signAfterPreparationQVTFile, "signAfterPreparationQVTFile"),
        DispMethod<&Prepared::getSigningTime, kPrepared>(dispid::getSigningTime, "getSigningTime"),
        DispMethod<&Prepared::getSigningTimeComponents, kPrepared>(dispid::getSigningTimeComponents,
                                                                   "getSigningTimeComponents"),
        DispMethod<&Prepared::getFullDistinguishedName, kPrepared>(dispid::getFullDistinguishedName,
                                                                   "getFullDistinguishedName"),
        DispMethod<&Settings::getSubjectName, kSettings>(dispid::getSubjectName, "getSubjectName"),
        DispMethod<&Settings::setBitmapFileType, kSettings>(dispid::setBitmapFileType,
                                                            "setBitmapFileType"),
        DispMethod<&Last::getSignatureCountQVTFile, kLast>(dispid::getSignatureCountQVTFile,
                                                           "getSignatureCountQVTFile"),
        DispMethod<&Last::getSignatureCountQVTFileBlob, kLast>(dispid::getSignatureCountQVTFileBlob,
                                                               "getSignatureCountQVTFileBlob"),
        DispMethod<&Prepared::prepareForSigningOverQVTFile, kPrepared>(
            dispid::prepareForSigningOverQVTFile, "prepareForSigningOverQVTFile"),
        DispMethod<&Prepared::prepareForSigningOverQVTFileBlob, kPrepared>(
            dispid::prepareForSigningOverQVTFileBlob, "prepareForSigningOverQVTFileBlob"),
        DispMethod<&Prepared::signOverAfterPreparationQVTFileBlob, kPrepared>(
            dispid::signOverAfterPreparationQVTFileBlob, "signOverAfterPreparationQVTFileBlob"),
        DispMethod<&Prepared::signOverAfterPreparationQVTFile, kPrepared>(
            dispid::signOverAfterPreparationQVTFile, "signOverAfterPreparationQVTFile"),
        DispMethod<&Settings::setBatchSigningMode, kSettings>(dispid::setBatchSigningMode,
                                                              "setBatchSigningMode"),
        DispMethod<&Last::getSignerIdOfLastSignerQVTFile, kLast>(
            dispid::getSignerIdOfLastSignerQVTFile, "getSignerIdOfLastSignerQVTFile"),
        DispMethod<&Last::getSignerIdOfLastSignerQVTFileBlob, kLast>(
            dispid::getSignerIdOfLastSignerQVTFileBlob, "getSignerIdOfLastSignerQVTFileBlob"),
        DispMethod<&Signer::GetSignerInfo, kSigner>(dispid::GetSignerInfo, "GetSignerInfo"),
        DispMethod<&Signer::GetSigningPreferences, kSigner>(dispid::GetSigningPreferences,
                                                            "GetSigningPreferences"),
        DispMethod<&Callbacks::setValCertDoOnline, kCallbacks>(dispid::setValCertDoOnline,
                                                               "setValCertDoOnline"),
        DispMethod<&Callbacks::setValCertStoreResponse, kCallbacks>(dispid::setValCertStoreResponse,
                                                                    "setValCertStoreResponse"),
        DispMethod<&Callbacks::setValCertValProvider, kCallbacks>(dispid::setValCertValProvider,
                                                                  "setValCertValProvider"),
        DispMethod<&Callbacks::setValCertMechanism, kCallbacks>(dispid::setValCertMechanism,
                                                                "setValCertMechanism"),
        DispMethod<&Callbacks::setValCertTrustedCerts, kCallbacks>(dispid::setValCertTrustedCerts,
                                                                   "setValCertTrustedCerts"),
        DispMethod<&Callbacks::ValCertClbk, kCallbacks>(dispid::ValCertClbk, "ValCertClbk"),
        DispMethod<&Settings::setSigningReasons, kSettings>(dispid::setSigningReasons,
                                                            "setSigningReasons"),
        DispMethod<&Settings::setSigningPreText, kSettings>(dispid::setSigningPreText,
                                                            "setSigningPreText"),
        DispMethod<&Settings::setSigningPostText, kSettings>(dispid::setSigningPostText,
                                                             "setSigningPostText"),
        DispMethod<&Callbacks::getValCertDoOnline, kCallbacks>(dispid::getValCertDoOnline,
                                                               "getValCertDoOnline"),
        DispMethod<&Callbacks::getValCertStoreResponse, kCallbacks>(
            dispid::getValCertStoreResponse, "getValCertStoreResponse", VT_BOOL),
        DispMethod<&Callbacks::getValCertValProvider, kCallbacks>(dispid::getValCertValProvider,
                                                                  "getValCertValProvider"),
        DispMethod<&Callbacks::getValCertMechanism, kCallbacks>(dispid::getValCertMechanism,
                                                                "getValCertMechanism"),
        DispMethod<&Callbacks::getValCertTrustedCerts, kCallbacks>(dispid::getValCertTrustedCerts,
                                                                   "getValCertTrustedCerts"),
        DispMethod<&Settings::getSigningReasons, kSettings>(dispid::getSigningReasons,
                                                            "getSigningReasons"),
        DispMethod<&Settings::getSigningPreText, kSettings>(dispid::getSigningPreText,
                                                            "getSigningPreText"),
        DispMethod<&Settings::getSigningPostText, kSettings>(dispid::getSigningPostText,
                                                             "getSigningPostText"),
        DispMethod<&Container::getSigDataInFileQVTFile, kContainer>(dispid::getSigDataInFileQVTFile,
                                                                    "getSigDataInFileQVTFile"),
        DispMethod<&Container::getSigDataInFileQVTFileBlob, kContainer>(
            dispid::getSigDataInFileQVTFileBlob, "getSigDataInFileQVTFileBlob"),
        DispMethod<&Settings::setBitmapFileContent, kSettings>(dispid::setBitmapFileContent,
                                                               "setBitmapFileContent"),
        DispMethod<&Settings::getBitmapFileContent, kSettings>(dispid::getBitmapFileContent,
                                                               "getBitmapFileContent"),
        DispMethod<&Last::deleteLastSignatureQVTFileWithData, kLast>(
            dispid::deleteLastSignatureQVTFileWithData, "deleteLastSignatureQVTFileWithData"),
        DispMethod<&Last::deleteLastSignatureQVTFileBlobWithData, kLast>(
            dispid::deleteLastSignatureQVTFileBlobWithData,
            "deleteLastSignatureQVTFileBlobWithData"),
        DispMethod<&Callbacks::setValidationWarning, kCallbacks>(dispid::setValidationWarning,
                                                                 "setValidationWarning"),
        DispMethod<&Container::verifyQVTFileWithOutFile, kContainer>(
            dispid::verifyQVTFileWithOutFile, "verifyQVTFileWithOutFile"),
        DispMethod<&Container::verifyQVTFileBlobWithOutFileBlob, kContainer>(
            dispid::verifyQVTFileBlobWithOutFileBlob, "verifyQVTFileBlobWithOutFileBlob"),
        DispMethod<&Settings::getSignatureBitmapFileName, kSettings>(
            dispid::getSignatureBitmapFileName, "getSignatureBitmapFileName"),
        DispMethod<&AppAttrs::setApplicationAttrs, kAppAttrs>(dispid::setApplicationAttrs,
                                                              "setApplicationAttrs"),
        DispMethod<&AppAttrs::setApplicationAttr, kAppAttrs>(dispid::setApplicationAttr,
                                                             "setApplicationAttr"),
        DispMethod<&AppAttrs::getApplicationAttrs, kAppAttrs>(dispid::getApplicationAttrs,
                                                              "getApplicationAttrs"),
        DispMethod<&AppAttrs::getApplicationAttr, kAppAttrs>(dispid::getApplicationAttr,
                                                             "getApplicationAttr"),
        DispMethod<&Sections::setSectionIdentifier, kSections>(dispid::setSectionIdentifier,
                                                               "setSectionIdentifier"),
        DispMethod<&Verf::IsDuplicateSectionIdQVTFileBlob, kVerf>(
            dispid::IsDuplicateSectionIdQVTFileBlob, "IsDuplicateSectionIdQVTFileBlob"),
        DispMethod<&Verf::IsDuplicateSectionIdQVTFile, kVerf>(dispid::IsDuplicateSectionIdQVTFile,
                                                              "IsDuplicateSectionIdQVTFile"),
        DispMethod<&Verf::verifyGivenSectionsQVTFileBlob, kVerf>(
            dispid::verifyGivenSectionsQVTFileBlob, "verifyGivenSectionsQVTFileBlob"),
        DispMethod<&Verf::verifyGivenSectionsQVTFile, kVerf>(dispid::verifyGivenSectionsQVTFile,
                                                             "verifyGivenSectionsQVTFile"),
        DispMethod<&Verf::verifySectionQVTFileBlob, kVerf>(dispid::verifySectionQVTFileBlob,
                                                           "verifySectionQVTFileBlob"),
        DispMethod<&Verf::verifySectionQVTFile, kVerf>(dispid::verifySectionQVTFile,
                                                       "verifySectionQVTFile"),
        DispMethod<&Verf::deleteLastSignatureOfSectionQVTFileBlob, kVerf>(
            dispid::deleteLastSignatureOfSectionQVTFileBlob,
            "deleteLastSignatureOfSectionQVTFileBlob"),
        DispMethod<&Verf::deleteLastSignatureOfSectionQVTFile, kVerf>(
            dispid::deleteLastSignatureOfSectionQVTFile, "deleteLastSignatureOfSectionQVTFile"),
        DispMethod<&Container::getSigDataInFilesQVTFileBlob, kContainer>(
            dispid::getSigDataInFilesQVTFileBlob, "getSigDataInFilesQVTFileBlob"),
        DispMethod<&Container::mergeQVTFileBlobs, kContainer>(dispid::mergeQVTFileBlobs,
                                                              "mergeQVTFileBlobs"),
        DispMethod<&AppAttrs::getApplicationAttributes, kAppAttrs>(dispid::getApplicationAttributes,
                                                                   "getApplicationAttributes"),
        DispMethod<&Container::setQVTFile, kContainer>(dispid::setQVTFile, "setQVTFile"),
        DispMethod<&Container::setQVTFileBlob, kContainer>(dispid::setQVTFileBlob,
                                                           "setQVTFileBlob"),
        DispMethod<&Container::enumSubSections, kContainer>(dispid::enumSubSections,
                                                            "enumSubSections"),
        DispMethod<&Container::setSectionDataFile, kContainer>(dispid::setSectionDataFile,
                                                               "setSectionDataFile"),
        DispMethod<&Container::setSectionDataFileBlob, kContainer>(dispid::setSectionDataFileBlob,
                                                                   "setSectionDataFileBlob"),
        DispMethod<&Container::getSectionDataFile, kContainer>(dispid::getSectionDataFile,
                                                               "getSectionDataFile"),
        DispMethod<&Container::getSectionDataFileBlob, kContainer>(dispid::getSectionDataFileBlob,
                                                                   "getSectionDataFileBlob"),
        DispMethod<&Signing::signOverQVTFile, kSigning>(dispid::signOverQVTFile, "signOverQVTFile"),
        DispMethod<&Signing::signOverQVTFileBlob, kSigning>(dispid::signOverQVTFileBlob,
                                                            "signOverQVTFileBlob"),
        DispMethod<&CnrapiCtrl::clearState>(dispid::clearState, "clearState"),
        DispMethod<&Container::getQVTFile, kContainer>(dispid::getQVTFile, "getQVTFile"),
        DispMethod<&Container::getQVTFileBlob, kContainer>(dispid::getQVTFileBlob,
                                                           "getQVTFileBlob"),
        DispMethod<&Callbacks::getSignerInfoEx, kCallbacks>(dispid::getSignerInfoEx,
                                                            "getSignerInfoEx"),
        DispMethod<&Callbacks::setEIDFile, kCallbacks>(dispid::setEIDFile, "setEIDFile"),
        DispMethod<&Settings::setSecFrk, kSettings>(dispid::setSecFrk, "setSecFrk"),
        DispMethod<&Settings::setStamporCredentialServerURL, kSettings>(
            dispid::setStamporCredentialServerURL, "setStamporCredentialServerURL"),
        DispMethod<&Results::setSignatureId, kResults>(dispid::setSignatureId, "setSignatureId"),
        DispMethod<&Results::getSignatureCount, kResults>(dispid::getSignatureCount,
                                                          "getSignatureCount"),
        DispMethod<&Results::getSignerSignatureId, kResults>(dispid::getSignerSignatureId,
                                                             "getSignerSignatureId"),
        DispMethod<&Results::getSignerSectionId, kResults>(dispid::getSignerSectionId,
                                                           "getSignerSectionId"),
        DispMethod<&Results::getSignerSectionDescription, kResults>(
            dispid::getSignerSectionDescription, "getSignerSectionDescription"),
        DispMethod<&Results::getSignerName, kResults>(dispid::getSignerName, "getSignerName"),
        DispMethod<&Results::getSignerReason, kResults>(dispid::getSignerReason, "getSignerReason"),
        DispMethod<&Results::getSignerLocation, kResults>(dispid::getSignerLocation,
                                                          "getSignerLocation"),
        DispMethod<&Results::getSignerTimeStr, kResults>(dispid::getSignerTimeStr,
                                                         "getSignerTimeStr"),
        DispMethod<&Results::getSignerTime, kResults>(dispid::getSignerTime, "getSignerTime"),
        DispMethod<&Results::getSignerHandwrittenBitmap, kResults>(
            dispid::getSignerHandwrittenBitmap, "getSignerHandwrittenBitmap"),
        DispMethod<&Results::getSignerVerificationResult, kResults>(
            dispid::getSignerVerificationResult, "getSignerVerificationResult"),
        DispMethod<&Results::getSignerContentIntegrity, kResults>(dispid::getSignerContentIntegrity,
                                                                  "getSignerContentIntegrity"),
        DispMethod<&Results::getSignerSigningHashAlg, kResults>(dispid::getSignerSigningHashAlg,
                                                                "getSignerSigningHashAlg"),
        DispMethod<&Results::getSignerTimestampResult, kResults>(dispid::getSignerTimestampResult,
                                                                 "getSignerTimestampResult"),
        DispMethod<&Results::getSignerCertExpirationResult, kResults>(
            dispid::getSignerCertExpirationResult, "getSignerCertExpirationResult"),
        DispMethod<&Results::getSignerCertTrustResult, kResults>(dispid::getSignerCertTrustResult,
                                                                 "getSignerCertTrustResult"),
        DispMethod<&Results::getSignerCertValidationResult, kResults>(
            dispid::getSignerCertValidationResult, "getSignerCertValidationResult"),
        DispMethod<&Results::getSignerTimestampDetails, kResults>(dispid::getSignerTimestampDetails,
                                                                  "getSignerTimestampDetails"),
        DispMethod<&Results::getSignerCertValidationDetails, kResults>(
            dispid::getSignerCertValidationDetails, "getSignerCertValidationDetails"),
    };
    // The array converts to a span that takes its length from the array type, so adding or
    // removing a row needs no count to be updated. The span owns nothing and only points at the
    // rows; it stays valid after the return because the array is static, whereas a plain local
    // array would leave it dangling. The entries are const and shared by the control's instances,
    // so nothing about a single control may be kept in them. Initialisation of a static local runs
    // once, even when two threads make the first call together.
    return map;
}

}  // namespace qvt::zulbnr
