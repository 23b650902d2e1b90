// The file data descriptor over containers made with the container object: the datum each
// mode selects or makes, sections, envelopes and sign-over wrapping, the document-attribute
// rule, the version check, the signature of an operation list, and the times read from
// texts and certificates.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/runtime.h"
#include "engine/AppAttributes.h"
#include "engine/FileData.h"
#include "engine/SigningKeys.h"
#include "engine/TimeValues.h"
#include "log/QvtLog.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "ui/testing/scripted_test.h"
#include "ui/user.h"
#include "win/reg_key.h"

namespace qvt::engine {
namespace {

using Bytes = std::vector<BYTE>;
using zulbnr::OperationState;

// The bytes are taken by the string's length, so embedded zeros pass if the std::string holds
// them. A plain literal still ends at its first zero.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What a test reads back of one datum.
struct DatumView {
    // Empty when the datum has no section identifier: View leaves a field at its default when the
    // read fails.
    Bytes sectionId;
    std::string description;  // without its terminating zero
    DWORD valueKind = 0;      // 0: no value
    bool hasOpList = false;
    BYTE modified = 0;
};

// The fixture for tests that work on a live container object. Its helpers build containers from
// handles, encode and decode them, and read datums back as DatumView. Handles that pass through
// the helpers are collected in `made_` and released at the end, so a test need not release them
// itself.
class FileDataTest : public qvt::ui::testing::ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        // The server has to be registered before CoCreateInstance can find its class.
        ASSERT_EQ(qvt::test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_QVTFileMgmt, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQVTFileMgmt, files_.OutVoid()),
                  S_OK);
    }

    IQVTFileMgmt* files() { return files_.get(); }

    // A handle released when the test ends.
    QVT_HANDLE Make(DWORD kind, DWORD version = 2) {
        QVT_HANDLE handle = 0;
        EXPECT_EQ(files_->CreateQVTObject(kind, version, &handle), S_OK);
        made_.push_back(handle);
        return handle;
    }
    // `value` is taken by value because the interface wants a non-const pointer. The ASSERT leaves
    // only this helper when it fails; the calling test runs on.
    void Set(QVT_HANDLE object, DWORD type, Bytes value) {
        ASSERT_EQ(files_->SetQVTObjectValues(object, type, value.data(),
                                             static_cast<DWORD>(value.size())),
                  S_OK);
    }
    // The 0 names no neighbour to go after. Children added one by one are read back in the order
    // they were added, which Container and the tests on datum order rely on.
    void Add(QVT_HANDLE parent, DWORD selector, QVT_HANDLE child) {
        ASSERT_EQ(files_->AddAfterQVTObject(parent, selector, 0, &child, 1), S_OK);
    }

    // A datum holding `value`, with a section when `id` is not empty, signed with an
    // operation of each form in `signatures` (one operation list).
    QVT_HANDLE Datum(const std::string& value, const std::string& id = "",
                     const std::vector<DWORD>& signatures = {}) {
        const QVT_HANDLE datum = Make(QVTOBJ_DATUM);
        Set(datum, QVTDATUM_VALUE_BYTES, B(value));
        if (!id.empty()) {
            Set(datum, QVTDATUM_SECTION_ID, B(id));
            // The description is stored with a terminating zero, which View strips again when it
            // reads the text back.
            Set(datum, QVTDATUM_SECTION_DESCRIPTION, B(id + " section" + std::string(1, '\0')));
        }
        // Without signatures the datum gets no operation list at all, not an empty one. The tests
        // rely on this, since the presence of a list is what counts as signed.
        if (!signatures.empty()) {
            const QVT_HANDLE list = Make(QVTOBJ_OPERATION_LIST);
            for (const DWORD form : signatures) {
                const QVT_HANDLE op = Make(QVTOBJ_OPERATION);
                // A small well-formed DER value: a SEQUENCE of three bytes holding a one-byte
                // INTEGER. The last byte is the low byte of the form, so a test can tell from the
                // bytes which operation they came from.
                Set(op, form, {0x30, 0x03, 0x02, 0x01, static_cast<BYTE>(form & 0xFF)});
                Add(list, QVTOPLIST_OPERATIONS, op);
            }
            Add(datum, QVTDATUM_OPLISTS, list);
        }
        return datum;
    }

    // The encoding of a container holding the datums in order; none: no data part at all.
    Bytes Container(const std::vector<QVT_HANDLE>& datums) {
        const QVT_HANDLE file = Make(QVTOBJ_FILE);
        if (!datums.empty()) {
            QVT_HANDLE data = Make(QVTOBJ_DATA);
            for (const QVT_HANDLE datum : datums) Add(data, QVTDATA_DATUM, datum);
            // A value that is an object is passed as the bytes of its handle, hence the address
            // and size of `data` itself.
            EXPECT_EQ(files_->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                                 sizeof data),
                      S_OK);
        }
        return Encode(file);
    }

    Bytes Encode(QVT_HANDLE file) {
        ObjectBytes out(files());
        EXPECT_EQ(out.EncodeFile(file), S_OK);
        // The bytes are copied because `out` ends with this function.
        return Bytes(out.Bytes().begin(), out.Bytes().end());
    }

    QVT_HANDLE Decode(const Bytes& container) {
        QVT_HANDLE file = 0;
        // The container is passed as bytes, so the file name is null. The cast is there only
        // because the interface declares its input as non-const.
        EXPECT_EQ(files_->DecodeQVTObject(QVTOBJ_FILE, nullptr, const_cast<BYTE*>(container.data()),
                                          static_cast<DWORD>(container.size()), &file),
                  S_OK);
        made_.push_back(file);
        return file;
    }

    // Reads a value that is itself an object and returns its handle, or 0 when there is none.
    // Apart from a failed read only the size is checked, and plain data of the same length would
    // pass, so use it where the value is known to be an object.
    QVT_HANDLE HandleValue(QVT_HANDLE object, DWORD selector, DWORD* kind = nullptr) {
        ObjectBytes cell(files());
        // `type` goes in as the selector and comes back as the kind found: asking for
        // QVTDATUM_VALUE may give QVTDATUM_VALUE_BYTES or QVTDATUM_VALUE_DATA.
        DWORD type = selector;
        if (FAILED(cell.Read(object, &type)) || cell.Bytes().size() != sizeof(QVT_HANDLE)) {
            return 0;
        }
        if (kind != nullptr) *kind = type;
        QVT_HANDLE handle = 0;
        std::memcpy(&handle, cell.Data(), sizeof handle);
        made_.push_back(handle);
        return handle;
    }

    // Reads the parts of a datum one after another. A part that cannot be read is no error here;
    // its field keeps the default, and the tests take that as absent.
    DatumView View(QVT_HANDLE datum) {
        DatumView view;
        ObjectBytes bytes(files());
        DWORD type = QVTDATUM_SECTION_ID;
        if (SUCCEEDED(bytes.Read(datum, &type)))
            view.sectionId.assign(bytes.Bytes().begin(), bytes.Bytes().end());
        // The selector is set afresh before each read, since Read may have changed `type` to the
        // kind it found.
        type = QVTDATUM_SECTION_DESCRIPTION;
        if (SUCCEEDED(bytes.Read(datum, &type))) {
            view.description.assign(
                reinterpret_cast<const char*>(bytes.Data()),
                strnlen(reinterpret_cast<const char*>(bytes.Data()), bytes.Bytes().size()));
        }
        type = QVTDATUM_VALUE;
        if (SUCCEEDED(bytes.Read(datum, &type))) {
            view.valueKind = type;
            // Only this kind holds a handle to be released. Byte values are left alone even when
            // they have the size of a handle.
            if (type == QVTDATUM_VALUE_DATA) {
                QVT_HANDLE nested = 0;
                std::memcpy(&nested, bytes.Data(), sizeof nested);
                made_.push_back(nested);
            }
        }
        type = QVTDATUM_MODIFIED;
        if (SUCCEEDED(bytes.Read(datum, &type)) && !bytes.Bytes().empty())
            view.modified = bytes.Data()[0];
        QVT_HANDLE list = 0;
        // Starting from 0 asks for the first list. The call can succeed and still give 0, which
        // means there is none, so both conditions are needed.
        view.hasOpList =
            SUCCEEDED(files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0)) &&
            list != 0;
        if (list != 0) made_.push_back(list);
        return view;
    }

    // The datums of a data part, in stored order.
    std::vector<QVT_HANDLE> Datums(QVT_HANDLE data) {
        std::vector<QVT_HANDLE> datums;
        QVT_HANDLE datum = 0;
        // `datum` is both the position and the result: each call gets the previous datum and
        // overwrites it with the next. The walk ends on a failure or on 0.
        while (SUCCEEDED(files_->EnumerateQVTObjects(data, QVTDATA_DATUM, datum, &datum, 0)) &&
               datum != 0) {
            datums.push_back(datum);
            made_.push_back(datum);
        }
        return datums;
    }
    std::vector<DatumView> TopDatums(const Bytes& container) {
        std::vector<DatumView> views;
        const QVT_HANDLE data = HandleValue(Decode(container), QVTFILE_DATA);
        for (const QVT_HANDLE datum : Datums(data)) views.push_back(View(datum));
        return views;
    }

    void TearDown() override {
        // Handles are released newest first, and while `files_` is still there to release them.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) files_->ReleaseQVTObject(*it);
        ScriptedTest::TearDown();
    }

    // Declared before `files_` and so destroyed after it: the object is let go while the COM root
    // of the test still exists.
    qvt::test::ComSystemRoot root_;
    qvt::com::ComPtr<IQVTFileMgmt> files_;
    std::vector<QVT_HANDLE> made_;
    OperationState state_;
};

