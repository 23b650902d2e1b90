// The function tables the viewer offers its plug-ins. Every operation runs inside Raising,
// the one boundary between a plug-in and the viewer.
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Host.h"
#include "ui/user.h"
#include "win/paths.h"

namespace qvt::pdfhost {

namespace {

// Set by Host's constructor and cleared by its destructor. The table operations are plain
// functions that get no viewer argument, so they reach their state through this pointer.
Host* g_host = nullptr;

Host& H() { return Host::Current(); }

// Atoms hold names without the slash, while qpdf's dictionary keys and names carry it, so the atom
// for "Type" gives "/Type". NameValue does the reverse. Atom 0 or an atom not handed out raises
// kASErrBadParameter.
std::string Key(ASAtom atom) {
    const std::string* text = H().AtomText(atom);
    if (text == nullptr) {
        throw ASException(kASErrBadParameter);
    }
    return "/" + *text;
}

// A handle of another kind raises kASErrBadParameter. Operations that accept 0 as the null object
// test for it before they come here.
std::shared_ptr<CosObject> Cos(CosObj handle) { return H().Find<CosObject>(handle); }

// The dictionary an operation works on: a dictionary, or a stream's own.
QPDFObjectHandle DictOf(CosObject& entry) {
    // The handle getDict returns shares the stream's dictionary, so a key replaced through it
    // changes the stream itself.
    if (entry.object.isStream()) {
        return entry.object.getDict();
    }
    if (!entry.object.isDictionary()) {
        throw ASException(kASErrWrongType);
    }
    return entry.object;
}

// A child of a container, as a new handle that knows which indirect object holds it.
CosObj Child(const CosObject& parent, QPDFObjectHandle child) {
    // qpdf answers a null object for a missing key, so a missing entry and a null one both come
    // back as handle 0.
    if (child.isNull()) {
        return 0;
    }
    // Holder is the parent's own number when it is indirect and the parent's owner otherwise. A
    // direct array inside a direct dictionary of object 7 therefore still knows that 7 must be
    // marked when it changes.
    return H().AddCos(parent.document, child, parent.Holder());
}

// A value going into a container of `document`: it must belong to no other document.
QPDFObjectHandle Placed(const std::shared_ptr<CosObject>& container, CosObj value) {
    auto entry = Cos(value);
    // An object number means something only within its own document, so an indirect value of
    // another one is refused; ObjCopy brings such a graph over. A direct value carries no number
    // and passes.
    if (entry->document && entry->document != container->document && entry->object.isIndirect()) {
        throw ASException(kASErrBadParameter);
    }
    // The direct value becomes part of the container's content, so a later change through the
    // value's own handle has to mark the container's holder.
    if (!entry->object.isIndirect()) {
        entry->owner = container->Holder();
    }
    return entry->object;
}

void Changed(const CosObject& entry) {
    // An entry without a document, such as one from NewNull, has nothing to mark.
    if (entry.document) {
        entry.document->MarkChanged(entry.Holder());
    }
}

// A new object of a document, made indirect when asked.
CosObj Made(CosDoc doc, ASBool indirect, QPDFObjectHandle object) {
    auto document = H().DocumentOf(doc);
    if (indirect) {
        // From here the handle refers to the numbered object. MarkNew needs that number, so it has
        // to follow.
        object = document->Pdf().makeIndirectObject(object);
        document->MarkNew(object.getObjGen());
    }
    // A direct object starts with no owner; it gets one from Placed when DictPut or ArrayAppend
    // puts it into a container.
    return H().AddCos(document, object);
}

// Encodes decoded stream data with one filter (PDF 1.7 §7.4.2, §7.4.4).
std::string Encode(const std::string& filter, const std::string& data) {
    if (filter == "/ASCIIHexDecode") {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        // Two digits a byte and one place for the end marker.
        hex.reserve(data.size() * 2 + 1);
        for (unsigned char c : data) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        // '>' is the filter's end-of-data marker: the bytes 41 0A become "410A>".
        hex += '>';
        return hex;
    }
    if (filter == "/FlateDecode") {
        Pl_Buffer buffer("encoded");
        Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        // finish flushes what deflate still holds and completes the buffer behind it. Pl_Buffer
        // refuses to hand out its bytes before that.
        flate.finish();
        auto bytes = buffer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    }
    // Names are compared in full, so an abbreviation such as "/Fl" is refused as well.
    throw ASException(kASErrNotSupported);
}

// ---- Core ----

const void* GetHFT(const char* name, ASVersion minVersion, ASVersion* obtained) {
    return Raising([&]() -> const void* {
        if (name == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        // A table that is unknown, withheld or too old comes back as null and not as an exception,
        // so a plug-in can probe for it.
        return H().FindTable(name, minVersion, obtained);
    });
}

void* CreateCallback(ExtensionID extension, void* function) {
    // The pointer comes back unchanged. What counts is the record Wrap keeps, since Host::Register
    // refuses a callback that is not in it.
    return Raising([&] { return H().Wrap(extension, function); });
}

// This one stands outside Raising because the exception is its result: it goes straight back
// through the plug-in that called.
void Raise(ASInt32 code) { throw ASException(code); }

void* Malloc(size_t size) {
    return Raising([&] {
        // malloc(0) may return null on success. Asking for one byte makes null mean a lack of
        // memory and nothing else.
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) {
            throw ASException(kASErrNoMemory);
        }
        return block;
    });
}

// Releases what Malloc gave, including the text BytesToHex returns; null does nothing.
void Free(void* block) { std::free(block); }

// ---- AcroSupport ----

ASAtom AtomFromString(const char* text) {
    return Raising([&] {
        if (text == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        return H().Atom(text);
    });
}

const char* AtomGetString(ASAtom atom) {
    return Raising([&]() -> const char* {
        const std::string* text = H().AtomText(atom);
        // An unknown atom answers null here, while Key raises for it.
        return text == nullptr ? nullptr : text->c_str();
    });
}

ASBool AtomExistsForString(const char* text) {
    // Looks the text up without making an atom of it; null counts as a text that has none.
    return Raising([&]() -> ASBool { return text != nullptr && H().AtomExists(text); });
}

ASText TextFromUtf8(const char* text) {
    return Raising([&] {
        auto object = std::make_shared<TextObject>();
        // Null becomes the empty text. The handle stays in the table until TextDestroy removes it.
        object->text = text == nullptr ? "" : text;
        return H().Add(object);
    });
}

const char* TextGetUtf8(ASText text) {
    // The pointer leads into the table's own TextObject, so it is good until TextDestroy is called
    // on the handle.
    return Raising([&] { return H().Find<TextObject>(text)->text.c_str(); });
}

void TextDestroy(ASText text) {
    Raising([&] { H().Objects().Remove(text); });
}

void FixedToCString(ASFixed value, char* buffer, size_t size, ASInt32 decimals) {
    Raising([&] {
        const std::string text = FixedToText(value, decimals);
        // The terminator needs a place too: a text of six characters takes a buffer of at least
        // seven. On failure nothing is written.
        if (buffer == nullptr || size <= text.size()) {
            throw ASException(kASErrBadParameter);
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    });
}

ASInt64 FileGetLength(ASFile file) {
    // A file handle is the document's own handle, as DocGetFile hands it out.
    return Raising([&] { return H().DocumentOf(file)->Length(); });
}

ASInt32 FileRead(ASFile file, ASInt64 offset, char* buffer, ASInt32 size) {
    return Raising([&] {
        auto document = H().DocumentOf(file);
        if (offset < 0 || size < 0 || (buffer == nullptr && size != 0)) {
            throw ASException(kASErrBadParameter);
        }
        // A read past the end is cut short: in a file of 100 bytes, offset 90 with size 20 gives
        // 10, and offset 150 gives 0. The count cannot exceed `size`, so it fits the result type.
        const int64_t count = std::clamp<int64_t>(document->Length() - offset, 0, size);
        document->Read(offset, buffer, static_cast<size_t>(count));
        return static_cast<ASInt32>(count);
    });
}

// ---- Cos ----

CosType ObjGetType(CosObj handle) {
    return Raising([&] {
        // Handle 0 is how DictGet and ArrayGet report null, so it has a type and raises nothing.
        if (handle == 0) {
            return CosNull;
        }
        QPDFObjectHandle o = Cos(handle)->object;
        if (o.isInteger()) return CosInteger;
        if (o.isReal()) return CosFixed;
        if (o.isBool()) return CosBoolean;
        if (o.isName()) return CosName;
        if (o.isString()) return CosString;
        if (o.isDictionary()) return CosDict;
        if (o.isArray()) return CosArray;
        if (o.isStream()) return CosStream;
        // Reached by a null object, among them a reference to an object the file does not have,
        // which qpdf resolves to null.
        return CosNull;
    });
}

ASBool ObjIsIndirect(CosObj handle) {
    return Raising([&]() -> ASBool { return handle != 0 && Cos(handle)->object.isIndirect(); });
}

ASBool ObjEqual(CosObj first, CosObj second) {
    return Raising([&]() -> ASBool {
        // Two zeros are equal; 0 equals no real handle.
        if (first == 0 || second == 0) {
            return first == second;
        }
        const auto a = Cos(first);
        const auto b = Cos(second);
        // Once either side is indirect, both must be, with the same document, number and
        // generation. The same number in two open files names two different objects.
        if (a->object.isIndirect() || b->object.isIndirect()) {
            return a->document == b->document && a->object.isIndirect() && b->object.isIndirect() &&
                   a->object.getObjGen() == b->object.getObjGen();
        }
        // Direct objects are compared by identity and not by value: two handles from NewInteger
        // with the value 5 are unequal, while two handles to the same direct array are equal.
        return a->object.isSameObjectAs(b->object);
    });
}

void ObjDestroy(CosObj handle) {
    Raising([&] {
        if (handle == 0) {
            return;
        }
        auto entry = H().Objects().Remove(handle);
        auto cos = std::dynamic_pointer_cast<CosObject>(entry);
        if (!cos) {
            throw ASException(kASErrBadParameter);
        }
        // An indirect object is reported to its document through Drop. For a direct one just the
        // handle goes, and it lives on in any container that holds it.
        if (cos->document && cos->object.isIndirect()) {
            cos->document->Drop(cos->object.getObjGen());
        }
    });
}

// Copies a graph into `document`, each indirect object once (`copies` maps originals).
QPDFObjectHandle CopyGraph(QPDFObjectHandle object, Document& document,
                           std::map<std::pair<const QPDF*, QPDFObjGen>, QPDFObjectHandle>& copies) {
    QPDF& pdf = document.Pdf();
    // Fills an empty target with copies of the source's entries. A source that is neither
    // dictionary nor array leaves the target as it is.
    auto copyContainer = [&](QPDFObjectHandle source, QPDFObjectHandle target) {
        if (source.isDictionary()) {
            for (const auto& [key, value] : source.getDictAsMap()) {
                target.replaceKey(key, CopyGraph(value, document, copies));
            }
        } else if (source.isArray()) {
            for (const auto& item : source.getArrayAsVector()) {
                target.appendItem(CopyGraph(item, document, copies));
            }
        }
    };
    if (object.isIndirect()) {
        // The owning QPDF is part of the key because object numbers repeat from file to file.
        const auto key =
            std::make_pair(static_cast<const QPDF*>(object.getOwningQPDF()), object.getObjGen());
        // An object met again yields the copy already made, which keeps shared objects shared and
        // ends cycles.
        if (auto it = copies.find(key); it != copies.end()) {
            return it->second;
        }
        QPDFObjectHandle copy;
        if (object.isStream()) {
            // The raw data is still encoded, and it stays readable because the dictionary copied
            // below brings the matching /Filter and /DecodeParms.
            copy = pdf.newStream(object.getRawStreamData());
            // The copy is recorded before its entries are followed. A graph that leads back here,
            // as a page's /Parent and its /Kids do, would otherwise recurse without end.
            copies[key] = copy;
            QPDFObjectHandle dict = copy.getDict();
            copyContainer(object.getDict(), dict);
        } else if (object.isDictionary() || object.isArray()) {
            // An empty container is made first so that it has a number to record; its content
            // follows once `copies` knows it.
            copy = pdf.makeIndirectObject(object.isDictionary() ? QPDFObjectHandle::newDictionary()
                                                                : QPDFObjectHandle::newArray());
            copies[key] = copy;
            copyContainer(object, copy);
        } else {
            // A number, string or name has no children, so it is copied whole.
            copy = pdf.makeIndirectObject(object.shallowCopy());
            copies[key] = copy;
        }
        document.MarkNew(copy.getObjGen());
        return copy;
    }
    // A direct container has no number to be found under, so it is copied anew wherever it is met.
    // Its indirect children still go through `copies`.
    if (object.isDictionary() || object.isArray()) {
        QPDFObjectHandle copy = object.isDictionary() ? QPDFObjectHandle::newDictionary()
                                                      : QPDFObjectHandle::newArray();
        copyContainer(object, copy);
        return copy;
    }
    return object.shallowCopy();
}

CosObj ObjCopy(CosObj handle, CosDoc doc) {
    return Raising([&] {
        auto source = Cos(handle);
        auto document = H().DocumentOf(doc);
        // The map lives for one call. Two calls on graphs that share an object give two copies of
        // that object.
        std::map<std::pair<const QPDF*, QPDFObjGen>, QPDFObjectHandle> copies;
        return H().AddCos(document, CopyGraph(source->object, *document, copies));
    });
}

CosObj NewNull() {
    // With no document, the entry passes Placed for a container of any document.
    return Raising([] { return H().AddCos(nullptr, QPDFObjectHandle::newNull()); });
}

CosObj NewInteger(CosDoc doc, ASBool indirect, ASInt32 value) {
    return Raising([&] { return Made(doc, indirect, QPDFObjectHandle::newInteger(value)); });
}

CosObj NewFixed(CosDoc doc, ASBool indirect, ASFixed value) {
    // Four decimals are coarser than the fixed-point step of 1/65536, about 0.000015, so
    // neighbouring values can be written alike.
    return Raising(
        [&] { return Made(doc, indirect, QPDFObjectHandle::newReal(FixedToText(value, 4))); });
}

CosObj NewBoolean(CosDoc doc, ASBool indirect, ASBool value) {
    return Raising([&] { return Made(doc, indirect, QPDFObjectHandle::newBool(value != 0)); });
}

CosObj NewName(CosDoc doc, ASBool indirect, ASAtom name) {
    return Raising([&] { return Made(doc, indirect, QPDFObjectHandle::newName(Key(name))); });
}

CosObj NewString(CosDoc doc, ASBool indirect, const char* bytes, size_t length) {
    return Raising([&] {
        // A null pointer is accepted for the empty string alone, when the length is 0 too.
        if (bytes == nullptr && length != 0) {
            throw ASException(kASErrBadParameter);
        }
        // The length is passed on explicitly, so zero bytes inside the string are kept.
        return Made(
            doc, indirect,
            QPDFObjectHandle::newString(std::string(bytes == nullptr ? "" : bytes, length)));
    });
}

// The unnamed last argument plays no part, here and in NewArray: qpdf's containers grow as entries
// are added.
CosObj NewDict(CosDoc doc, ASBool indirect, ASInt32) {
    return Raising([&] { return Made(doc, indirect, QPDFObjectHandle::newDictionary()); });
}

CosObj NewArray(CosDoc doc, ASBool indirect, ASInt32) {
    return Raising([&] { return Made(doc, indirect, QPDFObjectHandle::newArray()); });
}

CosObj NewStream(CosDoc doc, const char* decoded, size_t length, CosObj attributes) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        // Null data makes an empty stream, whatever `length` says.
        std::string data(decoded == nullptr ? "" : decoded, decoded == nullptr ? 0 : length);
        // DictOf also takes a stream here, and then its dictionary supplies the attributes.
        QPDFObjectHandle dict =
            attributes == 0 ? QPDFObjectHandle::newDictionary() : DictOf(*Cos(attributes));
        // Filters apply in array order when decoding, so they are encoded last to first.
        std::vector<std::string> filters;
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (filter.isName()) {
            filters.push_back(filter.getName());
        } else if (filter.isArray()) {
            for (auto& item : filter.getArrayAsVector()) {
                if (!item.isName()) {
                    throw ASException(kASErrWrongType);
                }
                filters.push_back(item.getName());
            }
        } else if (!filter.isNull()) {
            throw ASException(kASErrWrongType);
        }
        // With [/ASCIIHexDecode /FlateDecode] the data is deflated first and then written as hex;
        // a reader undoes the hex first and then inflates.
        for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
            data = Encode(*it, data);
        }
        // The stream is made after the encoding, so an unsupported filter raises before anything
        // is added to the document.
        QPDFObjectHandle stream = document->Pdf().newStream(data);
        QPDFObjectHandle streamDict = stream.getDict();
        for (const auto& [key, value] : dict.getDictAsMap()) {
            // A /Length among the attributes would describe other data than the bytes just
            // encoded.
            if (key != "/Length") {
                streamDict.replaceKey(key, value);
            }
        }
        document->MarkNew(stream.getObjGen());
        return H().AddCos(document, stream);
    });
}

