// The four helper objects the control's engine works through: the container file object,
// policy enforcement, and the signing and certificate-utility facades with their provider
// objects. They are made on first need (CreateInstances, which nearly every signing and
// container call runs first), kept from one dispatch call to the next, and released all at
// once: when a creation fails, or when the control goes.
#pragma once

#include <memory>

#include "com/com_ptr.h"
#include "facades/UnionFacades.h"
#include "polenf/IQVTPolEnf.h"
#include "qvtff/QVTFF.h"

namespace qvt::zulbnr {

class EngineObjects {
public:
    EngineObjects() = default;
    ~EngineObjects() { ReleaseInstances(); }
    EngineObjects(const EngineObjects&) = delete;
    EngineObjects& operator=(const EngineObjects&) = delete;

    // Makes what is missing, in order: the two facades, the container file object, policy
    // enforcement, then the facades' provider objects (a facade fails only when neither
    // family can be made). On any failure every object goes, also those made before, and
    // the failure is the result; else the last creation's result.
    HRESULT CreateInstances();
    // Releases all four, and the current container first; every member is empty afterwards.
    void ReleaseInstances();
    // Releases policy enforcement alone (the next CreateInstances makes a new one). Policy
    // enforcement keeps a counted reference to the control that it called back to validate
    // a certificate, so the control lets it go after such a call: else the two would keep
    // each other alive.
    void ReleaseEnforcement() { enforcement_.Reset(); }

    // Empty until CreateInstances has succeeded.
    IQVTFileMgmt* Files() const { return files_.get(); }
    IQVTPolEnf3_1* Enforcement() const { return enforcement_.get(); }
    facades::CUnionSign* Sign() const { return sign_.get(); }
    facades::CUnionWbUtil* Util() const { return util_.get(); }

    // The current container (setQVTFile, setQVTFileBlob): a container decoded by the
    // container object, kept from one call to the next, and the datum of the control's
    // section once it was found or made (0 until then). Both are handles of the container
    // object, so they go with it.
    QVT_HANDLE CurrentFile() const { return currentFile_; }
    QVT_HANDLE* SectionDatum() { return &sectionDatum_; }
    // Holds `file` as the current container; the one held before is released, and the
    // section's datum forgotten.
    void SetCurrentFile(QVT_HANDLE file);
    void ForgetCurrentFile() { SetCurrentFile(0); }
    // Forgets the section's datum (another section became the control's).
    void ForgetSectionDatum();

private:
    com::ComPtr<IQVTFileMgmt> files_;
    QVT_HANDLE currentFile_ = 0;
    QVT_HANDLE sectionDatum_ = 0;
    com::ComPtr<IQVTPolEnf3_1> enforcement_;
    std::unique_ptr<facades::CUnionSign> sign_;
    std::unique_ptr<facades::CUnionWbUtil> util_;
};

}  // namespace qvt::zulbnr
