#include "CrlScope.h"

#include <utility>

namespace qvt::vtk {

namespace {

// A ReasonFlags BIT STRING as a mask of kAllReasons; an absent one stands for every reason.
unsigned ReasonMask(const ASN1_BIT_STRING* flags) {
    if (flags == nullptr) return kAllReasons;
    unsigned mask = 0;
    for (int bit = 1; bit <= 8; ++bit) {
        if (ASN1_BIT_STRING_get_bit(flags, bit) != 0) mask |= 1u << bit;
    }
    return mask;
}

// Makes a name relative to `issuer` whole (RFC 5280 §4.2.1.13: the fragment is appended to
// the issuer's name); a full name stays as it is. False when it cannot be made.
bool MakeWhole(DIST_POINT_NAME* name, const X509_NAME* issuer) {
    return name != nullptr && DIST_POINT_set_dpname(name, issuer) == 1;
}

// Whether two distribution point names, made whole, share a name (RFC 5280 §6.3.3 (b)(2)(i)).
bool SharesName(DIST_POINT_NAME* a, DIST_POINT_NAME* b) {
    if (a->type == 1 && b->type == 1) {
        return a->dpname != nullptr && b->dpname != nullptr &&
               X509_NAME_cmp(a->dpname, b->dpname) == 0;
    }
    if (a->type == 1) std::swap(a, b);
    GENERAL_NAMES* names = a->name.fullname;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (b->type == 1) {
            if (b->dpname != nullptr && name->type == GEN_DIRNAME &&
                X509_NAME_cmp(name->d.directoryName, b->dpname) == 0) {
                return true;
            }
            continue;
        }
        for (int j = 0; j < sk_GENERAL_NAME_num(b->name.fullname); ++j) {
            if (GENERAL_NAME_cmp(name, sk_GENERAL_NAME_value(b->name.fullname, j)) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Whether a full distribution point name holds `directory` among its names.
bool NamesDirectory(const DIST_POINT_NAME* name, const X509_NAME* directory) {
    if (name->type != 0) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(name->name.fullname); ++i) {
        const GENERAL_NAME* general = sk_GENERAL_NAME_value(name->name.fullname, i);
        if (general->type == GEN_DIRNAME &&
            X509_NAME_cmp(general->d.directoryName, directory) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

unsigned CoveredReasons(const Context& context, X509_CRL* crl, X509* certificate) {
    const auto refuse = [&context](int code, const std::string& why) {
        context.Line(VTK_LOG_ERROR, "CRL: " + why);
        return KitError(code, why);
    };
    // RFC 5280 §5.2.4: a delta CRL lists only the changes since a complete CRL.
    if (X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0) {
        throw refuse(VTK_ERR_CRL_UNSUPPORTED, "a delta CRL is not used");
    }
    int found = -1;
    IssuingPointPtr point(static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &found, nullptr)));
    if (point == nullptr && found != -1) {
        throw refuse(VTK_ERR_CRL_UNUSABLE, "the CRL's issuing distribution point is unreadable");
    }
    const X509_NAME* issuer = X509_get_issuer_name(certificate);
    DIST_POINT_NAME* scope = nullptr;
    if (point != nullptr) {
        // An indirect CRL may list certificates of other issuers (RFC 5280 §5.3.3).
        if (point->indirectCRL != 0)
            throw refuse(VTK_ERR_CRL_UNSUPPORTED, "an indirect CRL is not used");
        if (point->onlyattr != 0) {
            throw refuse(VTK_ERR_CRL_OUT_OF_SCOPE, "the CRL covers attribute certificates only");
        }
        const bool authority = X509_check_ca(certificate) != 0;
        if (point->onlyuser != 0 && authority) {
            throw refuse(VTK_ERR_IDP_NO_CA, "the CRL covers end-entity certificates only");
        }
        if (point->onlyCA != 0 && !authority) {
            throw refuse(VTK_ERR_IDP_NO_END_ENTITY, "the CRL covers CA certificates only");
        }
        if (point->distpoint != nullptr) {
            if (!MakeWhole(point->distpoint, X509_CRL_get_issuer(crl))) throw std::bad_alloc();
            scope = point->distpoint;
        }
    }
    found = -1;
    DistributionPointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, &found, nullptr)));
    if (points == nullptr && found != -1) {
        throw refuse(VTK_ERR_BAD_CERTIFICATE,
                     "the certificate's distribution points are unreadable");
    }
    // RFC 5280 §6.3.3 (b) and (d): the distribution points of the certificate this CRL is
    // of, and the reasons they ask of it. A point that names a CRL issuer of its own is
    // served by an indirect CRL, which this one is not.
    bool covered = false;
    unsigned reasons = 0;
    for (int i = 0; points != nullptr && i < sk_DIST_POINT_num(points.get()); ++i) {
        DIST_POINT* named = sk_DIST_POINT_value(points.get(), i);
        if (named->CRLissuer != nullptr) continue;
        if (scope != nullptr &&
            !(MakeWhole(named->distpoint, issuer) && SharesName(named->distpoint, scope))) {
            continue;
        }
        covered = true;
        reasons |= ReasonMask(named->reasons);
    }
    // A CRL of the certificate's issuer that none of its points names counts as the CRL of
    // a point named by the issuer's name, for every reason (RFC 5280 §6.3.3, last step).
    if (!covered && (scope == nullptr || NamesDirectory(scope, issuer))) {
        covered = true;
        reasons = kAllReasons;
    }
    if (!covered) {
        throw refuse(VTK_ERR_CRL_OUT_OF_SCOPE,
                     "the CRL is of a distribution point the certificate does not name");
    }
    if (point != nullptr && point->onlysomereasons != nullptr) {
        reasons &= ReasonMask(point->onlysomereasons);
    }
    return reasons;
}

}  // namespace qvt::vtk
