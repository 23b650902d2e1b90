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
    // Releases all four; every member is empty afterwards.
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

private:
    com::ComPtr<IQVTFileMgmt> files_;
    com::ComPtr<IQVTPolEnf3_1> enforcement_;
    std::unique_ptr<facades::CUnionSign> sign_;
    std::unique_ptr<facades::CUnionWbUtil> util_;
};

}  // namespace qvt::zulbnr
