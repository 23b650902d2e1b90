// The viewer's driver: loading plug-ins and calling a signature handler as the viewer's
// signature-field machinery does.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "Host.h"
#include "ui/script.h"
#include "ui/user.h"
#include "win/files.h"
#include "win/module.h"
#include "win/paths.h"
#include "win/reg_key.h"
#include "win/registry.h"
#include "win/scope_exit.h"

namespace qvt::pdfhost {

namespace {

// A loaded plug-in module.
struct Plugin {
    std::string path;
    HMODULE module = nullptr;
    PIHandshakeData handshake{};
};

// Calls into a plug-in: a callback that raises or throws answers as if it refused.
template <class Call>
bool Ask(Call&& call) {
    try {
        return call() != 0;
    } catch (...) {
        return false;
    }
}

// The field's kind by its FT (PDF 1.7 §12.7.3.1).
const char* KindName(const std::string& type) {
    if (type == "/Sig") return "signature";
    if (type == "/Tx") return "text";
    if (type == "/Btn") return "button";
    if (type == "/Ch") return "choice";
    return "unknown";
}

// The host's own words for a validity state, for handlers that give no text.
const char* StateText(ASInt32 state) {
    switch (state > 4 ? state - 5 : state) {
        case 0:
            return "not validated";
        case 1:
            return "validity unknown";
        case 2:
            return "invalid";
        case 3:
        case 4:
            return "valid";
        default:
            return "unknown state";
    }
}

constexpr char kCannotBeReadWhole[] =
    "cannot be read whole (its cross-reference or an object is damaged, or the file is cut off)";

// Runs a command over a file. qpdf reads a file lazily: what it finds wrong later (a page
// tree that loops, an object it cannot parse) it throws from wherever the host asks, and
// the command then answers as for a file that cannot be read.
template <class Body>
int OverFile(const std::string& file, std::ostream& out, Body&& body) {
    try {
        return body();
    } catch (const std::exception&) {
        out << "qvt-pdf: " << file << ": cannot be read as a PDF document\n";
        return kExitFile;
    }
}

// The data of a signature dictionary's Contents: a string's bytes, a stream's decoded data;
// none when the stream cannot be decoded.
std::optional<std::string> ContentsData(QPDFObjectHandle contents) {
    if (contents.isString()) return contents.getStringValue();
    if (!contents.isStream()) return std::string();
    try {
        const auto buffer = contents.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the field's V holds a signature: Contents with data other than the blanks (or
// zeros) of a room that was never filled in. Data that cannot be decoded counts as filled.
bool HoldsSignature(QPDFObjectHandle field) {
    QPDFObjectHandle v = field.getKey("/V");
    if (!v.isDictionary()) {
        return false;
    }
    const std::optional<std::string> data = ContentsData(v.getKey("/Contents"));
    return !data || data->find_first_not_of(std::string(" \0", 2)) != std::string::npos;
}

// The file's end-of-file markers, each at its "%%EOF" and past its end of line.
struct Markers {
    std::vector<int64_t> at;
    std::vector<int64_t> pastEnd;
    int64_t length = 0;
};

Markers MarkersOf(const Document& document) {
    EofScanner atMarker(6);
    EofScanner pastEnd(5);
    Markers markers;
    markers.length = document.Length();
    std::string piece;
    for (int64_t at = 0; at < markers.length;) {
        piece.resize(static_cast<size_t>(std::min<int64_t>(markers.length - at, 1 << 20)));
        document.Read(at, piece.data(), piece.size());
        atMarker.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        pastEnd.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        at += static_cast<int64_t>(piece.size());
    }
    markers.at = atMarker.Finish();
    markers.pastEnd = pastEnd.Finish();
    return markers;
}

// What follows a signature's signed bytes in the file: empty when nothing but the end of
// line of the marker they end at; else the host's note, "changed since signing (...)".
std::string ChangeSinceSigning(QPDFObjectHandle field, const Markers& markers) {
    QPDFObjectHandle ranges = field.getKey("/V").getKey("/ByteRange");
    if (!ranges.isArray() || ranges.getArrayNItems() < 2) {
        return {};
    }
    const int n = ranges.getArrayNItems();
    QPDFObjectHandle start = ranges.getArrayItem(n - 2);
    QPDFObjectHandle size = ranges.getArrayItem(n - 1);
    if (!start.isInteger() || !size.isInteger() || start.getIntValue() < 0 ||
        size.getIntValue() < 0 || start.getIntValue() > markers.length - size.getIntValue()) {
        return {};  // ranges that leave the file: no signature the handler can find valid
    }
    const int64_t end = start.getIntValue() + size.getIntValue();
    for (size_t i = 0; i < markers.at.size() && i < markers.pastEnd.size(); ++i) {
        if ((end == markers.at[i] || end == markers.pastEnd[i]) &&
            markers.pastEnd[i] == markers.length) {
            return {};
        }
    }
    if (end >= markers.length) {
        return {};
    }
    const auto later =
        std::count_if(markers.at.begin(), markers.at.end(), [&](int64_t at) { return at > end; });
    if (later == 0) {
        return "changed since signing (bytes added after it)";
    }
    return "changed since signing (" + std::to_string(later) + " later revision" +
           (later == 1 ? ")" : "s)");
}

// The first `length` bytes of the document's file as qpdf reads a file: the file as it was
// when the revision that ends there was saved.
class RevisionSource : public InputSource {
public:
    RevisionSource(const Document& document, int64_t length)
        : document_(document), length_(length), name_(document.Path()) {}

    qpdf_offset_t findAndSkipNextEOL() override {
        char byte = 0;
        while (at_ < length_) {
            document_.Read(at_, &byte, 1);
            if (byte == '\r' || byte == '\n') {
                const qpdf_offset_t eol = at_;
                while (at_ < length_) {
                    document_.Read(at_, &byte, 1);
                    if (byte != '\r' && byte != '\n') break;
                    ++at_;
                }
                return eol;
            }
            ++at_;
        }
        return at_;
    }
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return at_; }
    void seek(qpdf_offset_t offset, int whence) override {
        const qpdf_offset_t base = whence == SEEK_END ? length_ : whence == SEEK_CUR ? at_ : 0;
        if (offset > 0 && base > length_ - offset) {
            at_ = length_;
        } else if (base + offset < 0) {
            throw std::runtime_error(name_ + ": seek before the start of the file");
        } else {
            at_ = base + offset;
        }
    }
    void rewind() override { at_ = 0; }
    size_t read(char* buffer, size_t length) override {
        last_offset = at_;
        const auto count = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(length), std::max<int64_t>(length_ - at_, 0)));
        if (count > 0) {
            document_.Read(at_, buffer, count);
        }
        at_ += static_cast<int64_t>(count);
        return count;
    }
    void unreadCh(char) override {
        if (at_ > 0) --at_;
    }

private:
    const Document& document_;
    int64_t length_;
    std::string name_;
    int64_t at_ = 0;
};

// Whether the bytes after the file's last end-of-file marker begin a revision that never
// ended (an object, a cross-reference section or a trailer): a file cut off while it was
// written or copied. Other bytes there (a comment, blanks) are no revision.
bool CutOffRevision(const Document& document, const Markers& markers) {
    const int64_t from = markers.pastEnd.empty() ? 0 : markers.pastEnd.back();
    constexpr int64_t kPiece = 1 << 20;
    constexpr size_t kOverlap = 16;
    std::string window;
    for (int64_t at = from; at < markers.length;) {
        const int64_t size = std::min<int64_t>(markers.length - at, kPiece);
        std::string piece(static_cast<size_t>(size), '\0');
        document.Read(at, piece.data(), piece.size());
        window += piece;
        at += size;
        for (const char* keyword : {" obj", "xref", "trailer"}) {
            for (size_t found = window.find(keyword); found != std::string::npos;
                 found = window.find(keyword, found + 1)) {
                if (keyword[0] != ' ' ||
                    (found > 0 && std::isdigit(static_cast<unsigned char>(window[found - 1])))) {
                    return true;
                }
            }
        }
        if (window.size() > kOverlap) window.erase(0, window.size() - kOverlap);
    }
    return false;
}

// Whether the file can be read whole as it stands: it ends with a complete revision, its
// cross-reference sections lead to every object without qpdf having to rebuild them, and
// every object parses.
bool ReadsWhole(const Document& document, const Markers& markers) {
    if (CutOffRevision(document, markers)) {
        return false;
    }
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    try {
        pdf.processInputSource(std::make_shared<RevisionSource>(document, document.Length()));
        for (QPDFObjectHandle& object : pdf.getAllObjects()) {
            if (object.isStream()) {
                object.getDict();
            }
        }
        pdf.getRoot();
    } catch (const std::exception&) {
        return false;
    }
    return !pdf.anyWarnings();
}

// A signature field that held a signature in a revision before the file's last: the first
// such revision (counted from 1 in file order) and the signature dictionary it held.
struct EarlierSignature {
    int revision = 0;
    QPDFObjGen value;
    std::string name;
};

// A signature field as itself: its object (which keeps its number through the revisions of
// a file), or its name when it has no object of its own. Two fields may share a name.
std::string FieldKey(const QPDFObjectHandle& field, const std::string& name) {
    if (field.isIndirect()) {
        return "object " + std::to_string(field.getObjectID()) + " " +
               std::to_string(field.getGeneration());
    }
    return "name " + name;
}

// The signature fields that held a signature in a revision before the file's last, by field
// (FieldKey). A revision that cannot be read is passed over.
std::map<std::string, EarlierSignature> SignedInEarlierRevisions(const Document& document,
                                                                 const Markers& markers) {
    std::map<std::string, EarlierSignature> signedIn;
    for (size_t i = 0; i < markers.pastEnd.size(); ++i) {
        if (markers.pastEnd[i] >= markers.length) {
            break;
        }
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        try {
            pdf.processInputSource(std::make_shared<RevisionSource>(document, markers.pastEnd[i]));
            QPDFAcroFormDocumentHelper form(pdf);
            for (auto& field : form.getFormFields()) {
                if (field.getFieldType() == "/Sig" && HoldsSignature(field.getObjectHandle())) {
                    const std::string name = field.getFullyQualifiedName();
                    signedIn.emplace(
                        FieldKey(field.getObjectHandle(), name),
                        EarlierSignature{static_cast<int>(i) + 1,
                                         field.getObjectHandle().getKey("/V").getObjGen(), name});
                }
            }
        } catch (const std::exception&) {
            continue;
        }
    }
    return signedIn;
}

// A signature dictionary of the file that no signature field reaches: one whose field a
// damaged byte or a later revision took away. Its field's name when a dictionary of the file
// still names it as its value, else "a signature (object N)"; the revision that wrote it.
struct LostSignature {
    std::string name;
    int revision = 0;
};

// The signature a dictionary holds, as the numbers of its ByteRange and the data of its
// Contents (a stream's decoded, without the blanks of the room after it): a copy of the
// dictionary holds the same one however it is written (Contents a string or a stream, of its
// own object or of another).
std::string SignatureOf(QPDFObjectHandle dictionary) {
    std::string signature;
    QPDFObjectHandle ranges = dictionary.getKey("/ByteRange");
    for (int i = 0; ranges.isArray() && i < ranges.getArrayNItems(); ++i) {
        QPDFObjectHandle item = ranges.getArrayItem(i);
        signature += (item.isInteger() ? std::to_string(item.getIntValue()) : item.unparse()) + " ";
    }
    // Data that cannot be decoded is compared as it is written.
    QPDFObjectHandle contents = dictionary.getKey("/Contents");
    std::string data = ContentsData(contents).value_or(contents.unparseBinary());
    data.erase(data.find_last_not_of(std::string(" \0", 2)) + 1);
    return signature + "| " + data;
}

std::vector<LostSignature> UnreachedSignatures(Document& document, const Markers& markers,
                                               const std::set<QPDFObjGen>& reached) {
    std::vector<QPDFObjectHandle> objects = document.Pdf().getAllObjects();
    // The signatures that a field still reaches: an unreached copy of one of them is no
    // signature lost (the revision that added it is a change since signing, told with it).
    std::set<std::string> held;
    for (QPDFObjectHandle& object : objects) {
        if (object.isDictionary() && object.getKey("/ByteRange").isArray() &&
            object.hasKey("/Contents") && reached.count(object.getObjGen()) != 0) {
            held.insert(SignatureOf(object));
        }
    }
    std::vector<LostSignature> lost;
    for (QPDFObjectHandle& object : objects) {
        if (!object.isDictionary() || !object.getKey("/ByteRange").isArray() ||
            !object.hasKey("/Contents") || reached.count(object.getObjGen()) != 0 ||
            held.count(SignatureOf(object)) != 0) {
            continue;
        }
        QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
        holder.replaceKey("/V", object);
        if (!HoldsSignature(holder)) {
            continue;
        }
        LostSignature signature;
        signature.name = "a signature (object " + std::to_string(object.getObjectID()) + ")";
        for (QPDFObjectHandle& owner : objects) {
            if (owner.isDictionary() && owner.getKey("/V").isIndirect() &&
                owner.getKey("/V").getObjGen() == object.getObjGen() &&
                owner.getKey("/T").isString()) {
                signature.name = owner.getKey("/T").getUTF8Value();
                break;
            }
        }
        int64_t offset = 0;
        int64_t length = 0;
        if (document.Extent(object.getObjGen(), &offset, &length)) {
            signature.revision =
                1 + static_cast<int>(std::count_if(markers.at.begin(), markers.at.end(),
                                                   [offset](int64_t at) { return at < offset; }));
        }
        lost.push_back(signature);
    }
    return lost;
}

std::string FilterOf(QPDFObjectHandle field) {
    QPDFObjectHandle v = field.getKey("/V");
    if (!v.isDictionary() || !v.getKey("/Filter").isName()) {
        return {};
    }
    return v.getKey("/Filter").getName().substr(1);
}

// The code points of a UTF-8 text; a byte that begins no character stands for itself.
std::u32string CodePoints(const std::string& text) {
    std::u32string points;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80       ? 1
                              : lead >> 5 == 6  ? 2
                              : lead >> 4 == 14 ? 3
                              : lead >> 3 == 30 ? 4
                                                : 0;
        char32_t point = length == 1 ? lead : length == 0 ? lead : lead & (0x7F >> length);
        bool whole = length > 0 && at + length <= text.size();
        for (size_t i = 1; whole && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            whole = next >> 6 == 2;
            point = point << 6 | (next & 0x3F);
        }
        points.push_back(whole ? point : lead);
        at += whole ? length : 1;
    }
    return points;
}

