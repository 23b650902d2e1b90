// A PDF file read into the document model as the host reads it (every object, the form
// fields and their widgets), and its end-of-file markers found whole and in pieces: nothing
// may crash, and the pieces must find what the whole file gives.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "Qpdf.h"
#include "pdfhost/viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int version : {5, 6}) {
        const auto whole = qvt::pdfhost::EndOfFileMarkers(bytes, version);
        qvt::pdfhost::EofScanner pieces(version);
        for (size_t at = 0; at < size; at += 7) {
            pieces.Feed(data + at, size - at < 7 ? size - at : 7);
        }
        if (pieces.Finish() != whole) {
            std::abort();
        }
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("fuzz", reinterpret_cast<const char*>(data), size);
        size_t seen = 0;
        for (auto& object : pdf.getAllObjects()) {
            if (++seen > 2000) {
                break;
            }
            if (object.isDictionary()) {
                object.getDictAsMap();
            }
        }
        QPDFAcroFormDocumentHelper form(pdf);
        for (auto& field : form.getFormFields()) {
            field.getFullyQualifiedName();
            field.getFieldType();
            form.getAnnotationsForField(field);
        }
    } catch (const std::exception&) {
        // Input qpdf refuses is refused by the host too.
    }
    return 0;
}