// InitFDD, then the container encoded as the operation would leave it.
struct Opened {
    HRESULT hr = E_FAIL;
    BOOL newData = 2;
    Bytes encoded;
};

TEST_F(FileDataTest, AContainerWithoutDataGetsOneOnlyInModesThatWrite) {
    // This is a file object whose data part was never set, which is not the same as a data part
    // without datums.
    const Bytes empty = Container({});
    const struct {
        FddMode mode;
        HRESULT hr;
    } cases[] = {
        {FddMode::Sign, S_OK},         {FddMode::Prepare, QVT_E_VALUE_NOT_SET},
        {FddMode::SignPrepared, S_OK}, {FddMode::Read, QVT_E_VALUE_NOT_SET},
        {FddMode::SignOver, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        FileData fdd(files());
        // 2 is neither TRUE nor FALSE, so the checks below show that InitFDD wrote the flag, in
        // the failing modes too.
        BOOL newData = 2;
        ASSERT_EQ(InitFDD(files(), state_, empty, {}, nullptr, c.mode, &newData, 0, &fdd), c.hr);
        if (FAILED(c.hr)) {
            // A failed InitFDD leaves the descriptor without a file, so nothing half-opened can be
            // encoded.
            EXPECT_EQ(fdd.File(), 0u);
            EXPECT_EQ(newData, FALSE);
            continue;
        }
        EXPECT_EQ(newData, TRUE);
        EXPECT_NE(fdd.Datum(), 0u);
        ObjectBytes out(files());
        // The first member of the target receives the encoding in memory; the null second one
        // means that no file is written.
        ASSERT_EQ(fdd.Encode({&out, nullptr}), S_OK);
        const std::vector<DatumView> top = TopDatums(Bytes(out.Bytes().begin(), out.Bytes().end()));
        ASSERT_EQ(top.size(), 1u);
        // Sign-over wraps the new data part into the section datum.
        EXPECT_EQ(top[0].valueKind, c.mode == FddMode::SignOver ? QVTDATUM_VALUE_DATA : 0u);
    }
}

// The layout after each step shows the rule: signing A gives document, A; signing B puts it
// second, giving document, B, A; signing A again finds the existing datum and moves nothing.
TEST_F(FileDataTest, NewSectionsGoSecondNewestFirstAndAreFoundAgain) {
    Bytes container = Container({Datum("whole document")});
    const auto sign = [&](const std::string& id, HRESULT expected) {
        state_.sectionId = B(id);
        state_.sectionDescription = id + " part";
        FileData fdd(files());
        ASSERT_EQ(
            InitFDD(files(), state_, container, B(id), nullptr, FddMode::Sign, nullptr, 0, &fdd),
            expected);
        EXPECT_EQ(View(fdd.Datum()).sectionId, B(id));
        ObjectBytes out(files());
        ASSERT_EQ(fdd.Encode({&out, nullptr}), S_OK);
        // Each step continues from the container the last one left. Without this, the second
        // signing of A would create a section instead of finding one.
        container.assign(out.Bytes().begin(), out.Bytes().end());
    };
    sign("A", NR_S_SECTION_CREATED);
    sign("B", NR_S_SECTION_CREATED);
    sign("A", NR_S_SECTION_FOUND);
    const std::vector<DatumView> top = TopDatums(container);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_TRUE(top[0].sectionId.empty());
    EXPECT_EQ(top[1].sectionId, B("B"));
    EXPECT_EQ(top[1].description, "B part");
    EXPECT_EQ(top[2].sectionId, B("A"));

    // A read of an absent section finds no datum and says so.
    FileData fdd(files());
    // `state_` still names section A from the last signing, so the result shows that the lookup
    // goes by the argument "C".
    EXPECT_EQ(InitFDD(files(), state_, container, B("C"), nullptr, FddMode::Read, nullptr, 0, &fdd),
              NR_S_SECTION_NOT_FOUND);
    EXPECT_EQ(fdd.Datum(), 0u);
    // A missing section is a success code, and the file stays open without a datum. Callers have
    // to check Datum() and not just the HRESULT.
    EXPECT_NE(fdd.File(), 0u);
}

// The argument asks for section "A" in both rows, but the label is written only when the state has
// both identifier and description. The datum is still made and reported as created, just without a
// label.
TEST_F(FileDataTest, ASectionWithoutBothIdentifierAndDescriptionIsNotLabelled) {
    const struct {
        const char* name;
        std::string stateId;
        std::optional<std::string> description;
    } cases[] = {{"identifier only", "A", std::nullopt}, {"description only", "", "A part"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_.sectionId = B(c.stateId);
        state_.sectionDescription = c.description;
        FileData fdd(files());
        ASSERT_EQ(InitFDD(files(), state_, Container({Datum("doc")}), B("A"), nullptr,
                          FddMode::Sign, nullptr, 0, &fdd),
                  NR_S_SECTION_CREATED);
        const DatumView view = View(fdd.Datum());
        EXPECT_TRUE(view.sectionId.empty());
        EXPECT_TRUE(view.description.empty());
    }
}

// An unsigned datum is signed as it stands and counts as new data. A signed one gets a new level
// around it, whichever form its signature has, so that the new signature covers the old one as
// well.
TEST_F(FileDataTest, SigningAPreparedDatumEnvelopsItOnlyWhenSigned) {
    const struct {
        const char* name;
        std::vector<DWORD> signatures;
        BOOL newData;
    } cases[] = {
        {"unsigned", {}, TRUE},
        {"encoded signature", {QVTOPLIST_OP_SIGNATURE}, FALSE},
        {"signature record", {QVTOPLIST_OP_SIGNATURE_RECORD}, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileData fdd(files());
        BOOL newData = 2;
        // Neither the arguments nor the state name a section, so the container's only datum is the
        // one selected.
        ASSERT_EQ(InitFDD(files(), state_, Container({Datum("doc", "", c.signatures)}), {}, nullptr,
                          FddMode::SignPrepared, &newData, 0, &fdd),
                  S_OK);
        EXPECT_EQ(newData, c.newData);
        const DatumView view = View(fdd.Datum());
        if (c.newData) {
            EXPECT_EQ(view.valueKind, QVTDATUM_VALUE_BYTES);
            continue;
        }
        // The old content, signature and modified mark included, moved into an inner datum;
        // the datum carries no operation list of its own any more.
        EXPECT_EQ(view.valueKind, QVTDATUM_VALUE_DATA);
        EXPECT_FALSE(view.hasOpList);
        DWORD kind = 0;
        const QVT_HANDLE nested = HandleValue(fdd.Datum(), QVTDATUM_VALUE, &kind);
        // The value of the selected datum is now a data part of its own. Its single datum is the
        // former content, still with its list and its plain byte value.
        const std::vector<QVT_HANDLE> inner = Datums(nested);
        ASSERT_EQ(inner.size(), 1u);
        const DatumView innerView = View(inner[0]);
        EXPECT_TRUE(innerView.hasOpList);
        EXPECT_EQ(innerView.modified, TRUE);
        EXPECT_EQ(innerView.valueKind, QVTDATUM_VALUE_BYTES);
    }
}

// The second step of a signature over a section the container does not hold yet (a Word
// section signed for the first time over a document's signed container): the section is
// new data, made as a labelled datum of its own; the signed whole document stays as it was.
TEST_F(FileDataTest, APreparedSignatureOfANewSectionMakesItsDatum) {
    state_.sectionId = B("section-7");
    state_.sectionDescription = "1,3";
    FileData fdd(files());
    BOOL newData = 2;
    ASSERT_EQ(
        InitFDD(files(), state_, Container({Datum("whole document", "", {QVTOPLIST_OP_SIGNATURE})}),
                B("section-7"), nullptr, FddMode::SignPrepared, &newData, 0, &fdd),
        NR_S_SECTION_CREATED);
    EXPECT_EQ(newData, TRUE);
    ASSERT_NE(fdd.Datum(), 0u);
    // Had the lookup fallen back to the first datum, the signed document would have been enveloped
    // here. The identifier, the description and the missing operation list together show a
    // separate datum.
    const DatumView view = View(fdd.Datum());
    EXPECT_EQ(view.sectionId, B("section-7"));
    EXPECT_EQ(view.description, "1,3");
    EXPECT_FALSE(view.hasOpList);
}

// A signed datum whose own data is four bytes: they are data, never a handle to release,
// whatever handle number they happen to spell.
TEST_F(FileDataTest, FourBytesOfDataAreNoHandle) {
    // This handle belongs to the same container object that InitFDD uses, so a mistaken release of
    // its number would really hit it.
    const QVT_HANDLE live = Make(QVTOBJ_DATUM);
    Bytes spelled(sizeof live);
    std::memcpy(spelled.data(), &live, sizeof live);
    const QVT_HANDLE datum = Make(QVTOBJ_DATUM);
    Set(datum, QVTDATUM_VALUE_BYTES, spelled);
    const QVT_HANDLE list = Make(QVTOBJ_OPERATION_LIST);
    const QVT_HANDLE op = Make(QVTOBJ_OPERATION);
    // The signature matters: it sends SignPrepared into enveloping, where the old value is moved
    // and its kind has to be respected.
    Set(op, QVTOPLIST_OP_SIGNATURE_RECORD, {0x30, 0x03, 0x02, 0x01, 0x71});
    Add(list, QVTOPLIST_OPERATIONS, op);
    Add(datum, QVTDATUM_OPLISTS, list);
    FileData fdd(files());
    ASSERT_EQ(InitFDD(files(), state_, Container({datum}), {}, nullptr, FddMode::SignPrepared,
                      nullptr, 0, &fdd),
              S_OK);
    // The handle those bytes spell is still alive.
    DWORD version = 0;
    // A version can be read only from a live object, so this call would fail if the four bytes had
    // been released as a handle.
    EXPECT_EQ(files_->GetQVTObjectVersion(live, &version), S_OK);
}

// Two datums at the top become one, whose value is a data part with both of them in their old
// order, the signature and the section label included. The state is left untouched, so the
// wrapper's label comes from the arguments.
TEST_F(FileDataTest, SignOverWrapsTheWholeDataPartIntoANewSection) {
    const Bytes container =
        Container({Datum("one", "", {QVTOPLIST_OP_SIGNATURE_RECORD}), Datum("two", "S2")});
    FileData fdd(files());
    ASSERT_EQ(InitFDD(files(), state_, container, B("OVER"), "Signed over", FddMode::SignOver,
                      nullptr, 0, &fdd),
              S_OK);
    ObjectBytes out(files());
    ASSERT_EQ(fdd.Encode({&out, nullptr}), S_OK);
    const Bytes encoded(out.Bytes().begin(), out.Bytes().end());
    const QVT_HANDLE data = HandleValue(Decode(encoded), QVTFILE_DATA);
    const std::vector<QVT_HANDLE> top = Datums(data);
    ASSERT_EQ(top.size(), 1u);
    const DatumView wrapper = View(top[0]);
    EXPECT_EQ(wrapper.sectionId, B("OVER"));
    EXPECT_EQ(wrapper.description, "Signed over");
    ASSERT_EQ(wrapper.valueKind, QVTDATUM_VALUE_DATA);
    // The wrapper's value was checked above to be a data part, so its bytes may be read as a
    // handle here.
    const std::vector<QVT_HANDLE> inner = Datums(HandleValue(top[0], QVTDATUM_VALUE));
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_TRUE(View(inner[0]).hasOpList);
    EXPECT_EQ(View(inner[1]).sectionId, B("S2"));
}

// A container written over its file is encoded once: the encoding is moved in place of
// the file whole, with the file's permissions, and the file's folder sees no new file being
// written (no second copy of a container that may be large).
TEST_F(FileDataTest, AContainerWrittenOverItsFileIsMovedThereNotCopied) {
    const std::filesystem::path folder = root_.Path() / "documents";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "container.qvt";
    const Bytes container = Container({Datum("one", "S1"), Datum("two", "S2")});
    qvt::test::WriteFile(path, container);
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    FileData fdd(files());
    ASSERT_TRUE(SUCCEEDED(InitFDD(files(), state_, EncodedContainer::InFile(path.c_str()), {},
                                  nullptr, FddMode::Read, nullptr, 0, &fdd)));
    // Non-blocking, so the loop below ends when the queue is empty instead of waiting for another
    // event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the file has been written and opened, so that only events caused by
    // Encode are counted.
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
    ASSERT_EQ(fdd.Encode({nullptr, path.c_str()}), S_OK);
    uint32_t seen = 0;
    // The buffer is read through inotify_event pointers and so needs the alignment of that type.
    alignas(inotify_event) char events[4096];
    for (ssize_t got = 0; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            seen |= event->mask;
            // Events vary in length: `len` counts the bytes of the name after the fixed part,
            // padding included. A step of the fixed size alone would land inside a name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    // A temporary file in this folder would show as IN_CREATE, and writing into the old file as
    // IN_MODIFY. Only a finished file moved in from elsewhere leaves both bits clear and sets
    // IN_MOVED_TO.
    EXPECT_EQ(seen & (IN_CREATE | IN_MODIFY), 0u);
    EXPECT_NE(seen & IN_MOVED_TO, 0u);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Datums(HandleValue(Decode(qvt::test::ReadFile(path)), QVTFILE_DATA)).size(), 2u);
}

TEST_F(FileDataTest, DocumentAttributesOnlyOnTheFirstSignature) {
    state_.documentAttributes.emplace_back("1.2.3.4", B("value"));
    // A signed container: refused, and the container lent to InitFDD gains nothing.
    const QVT_HANDLE signedFile = Decode(Container({Datum("doc", "", {QVTOPLIST_OP_SIGNATURE})}));
    FileData refused(files());
    EXPECT_EQ(
        InitFDD(files(), state_, {}, {}, nullptr, FddMode::Sign, nullptr, signedFile, &refused),
        NR_E_DOC_ATTRS_FIRST_SIGNATURE_ONLY);
    EXPECT_EQ(refused.File(), 0u);
    AppAttributeList read;
    EXPECT_EQ(LoadAppAttrs(files(), signedFile, QVT_APP_AUTH_ATTRS, &read), S_OK);
    // The load succeeds with an empty list, so the refusal came before any attribute was added to
    // the caller's file.
    EXPECT_TRUE(read.empty());

    // An unsigned one takes them; read-only modes never add them.
    for (const FddMode mode : {FddMode::Sign, FddMode::Read}) {
        const QVT_HANDLE file = Decode(Container({Datum("doc")}));
        {
            // The inner block ends the descriptor before the attributes are read, so the reads
            // below also show that it did not release the lent file.
            FileData fdd(files());
            ASSERT_EQ(InitFDD(files(), state_, {}, {}, nullptr, mode, nullptr, file, &fdd), S_OK);
            EXPECT_EQ(fdd.File(), file);
        }
        // The lent container outlives the descriptor.
        read.clear();
        EXPECT_EQ(LoadAppAttrs(files(), file, QVT_APP_AUTH_ATTRS, &read), S_OK);
        // The state holds the same attribute in both passes; the mode alone decides whether it
        // reaches the file.
        ASSERT_EQ(read.size(), mode == FddMode::Sign ? 1u : 0u);
        if (!read.empty()) {
            EXPECT_EQ(read.front().Value(), B("value"));
        }
    }
}

// The container object as a later writer's container would show through it: its files
// report `version`. (The object itself decodes versions 1 and 2 only.)
class VersionReporting final : public IQVTFileMgmt {
public:
    // `inner` is borrowed and no reference is taken, so it has to outlive this object.
    VersionReporting(IQVTFileMgmt* inner, DWORD version) : inner_(inner), version_(version) {}
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so the counts are constant and Release never deletes
    // it. A ComPtr may hold it, but must not outlive it.
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateQVTObject)(DWORD t, DWORD v, QVT_HANDLE* h) override {
        return inner_->CreateQVTObject(t, v, h);
    }
    STDMETHOD(EncodeQVTObject)(DWORD t, QVT_HANDLE h, char** n, BYTE** b, DWORD* s) override {
        return inner_->EncodeQVTObject(t, h, n, b, s);
    }
    STDMETHOD(DecodeQVTObject)(DWORD t, const char* n, BYTE* b, DWORD s, QVT_HANDLE* h) override {
        return inner_->DecodeQVTObject(t, n, b, s, h);
    }
    STDMETHOD(EnumerateQVTObjects)
    (QVT_HANDLE p, DWORD t, QVT_HANDLE c, QVT_HANDLE* n, signed char f) override {
        return inner_->EnumerateQVTObjects(p, t, c, n, f);
    }
    STDMETHOD(AddBeforeQVTObject)
    (QVT_HANDLE p, DWORD t, QVT_HANDLE c, QVT_HANDLE* h, DWORD n) override {
        return inner_->AddBeforeQVTObject(p, t, c, h, n);
    }
    STDMETHOD(AddAfterQVTObject)
    (QVT_HANDLE p, DWORD t, QVT_HANDLE c, QVT_HANDLE* h, DWORD n) override {
        return inner_->AddAfterQVTObject(p, t, c, h, n);
    }
    STDMETHOD(RemoveQVTObject)(QVT_HANDLE p, QVT_HANDLE c, QVT_HANDLE* n) override {
        return inner_->RemoveQVTObject(p, c, n);
    }
    STDMETHOD(ReleaseQVTObject)(QVT_HANDLE h) override { return inner_->ReleaseQVTObject(h); }
    // The one call that is not passed on. It ignores the handle and gives the same version for
    // every object, not just for files.
    STDMETHOD(GetQVTObjectVersion)(QVT_HANDLE, DWORD* v) override {
        *v = version_;
        return S_OK;
    }
    STDMETHOD(GetQVTObjectValues)(QVT_HANDLE h, DWORD* t, BYTE** b, DWORD* s) override {
        return inner_->GetQVTObjectValues(h, t, b, s);
    }
    STDMETHOD(SetQVTObjectValues)(QVT_HANDLE h, DWORD t, BYTE* b, DWORD s) override {
        return inner_->SetQVTObjectValues(h, t, b, s);
    }
    STDMETHOD(QVTFree)(BYTE* b) override { return inner_->QVTFree(b); }
    STDMETHOD(FormatQVTError)(HRESULT e, char** m) override { return inner_->FormatQVTError(e, m); }
    STDMETHOD(EnvelopQVTObject)(QVT_HANDLE h) override { return inner_->EnvelopQVTObject(h); }
    STDMETHOD(IsSameQVTObjects)(QVT_HANDLE a, QVT_HANDLE b) override {
        return inner_->IsSameQVTObjects(a, b);
    }

private:
    IQVTFileMgmt* inner_;
    DWORD version_;
};

// The logger of this process writes warnings to a file of the test while it lives.
class WarningLog {
public:
    explicit WarningLog(const std::filesystem::path& file) : file_(file) {
        EXPECT_EQ(key_.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT",
                              KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        EXPECT_EQ(key_.WriteDword("LogLevel", kLogWarning), ERROR_SUCCESS);
        EXPECT_EQ(key_.WriteString("LogFile", file_.string()), ERROR_SUCCESS);
        // The logger takes up the values only when it reads its settings, so this call has to
        // follow both writes.
        LogReadSettings();
    }
    ~WarningLog() {
        key_.DeleteValue("LogLevel");
        key_.DeleteValue("LogFile");
        // The values are deleted first and the settings read again after that; otherwise later
        // tests would still log into this test's file.
        LogReadSettings();
    }
    std::string Text() const {
        // The file need not exist before the first warning is written, and its absence counts as
        // an empty log.
        return std::filesystem::exists(file_) ? qvt::test::ReadText(file_) : std::string();
    }

private:
    std::filesystem::path file_;
    win::RegKey key_;
};

TEST_F(FileDataTest, AHigherVersionAsksUnlessSilent) {
    const Bytes container = Container({Datum("doc")});
    VersionReporting later(files(), 3);
    // The same container as a later version of the format writes it: SEQUENCE { ENUMERATED 3,
    // ... }.
    Bytes written = container;
    // The fixed offsets hold only while the SEQUENCE length takes one byte, that is for contents
    // under 128 bytes. The check stops the test if the layout differs, before the byte at offset 4
    // is changed from 2 to 3.
    ASSERT_EQ(Bytes(written.begin() + 2, written.begin() + 5), (Bytes{0x0A, 0x01, 0x02}));
    written[4] = 3;
    const WarningLog log(root_.Path() / "qvtlog.txt");
    const std::string warning =
        "QVT file :\nQVT file has been created using higher version. Operation may be "
        "incompatible.";
    // The two rows bring version 3 in by different ways: the first has ordinary bytes but an
    // object that reports 3, the second has the ordinary object but 3 in the bytes. Both must lead
    // to the same question.
    const struct {
        const char* name;
        IQVTFileMgmt* files;
        // A reference and not a copy, so `container` and `written` have to outlive the table.
        const Bytes& container;
    } sources[] = {{"reported by the object", &later, container},
                   {"written in the file", files(), written}};
    const struct {
        const char* name;
        BYTE silent;
        int answer;  // 0: no box
        HRESULT hr;
    } cases[] = {
        {"cancel", 0, IDCANCEL, NR_E_HIGHER_VERSION},
        {"ok", 0, IDOK, S_OK},
        {"silent", 1, 0, S_OK},
    };
    for (const auto& source : sources) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ", " + c.name);
            // The records are cleared for each case, so the number of boxes counted below belongs
            // to this case alone.
            qvt::ui::ClearRecords();
            // The log grows over all six runs. Its length is noted first, so that only the text
            // added by this run is searched.
            const size_t logged = log.Text().size();
            state_.silent = c.silent;
            if (c.answer != 0) script().ExpectMessageBox(warning, c.answer);
            FileData fdd(source.files);
            EXPECT_EQ(InitFDD(source.files, state_, source.container, {}, nullptr, FddMode::Sign,
                              nullptr, 0, &fdd),
                      c.hr);
            // A cancelled question leaves the descriptor without a file, just like any other
            // failure.
            EXPECT_EQ(fdd.File() != 0, SUCCEEDED(c.hr));
            EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), c.answer != 0 ? 1u : 0u);
            // Silent: the warning goes to the log instead.
            const std::string lines = log.Text().substr(logged);
            EXPECT_EQ(lines.find("Container of version 3: " + warning) != std::string::npos,
                      c.silent != 0)
                << lines;
        }
    }
    // The object's own versions pass without a word.
    DWORD version = 0;
    // `silent` is false and no answer has been scripted, so version 2 has to pass without a
    // question. The silent call below accepts version 3 and still reports the number.
    EXPECT_EQ(CheckQVTFileVersion(files(), Decode(container), false, &version), S_OK);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(CheckQVTFileVersion(files(), Decode(written), true, &version), S_OK);
    EXPECT_EQ(version, 3u);
}