ASInt32 IntegerValue(CosObj handle) {
    return Raising([&] {
        QPDFObjectHandle o = Cos(handle)->object;
        if (!o.isInteger()) {
            throw ASException(kASErrWrongType);
        }
        // qpdf brings a value outside int's range to the nearest limit.
        return o.getIntValueAsInt();
    });
}

ASFixed FixedValue(CosObj handle) {
    return Raising([&] {
        QPDFObjectHandle o = Cos(handle)->object;
        double value = 0;
        // Integers pass as well as reals: the integer 2 gives 131072.
        if (!o.getValueAsNumber(value)) {
            throw ASException(kASErrWrongType);
        }
        // Fixed point with 16 fraction bits: 1.5 becomes 98304. The clamp works on the double,
        // because converting an out-of-range double to an integer is undefined; 40000 would scale
        // to 2621440000 and ends at 2147483647.
        const double scaled = std::round(value * 65536.0);
        return static_cast<ASFixed>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    });
}

ASBool BooleanValue(CosObj handle) {
    return Raising([&]() -> ASBool {
        QPDFObjectHandle o = Cos(handle)->object;
        if (!o.isBool()) {
            throw ASException(kASErrWrongType);
        }
        return o.getBoolValue();
    });
}

ASAtom NameValue(CosObj handle) {
    return Raising([&] {
        QPDFObjectHandle o = Cos(handle)->object;
        if (!o.isName()) {
            throw ASException(kASErrWrongType);
        }
        // Cuts the slash qpdf keeps in front of a name, the reverse of Key.
        return H().Atom(o.getName().substr(1));
    });
}

