// Adds an unsigned signature field "Signature1" (merged with its widget, on page 1 at
// [72 72 272 122]) to a PDF file and writes the whole file anew with qpdf: the starting
// point of the signing tests. With --twin NAME, a second field of that name (a PDF string
// as written, "(Signature1)" or "<FEFF...>") follows it, at [300 72 500 122], whose
// signature dictionary claims a signer and holds no signature.
//   add_sig_field IN.pdf OUT.pdf [--twin NAME]
#include <exception>
#include <iostream>
#include <string>

#include "Qpdf.h"
#include <qpdf/QPDFWriter.hh>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--twin")) {
        std::cerr << "usage: add_sig_field IN.pdf OUT.pdf [--twin NAME]\n";
        return 1;
    }
    try {
        QPDF pdf;
        pdf.processFile(argv[1]);
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
        QPDFObjectHandle field = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /F 4"
                                    " /Rect [72 72 272 122] >>"));
        field.replaceKey("/P", page);
        if (!page.getKey("/Annots").isArray()) {
            page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        }
        page.getKey("/Annots").appendItem(field);
        QPDFObjectHandle form = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Fields [] >>"));
        form.getKey("/Fields").appendItem(field);
        if (argc == 5) {
            QPDFObjectHandle twin = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                std::string("<< /Type /Annot /Subtype /Widget /FT /Sig /T ") + argv[4] +
                " /F 4 /Rect [300 72 500 122] /V << /Type /Sig /Filter /Qvt.TestSign"
                " /Name (Bob Example) >> >>"));
            twin.replaceKey("/P", page);
            page.getKey("/Annots").appendItem(twin);
            form.getKey("/Fields").appendItem(twin);
        }
        pdf.getRoot().replaceKey("/AcroForm", form);
        QPDFWriter writer(pdf, argv[2]);
        writer.write();
    } catch (const std::exception& e) {
        std::cerr << "add_sig_field: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