// "A" must not be taken for "AB", nor "a" for "A", and "ABC" is longer than any identifier
// present. The empty identifier finds the first datum, which has no section and hence no
// description.
TEST_F(FileDataTest, SectionLookupMatchesWholeIdentifiersOnly) {
    const Bytes container = Container({Datum("doc"), Datum("a", "A"), Datum("ab", "AB")});
    const struct {
        std::string id;
        bool found;
        std::string description;
    } cases[] = {{"A", true, "A section"},
                 {"AB", true, "AB section"},
                 {"ABC", false, ""},
                 {"a", false, ""},
                 {"", true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts as the opposite of the expected answer, so an output that was never written fails
        // the check.
        bool found = !c.found;
        std::string description = "unchanged";
        EXPECT_EQ(SectionIdAlreadyPresent(files(), true, container, B(c.id), 0, 0, nullptr, &found,
                                          &description),
                  S_OK);
        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(description, c.description);
        }
    }
    bool found = false;
    // With empty bytes and no file handle there is nothing to search, which is an error of the
    // caller. The bytes below are present but cannot be decoded, and that has its own code.
    EXPECT_EQ(SectionIdAlreadyPresent(files(), true, {}, B("A"), 0, 0, nullptr, &found),
              NR_E_INVALID_ARGUMENT);
    EXPECT_EQ(
        SectionIdAlreadyPresent(files(), true, B("not a container"), B("A"), 0, 0, nullptr, &found),
        NR_E_QVTFILE_DECODE);
}