const char* StringValue(CosObj handle, size_t* length) {
    return Raising([&] {
        auto entry = Cos(handle);
        if (!entry->object.isString()) {
            throw ASException(kASErrWrongType);
        }
        // getStringValue returns a temporary, so the bytes are kept in the entry. The pointer is
        // good until StringValue is called on this handle again or the handle is removed.
        entry->text = entry->object.getStringValue();
        // The length is optional, but a string with zero bytes inside cannot be measured without
        // it.
        if (length != nullptr) {
            *length = entry->text.size();
        }
        return entry->text.c_str();
    });
}

CosObj DictGet(CosObj dict, ASAtom key) {
    return Raising([&] {
        auto entry = Cos(dict);
        return Child(*entry, DictOf(*entry).getKey(Key(key)));
    });
}

void DictPut(CosObj dict, ASAtom key, CosObj value) {
    Raising([&] {
        auto entry = Cos(dict);
        // DictOf comes before Placed, so a container of the wrong type raises before the value is
        // given a new owner.
        QPDFObjectHandle target = DictOf(*entry);
        // A value of 0 raises in Placed, so the null that DictGet answers cannot be put back as it
        // is.
        target.replaceKey(Key(key), Placed(entry, value));
        Changed(*entry);
    });
}

void DictRemove(CosObj dict, ASAtom key) {
    Raising([&] {
        auto entry = Cos(dict);
        QPDFObjectHandle target = DictOf(*entry);
        // Removing a key that is not there leaves the document unmarked, so it causes no change to
        // be written.
        if (target.hasKey(Key(key))) {
            target.removeKey(Key(key));
            Changed(*entry);
        }
    });
}

