// A PDF file as the viewer host reads it: its end-of-file markers found whole and in pieces,
// and qvt-pdf's commands over it as a user runs them: the fields listed, every signature
// field validated, a signature made with the host's test plug-in (in a new field, and in the
// file's first signature field), the signed file validated again, its first signature field
// reverted by its name, and the signature fields read by the forms layer (DA, MK, BS) with
// each widget's appearance merged with laid-out text. Nothing may crash, and nothing is caught here
// that the host itself lets through: the commands answer every fault of the file themselves, and
// the tables raise ASException, which is what a plug-in catches.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pdfhost/viewer.h"
#include "ui/answers.h"
#include "ui/script.h"

namespace {

namespace fs = std::filesystem;
using qvt::pdfhost::NewFieldPlace;
using qvt::pdfhost::Viewer;

// The one viewer of the run, with the test plug-in loaded and every message box answered.
struct Run {
    Run() {
        qvt::ui::SetBackend(qvt::ui::BackendKind::Scripted);
        std::string error;
        std::ostringstream log;
        if (!qvt::ui::SetAnswerRules("msgbox \"\" = 1\n", &error) ||
            !viewer.LoadPlugin(QVT_PDF_TEST_PLUGIN, log)) {
            std::abort();
        }
    }
    Viewer viewer{qvt::pdfhost::ViewerOptions{}};
};

Viewer& TheViewer() {
    static Run run;
    return run.viewer;
}

fs::path Folder() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "pdf_fuzz";
    fs::create_directories(folder);
    return folder;
}

void Write(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The signature fields that `fields` lists ("NAME signature signed|unsigned").
std::vector<std::string> SignatureFields(Viewer& viewer, const fs::path& path) {
    std::ostringstream out;
    viewer.Fields(path.string(), out);
    std::vector<std::string> names;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line) && names.size() < 8;) {
        for (const std::string_view kind : {" signature signed", " signature unsigned"}) {
            if (line.size() > kind.size() &&
                line.compare(line.size() - kind.size(), kind.size(), kind) == 0) {
                names.push_back(line.substr(0, line.size() - kind.size()));
            }
        }
    }
    return names;
}

// The forms layer over the named signature fields of the file at `path`.
void ReadFields(Viewer& viewer, const fs::path& path, const std::vector<std::string>& names) {
    const CoreHFT* core = viewer.Core();
    auto support = static_cast<const AcroSupportHFT*>(core->GetHFT("AcroSupport", 0, nullptr));
    auto cos = static_cast<const CosHFT*>(core->GetHFT("Cos", 0, nullptr));
    auto model = static_cast<const PDModelHFT*>(core->GetHFT("PDModel", 0, nullptr));
    auto forms = static_cast<const FormsHFT*>(core->GetHFT("Forms", 0, nullptr));
    auto page = static_cast<const PagePDEContentHFT*>(core->GetHFT("PagePDEContent", 0, nullptr));
    PDDoc doc = 0;
    DURING
    doc = model->DocOpen(path.string().c_str());
    HANDLER
    return;
    END_HANDLER
    for (const std::string& name : names) {
        DURING
        const CosObj field = model->DocGetSigField(doc, name.c_str());
        const PDAnnot widget = field == 0 ? 0 : model->FieldGetWidget(field);
        if (widget != 0) {
            FormsFontData font{};
            forms->GetFieldFontData(field, &font);
            FormsBorderData border{};
            forms->GetWidgetBorder(widget, &border);
            const CosObj n = cos->DictGet(cos->DictGet(widget, support->AtomFromString("AP")),
                                          support->AtomFromString("N"));
            if (n != 0 && cos->ObjGetType(n) == CosStream) {
                const CosObj text = forms->LayoutText(doc, "Signed\rby", 0x640000, 0x320000, &font,
                                                      &border, 0, 655, 144);
                const CosObj both[] = {text, n};
                const ASFixedRect box{0, 0x640000, 0x640000, 0};
                cos->ObjDestroy(page->MergeForms(doc, both, 2, &box));
                cos->ObjDestroy(text);
            }
        }
        HANDLER
        // A field the forms layer cannot read is refused, not a fault.
        END_HANDLER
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
    Viewer& viewer = TheViewer();
    const fs::path folder = Folder();
    const fs::path original = folder / "input.pdf";
    const fs::path copy = folder / "signed.pdf";
    Write(original, data, size);
    std::ostringstream out;
    const std::vector<std::string> names = SignatureFields(viewer, original);
    viewer.Validate(original.string(), std::nullopt, out);
    // A new field on the first page, and the file's first signature field (which the host
    // refuses when it holds a signature).
    Write(copy, data, size);
    viewer.Sign(copy.string(), "FuzzSignature", NewFieldPlace{1, {72, 72, 272, 122}}, out);
    viewer.Validate(copy.string(), std::nullopt, out);
    if (!names.empty()) {
        Write(copy, data, size);
        viewer.Sign(copy.string(), names.front(), std::nullopt, out);
        viewer.Validate(copy.string(), names.front(), out);
        // The first field named as the user names it, reverted.
        viewer.Unvalidate(original.string(), names.front(), true, out);
    }
    ReadFields(viewer, original, names);
    return 0;
}