// The last row has its only signature on the second datum, so looking at the first datum alone
// would give the wrong answer.
TEST_F(FileDataTest, AnyOperationListCountsAsSigned) {
    const struct {
        const char* name;
        std::vector<QVT_HANDLE> datums;
        BOOL isUnsigned;
    } cases[] = {
        {"no operation list", {Datum("doc")}, TRUE},
        {"signature record only", {Datum("doc", "", {QVTOPLIST_OP_SIGNATURE_RECORD})}, FALSE},
        {"second datum signed", {Datum("doc"), Datum("two", "S", {QVTOPLIST_OP_SIGNATURE})}, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BOOL isUnsigned = 2;
        EXPECT_EQ(IsQVTFileUnsigned(files(), Decode(Container(c.datums)), &isUnsigned), S_OK);
        EXPECT_EQ(isUnsigned, c.isUnsigned);
    }
}

// In the "both forms" row the encoded signature is added first, yet the record is returned: the
// form decides and not the position. A list with nothing but a time stamp has no signature, which
// is reported without being a failure.
TEST_F(FileDataTest, AListsSignatureIsItsRecordBeforeItsEncodedSignature) {
    const struct {
        const char* name;
        std::vector<DWORD> forms;
        HRESULT hr;
        DWORD selector;
    } cases[] = {
        {"both forms",
         {QVTOPLIST_OP_SIGNATURE, QVTOPLIST_OP_SIGNATURE_RECORD},
         S_OK,
         QVTOPLIST_OP_SIGNATURE_RECORD},
        {"encoded only", {QVTOPLIST_OP_SIGNATURE}, S_OK, QVTOPLIST_OP_SIGNATURE},
        {"time stamp only", {QVTOPLIST_OP_TIMESTAMP}, NR_S_NO_SIGNATURE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVT_HANDLE datum = Datum("doc", "", c.forms);
        QVT_HANDLE list = 0;
        ASSERT_EQ(files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
        made_.push_back(list);
        // Starts non-empty, so the check on the time stamp row shows that the output is cleared
        // when no signature is found.
        Bytes signature = {1};
        QVT_HANDLE operation = 0;
        DWORD selector = 0;
        EXPECT_EQ(GetSigBlob(files(), list, &signature, &operation, &selector), c.hr);
        EXPECT_EQ(selector, c.selector);
        // NR_S_NO_SIGNATURE is a success code that FAILED does not catch, so it has to be named
        // here.
        if (FAILED(c.hr) || c.hr == NR_S_NO_SIGNATURE) {
            EXPECT_TRUE(signature.empty());
            continue;
        }
        made_.push_back(operation);
        // The last byte is the low byte of the form that Datum stored, so it proves that the bytes
        // belong to the selector returned.
        EXPECT_EQ(signature, (Bytes{0x30, 0x03, 0x02, 0x01, static_cast<BYTE>(c.selector & 0xFF)}));
    }
}

// Two layouts are accepted, one with a month name and one with year/month/day. The overlong
// numbers are chosen to look right after wrapping at 32 bits: 4294969303 less 4294967296 is 2007,
// 4294967316 becomes 20 in the same way, and -4294965289 plus 4294967296 is 2007 again. They must
// be refused, not wrapped.
TEST(TimeValues, SigningTimeTexts) {
    const struct {
        const char* text;
        bool valid;
        WORD month;
    } cases[] = {
        {"Wednesday, June 20 2007,11:32:35", true, 6},
        {"Wednesday,June 20 2007,11:32:35", true, 6},
        {"Wed 2007/06/20 11:32:35", true, 6},
        {"Mittwoch, Juni 20 2007,11:32:35", true, 6},
        {"WEDNESDAY, JUNE 20 2007,11:32:35", true, 6},
        {"Wednesday, December 20 2007,11:32:35", true, 12},
        {"June 20 2007", false, 0},
        {"Wednesday, Ju 20 2007,11:32:35", false, 0},
        {"Wednesday, Smarch 20 2007,11:32:35", false, 0},
        {"Wednesday, June 31 2007,11:32:35", false, 0},
        {"Wednesday, June 20 2007,24:00:00", false, 0},
        {"Wed 2007/13/20 11:32:35", false, 0},
        // Words longer than their 31-character fields.
        {"Wednesdaywednesdaywednesdaywednesday, June 20 2007,11:32:35", false, 0},
        {"Wednesday, Junejunejunejunejunejunejunejunejune 20 2007,11:32:35", false, 0},
        {"Wednesdaywednesdaywednesdaywednesday 2007/06/20 11:32:35", false, 0},
        // Numbers beyond their fields, signed or wrapped past 32 bits.
        {"Wed 4294969303/06/20 11:32:35", false, 0},
        {"Wed -4294965289/06/20 11:32:35", false, 0},
        {"Wednesday, June 4294967316 2007,11:32:35", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CWinTime time = ParseTimeText(c.text);
        ASSERT_EQ(time.IsValid(), c.valid);
        if (!c.valid) continue;
        // The text is read as local time and fetched as local time, so the expected hour 11 does
        // not depend on the time zone of the machine.
        const SYSTEMTIME local = time.GetLocalTime();
        EXPECT_EQ(local.wYear, 2007);
        EXPECT_EQ(local.wMonth, c.month);
        EXPECT_EQ(local.wDay, 20);
        EXPECT_EQ(local.wHour, 11);
        EXPECT_EQ(local.wMinute, 32);
        EXPECT_EQ(local.wSecond, 35);
    }
    EXPECT_FALSE(ParseTimeText(nullptr).IsValid());
}

// A self-signed certificate valid from `notBefore` to `notAfter` (ASN.1 time texts).
Bytes CertificateValid(const char* notBefore, const char* notAfter) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // X.509 counts versions from zero, so 2 stands for version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Times"), -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed below with its own key,
    // which makes it self-signed.
    X509_set_issuer_name(cert.get(), name);
    // ASN1_TIME_set_string takes either form and tells them apart by the text: a year of two
    // digits is a UTCTime, one of four a GeneralizedTime.
    EXPECT_EQ(ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), notBefore), 1);
    EXPECT_EQ(ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), notAfter), 1);
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the names, the dates and the key set above.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // With a null pointer i2d_X509 allocates the buffer itself, which must then go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