ASBool DictKnown(CosObj dict, ASAtom key) {
    return Raising([&]() -> ASBool {
        auto entry = Cos(dict);
        // An entry whose value is null counts as absent, as PDF defines it and in line with
        // DictGet, which answers 0 for both.
        return DictOf(*entry).hasKey(Key(key)) && !DictOf(*entry).getKey(Key(key)).isNull();
    });
}

QPDFObjectHandle ArrayOf(CosObject& entry) {
    if (!entry.object.isArray()) {
        throw ASException(kASErrWrongType);
    }
    return entry.object;
}

ASInt32 ArrayLength(CosObj array) {
    return Raising([&] { return ArrayOf(*Cos(array)).getArrayNItems(); });
}

CosObj ArrayGet(CosObj array, ASInt32 index) {
    return Raising([&] {
        auto entry = Cos(array);
        QPDFObjectHandle items = ArrayOf(*entry);
        // Indexes run from 0 to the count less one. A null item within the range gives handle 0,
        // while an index outside it raises.
        if (index < 0 || index >= items.getArrayNItems()) {
            throw ASException(kASErrBadParameter);
        }
        return Child(*entry, items.getArrayItem(index));
    });
}

void ArrayAppend(CosObj array, CosObj value) {
    Raising([&] {
        auto entry = Cos(array);
        QPDFObjectHandle items = ArrayOf(*entry);
        // As in DictPut, Placed gives a direct value its owner, and Changed follows once the item
        // is in.
        items.appendItem(Placed(entry, value));
        Changed(*entry);
    });
}

CosObj StreamDict(CosObj stream) {
    return Raising([&] {
        auto entry = Cos(stream);
        if (!entry->object.isStream()) {
            throw ASException(kASErrWrongType);
        }
        // The dictionary is a direct object, so its handle takes the stream as owner: a DictPut on
        // it marks the stream as changed.
        return Child(*entry, entry->object.getDict());
    });
}

ASStm StreamOpen(CosObj stream) {
    return Raising([&] {
        auto entry = Cos(stream);
        if (!entry->object.isStream()) {
            throw ASException(kASErrWrongType);
        }
        auto reader = std::make_shared<StreamReader>();
        try {
            // This level undoes general filters such as Flate, LZW and the ASCII ones. Image
            // codecs such as DCT are beyond it and make qpdf throw.
            auto data = entry->object.getStreamData(qpdf_dl_generalized);
            // The reader takes its own copy of all the decoded data, so it outlives the stream's
            // handle and sees no later change.
            reader->data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        } catch (const std::exception&) {
            throw ASException(kASErrNotSupported);  // a filter qpdf cannot undo
        }
        return H().Add(reader);
    });
}

ASInt32 StmRead(char* buffer, ASInt32 size, ASStm stm) {
    return Raising([&] {
        auto reader = H().Find<StreamReader>(stm);
        if (buffer == nullptr || size < 0) {
            throw ASException(kASErrBadParameter);
        }
        // `at` does not pass the data's size, so the subtraction cannot wrap. Ten bytes read four
        // at a time give 4, 4, 2 and then 0, which marks the end.
        const size_t count = std::min(static_cast<size_t>(size), reader->data.size() - reader->at);
        std::copy_n(reader->data.data() + reader->at, count, buffer);
        reader->at += count;
        return static_cast<ASInt32>(count);
    });
}

