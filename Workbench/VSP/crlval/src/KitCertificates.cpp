/*
 * Copies a kit certificate, or its issuer's, out as DER; whichever call fails, its error is
 * returned and der keeps its old contents.
 */
#include "KitCertificates.h"

namespace qvt::vsp {

int ExportCertificate(VTK_CTX context, VTK_CERT certificate, Blob* der) {
    VTK_BUFFER* buffer = nullptr;
    const int result = Vtk_CertExport(context, certificate, VTK_FORMAT_DER, &buffer);
    // The bytes must be copied before the buffer is deleted.
    if (result == VTK_OK) der->assign(buffer->data, buffer->data + buffer->length);
    Vtk_BufferDelete(buffer);
    return result;
}

int IssuerCertificate(VTK_CTX context, VTK_CERT certificate, Blob* der) {
    VTK_CERT issuer = 0;
    int result = Vtk_CertGetIssuer(context, certificate, &issuer);
    if (result != VTK_OK) return result;
    result = ExportCertificate(context, issuer, der);
    Vtk_CertDelete(context, issuer);
    return result;
}

}  // namespace qvt::vsp