// Whether a reader sees nothing of the character: a control character, or a format character
// that takes no room (the soft hyphen, the combining grapheme joiner, zero-width spaces and
// joiners, direction marks, embeddings and isolates, the word joiner and the invisible
// operators, the byte order mark).
bool Invisible(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point < 0xA0) || point == 0xAD || point == 0x34F ||
           point == 0x61C || point == 0x180E || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2060 && point <= 0x206F) ||
           point == 0xFEFF;
}

// A field's name as the host shows it: each character a reader would not see written out
// ("<U+200B>"), so that names that differ only in such characters read apart.
std::string Shown(const std::string& name) {
    if (std::none_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
        })) {
        return name;
    }
    std::string shown;
    size_t at = 0;
    for (const char32_t point : CodePoints(name)) {
        const size_t length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        if (Invisible(point)) {
            char text[16];
            std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(point));
            shown += text;
        } else {
            shown.append(name, at, length);
        }
        at += length;
    }
    return shown;
}

// The name as a reader sees it: without the characters that do not show.
std::u32string Seen(const std::string& name) {
    std::u32string seen = CodePoints(name);
    seen.erase(std::remove_if(seen.begin(), seen.end(), Invisible), seen.end());
    return seen;
}

// A signature of the file as the commands name it: a signature field of the form, or a
// signature that a field held in an earlier revision and no field of the form holds now.
struct SignatureEntry {
    std::string name;   // the field's full name
    std::string label;  // as the host shows it (Shown), with its place among the entries of
                        // its name when several share it: "Signature1 (2 of 2)"
    std::optional<QPDFFormFieldObjectHelper> field;  // none: no field of the form holds it
    int removedSince = 0;  // the revision whose signature it holds no more (0: none lost)
};