ASBool ObjGetExtent(CosObj object, ASInt64* offset, ASInt64* length) {
    return Raising([&]() -> ASBool {
        auto entry = Cos(object);
        if (offset == nullptr || length == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        // A direct object has no place of its own on record, so the answer for it is the extent of
        // the indirect object around it.
        const QPDFObjGen holder = entry->Holder();
        // Object number 0 means no holder, as for a new direct object not yet put into a
        // container; the answer is then false.
        return entry->document && holder.getObj() != 0 &&
               entry->document->Extent(holder, offset, length);
    });
}

void StmClose(ASStm stm) {
    Raising([&] {
        if (!std::dynamic_pointer_cast<StreamReader>(H().Objects().Remove(stm))) {
            throw ASException(kASErrBadParameter);
        }
    });
}

// ---- PDModel ----

PDDoc DocOpen(const char* path) {
    return Raising([&] {
        if (path == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        auto object = std::make_shared<DocumentObject>();
        // The document is opened before the table gets its entry, so a failure to open leaves no
        // handle behind.
        object->document = std::make_shared<Document>(path);
        return H().Add(object);
    });
}

void DocClose(PDDoc doc) {
    Raising([&] {
        // This reference keeps the document alive to the end of the call, while the handles that
        // share it are removed.
        auto document = H().DocumentOf(doc);
        // The loop removes entries from the table, so it walks a snapshot. Just the Cos handles of
        // this document go: texts and open streams own their data and stay usable.
        for (const auto& [handle, object] : H().Objects().Snapshot()) {
            auto cos = std::dynamic_pointer_cast<CosObject>(object);
            if (cos && cos->document == document) {
                H().Objects().Remove(handle);
            }
        }
        // The window is there only if one was made, as DocGetWindow does on demand.
        if (document->window != nullptr) {
            ::DestroyWindow(document->window);
        }
        H().Objects().Remove(doc);
    });
}

CosDoc DocGetCosDoc(PDDoc doc) {
    return Raising([&] {
        // The lookup is there to raise for a bad handle. The same number then serves as PDDoc,
        // CosDoc, ASFile and AVDoc, which is why DocumentOf takes them all.
        H().DocumentOf(doc);
        return doc;
    });
}

ASFile DocGetFile(PDDoc doc) { return DocGetCosDoc(doc); }

ASText FileGetDIPath(ASFile file) {
    return Raising([&] {
        auto object = std::make_shared<TextObject>();
        // The text is a new handle, which the caller gives back with TextDestroy.
        object->text = DeviceIndependentPath(H().DocumentOf(file)->Path());
        return H().Add(object);
    });
}

ASInt32 DocPermRequest(PDDoc doc, ASInt32, ASInt32, void*) {
    // 0 grants and -1 refuses. The unnamed arguments play no part: the answer depends on whether
    // the document is writable.
    return Raising([&] { return H().DocumentOf(doc)->Writable() ? 0 : -1; });
}

ASInt32 DocGetFlags(PDDoc doc) {
    return Raising([&] { return H().DocumentOf(doc)->flags; });
}

void DocSetFlags(PDDoc doc, ASInt32 flags) {
    // Adds bits and leaves the others: flags 1 with 2 set become 3. Clearing 1 from 3 in
    // DocClearFlags leaves 2.
    Raising([&] { H().DocumentOf(doc)->flags |= flags; });
}

void DocClearFlags(PDDoc doc, ASInt32 flags) {
    Raising([&] { H().DocumentOf(doc)->flags &= ~flags; });
}

CosObj DocGetSigField(PDDoc doc, const char* name) {
    return Raising([&]() -> CosObj {
        auto document = H().DocumentOf(doc);
        if (name == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        QPDFAcroFormDocumentHelper form(document->Pdf());
        for (auto& field : form.getFormFields()) {
            // The name is the full one, with the parents' names joined by dots. A field of that
            // name but another type is passed over, and 0 means no match.
            if (field.getFullyQualifiedName() == name && field.getFieldType() == "/Sig") {
                return H().AddCos(document, field.getObjectHandle());
            }
        }
        return 0;
    });
}

PDAnnot FieldGetWidget(CosObj field) {
    return Raising([&]() -> PDAnnot {
        auto entry = Cos(field);
        QPDFObjectHandle dict = DictOf(*entry);
        // A field with a single widget is often merged with it into one dictionary. The field is
        // then its own annotation and gets a second handle with the same owner.
        if (dict.getKey("/Subtype").isNameAndEquals("/Widget")) {
            return H().AddCos(entry->document, entry->object, entry->owner);
        }
        QPDFObjectHandle kids = dict.getKey("/Kids");
        // Otherwise the first kid stands for the field; without kids the answer is 0.
        if (kids.isArray() && kids.getArrayNItems() > 0) {
            return Child(*entry, kids.getArrayItem(0));
        }
        return 0;
    });
}

bool RectOf(QPDFObjectHandle annot, double values[4]) {
    // A default handle is no array, so an annotation that is not a dictionary fails the next test.
    QPDFObjectHandle rect = annot.isDictionary() ? annot.getKey("/Rect") : QPDFObjectHandle();
    if (!rect.isArray() || rect.getArrayNItems() != 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // On failure the values read so far stay written, so callers use them only after true.
        if (!rect.getArrayItem(i).getValueAsNumber(values[i])) {
            return false;
        }
    }
    return true;
}

ASBool AnnotIsValid(PDAnnot annot) {
    return Raising([&]() -> ASBool {
        double values[4];
        // Handle 0 answers false, but a handle of the wrong kind still raises in Cos.
        return annot != 0 && RectOf(Cos(annot)->object, values);
    });
}

void AnnotGetRect(PDAnnot annot, ASFixedRect* rect) {
    Raising([&] {
        double v[4];
        if (rect == nullptr || !RectOf(Cos(annot)->object, v)) {
            throw ASException(kASErrBadParameter);
        }
        // 72.5 becomes 4751360. With a /Rect of [100 200 50 150] the record gets left 50, right
        // 100, bottom 150 and top 200.
        auto fixed = [](double value) { return static_cast<ASFixed>(std::lround(value * 65536)); };
        // PDF 1.7 §7.9.5: the corners in either order; the record keeps them normalised.
        rect->left = fixed(std::min(v[0], v[2]));
        rect->right = fixed(std::max(v[0], v[2]));
        rect->bottom = fixed(std::min(v[1], v[3]));
        rect->top = fixed(std::max(v[1], v[3]));
    });
}

ASInt32 AnnotGetRotation(PDAnnot annot) {
    return Raising([&] {
        QPDFObjectHandle mk = DictOf(*Cos(annot)).getKey("/MK");
        QPDFObjectHandle r = mk.isDictionary() ? mk.getKey("/R") : QPDFObjectHandle();
        const int degrees = r.isInteger() ? r.getIntValueAsInt() : 0;
        // C++'s remainder keeps the sign, so 360 is added before the second one: -90 gives 270.
        // The integer division then rounds down to a quarter turn, so 100 gives 90. A missing /MK
        // or /R gives 0.
        return ((degrees % 360) + 360) % 360 / 90 * 90;
    });
}

void AnnotPutAP(PDAnnot annot, CosObj ap) {
    // Going through DictPut gives the appearance its owner and marks the annotation as changed.
    // The inner Raising's ASException passes the outer one with its code intact.
    Raising([&] { DictPut(annot, H().Atom("AP"), ap); });
}

// ---- AcroView and Win ----

void AlertNote(const char* text) {
    Raising([&] {
        const char* note = text == nullptr ? "" : text;
        if (H().notes != nullptr) {
            *H().notes << "qvt-pdf: " << note << "\n";
            return;
        }
        ::MessageBox(H().activeWindow, note, "qvt-pdf", MB_OK);
    });
}

AVDoc DocFromPDDoc(PDDoc doc) { return DocGetCosDoc(doc); }

void AnnotDidChange(PDAnnot annot, ASAtom key) {
    Raising([&] {
        auto entry = Cos(annot);
        // Nothing is marked here: a change made through DictPut or AnnotPutAP has already been
        // recorded by that call.
        QVT_LOG_TRACE(kLogTag, "annotation %d changed its %s", entry->Holder().getObj(),
                      Key(key).c_str());
    });
}

HWND DocGetWindow(AVDoc doc) {
    return Raising([&] {
        auto document = H().DocumentOf(doc);
        // Made on the first request and kept, so later calls answer the same window until DocClose
        // destroys it. Without WS_VISIBLE it starts hidden. If creation fails the member stays
        // null and the next call tries again.
        if (document->window == nullptr) {
            document->window =
                ::CreateWindowEx(0, "QvtPdfDocument", document->Path().c_str(), WS_OVERLAPPED, 0, 0,
                                 600, 800, nullptr, nullptr, nullptr, nullptr);
        }
        return document->window;
    });
}

// ---- DigSigHFT ----

void RegisterHandler(ExtensionID extension, const DigSigHandlerRec* handler) {
    Raising([&] {
        // The whole structure is copied below, so a record that declares a smaller size would be
        // read past its end.
        if (handler == nullptr || handler->size < sizeof(DigSigHandlerRec)) {
            throw ASException(kASErrBadParameter);
        }
        H().Register(extension, *handler);
    });
}

// The digest `algorithm` (of `size` bytes) of the file's bytes that a ByteRange array
// [start length ...] names, into `digest`.
void DigestRanges(ASFile file, CosObj byteRange, const EVP_MD* algorithm, uint8_t* digest,
                  unsigned int size) {
    Raising([&] {
        auto document = H().DocumentOf(file);
        QPDFObjectHandle ranges = ArrayOf(*Cos(byteRange));
        const int count = ranges.getArrayNItems();
        // Ranges come in pairs of start and length, so an odd count is malformed.
        if (digest == nullptr || count % 2 != 0) {
            throw ASException(kASErrBadParameter);
        }
        // The pointer frees the context on every way out, including the exceptions thrown below.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
            throw ASException(kASErrNoMemory);
        }
        std::string piece;
        for (int i = 0; i < count; i += 2) {
            QPDFObjectHandle start = ranges.getArrayItem(i);
            QPDFObjectHandle length = ranges.getArrayItem(i + 1);
            // Subtracting the length avoids the overflow that start + length could have. In a file
            // of 1000 bytes, start 900 with length 200 fails because 900 > 800; a length beyond
            // the file makes the right side negative and fails too.
            if (!start.isInteger() || !length.isInteger() || start.getIntValue() < 0 ||
                length.getIntValue() < 0 ||
                start.getIntValue() > document->Length() - length.getIntValue()) {
                throw ASException(kASErrBadParameter);
            }
            int64_t at = start.getIntValue();
            int64_t left = length.getIntValue();
            while (left > 0) {
                // Pieces of at most 1 MiB bound the memory used: a range of 2.5 MiB is read as 1,
                // 1 and 0.5.
                piece.resize(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
                document->Read(at, piece.data(), piece.size());
                EVP_DigestUpdate(context.get(), piece.data(), piece.size());
                at += static_cast<int64_t>(piece.size());
                left -= static_cast<int64_t>(piece.size());
            }
        }
        unsigned int made = 0;
        unsigned char out[EVP_MAX_MD_SIZE];
        // `size` is what the caller's buffer holds, 16 or 32 bytes. The digest is made in a local
        // buffer and compared first, so the caller's is written only when all went well.
        if (EVP_DigestFinal_ex(context.get(), out, &made) != 1 || made != size) {
            throw ASException(kASErrGeneral);
        }
        std::memcpy(digest, out, size);
    });
}

void ByteRangeDigest(ASFile file, CosObj byteRange, uint8_t digest[16]) {
    // DigestRanges has its own Raising, so neither of these two wrappers needs one.
    DigestRanges(file, byteRange, EVP_md5(), digest, 16);
}

void ByteRangeSha256(ASFile file, CosObj byteRange, uint8_t digest[32]) {
    DigestRanges(file, byteRange, EVP_sha256(), digest, 32);
}

void WriteArrayInPlace(PDDoc doc, CosObj array, const DSEntry* entry) {
    Raising([&] {
        auto document = H().DocumentOf(doc);
        if (entry == nullptr || entry->length <= 0) {
            throw ASException(kASErrBadParameter);
        }
        std::string text = ArrayText(ArrayOf(*Cos(array)));
        // The text goes over bytes already in the file. A longer one would run into what follows
        // the reserved room, so it is refused and nothing is written.
        if (static_cast<int64_t>(text.size()) > entry->length) {
            throw ASException(kASErrRangeTooLong);
        }
        // Spaces fill the rest of the room so that no old bytes remain: "[0 100 200 50]" has 14
        // characters, and a room of 20 gets 6 spaces. PDF ignores the white space after the
        // bracket.
        text.resize(static_cast<size_t>(entry->length), ' ');
        document->Overwrite(entry->offset, text);
    });
}

char* BytesToHex(const uint8_t* bytes, size_t count) {
    return Raising([&] {
        if (bytes == nullptr && count != 0) {
            throw ASException(kASErrBadParameter);
        }
        // The text comes from the table's Malloc, so the plug-in releases it with Free. No bytes
        // at all give an empty string.
        auto* text = static_cast<char*>(Malloc(count * 2 + 1));
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < count; ++i) {
            // The high half comes first: 0xAF becomes "AF".
            text[2 * i] = kDigits[bytes[i] >> 4];
            text[2 * i + 1] = kDigits[bytes[i] & 15];
        }
        text[count * 2] = '\0';
        return text;
    });
}

void WriteStreamText(PDDoc doc, const DSEntry* entry, const char* text, size_t length) {
    Raising([&] {
        auto document = H().DocumentOf(doc);
        if (entry == nullptr || text == nullptr || entry->dataOffset < 0) {
            throw ASException(kASErrBadParameter);
        }
        // A text longer than the stream's room is refused. A shorter one is written as it is,
        // without the padding WriteArrayInPlace adds.
        if (static_cast<int64_t>(length) > entry->dataLength) {
            throw ASException(kASErrRangeTooLong);
        }
        document->Overwrite(entry->dataOffset, std::string_view(text, length));
    });
}

ASBool EnumEofs(ASFile file, DigSigEofProc proc, void* clientData) {
    return Raising([&]() -> ASBool {
        auto document = H().DocumentOf(file);
        if (proc == nullptr) {
            throw ASException(kASErrBadParameter);
        }
        // One scanner takes all the pieces in file order, and its findings are asked for after the
        // last.
        EofScanner scanner(H().Major());
        std::string piece;
        const int64_t length = document->Length();
        try {
            for (int64_t at = 0; at < length;) {
                piece.resize(static_cast<size_t>(std::min<int64_t>(length - at, 1 << 20)));
                document->Read(at, piece.data(), piece.size());
                scanner.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
                at += static_cast<int64_t>(piece.size());
            }
        } catch (const ASException&) {
            // A failed read answers false before `proc` has been called, so the plug-in gets no
            // partial list.
            return false;
        }
        for (int64_t offset : scanner.Finish()) {
            // Called outside the try block, so an exception the callback raises reaches the
            // plug-in and is not taken for a failed read. A callback that stops early still makes
            // the result true.
            if (!proc(offset, clientData)) {
                break;
            }
        }
        return true;
    });
}

// ---- The tables ----

const CoreHFT kCore{GetHFT, CreateCallback, Raise, Malloc, Free};
// The initialisers fill the table by position, so their order must follow the structure's
// declaration in the plug-in header.
const AcroSupportHFT kAcroSupport{AtomFromString, AtomGetString, AtomExistsForString,
                                  TextFromUtf8,   TextGetUtf8,   TextDestroy,
                                  FixedToCString, FileGetLength, FileRead};
const CosHFT kCos{ObjGetType,  ObjIsIndirect, ObjEqual,     ObjDestroy, ObjCopy,      NewNull,
                  NewInteger,  NewFixed,      NewBoolean,   NewName,    NewString,    NewDict,
                  NewArray,    NewStream,     IntegerValue, FixedValue, BooleanValue, NameValue,
                  StringValue, DictGet,       DictPut,      DictRemove, DictKnown,    ArrayLength,
                  ArrayGet,    ArrayAppend,   StreamDict,   StreamOpen, StmRead,      StmClose,
                  ObjGetExtent};
// DocSetFlags and DocClearFlags have the same signature, so swapping them here would compile
// without a word and reverse what plug-ins ask for.
const PDModelHFT kPDModel{DocOpen,       DocClose,         DocGetCosDoc,   DocGetFile,
                          FileGetDIPath, DocPermRequest,   DocGetFlags,    DocSetFlags,
                          DocClearFlags, DocGetSigField,   FieldGetWidget, AnnotIsValid,
                          AnnotGetRect,  AnnotGetRotation, AnnotPutAP};
const AcroViewHFT kAcroView{AlertNote, DocFromPDDoc, AnnotDidChange};
const WinHFT kWin{DocGetWindow};
const DigSigHFT kDigSig{RegisterHandler, ByteRangeDigest, WriteArrayInPlace, BytesToHex,
                        WriteStreamText, EnumEofs,        ByteRangeSha256};
// Fills the tables that are offered by name but have no working operations: a plug-in finds the
// table, and a call raises kASErrNotSupported.
void ReservedOperation() { throw ASException(kASErrNotSupported); }
const ReservedHFT kReserved{ReservedOperation};

struct OfferedTable {
    const char* name;
    const void* table;
    ASVersion version;  // 0: the viewer's own version
};

}  // namespace

Host::Host(ViewerOptions options) : options_(std::move(options)) {
    atomTexts_.emplace_back();  // atom 0 is no atom
    // From here the operations work on this host; one made later takes its place.
    g_host = this;
}

Host::~Host() {
    // The objects go while Host::Current still answers with this host.
    objects_.RemoveAll();
    // If a newer host has taken over, its pointer must stay.
    if (g_host == this) {
        g_host = nullptr;
    }
}

Host& Host::Current() {
    // An operation called while no host lives ends here, and its plug-in sees kASErrGeneral.
    if (g_host == nullptr) {
        throw ASException(kASErrGeneral);
    }
    return *g_host;
}

const CoreHFT* Host::Core() const { return &kCore; }

const void* Host::FindTable(const std::string& name, ASVersion minVersion,
                            ASVersion* obtained) const {
    // The list is static and built once, so the viewer's version cannot be stored in it: 0 marks
    // the entries whose version is worked out from the options at each call.
    static const OfferedTable kOffered[] = {
        {"Core", &kCore, 0},
        {"AcroSupport", &kAcroSupport, 0},
        {"Cos", &kCos, 0},
        {"PDModel", &kPDModel, 0},
        {"PDFEditWrite", &kReserved, 0},
        {"PDFEditRead", &kReserved, 0},
        {"PDSysFont", SysFontTable(), 0},
        {"PagePDEContent", PageContentTable(), 0},
        {"AcroView", &kAcroView, 0},
        {"PDSWrite", &kReserved, 0},
        {"PDSRead", &kReserved, 0},
        {"Win", &kWin, 0},
        {"ASExtra", &kReserved, 0},
        {"AcroViewSweetPea", &kReserved, 0},
        {"AcroColorHFT", &kReserved, 0},
        {"DigSigHFT", &kDigSig, 1},
        {"Forms", FormsTable(), 0x10001},
    };
    for (const auto& offered : kOffered) {
        if (name != offered.name) {
            continue;
        }
        // A withheld table looks to the plug-in just like one that does not exist.
        if (std::find(options_.withheld.begin(), options_.withheld.end(), name) !=
            options_.withheld.end()) {
            return nullptr;
        }
        // The major version sits above the low 16 bits: viewer version 6 gives 0x60000.
        // DigSigHFT's plain 1 is far below that, so asking for it with a minimum of 0x10000 gives
        // null.
        const ASVersion version =
            offered.version != 0 ? offered.version : static_cast<ASVersion>(options_.version) << 16;
        if (version < minVersion) {
            return nullptr;
        }
        // The version is optional and written only on success; a null result leaves the caller's
        // variable alone.
        if (obtained != nullptr) {
            *obtained = version;
        }
        return offered.table;
    }
    return nullptr;
}

ASAtom Host::Atom(const std::string& text) {
    if (auto it = atomNumbers_.find(text); it != atomNumbers_.end()) {
        return it->second;
    }
    // Entry 0 is taken, so atoms run from 1 to 0xffff. A known text is still found above when the
    // numbers have run out.
    if (atomTexts_.size() > 0xffff) {
        throw ASException(kASErrNoMemory);
    }
    // The atom is the index its text is about to get, so the number has to be taken before the
    // push.
    const auto atom = static_cast<ASAtom>(atomTexts_.size());
    atomTexts_.push_back(text);
    atomNumbers_.emplace(text, atom);
    return atom;
}

const std::string* Host::AtomText(ASAtom atom) const {
    // Null for atom 0 and for numbers not handed out yet.
    return atom == 0 || atom >= atomTexts_.size() ? nullptr : &atomTexts_[atom];
}

// There is no search for an existing handle: asking twice for one object gives two handles, which
// ObjEqual finds equal and which are destroyed separately.
CosObj Host::AddCos(const std::shared_ptr<Document>& document, const QPDFObjectHandle& object,
                    QPDFObjGen owner) {
    auto entry = std::make_shared<CosObject>();
    entry->document = document;
    entry->object = object;
    entry->owner = owner;
    return Add(entry);
}

void* Host::Wrap(ExtensionID extension, void* function) {
    // NewExtension counts up from 1, so a valid number lies between 1 and the last one given.
    if (function == nullptr || extension == 0 || extension > lastExtension_) {
        throw ASException(kASErrBadParameter);
    }
    // Wrapping a function again replaces the extension recorded for it.
    wrapped_[function] = extension;
    return function;
}

bool Host::IsWrapped(const void* function) const { return wrapped_.count(function) != 0; }

void Host::Register(ExtensionID extension, const DigSigHandlerRec& record) {
    // Every callback the record names must be one the plug-in wrapped.
    const void* callbacks[] = {
        reinterpret_cast<const void*>(record.docOpen),
        reinterpret_cast<const void*>(record.docClose),
        reinterpret_cast<const void*>(record.newSigData),
        reinterpret_cast<const void*>(record.commitSign),
        reinterpret_cast<const void*>(record.finish),
        reinterpret_cast<const void*>(record.validate),
        reinterpret_cast<const void*>(record.getValidState),
        reinterpret_cast<const void*>(record.properties),
        reinterpret_cast<const void*>(record.unvalidate),
        reinterpret_cast<const void*>(record.revertValidity),
        reinterpret_cast<const void*>(record.getValidityText),
    };
    for (const void* callback : callbacks) {
        // A null callback is allowed. The checks all come before the push, so a refused record
        // leaves the handler list as it was.
        if (callback != nullptr && !IsWrapped(callback)) {
            throw ASException(kASErrBadParameter);
        }
    }
    if (record.filterName == 0 || AtomText(record.filterName) == nullptr) {
        throw ASException(kASErrBadParameter);
    }
    // The record is copied, so the plug-in need not keep its own.
    handlers_.push_back(Handler{extension, record});
}

void Host::Unregister(ExtensionID extension) {
    // An extension may have registered several handlers; all go, and the others keep their order.
    std::erase_if(handlers_,
                  [&](const Handler& handler) { return handler.extension == extension; });
}

std::string EncodeStreamData(const std::string& filter, const std::string& data) {
    // The filter name must carry its slash, as in "/FlateDecode"; any other spelling raises
    // kASErrNotSupported.
    return Encode(filter, data);
}

std::string DeviceIndependentPath(const std::string& path) {
    // A file on a drive of the system root ("$QVT_ROOT/drive_c/Docs/a.pdf") is "/C/Docs/a.pdf".
    const std::string root = win::SystemRoot() + "/drive_";
    // Something must follow the drive letter, and it must begin with a slash. A path that names
    // the drive alone, or one with "drive_cd/", comes back unchanged.
    if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
        std::isalpha(static_cast<unsigned char>(path[root.size()])) &&
        (path.size() == root.size() + 1 || path[root.size() + 1] == '/')) {
        return "/" + std::string(1, static_cast<char>(std::toupper(path[root.size()]))) +
               path.substr(root.size() + 1);
    }
    return path;
}

std::string ArrayText(QPDFObjectHandle array) {
    std::string text = "[";
    for (auto& item : array.getArrayAsVector()) {
        // More than the opening bracket means an item is already there, so the space falls between
        // items and not in front of the first.
        if (text.size() > 1) {
            text += ' ';
        }
        // A nested array is written out in place, even an indirect one. Another indirect item
        // appears as its reference, such as "5 0 R".
        text += item.isArray() ? ArrayText(item) : item.unparse();
    }
    return text + "]";
}

}  // namespace qvt::pdfhost
