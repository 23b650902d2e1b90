// A PDF file read into the document model as the host reads it (every object, the form
// fields and their widgets), its end-of-file markers found whole and in pieces, and its
// signature fields read by the forms layer (DA, MK, BS) with each widget's appearance merged
// with laid-out text: nothing may crash, and the pieces must find what the whole file gives.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Qpdf.h"
#include "pdfhost/viewer.h"

namespace {

// The forms layer over the named signature fields of the file at `path`.
void ReadFields(const std::string& path, const std::vector<std::string>& names) {
    static qvt::pdfhost::Viewer viewer{qvt::pdfhost::ViewerOptions{}};
    const CoreHFT* core = viewer.Core();
    auto support = static_cast<const AcroSupportHFT*>(core->GetHFT("AcroSupport", 0, nullptr));
    auto cos = static_cast<const CosHFT*>(core->GetHFT("Cos", 0, nullptr));
    auto model = static_cast<const PDModelHFT*>(core->GetHFT("PDModel", 0, nullptr));
    auto forms = static_cast<const FormsHFT*>(core->GetHFT("Forms", 0, nullptr));
    auto page = static_cast<const PagePDEContentHFT*>(core->GetHFT("PagePDEContent", 0, nullptr));
    PDDoc doc = 0;
    try {
        doc = model->DocOpen(path.c_str());
    } catch (const ASException&) {
        return;
    }
    for (const std::string& name : names) {
        try {
            const CosObj field = model->DocGetSigField(doc, name.c_str());
            const PDAnnot widget = field == 0 ? 0 : model->FieldGetWidget(field);
            if (widget == 0) {
                continue;
            }
            FormsFontData font{};
            forms->GetFieldFontData(field, &font);
            FormsBorderData border{};
            forms->GetWidgetBorder(widget, &border);
            const CosObj n = cos->DictGet(cos->DictGet(widget, support->AtomFromString("AP")),
                                          support->AtomFromString("N"));
            if (n == 0 || cos->ObjGetType(n) != CosStream) {
                continue;
            }
            const CosObj text = forms->LayoutText(doc, "Signed\rby", 0x640000, 0x320000, &font,
                                                  &border, 0, 655, 144);
            const CosObj both[] = {text, n};
            const ASFixedRect box{0, 0x640000, 0x640000, 0};
            cos->ObjDestroy(page->MergeForms(doc, both, 2, &box));
            cos->ObjDestroy(text);
        } catch (const ASException&) {
            // A field the forms layer cannot read is refused, not a fault.
        }
    }
    model->DocClose(doc);
}

}  // namespace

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
        std::vector<std::string> signatureFields;
        for (auto& field : form.getFormFields()) {
            const std::string name = field.getFullyQualifiedName();
            if (field.getFieldType() == "/Sig" && signatureFields.size() < 8) {
                signatureFields.push_back(name);
            }
            form.getAnnotationsForField(field);
        }
        if (!signatureFields.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/pdf_fuzz.pdf";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            ReadFields(path, signatureFields);
        }
    } catch (const std::exception&) {
        // Input qpdf refuses is refused by the host too.
    }
    return 0;
}