struct Survey {
    std::vector<SignatureEntry> entries;  // the form's fields in its order, then the lost ones
    std::map<std::string, int> sharing;   // how many entries have each name
};

Survey SurveySignatures(Document& document, QPDFAcroFormDocumentHelper& form,
                        const Markers& markers) {
    std::map<std::string, EarlierSignature> signedBefore =
        SignedInEarlierRevisions(document, markers);
    // The signature dictionaries that a field of the form, or of an earlier revision, reaches.
    std::set<QPDFObjGen> reached;
    for (const auto& [key, earlier] : signedBefore) {
        reached.insert(earlier.value);
    }
    Survey survey;
    for (auto& candidate : form.getFormFields()) {
        if (candidate.getFieldType() != "/Sig") continue;
        QPDFObjectHandle object = candidate.getObjectHandle();
        SignatureEntry entry{candidate.getFullyQualifiedName(), {}, candidate, 0};
        if (QPDFObjectHandle value = object.getKey("/V"); value.isIndirect()) {
            reached.insert(value.getObjGen());
        }
        // A field that held a signature in an earlier revision and holds none now lost it to
        // a later revision or to changed bytes: that is no unsigned field.
        if (const auto before = signedBefore.find(FieldKey(object, entry.name));
            before != signedBefore.end()) {
            if (FilterOf(object).empty() || !HoldsSignature(object)) {
                entry.removedSince = before->second.revision;
            }
            signedBefore.erase(before);
        }
        survey.entries.push_back(std::move(entry));
    }
    // A signed field that a later revision took out of the form, or whose dictionary no longer
    // reads as a signature field; a signature dictionary that no field reaches.
    for (const auto& [key, earlier] : signedBefore) {
        survey.entries.push_back({earlier.name, {}, std::nullopt, earlier.revision});
    }
    for (const LostSignature& lost : UnreachedSignatures(document, markers, reached)) {
        survey.entries.push_back({lost.name, {}, std::nullopt, lost.revision});
    }
    for (const SignatureEntry& entry : survey.entries) ++survey.sharing[entry.name];
    std::map<std::string, int> placed;
    for (SignatureEntry& entry : survey.entries) {
        entry.label = Shown(entry.name);
        if (const int shared = survey.sharing[entry.name]; shared > 1) {
            entry.label +=
                " (" + std::to_string(++placed[entry.name]) + " of " + std::to_string(shared) + ")";
        }
    }
    return survey;
}

// The entries a name given on the command line names: those of that name (as stored or as
// shown), or the one whose place it gives ("Signature1 (2 of 2)", as the commands show it).
// A name that names an entry and is the place of another names both.
std::vector<size_t> Named(const Survey& survey, const std::string& wanted) {
    std::vector<size_t> named;
    for (size_t i = 0; i < survey.entries.size(); ++i) {
        const SignatureEntry& entry = survey.entries[i];
        if (entry.name == wanted || entry.label == wanted || Shown(entry.name) == wanted) {
            named.push_back(i);
        }
    }
    return named;
}