TEST(TimeValues, CertificateValidityBounds) {
    // A UTCTime start and a GeneralizedTime end (from 2050 on).
    const Bytes cert = CertificateValid("070620113235Z", "20510102030405Z");
    // The trailing Z means UTC, so the fields are compared as system time and not as local time.
    // The two-digit year 07 stands for 2007, since UTCTime puts the years 00 to 49 into the 2000s.
    const SYSTEMTIME start = ReadCertNotBefore(cert).GetSystemTime();
    EXPECT_EQ(start.wYear, 2007);
    EXPECT_EQ(start.wMonth, 6);
    EXPECT_EQ(start.wDay, 20);
    EXPECT_EQ(start.wHour, 11);
    EXPECT_EQ(start.wSecond, 35);
    const SYSTEMTIME end = ReadCertNotAfter(cert).GetSystemTime();
    EXPECT_EQ(end.wYear, 2051);
    EXPECT_EQ(end.wMonth, 1);
    EXPECT_EQ(end.wDay, 2);
    EXPECT_EQ(end.wMinute, 4);
    // Three kinds of bad input: nothing at all, a certificate cut after 40 bytes whose outer
    // length promises more, and bytes that are no certificate. Each has to give an invalid time
    // for both bounds.
    for (const Bytes& broken : {Bytes{}, Bytes(cert.begin(), cert.begin() + 40), B("text")}) {
        EXPECT_FALSE(ReadCertNotBefore(broken).IsValid());
        EXPECT_FALSE(ReadCertNotAfter(broken).IsValid());
    }
}

}  // namespace
}  // namespace qvt::engine