// The notes on names a reader could take for one another, for the names of the chosen
// entries: a name several fields share, and names that differ only in characters that do
// not show.
void SayLookAlikes(const Survey& survey, const std::vector<size_t>& chosen, std::ostream& out) {
    std::set<std::string> said;
    std::set<std::u32string> seenSaid;
    for (const size_t i : chosen) {
        const std::string& name = survey.entries[i].name;
        if (const int shared = survey.sharing.at(name); shared > 1 && said.insert(name).second) {
            out << "qvt-pdf: " << shared << " signature fields are named \"" << Shown(name)
                << "\": each is validated as itself\n";
        }
        const std::u32string seen = Seen(name);
        std::vector<std::string> alike;
        for (const SignatureEntry& other : survey.entries) {
            if (Seen(other.name) == seen &&
                std::find(alike.begin(), alike.end(), other.name) == alike.end()) {
                alike.push_back(other.name);
            }
        }
        if (alike.size() > 1 && seenSaid.insert(seen).second) {
            out << "qvt-pdf: signature fields";
            for (size_t k = 0; k < alike.size(); ++k) {
                out << (k == 0                  ? " \""
                        : k + 1 == alike.size() ? " and \""
                                                : ", \"")
                    << Shown(alike[k]) << "\"";
            }
            out << " look alike: their names differ only in characters that do not show\n";
        }
    }
}

}  // namespace

class Viewer::Impl {
public:
    explicit Impl(ViewerOptions options) : host(std::move(options)) {}

    Host host;
    std::vector<Plugin> plugins;

    bool Load(const std::string& path, std::ostream& log);
    void Unload(Plugin& plugin, bool callUnload);

    // An open document of one command, closed (and its handlers told) when the command ends.
    struct OpenDocument {
        Impl& viewer;
        PDDoc handle = 0;
        std::shared_ptr<Document> document;
        OpenDocument(Impl& owner, const std::string& path);
        ~OpenDocument();
        OpenDocument(const OpenDocument&) = delete;
        OpenDocument& operator=(const OpenDocument&) = delete;
    };

    // Opens the command's document into `doc`; false (and why, on `out`) when it cannot be
    // read as a PDF document.
    bool Open(const std::string& path, std::optional<OpenDocument>& doc, std::ostream& out);
    // The one signature entry that `wanted` names; none, when it names none or several (said on
    // `out`: a name several share is never taken for one of them).
    std::optional<size_t> OneEntry(const Survey& survey, const std::string& file,
                                   const std::string& wanted, std::ostream& out);
    // For a command that acts on a signature: kExitDone when the entry holds one; otherwise
    // the line said and the status validate gives it (removed, or not signed).
    static int NoSignatureToActOn(const SignatureEntry& entry, std::ostream& out);
    // The handles of the very field `candidate` and its first widget.
    void FieldHandles(OpenDocument& doc, QPDFAcroFormDocumentHelper& form,
                      QPDFFormFieldObjectHelper& candidate, CosObj& field, PDAnnot& annot);
    QPDFObjectHandle CreateField(Document& document, const std::string& name,
                                 const NewFieldPlace& place);
    const Handler* HandlerForFilter(const std::string& filter) const;

    // The commands, which the Viewer's run inside OverFile.
    int Sign(const std::string& file, const std::string& fieldName,
             const std::optional<NewFieldPlace>& place, std::ostream& out);
    int Validate(const std::string& file, const std::optional<std::string>& only,
                 std::ostream& out);
    int Properties(const std::string& file, const std::string& name, std::ostream& out);
    int Unvalidate(const std::string& file, const std::string& name, bool revert,
                   std::ostream& out);
    int Fields(const std::string& file, std::ostream& out);
    void Alert(const std::string& text) {
        ::MessageBox(host.activeWindow, text.c_str(), "qvt-pdf", MB_OK);
    }
};

Viewer::Impl::OpenDocument::OpenDocument(Impl& owner, const std::string& path) : viewer(owner) {
    auto object = std::make_shared<DocumentObject>();
    object->document = std::make_shared<Document>(path);
    document = object->document;
    handle = viewer.host.Add(object);
    for (const Handler& handler : viewer.host.Handlers()) {
        if (handler.record.docOpen != nullptr) {
            Ask([&] {
                handler.record.docOpen(handle);
                return 1;
            });
        }
    }
}

Viewer::Impl::OpenDocument::~OpenDocument() {
    for (const Handler& handler : viewer.host.Handlers()) {
        if (handler.record.docClose != nullptr) {
            Ask([&] {
                handler.record.docClose(handle);
                return 1;
            });
        }
    }
    for (const auto& [number, object] : viewer.host.Objects().Snapshot()) {
        auto cos = std::dynamic_pointer_cast<CosObject>(object);
        if (cos && cos->document == document) {
            viewer.host.Objects().Remove(number);
        }
    }
    if (document->window != nullptr) {
        ::DestroyWindow(document->window);
    }
    viewer.host.Objects().Remove(handle);
}

bool Viewer::Impl::Open(const std::string& path, std::optional<OpenDocument>& doc,
                        std::ostream& out) {
    try {
        doc.emplace(*this, path);
    } catch (const ASException& e) {
        out << "qvt-pdf: " << path
            << (e.Code() == kASErrEncrypted
                    ? ": the file is encrypted: it opens only with its password\n"
                    : ": cannot be read as a PDF document\n");
        return false;
    }
    return true;
}

namespace {

// The parts of a full field name, split at its periods.
std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', start)) {
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(name.substr(start));
    return parts;
}

// Why a new field may not take the full name `name` in the form: a field has that name, it
// would stand above fields the form has, or one of its first parts names a field that is not
// a parent; a part is empty. Empty when it may.
std::string FieldNameConflict(QPDF& pdf, const std::string& name) {
    for (const std::string& part : NameParts(name)) {
        if (part.empty()) return "\"" + name + "\" has an empty part between periods";
    }
    QPDFAcroFormDocumentHelper form(pdf);
    for (auto& field : form.getFormFields()) {
        const std::string full = field.getFullyQualifiedName();
        if (full == name || full.starts_with(name + ".") || name.starts_with(full + ".")) {
            std::string type = field.getFieldType();
            if (!type.empty() && type[0] == '/') type.erase(0, 1);
            return "a field named \"" + (full.size() < name.size() ? full : name) +
                   "\" is in the form already (" + (type.empty() ? "no type" : type) + ")";
        }
    }
    return {};
}

}  // namespace

void Viewer::Impl::FieldHandles(OpenDocument& doc, QPDFAcroFormDocumentHelper& form,
                                QPDFFormFieldObjectHelper& candidate, CosObj& field,
                                PDAnnot& annot) {
    field = host.AddCos(doc.document, candidate.getObjectHandle());
    auto widgets = form.getAnnotationsForField(candidate);
    annot = widgets.empty() ? 0 : host.AddCos(doc.document, widgets.front().getObjectHandle());
}

QPDFObjectHandle Viewer::Impl::CreateField(Document& document, const std::string& name,
                                           const NewFieldPlace& place) {
    QPDF& pdf = document.Pdf();
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (place.page < 1 || place.page > static_cast<int>(pages.size())) {
        throw ASException(kASErrBadParameter);
    }
    QPDFObjectHandle page = pages[static_cast<size_t>(place.page - 1)].getObjectHandle();
    // PDF 1.7 §12.7.4.5 and §12.5.6.19: a signature field merged with its widget annotation.
    QPDFObjectHandle rect = QPDFObjectHandle::newArray();
    for (double value : place.rect) {
        rect.appendItem(QPDFObjectHandle::newReal(value, 2));
    }
    const std::vector<std::string> parts = NameParts(name);
    QPDFObjectHandle field = QPDFObjectHandle::newDictionary();
    field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(parts.back()));
    field.replaceKey("/F", QPDFObjectHandle::newInteger(4));  // print
    field.replaceKey("/Rect", rect);
    field.replaceKey("/P", page);
    field = pdf.makeIndirectObject(field);
    document.MarkNew(field.getObjGen());

    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isArray()) {
        annots.appendItem(field);
        document.MarkChanged(annots.isIndirect() ? annots.getObjGen() : page.getObjGen());
    } else {
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
        document.MarkChanged(page.getObjGen());
    }

    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        document.MarkNew(form.getObjGen());
        root.replaceKey("/AcroForm", form);
        document.MarkChanged(root.getObjGen());
    }
    const QPDFObjGen formHolder = form.isIndirect() ? form.getObjGen() : root.getObjGen();
    // PDF 1.7 §12.7.3.2: the full name's parts are the partial names of the field and of its
    // ancestors. The fields the first parts name are found, or made as fields without a type
    // that hold others (the name's conflicts with the form were ruled out before).
    QPDFObjectHandle holder = form;  // the dictionary whose array takes the next part
    std::string arrayKey = "/Fields";
    QPDFObjGen holderGen = formHolder;
    QPDFObjectHandle parent;
    const auto append = [&](const QPDFObjectHandle& kid) {
        QPDFObjectHandle array = holder.getKey(arrayKey);
        if (array.isArray()) {
            array.appendItem(kid);
            document.MarkChanged(array.isIndirect() ? array.getObjGen() : holderGen);
        } else {
            holder.replaceKey(arrayKey, QPDFObjectHandle::newArray({kid}));
            document.MarkChanged(holderGen);
        }
    };
    for (size_t at = 0; at + 1 < parts.size(); ++at) {
        QPDFObjectHandle found;
        QPDFObjectHandle array = holder.getKey(arrayKey);
        for (int i = 0; array.isArray() && i < array.getArrayNItems(); ++i) {
            QPDFObjectHandle kid = array.getArrayItem(i);
            if (kid.isDictionary() && kid.getKey("/T").isString() &&
                kid.getKey("/T").getUTF8Value() == parts[at]) {
                found = kid;
                break;
            }
        }
        if (!found.isInitialized()) {
            found = QPDFObjectHandle::newDictionary();
            found.replaceKey("/T", QPDFObjectHandle::newUnicodeString(parts[at]));
            if (parent.isInitialized()) found.replaceKey("/Parent", parent);
            found = pdf.makeIndirectObject(found);
            document.MarkNew(found.getObjGen());
            append(found);
        }
        parent = found;
        holder = found;
        arrayKey = "/Kids";
        holderGen = found.isIndirect() ? found.getObjGen() : holderGen;
    }
    if (parent.isInitialized()) {
        field.replaceKey("/Parent", parent);
        document.MarkChanged(field.getObjGen());
    }
    append(field);
    // PDF 1.7 §12.7.2: SignaturesExist and AppendOnly.
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    document.MarkChanged(formHolder);
    return field;
}

const Handler* Viewer::Impl::HandlerForFilter(const std::string& filter) const {
    for (const Handler& handler : host.Handlers()) {
        const std::string* name = host.AtomText(handler.record.filterName);
        if (name != nullptr && *name == filter) {
            return &handler;
        }
    }
    return nullptr;
}

bool Viewer::Impl::Load(const std::string& path, std::ostream& log) {
    Plugin plugin;
    plugin.path = path;
    plugin.module = LoadLibrary(path.c_str());
    if (plugin.module == nullptr) {
        const DWORD error = GetLastError();
        log << "qvt-pdf: " << path << ": not loaded (error " << error << ")\n";
        QVT_LOG_ERROR(kLogTag, "%s: not loaded (error %u)", path.c_str(), error);
        return false;
    }
    auto main = reinterpret_cast<PlugInMainProc>(GetProcAddress(plugin.module, kPlugInMainName));
    PIStartupData startup{sizeof(PIStartupData), host.Core(), plugin.module};
    ASUns32 version = 0;
    PIHandshakeProc handshake = nullptr;
    if (main == nullptr ||
        !Ask([&] { return main(kHandshakeVersion, &version, &handshake, &startup); }) ||
        handshake == nullptr || version != kHandshakeVersion) {
        log << "qvt-pdf: " << path << ": not a plug-in of this viewer\n";
        QVT_LOG_ERROR(kLogTag, "%s: not a plug-in of this viewer", path.c_str());
        FreeLibrary(plugin.module);
        return false;
    }
    plugin.handshake.size = sizeof(PIHandshakeData);
    plugin.handshake.handshakeVersion = kHandshakeVersion;
    plugin.handshake.extensionId = host.NewExtension();
    // A plug-in that fails a step is told on `log` and in the log file, and unloaded (its
    // unload called once its initialisation ran).
    const auto refuse = [&](const char* what, bool callUnload) {
        log << "qvt-pdf: " << path << ": " << what << "\n";
        QVT_LOG_ERROR(kLogTag, "%s: %s", path.c_str(), what);
        Unload(plugin, callUnload);
        return false;
    };
    const PIHandshakeData& data = plugin.handshake;
    const bool shaken = Ask([&] { return handshake(kHandshakeVersion, &plugin.handshake); });
    if (!shaken || data.exportHFTs == nullptr || data.importReplaceAndRegister == nullptr ||
        data.init == nullptr || data.unload == nullptr ||
        !host.IsWrapped(reinterpret_cast<const void*>(data.exportHFTs)) ||
        !host.IsWrapped(reinterpret_cast<const void*>(data.importReplaceAndRegister)) ||
        !host.IsWrapped(reinterpret_cast<const void*>(data.init)) ||
        !host.IsWrapped(reinterpret_cast<const void*>(data.unload))) {
        return refuse("the handshake failed", false);
    }
    if (!Ask(data.exportHFTs)) return refuse("exporting its tables failed", false);
    if (!Ask(data.importReplaceAndRegister)) {
        return refuse("importing and registering failed", false);
    }
    if (!Ask(data.init)) return refuse("initialisation failed", true);
    plugins.push_back(plugin);
    return true;
}

void Viewer::Impl::Unload(Plugin& plugin, bool callUnload) {
    if (callUnload && plugin.handshake.unload != nullptr) {
        Ask(plugin.handshake.unload);
    }
    host.Unregister(plugin.handshake.extensionId);
    FreeLibrary(plugin.module);
    plugin.module = nullptr;
}

Viewer::Viewer(ViewerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Viewer::~Viewer() {
    for (auto it = impl_->plugins.rbegin(); it != impl_->plugins.rend(); ++it) {
        impl_->Unload(*it, true);
    }
}

const CoreHFT* Viewer::Core() const { return impl_->host.Core(); }

bool Viewer::LoadPlugin(const std::string& path, std::ostream& log) {
    return impl_->Load(path, log);
}

void Viewer::LoadPlugins(std::ostream& log) {
    std::vector<std::string> folders;
    win::RegKey product;
    if (product.Open(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies\\quenda QVT", KEY_READ) ==
        ERROR_SUCCESS) {
        if (const auto install = product.ReadString("InstallDirectory"); install.Found()) {
            folders.push_back(win::MapPath(*install) + "/lib/pdfplugins");
        }
    }
    if (const char* extra = std::getenv("QVT_PDF_PLUGINS"); extra != nullptr) {
        std::string list = extra;
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                folders.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    for (const std::string& folder : folders) {
        std::error_code error;
        std::vector<std::string> modules;
        for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
            if (item.path().extension() == ".so" && item.is_regular_file(error)) {
                modules.push_back(item.path().string());
            }
        }
        std::sort(modules.begin(), modules.end());  // a fixed load order
        for (const std::string& module : modules) {
            impl_->Load(module, log);
        }
    }
}

int Viewer::Sign(const std::string& file, const std::string& fieldName,
                 const std::optional<NewFieldPlace>& place, std::ostream& out) {
    return OverFile(file, out, [&] { return impl_->Sign(file, fieldName, place, out); });
}

int Viewer::Impl::Sign(const std::string& file, const std::string& fieldName,
                       const std::optional<NewFieldPlace>& place, std::ostream& out) {
    const Handler* handler = nullptr;
    for (const Handler& candidate : host.Handlers()) {
        const DigSigHandlerRec& r = candidate.record;
        if (r.canSign && r.newSigData != nullptr && r.commitSign != nullptr &&
            r.finish != nullptr) {
            handler = &candidate;
            break;
        }
    }
    if (handler == nullptr) {
        out << "qvt-pdf: no signature handler is loaded\n";
        return kExitRefused;
    }
    // Signings of one file take turns from reading it to replacing it: a revision is appended
    // to the file as the signing read it, and would drop one another signing appended meanwhile.
    win::WriterLock lock;
    if (lock.Acquire(file) != ERROR_SUCCESS) {
        out << "qvt-pdf: " << file << " is in use by another process\n";
        return kExitFile;
    }
    std::optional<Impl::OpenDocument> doc;
    if (!Open(file, doc, out)) return kExitFile;
    // The revision is written only when it will read as the file read before: new objects of
    // an encrypted file would have to be encrypted, offsets after bytes before "%PDF" would be
    // taken from the wrong start, and a cross-reference that readers mend would no longer be
    // mended once a revision points back to it.
    Document& document = *doc->document;
    if (!document.Writable()) {
        out << "qvt-pdf: " << file << ": the file is encrypted; it is not signed\n";
        return kExitFile;
    }
    if (document.HeaderOffset() != 0) {
        out << "qvt-pdf: " << file << ": the file has " << document.HeaderOffset()
            << " bytes before its %PDF header, from which a signature's offsets would not read "
               "as the file's own; it is not signed (remove them first)\n";
        return kExitFile;
    }
    if (!ReadsWhole(document, MarkersOf(document))) {
        out << "qvt-pdf: " << file
            << ": its cross-reference is damaged (readers must mend it to read the file); it is "
               "not signed (save it again with a PDF tool first)\n";
        return kExitFile;
    }
    CosObj field = 0;
    PDAnnot annot = 0;
    QPDFAcroFormDocumentHelper form(document.Pdf());
    const Survey survey = SurveySignatures(document, form, MarkersOf(document));
    const std::vector<size_t> named = Named(survey, fieldName);
    if (named.size() > 1) {
        OneEntry(survey, file, fieldName, out);  // says which the name could mean
        return kExitUsage;
    }
    if (!named.empty()) {
        const SignatureEntry& entry = survey.entries[named.front()];
        // Signing it again would put a new dictionary in place of the signature, which
        // nothing would reach any more.
        if (entry.removedSince != 0 || HoldsSignature(entry.field->getObjectHandle())) {
            out << "qvt-pdf: \"" << entry.label << "\" is already signed"
                << (entry.removedSince != 0 ? " (its signature was removed or damaged since)" : "")
                << "; sign a new field (--field NAME --page P --rect X1 Y1 X2 Y2)\n";
            return kExitAlreadySigned;
        }
        QPDFFormFieldObjectHelper candidate = *entry.field;
        FieldHandles(*doc, form, candidate, field, annot);
    } else {
        if (!place) {
            out << "qvt-pdf: " << file << " has no signature field \"" << fieldName
                << "\" (give --page and --rect to make one)\n";
            return kExitUsage;
        }
        if (const std::string conflict = FieldNameConflict(document.Pdf(), fieldName);
            !conflict.empty()) {
            out << "qvt-pdf: " << conflict << "; give the new signature field another name\n";
            return kExitUsage;
        }
        try {
            QPDFObjectHandle created = CreateField(*doc->document, fieldName, *place);
            field = host.AddCos(doc->document, created);
            annot = host.AddCos(doc->document, created);
        } catch (const ASException&) {
            out << "qvt-pdf: page " << place->page << " does not exist\n";
            return kExitUsage;
        }
    }
    const DigSigHandlerRec& r = handler->record;
    const PDDoc pd = doc->handle;
    void* sigData = nullptr;
    const size_t boxesBefore = ui::ShownMessageBoxes().size();
    const size_t dialogsBefore = ui::ClosedDialogs().size();
    if (!Ask([&] { return r.newSigData(pd, nullptr, &sigData); })) {
        // The user cancelled one of the handler's dialogs (the handler may say so in a box
        // of its own), or the handler refused, saying why in a box.
        const std::vector<ui::ClosedDialog>& closed = ui::ClosedDialogs();
        const std::vector<ui::ShownMessageBox>& boxes = ui::ShownMessageBoxes();
        const bool cancelled =
            std::any_of(closed.begin() + static_cast<std::ptrdiff_t>(dialogsBefore), closed.end(),
                        [](const ui::ClosedDialog& dialog) { return dialog.result == IDCANCEL; }) ||
            std::any_of(boxes.begin() + static_cast<std::ptrdiff_t>(boxesBefore), boxes.end(),
                        [](const ui::ShownMessageBox& box) {
                            return box.text.find("canceled by the user") != std::string::npos;
                        });
        if (cancelled) {
            out << "qvt-pdf: the signing of \"" << fieldName << "\" was cancelled; " << file
                << " is unchanged\n";
            return kExitCancelled;
        }
        out << "qvt-pdf: the signature handler refused to sign \"" << fieldName << "\"\n";
        return kExitRefused;
    }
    DSEntry* entries = nullptr;
    ASInt32 count = 0;
    if (!Ask([&] { return r.commitSign(pd, sigData, field, annot, &entries, &count); }) ||
        count < 0 || (count > 0 && entries == nullptr)) {
        out << "qvt-pdf: the signature handler could not commit \"" << fieldName << "\"\n";
        return kExitRefused;
    }
    try {
        std::vector<QPDFObjectHandle> objects;
        for (ASInt32 i = 0; i < count; ++i) {
            objects.push_back(host.Find<CosObject>(entries[i].object)->object);
            entries[i].offset = entries[i].length = entries[i].dataLength = 0;
            entries[i].dataOffset = -1;
        }
        doc->document->BuildRevision(entries, objects);
    } catch (const std::exception&) {
        Alert("The document could not be saved: " + file);
        out << "qvt-pdf: " << file << ": the revision could not be made\n";
        return kExitFile;
    }
    if (!Ask([&] { return r.finish(pd, sigData, field, annot); })) {
        doc->document->AbandonRevision();
        Alert("The document could not be saved: the signature was not completed.");
        out << "qvt-pdf: the signature handler did not finish; " << file << " is unchanged\n";
        QVT_LOG_ERROR(kLogTag, "the signature handler did not finish; %s is unchanged",
                      file.c_str());
        return kExitRefused;
    }
    if (const DWORD error = doc->document->CommitRevision(); error != ERROR_SUCCESS) {
        Alert("The document could not be saved: " + file);
        out << "qvt-pdf: " << file << " could not be saved (error " << error << ")\n";
        QVT_LOG_ERROR(kLogTag, "%s could not be saved (error %u)", file.c_str(), error);
        return kExitFile;
    }
    out << fieldName << ": signed\n";
    return kExitDone;
}

int Viewer::Validate(const std::string& file, const std::optional<std::string>& only,
                     std::ostream& out) {
    return OverFile(file, out, [&] { return impl_->Validate(file, only, out); });
}

int Viewer::Properties(const std::string& file, const std::string& name, std::ostream& out) {
    return OverFile(file, out, [&] { return impl_->Properties(file, name, out); });
}

int Viewer::Unvalidate(const std::string& file, const std::string& name, bool revert,
                       std::ostream& out) {
    return OverFile(file, out, [&] { return impl_->Unvalidate(file, name, revert, out); });
}

int Viewer::Fields(const std::string& file, std::ostream& out) {
    return OverFile(file, out, [&] { return impl_->Fields(file, out); });
}

int Viewer::Impl::Validate(const std::string& file, const std::optional<std::string>& only,
                           std::ostream& out) {
    // Validating asks nothing: what the handlers alert is reported with the states.
    host.notes = &out;
    const auto quiet = win::ScopeExit([this] { host.notes = nullptr; });
    std::optional<OpenDocument> doc;
    if (!Open(file, doc, out)) return kExitFile;
    const Markers markers = MarkersOf(*doc->document);
    QPDFAcroFormDocumentHelper form(doc->document->Pdf());
    const Survey survey = SurveySignatures(*doc->document, form, markers);
    // Each signature is validated as itself and named by its place among those that share its
    // name, so that none takes another's verdict; a name given names all that have it.
    std::vector<size_t> chosen;
    if (only) {
        chosen = Named(survey, *only);
        if (chosen.empty()) {
            out << "qvt-pdf: " << file << " has no signature field \"" << *only << "\"\n";
            return kExitUsage;
        }
    } else {
        for (size_t i = 0; i < survey.entries.size(); ++i) chosen.push_back(i);
    }
    SayLookAlikes(survey, chosen, out);
    int status = kExitDone;
    bool notValid = false;
    bool changed = false;
    bool anySignature = false;
    for (const size_t i : chosen) {
        const SignatureEntry& entry = survey.entries[i];
        if (entry.removedSince != 0) {
            out << entry.label << ": signature removed or damaged since revision "
                << entry.removedSince << "\n";
            anySignature = notValid = true;
            continue;
        }
        QPDFFormFieldObjectHelper candidate = *entry.field;
        const std::string filter = FilterOf(candidate.getObjectHandle());
        if (filter.empty()) {
            out << entry.label << ": not signed\n";
            continue;
        }
        anySignature = true;
        const Handler* handler = HandlerForFilter(filter);
        if (handler == nullptr || handler->record.validate == nullptr) {
            out << entry.label << ": no handler for the filter " << filter << "\n";
            status = kExitRefused;
            continue;
        }
        CosObj field = 0;
        PDAnnot annot = 0;
        FieldHandles(*doc, form, candidate, field, annot);
        ASInt32 state = 1;
        if (!Ask([&] {
                state = handler->record.validate(doc->handle, field, annot);
                return 1;
            })) {
            out << entry.label << ": the handler failed to validate\n";
            status = kExitRefused;
            continue;
        }
        std::string text = StateText(state);
        if (handler->record.getValidityText != nullptr) {
            ASText validity = 0;
            Ask([&] {
                validity = handler->record.getValidityText(doc->handle, field, annot);
                return 1;
            });
            if (auto object =
                    std::dynamic_pointer_cast<TextObject>(host.Objects().Remove(validity))) {
                text = object->text;
            }
        }
        const ASInt32 plain = state > 4 ? state - 5 : state;
        if (plain == 3 || plain == 4) {
            // Whatever the handler says, the user learns of bytes added after signing.
            if (const std::string note = ChangeSinceSigning(candidate.getObjectHandle(), markers);
                !note.empty()) {
                if (!text.empty() && text.back() == '.') {
                    text.pop_back();
                }
                text += ", " + note;
                changed = true;
            }
        } else {
            notValid = true;
        }
        out << entry.label << ": " << state << " " << text << "\n";
    }
    // A file qpdf had to mend to read is a file that cannot be read, whatever its signatures
    // say: its lines tell what became of them.
    if (!ReadsWhole(*doc->document, markers)) {
        out << "qvt-pdf: " << file << ": " << kCannotBeReadWhole << "\n";
        return kExitFile;
    }
    if (notValid) return kExitNotValid;
    if (status != kExitDone) return status;
    if (!anySignature) {
        out << "no signature\n";
        return kExitNoSignature;
    }
    return changed ? kExitChanged : kExitDone;
}

std::optional<size_t> Viewer::Impl::OneEntry(const Survey& survey, const std::string& file,
                                             const std::string& wanted, std::ostream& out) {
    const std::vector<size_t> named = Named(survey, wanted);
    if (named.empty()) {
        out << "qvt-pdf: " << file << " has no signature field \"" << wanted << "\"\n";
        return std::nullopt;
    }
    if (named.size() == 1) return named.front();
    // Never one of them chosen for the user: each is named by its place.
    out << "qvt-pdf: \"" << wanted << "\" names " << named.size()
        << " signature fields; name one by its place:\n";
    for (const size_t i : named) {
        const SignatureEntry& entry = survey.entries[i];
        out << "qvt-pdf:   --field \"" << entry.label << "\" (";
        if (entry.removedSince != 0) {
            out << "signature removed or damaged since revision " << entry.removedSince;
        } else {
            const QPDFObjectHandle object = entry.field->getObjectHandle();
            out << (FilterOf(object).empty() || !HoldsSignature(object) ? "not signed" : "signed");
        }
        out << ")\n";
    }
    return std::nullopt;
}

int Viewer::Impl::Properties(const std::string& file, const std::string& name, std::ostream& out) {
    std::optional<OpenDocument> doc;
    if (!Open(file, doc, out)) return kExitFile;
    const Markers markers = MarkersOf(*doc->document);
    QPDFAcroFormDocumentHelper form(doc->document->Pdf());
    const Survey survey = SurveySignatures(*doc->document, form, markers);
    const std::optional<size_t> chosen = OneEntry(survey, file, name, out);
    if (!chosen) return kExitUsage;
    const SignatureEntry& entry = survey.entries[*chosen];
    if (const int status = NoSignatureToActOn(entry, out); status != kExitDone) return status;
    QPDFFormFieldObjectHelper candidate = *entry.field;
    const std::string filter = FilterOf(candidate.getObjectHandle());
    const Handler* handler = HandlerForFilter(filter);
    if (handler == nullptr || handler->record.properties == nullptr) {
        out << entry.label << ": no handler for the filter " << filter << "\n";
        return kExitRefused;
    }
    CosObj field = 0;
    PDAnnot annot = 0;
    FieldHandles(*doc, form, candidate, field, annot);
    ASInt32 result = 0;
    if (!Ask([&] {
            result = handler->record.properties(doc->handle, field, annot);
            return 1;
        })) {
        return kExitRefused;
    }
    out << entry.label << ": properties " << result << "\n";
    return kExitDone;
}

int Viewer::Impl::NoSignatureToActOn(const SignatureEntry& entry, std::ostream& out) {
    if (entry.removedSince != 0) {
        out << entry.label << ": signature removed or damaged since revision " << entry.removedSince
            << "\n";
        return kExitNotValid;
    }
    if (FilterOf(entry.field->getObjectHandle()).empty()) {
        out << entry.label << ": not signed\n";
        return kExitNoSignature;
    }
    return kExitDone;
}

int Viewer::Impl::Unvalidate(const std::string& file, const std::string& name, bool revert,
                             std::ostream& out) {
    // These act on the shown validity and ask nothing: what the handler alerts while it
    // validates is reported as lines, as validate reports it.
    host.notes = &out;
    const auto quiet = win::ScopeExit([this] { host.notes = nullptr; });
    std::optional<OpenDocument> doc;
    if (!Open(file, doc, out)) return kExitFile;
    const Markers markers = MarkersOf(*doc->document);
    QPDFAcroFormDocumentHelper form(doc->document->Pdf());
    const Survey survey = SurveySignatures(*doc->document, form, markers);
    const std::optional<size_t> chosen = OneEntry(survey, file, name, out);
    if (!chosen) return kExitUsage;
    const SignatureEntry& entry = survey.entries[*chosen];
    // A file that cannot be read whole ends as validate ends it, whatever the field says.
    const auto endAs = [&](int status) {
        if (!ReadsWhole(*doc->document, markers)) {
            out << "qvt-pdf: " << file << ": " << kCannotBeReadWhole << "\n";
            return static_cast<int>(kExitFile);
        }
        return status;
    };
    if (const int status = NoSignatureToActOn(entry, out); status != kExitDone) {
        return endAs(status);
    }
    QPDFFormFieldObjectHelper candidate = *entry.field;
    const std::string filter = FilterOf(candidate.getObjectHandle());
    const Handler* handler = HandlerForFilter(filter);
    if (handler == nullptr || handler->record.validate == nullptr ||
        handler->record.unvalidate == nullptr || handler->record.getValidState == nullptr ||
        (revert && handler->record.revertValidity == nullptr)) {
        out << entry.label << ": no handler for the filter " << filter << "\n";
        return kExitRefused;
    }
    CosObj field = 0;
    PDAnnot annot = 0;
    FieldHandles(*doc, form, candidate, field, annot);
    // The viewer's order: a validation, then the user's un-validation (and revert).
    const DigSigHandlerRec& r = handler->record;
    ASInt32 state = 1;
    if (!Ask([&] {
            r.validate(doc->handle, field, annot);
            r.unvalidate(doc->handle, field, annot);
            if (revert) {
                r.revertValidity(doc->handle, field, annot);
            }
            state = r.getValidState(doc->handle, field, annot);
            return 1;
        })) {
        return kExitRefused;
    }
    // Un-validation leaves the state unknown by design; a revert puts back what the
    // validation found, and ends as validate does for it: only a valid signature over the file
    // as it is, read whole, is success.
    const ASInt32 plain = state > 4 ? state - 5 : state;
    std::string note;
    if (revert && (plain == 3 || plain == 4)) {
        note = ChangeSinceSigning(candidate.getObjectHandle(), markers);
    }
    out << entry.label << ": " << state << " " << StateText(state) << (note.empty() ? "" : ", ")
        << note << "\n";
    if (!revert) return kExitDone;
    if (plain != 3 && plain != 4) return endAs(kExitNotValid);
    return endAs(note.empty() ? kExitDone : kExitChanged);
}

int Viewer::Impl::Fields(const std::string& file, std::ostream& out) {
    std::optional<OpenDocument> doc;
    if (!Open(file, doc, out)) return kExitFile;
    QPDFAcroFormDocumentHelper form(doc->document->Pdf());
    for (auto& field : form.getFormFields()) {
        const std::string type = field.getFieldType();
        out << field.getFullyQualifiedName() << " " << KindName(type);
        if (type == "/Sig") {
            out << (FilterOf(field.getObjectHandle()).empty() ? " unsigned" : " signed");
        }
        out << "\n";
    }
    return kExitDone;
}

}  // namespace qvt::pdfhost
