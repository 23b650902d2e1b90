// The container operations of policy enforcement over the real container object and the
// CryptoAPI certificate utility, with signatures and envelopes made by openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "asnkit/asnkit.h"
#include "polenf/QVTFFOpns.h"
#include "testing/Files.h"
#include "testing/Registry.h"
#include "testing/Servers.h"
#include "testing/Tool.h"
#include "win/reg_key.h"

namespace qvt::polenf {
namespace {

namespace fs = std::filesystem;

using test::Bytes;

// The size is explicit, so zero bytes inside a DER value survive and two blobs can be compared
// whole.
std::string Text(const BYTE* data, DWORD size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A certificate and its key made by openssl in a folder, and what openssl makes with them.
struct Party {
    fs::path certificate, key;
    // Holds the certificate in DER, without the key. The blobs given to the operations point into
    // this vector, so a Party has to outlive them.
    Bytes der;
};

// The certificate is self-signed and kept in two forms: PEM, which later openssl commands take by
// path, and DER, which the container calls take as bytes. Failures are reported with EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Party MakeParty(const fs::path& folder, const std::string& name) {
    Party party{folder / (name + ".pem"), folder / (name + ".key"), {}};
    // Without overwrite_existing, copy_file would throw when the same name is made twice in one
    // folder.
    fs::copy_file(test::CachedKey("party " + name), party.key,
                  fs::copy_options::overwrite_existing);
    const test::ToolResult made =
        test::Openssl({"req", "-x509", "-key", party.key.string(), "-days", "30", "-subj",
                       "/CN=" + name, "-out", party.certificate.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    const fs::path der = folder / (name + ".der");
    test::Openssl(
        {"x509", "-in", party.certificate.string(), "-outform", "DER", "-out", der.string()});
    const test::Bytes bytes = test::ReadFile(der);
    party.der.assign(bytes.begin(), bytes.end());
    return party;
}

// Runs openssl with the DER output options added after the caller's arguments, so recipients and
// the like have to be given as options, not as trailing positional arguments. Each call with the
// same folder writes the same out.der, which is why the result is read into memory before
// returning.
Bytes OpensslOutput(const fs::path& folder, std::vector<std::string> arguments) {
    const fs::path out = folder / "out.der";
    arguments.insert(arguments.end(), {"-outform", "DER", "-out", out.string()});
    const test::ToolResult result = test::Openssl(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const test::Bytes bytes = test::ReadFile(out);
    return Bytes(bytes.begin(), bytes.end());
}

// One DER element at pos: where its contents start and end.
struct Element {
    // Offsets from the start of the whole buffer, not from the parent element. end is one past the
    // last content byte, so it is also where the next sibling starts.
    size_t start, contents, end;
};
// Reads one header with a single-octet tag and a definite length. For 30 82 01 0A at position 0,
// the length octet 0x82 announces two more octets, which give 0x010A = 266; the header is then 4
// bytes, contents is 4 and end is 270. der.at throws if the header runs past the buffer.
Element At(const Bytes& der, size_t pos) {
    size_t length = der.at(pos + 1), header = 2;
    // With the high bit set, the low seven bits count the length octets that follow; otherwise the
    // octet is itself the length, as in 04 02, where it is 2.
    if (length & 0x80) {
        const size_t octets = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = (length << 8) | der.at(pos + 2 + i);
        header += octets;
    }
    return {pos, pos + header, pos + header + length};
}

// The RecipientInfos SET of a ContentInfo holding EnvelopedData (RFC 5652 §6.1).
Bytes RecipientInfos(const Bytes& contentInfo) {
    // Using an element's contents steps into it, using its end steps over it. The path goes into
    // the outer SEQUENCE, over the content type, into the explicit tag, into EnvelopedData and
    // over its version.
    const Element outer = At(contentInfo, 0);
    const Element oid = At(contentInfo, outer.contents);
    const Element explicitTag = At(contentInfo, oid.end);
    const Element enveloped = At(contentInfo, explicitTag.contents);
    Element next = At(contentInfo, At(contentInfo, enveloped.contents).end);   // after version
    // originatorInfo is optional and carries the context tag [0], encoded as 0xA0, while the SET
    // wanted here starts with 0x31. The tag alone tells which of the two comes after the version.
    if (contentInfo.at(next.start) == 0xA0) next = At(contentInfo, next.end);  // originatorInfo
    // Cut from start, not contents, so the SET's own tag and length are part of the result, the
    // form in which it is stored in an operation and compared later.
    return Bytes(contentInfo.begin() + next.start, contentInfo.begin() + next.end);
}

// Fixture giving a test registered servers, an operations object and helpers that build and read
// container objects through files_. A handle of 0 means no object throughout. The helpers return
// plain handles with no owner, which are given back with ReleaseQVTObject.
class FFOpnsTest : public ::testing::Test {
protected:
    // Runs before each test body. The registry value comes first, then the servers, then the
    // operations object that depends on them; a failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        // The CryptoAPI servers load where the security framework allows them.
        win::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Quenda Technologies", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        const DWORD framework = 1;
        ASSERT_EQ(key.WriteData("Sec_Frk", REG_DWORD,
                                std::span(reinterpret_cast<const BYTE*>(&framework), 4)),
                  ERROR_SUCCESS);
        ASSERT_EQ(test::RegisterServer(QVTFF_SERVER), S_OK);
        ASSERT_EQ(test::RegisterServer(VQWBUTIL_SERVER), S_OK);
        ops_ = std::make_unique<CQVTFFOpns>();
        // The constructor cannot return an error, so its outcome is asked for before files_ is
        // taken from the object.
        ASSERT_EQ(ops_->InitResult(), S_OK);
        files_ = ops_->FileMgmt();
    }
    // Members are destroyed only after TearDown, so the operations object goes while root_ still
    // exists.
    void TearDown() override { ops_.reset(); }

    // On failure the test is marked failed but goes on, and the handle returned is the 0 it
    // started with.
    QVT_HANDLE Create(DWORD kind) {
        QVT_HANDLE handle = 0;
        EXPECT_EQ(files_->CreateQVTObject(kind, 2, &handle), S_OK);
        return handle;
    }
    // A file whose data holds datums with the given application data values.
    QVT_HANDLE FileWithDatums(const std::vector<std::string>& values) {
        // Builds from the outside in and links from the inside out: datums go into the data
        // object, which then becomes the file's value. An empty string makes a datum with no value
        // set, so {"", "kept"} reads back through Values as "-" and "kept".
        const QVT_HANDLE file = Create(QVTOBJ_FILE);
        QVT_HANDLE data = Create(QVTOBJ_DATA);
        for (const std::string& value : values) {
            QVT_HANDLE datum = Create(QVTOBJ_DATUM);
            if (!value.empty()) {
                EXPECT_EQ(files_->SetQVTObjectValues(
                              datum, QVTDATUM_VALUE_BYTES,
                              reinterpret_cast<BYTE*>(const_cast<char*>(value.data())),
                              static_cast<DWORD>(value.size())),
                          S_OK);
            }
            // With 0 as the reference and 1 as the last argument the datum goes to the end, so the
            // datums keep the order of values.
            EXPECT_EQ(files_->AddAfterQVTObject(data, QVTDATA_DATUM, 0, &datum, 1), S_OK);
            files_->ReleaseQVTObject(datum);
        }
        // The value set here is the handle itself, hence the address of the variable and its size.
        // The local handle is released afterwards, and the data stays reachable through the file.
        EXPECT_EQ(files_->SetQVTObjectValues(file, QVTFILE_DATA, reinterpret_cast<BYTE*>(&data),
                                             sizeof data),
                  S_OK);
        files_->ReleaseQVTObject(data);
        return file;
    }
    // The returned buffer contains a handle, not the data. It is copied out with memcpy before the
    // buffer is freed; freeing the buffer leaves the handle valid, and the caller releases it, as
    // Values and Datum do.
    QVT_HANDLE DataOf(QVT_HANDLE file) {
        DWORD type = QVTFILE_DATA;
        BYTE* value = nullptr;
        DWORD size = 0;
        EXPECT_EQ(files_->GetQVTObjectValues(file, &type, &value, &size), S_OK);
        QVT_HANDLE data = 0;
        std::memcpy(&data, value, sizeof data);
        files_->QVTFree(value);
        return data;
    }
    // The datums of the file, each as its application data ("-" when it has none).
    std::vector<std::string> Values(QVT_HANDLE file) {
        std::vector<std::string> values;
        const QVT_HANDLE data = DataOf(file);
        QVT_HANDLE datum = 0;
        for (;;) {
            QVT_HANDLE next = 0;
            // The return code is not looked at: next is reset to 0 on each round, and a 0 left in
            // it marks the end. Passing the last datum found moves the walk one step on, and
            // starting from 0 gives the first.
            files_->EnumerateQVTObjects(data, QVTDATA_DATUM, datum, &next, 1);
            if (next == 0) break;
            datum = next;
            // type goes both ways: the request is for whatever value there is, and the answer
            // names its real kind, bytes or nested data.
            DWORD type = QVTDATUM_VALUE;
            BYTE* value = nullptr;
            DWORD size = 0;
            if (files_->GetQVTObjectValues(datum, &type, &value, &size) == S_OK) {
                values.push_back(type == QVTDATUM_VALUE_BYTES ? Text(value, size) : "nested");
                files_->QVTFree(value);
            } else {
                // A datum with no value makes the read fail, which is how it is told from one
                // whose value is present.
                values.push_back("-");
            }
        }
        files_->ReleaseQVTObject(data);
        return values;
    }
    // index counts from 0, so index 0 takes one step and index 2 takes three. It has to be below
    // the number of datums, since a step past the last one gives 0.
    QVT_HANDLE Datum(QVT_HANDLE file, int index) {
        const QVT_HANDLE data = DataOf(file);
        QVT_HANDLE datum = 0;
        for (int i = 0; i <= index; ++i) {
            QVT_HANDLE next = 0;
            files_->EnumerateQVTObjects(data, QVTDATA_DATUM, datum, &next, 1);
            datum = next;
        }
        files_->ReleaseQVTObject(data);
        return datum;
    }
    // Counts by walking the lists with the same 0-terminated enumeration as Values; a datum
    // without lists gives 0.
    int ListCount(QVT_HANDLE datum) {
        int count = 0;
        QVT_HANDLE list = 0;
        for (;;) {
            QVT_HANDLE next = 0;
            files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, list, &next, 1);
            if (next == 0) return count;
            list = next;
            ++count;
        }
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    test::ComSystemRoot root_;
    std::unique_ptr<CQVTFFOpns> ops_;
    // Borrowed from ops_, so it is of use only while that object lives; nothing here releases it.
    IQVTFileMgmt* files_ = nullptr;
};

// Replaces the head, the middle and the tail of a three-datum file in turn, since a replacement
// that removed the old datum and appended the new one would pass only for the tail.
TEST_F(FFOpnsTest, ReplacedDatumKeepsItsPlace) {
    const struct {
        int index;
        std::vector<std::string> after;
    } cases[] = {{0, {"new", "b", "c"}}, {1, {"a", "new", "c"}}, {2, {"a", "b", "new"}}};
    for (const auto& c : cases) {
        const QVT_HANDLE file = FileWithDatums({"a", "b", "c"});
        const QVT_HANDLE old = Datum(file, c.index);
        QVT_HANDLE fresh = Create(QVTOBJ_DATUM);
        // The length 3 leaves out the literal's terminating zero, which would otherwise become
        // part of the value and break the comparison with "new".
        files_->SetQVTObjectValues(fresh, QVTDATUM_VALUE_BYTES,
                                   reinterpret_cast<BYTE*>(const_cast<char*>("new")), 3);
        EXPECT_EQ(ops_->ReplaceDatum(file, old, fresh), S_OK);
        EXPECT_EQ(Values(file), c.after);
        files_->ReleaseQVTObject(fresh);
        files_->ReleaseQVTObject(file);
    }
    // A datum of no file's data is refused.
    const QVT_HANDLE file = FileWithDatums({"a"});
    // Created but not added to any data object, so the search for it in the file fails. The file
    // has to be unchanged after the refusal.
    const QVT_HANDLE stranger = Create(QVTOBJ_DATUM);
    const QVT_HANDLE fresh = Create(QVTOBJ_DATUM);
    EXPECT_EQ(ops_->ReplaceDatum(file, stranger, fresh), QVTPE_E_DATUM_NOT_IN_FILE);
    EXPECT_EQ(Values(file), (std::vector<std::string>{"a"}));
}

// The list handle is both input and output: 0 asks for a new list, anything else adds to that
// list. The first call leaves one list with one operation, the second still one list but two
// operations, and the third, with a handle of 0 again, makes the second list.
TEST_F(FFOpnsTest, OperationListsAreAddedOnceAndFilled) {
    const QVT_HANDLE file = FileWithDatums({"a"});
    const QVT_HANDLE datum = Datum(file, 0);
    BYTE token[] = {0x04, 0x01, 0x07};
    // kinds and values are parallel arrays, entry i of one belonging to entry i of the other; the
    // count of 1 covers both.
    const LONG kinds[] = {kTimeStampOperation};
    const ZUL_DATA_BLOB values[] = {{sizeof token, token}};
    QVT_HANDLE list = 0;
    ASSERT_EQ(ops_->AddOperationList(kinds, values, 1, datum, &list), S_OK);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(ListCount(datum), 1);
    ASSERT_EQ(ops_->AddOperationList(kinds, values, 1, datum, &list), S_OK);  // the same list
    EXPECT_EQ(ListCount(datum), 1);
    int operations = 0;
    QVT_HANDLE op = 0;
    for (;;) {
        QVT_HANDLE next = 0;
        files_->EnumerateQVTObjects(list, QVTOPLIST_OP_TIMESTAMP, op, &next, 1);
        if (next == 0) break;
        op = next;
        ++operations;
    }
    EXPECT_EQ(operations, 2);
    // A new list goes to the head of the datum's lists.
    QVT_HANDLE second = 0;
    ASSERT_EQ(ops_->AddOperationList(kinds, values, 1, datum, &second), S_OK);
    EXPECT_EQ(ListCount(datum), 2);
    QVT_HANDLE first = 0;
    // Start 0 with a last argument of 0 fetches the head of the lists, with no walk. The two
    // handles come from different calls, so they are compared as objects and not as numbers.
    files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &first, 0);
    EXPECT_EQ(files_->IsSameQVTObjects(first, second), S_OK);
    // first and second name the same list, yet each came from its own call and is released on its
    // own.
    for (const QVT_HANDLE h : {first, second, list, datum, file}) files_->ReleaseQVTObject(h);
}

// Both calls return S_OK, so the result does not tell whether the value was written. The
// difference shows only in the file: the unset datum becomes "new" and the other stays "kept".
TEST_F(FFOpnsTest, ValueIsSetOnlyWhenUnset) {
    const QVT_HANDLE file = FileWithDatums({"", "kept"});
    BYTE bytes[] = {'n', 'e', 'w'};
    const ZUL_DATA_BLOB data{sizeof bytes, bytes};
    const QVT_HANDLE empty = Datum(file, 0), full = Datum(file, 1);
    EXPECT_EQ(ops_->SetDatumValueIfUnset(empty, &data, nullptr), S_OK);
    EXPECT_EQ(ops_->SetDatumValueIfUnset(full, &data, nullptr), S_OK);
    EXPECT_EQ(Values(file), (std::vector<std::string>{"new", "kept"}));
    // The value's copy made to ask the question is gone.
    for (const auto& entry : fs::recursive_directory_iterator(fs::temp_directory_path())) {
        // The walk covers the whole temporary folder, so a file with this prefix left there by
        // anything else fails the test too.
        EXPECT_FALSE(entry.path().filename().string().starts_with("Zul")) << entry.path();
    }

    EXPECT_EQ(ops_->SetDatumValueIfUnset(0, &data, nullptr), E_INVALIDARG);
    EXPECT_EQ(ops_->SetDatumValueIfUnset(empty, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(FFOpnsTest, InnermostDatumThroughNestedLevels) {
    const QVT_HANDLE file = FileWithDatums({"outer"});
    // A start value other than 0 proves that the call itself wrote the 0 expected below.
    QVT_HANDLE found = 7;
    // The result reads the other way round from what one may expect: S_OK with a handle of 0 means
    // the innermost datum has a value, while QVT_E_VALUE_NOT_SET comes with the handle of the
    // empty datum.
    EXPECT_EQ(ops_->FindInnermostDatum(DataOf(file), &found), S_OK);
    EXPECT_EQ(found, 0u);  // it has a value

    // One level down, and the inner datum's value emptied: the innermost is found empty.
    QVT_HANDLE datum = Datum(file, 0);
    // Wraps the datum: the file's datum now holds nested data, whose own datum has the old value.
    // That is why Values gives "nested" instead of "outer".
    ASSERT_EQ(ops_->PutDatumOneLevelDown(file, &datum), S_OK);
    EXPECT_EQ(Values(file), (std::vector<std::string>{"nested"}));
    ASSERT_EQ(ops_->EmptyInnermostDatumValue(DataOf(file)), S_OK);
    // The inner datum is found, and found empty.
    EXPECT_EQ(ops_->FindInnermostDatum(DataOf(file), &found), QVT_E_VALUE_NOT_SET);
    ASSERT_NE(found, 0u);
    // The expected inner datum is reached by hand, through the outer datum's value, so that the
    // handle from FindInnermostDatum is checked against an independent path.
    QVT_HANDLE nested = 0;
    {
        DWORD type = QVTDATUM_VALUE;
        BYTE* value = nullptr;
        DWORD size = 0;
        ASSERT_EQ(files_->GetQVTObjectValues(Datum(file, 0), &type, &value, &size), S_OK);
        ASSERT_EQ(type, QVTDATUM_VALUE_DATA);
        // For nested data the value buffer contains the handle of the inner data object, as in
        // DataOf.
        std::memcpy(&nested, value, sizeof nested);
        files_->QVTFree(value);
    }
    QVT_HANDLE inner = 0;
    files_->EnumerateQVTObjects(nested, QVTDATA_DATUM, 0, &inner, 0);
    EXPECT_EQ(files_->IsSameQVTObjects(found, inner), S_OK);
    // Emptying an already empty innermost datum says so.
    EXPECT_EQ(ops_->EmptyInnermostDatumValue(DataOf(file)), QVT_E_VALUE_NOT_SET);
}

TEST_F(FFOpnsTest, RecipientInformationOfTheCurrentFormOnly) {
    // An empty DER SET: tag 0x31 and length 0. It is enough here, as the test compares the bytes
    // and looks for no recipient in them.
    BYTE infos[] = {0x31, 0x00};
    // A datum whose one list holds an encryption operation of the older form
    // (1.3.6.1.4.1.32473.0.4.3), which is only ever read, so it comes from its encoding.
    BYTE oldForm[] = {0x30, 0x1A, 0x0A, 0x01, 0x02, 0x30, 0x15, 0x30, 0x13, 0x30,
                      0x11, 0x30, 0x0F, 0x06, 0x0B, 0x2B, 0x06, 0x01, 0x04, 0x01,
                      0x81, 0xFD, 0x59, 0x00, 0x04, 0x03, 0x31, 0x00};
    QVT_HANDLE datum = 0, list = 0;
    ASSERT_EQ(files_->DecodeQVTObject(QVTOBJ_DATUM, nullptr, oldForm, sizeof oldForm, &datum),
              S_OK);
    // Fetches the datum's single list, so that the current form can be added beside the older one
    // below.
    ASSERT_EQ(files_->EnumerateQVTObjects(datum, QVTDATUM_OPLISTS, 0, &list, 0), S_OK);
    ZUL_DATA_BLOB out{};
    // With only the older operation in the list the call fails; it does not hand back that
    // operation's bytes.
    EXPECT_EQ(ops_->GetRecipientInfo(list, &out), E_FAIL);
    QVT_HANDLE current = Create(QVTOBJ_OPERATION);
    ASSERT_EQ(files_->SetQVTObjectValues(current, QVTOPLIST_OP_461, infos, sizeof infos), S_OK);
    // Goes into the same list as the older operation, so the success that follows shows that the
    // older one is passed over and does not stop the search.
    files_->AddAfterQVTObject(list, QVTOPLIST_OPERATIONS, 0, &current, 1);
    ASSERT_EQ(ops_->GetRecipientInfo(list, &out), S_OK);
    EXPECT_EQ(Text(out.pbData, out.cbData), Text(infos, sizeof infos));
    files_->QVTFree(out.pbData);
    EXPECT_EQ(ops_->GetRecipientInfo(0, &out), E_INVALIDARG);
}

TEST_F(FFOpnsTest, ApplicationAttributesInOrder) {
    std::vector<AppAttribute> document, datum;
    // The literal is split because a hex escape takes in every hex digit after it: "\x01a" would
    // be the single byte 0x1A. Split, the value is the three bytes 04 01 61, an OCTET STRING
    // holding "a".
    document.push_back({"1.2.3.1", com::Bstr::FromBytes("\x04\x01"
                                                        "a",
                                                        3)});
    document.push_back({"1.2.3.2", com::Bstr::FromBytes("\x04\x01"
                                                        "b",
                                                        3)});
    datum.push_back({"1.2.3.3", com::Bstr::FromBytes("\x04\x01"
                                                     "c",
                                                     3)});
    QVT_HANDLE* handles = nullptr;
    DWORD count = 0;
    // The document's attributes come first and the datum's after them. The identifiers end in 1, 2
    // and 3 in that order, so the handle at index i has to carry 1.2.3.(i + 1).
    ASSERT_EQ(ops_->PrepareDocDatumAttrs(document, datum, &handles, &count), S_OK);
    ASSERT_EQ(count, 3u);
    for (DWORD i = 0; i < count; ++i) {
        DWORD type = QVTAPPATTR_STRING;  // the identifier was given as text
        BYTE* value = nullptr;
        DWORD size = 0;
        ASSERT_EQ(files_->GetQVTObjectValues(handles[i], &type, &value, &size), S_OK);
        EXPECT_STREQ(reinterpret_cast<char*>(value), ("1.2.3." + std::to_string(i + 1)).c_str());
        files_->QVTFree(value);
        files_->ReleaseQVTObject(handles[i]);
    }
    // Three kinds of cleanup meet here: value buffers go to QVTFree, each handle to
    // ReleaseQVTObject, and the array that held the handles to std::free.
    std::free(handles);
}

TEST_F(FFOpnsTest, TimeStampInformationRoundTrips) {
    // The identifier details: tID "id", type 1.
    const BYTE identifier[] = {0x30, 0x07, 0x04, 0x02, 'i', 'd', 0x0A, 0x01, 0x01};
    QVT_OP_TIMESTAMP details;
    details.szProviderName = "Example TSA";
    details.TIDDetails.assign(std::begin(identifier), std::end(identifier));
    details.TemplateData = {1, 2, 3};
    // A token from openssl's time-stamp authority.
    const test::TempDir dir;
    const fs::path d = dir.Path();
    test::WriteFile(
        d / "ts.cnf",
        std::string_view("[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " +
                         (d / "serial").string() + "\nsigner_cert = " + (d / "tsa.pem").string() +
                         "\nsigner_key = " + (d / "tsa.key").string() +
                         "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                         "ess_cert_id_alg = sha1\n"));
    test::WriteFile(d / "serial", std::string_view("01\n"));
    test::WriteFile(d / "data", std::string_view("stamped"));
    // The order matters: the first step makes the certificate and key that the configuration
    // names, the second the query that the third answers. The signer needs the critical
    // timeStamping usage for openssl to issue tokens with it, and -token_out writes the bare token
    // without the response around it.
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=TSA", "-addext",
              "extendedKeyUsage=critical,timeStamping", "-keyout", (d / "tsa.key").string(), "-out",
              (d / "tsa.pem").string()},
             {"ts", "-query", "-data", (d / "data").string(), "-sha256", "-cert", "-out",
              (d / "q.tsq").string()},
             {"ts", "-reply", "-config", (d / "ts.cnf").string(), "-queryfile",
              (d / "q.tsq").string(), "-token_out", "-out", (d / "token.der").string()}}) {
        const test::ToolResult result = test::Openssl(step);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
    }
    const Bytes token = test::ReadFile(d / "token.der");
    ZUL_DATA_BLOB encoded{};
    ASSERT_EQ(
        ops_->EncodeTSTokenInfo(static_cast<DWORD>(token.size()), token.data(), &encoded, details),
        S_OK);

    ZUL_DATA_BLOB tokenBack{};
    QVT_OP_TIMESTAMP back;
    ASSERT_EQ(ops_->DecodeTSTokenInfo(encoded, &tokenBack, back), S_OK);
    // The token has to come back byte for byte, as its signature covers encoded content.
    EXPECT_EQ(Bytes(tokenBack.pbData, tokenBack.pbData + tokenBack.cbData), token);
    EXPECT_EQ(back.szProviderName, "Example TSA");
    // The test leaves nTIDType unset in details, so the 1 comes from the ENUMERATED inside
    // TIDDetails.
    EXPECT_EQ(back.nTIDType, 1);
    EXPECT_EQ(back.TIDDetails, details.TIDDetails);
    EXPECT_EQ(back.TemplateData, details.TemplateData);
    // The two results are freed differently: the decoded token with std::free, the encoding with
    // AU_Free.
    std::free(tokenBack.pbData);
    AU_Free(encoded.pbData);

    // An empty OCTET STRING where the SEQUENCE of identifier details belongs, so encoding is
    // refused.
    details.TIDDetails = {0x04, 0x00};  // not identifier details
    EXPECT_EQ(
        ops_->EncodeTSTokenInfo(static_cast<DWORD>(token.size()), token.data(), &encoded, details),
        QVTPE_E_TS_ENCODING);
    // The SEQUENCE announces five content bytes but only two follow, so decoding has to stop with
    // an error.
    const BYTE damaged[] = {0x30, 0x05, 0x04, 0x01};
    EXPECT_EQ(
        ops_->DecodeTSTokenInfo({sizeof damaged, const_cast<BYTE*>(damaged)}, &tokenBack, back),
        QVTPE_E_TS_DECODING);
}

// A container whose datum holds two signature records, the first by a and the second by b,
// and the certificates of both.
TEST_F(FFOpnsTest, SignatureSearchByCertificate) {
    const test::TempDir dir;
    // Alice and Bob sign; Carol has a valid certificate but signs nothing, which gives the search
    // a certificate to miss.
    const Party a = MakeParty(dir.Path(), "Alice"), b = MakeParty(dir.Path(), "Bob"),
                c = MakeParty(dir.Path(), "Carol");
    test::WriteFile(dir.Path() / "data", std::string_view("signed content"));
    const QVT_HANDLE file = FileWithDatums({"signed content"});
    const QVT_HANDLE datum = Datum(file, 0);
    // Each new list goes to the head: b's first, then a's.
    for (const Party* signer : {&b, &a}) {
        Bytes signature = OpensslOutput(
            dir.Path(),
            {"cms", "-sign", "-binary", "-nodetach", "-in", (dir.Path() / "data").string(),
             "-signer", signer->certificate.string(), "-inkey", signer->key.string()});
        ZUL_DATA_BLOB object{};
        const ZUL_DATA_BLOB value{static_cast<DWORD>(signature.size()), signature.data()};
        ASSERT_EQ(ops_->BuildSignatureObject(&value, nullptr, 0, nullptr, 0, &object), S_OK);
        const LONG kinds[] = {kSignatureOperation};
        // Reset to 0 for each signer, so each signature gets a list of its own and does not join
        // the previous one.
        QVT_HANDLE list = 0;
        ASSERT_EQ(ops_->AddOperationList(kinds, &object, 1, datum, &list), S_OK);
        files_->QVTFree(object.pbData);
        files_->ReleaseQVTObject(list);
    }
    QVT_BLOB certificates[] = {{static_cast<DWORD>(a.der.size()), const_cast<BYTE*>(a.der.data())},
                               {static_cast<DWORD>(b.der.size()), const_cast<BYTE*>(b.der.data())}};
    // For certificates the last argument counts QVT_BLOB entries, two here, whereas for a byte
    // value it is the size in bytes.
    ASSERT_EQ(
        files_->SetQVTObjectValues(file, QVTFILE_CERTS, reinterpret_cast<BYTE*>(certificates), 2),
        S_OK);
    // The blob points into the Party's der and copies nothing.
    const auto blob = [](const Party& p) {
        return ZUL_DATA_BLOB{static_cast<DWORD>(p.der.size()), const_cast<BYTE*>(p.der.data())};
    };
    const ZUL_DATA_BLOB byA = blob(a), byB = blob(b), byC = blob(c);
    // A null certificate accepts any signer. The lists stand as Alice's, then Bob's, so with
    // firstOnly Bob is not found although his signature is there, and without it he is.
    const struct {
        const char* name;
        const ZUL_DATA_BLOB* certificate;
        LONG kind;
        bool firstOnly;
        HRESULT result;
    } cases[] = {
        {"any signature", nullptr, QVTOp_Signature, false, S_OK},
        {"any encryption", nullptr, QVTOp_Encryption, false, kNotFound},
        {"first signer", &byA, QVTOp_Signature, true, S_OK},
        {"second signer, first only", &byB, QVTOp_Signature, true, kNotFound},
        {"second signer", &byB, QVTOp_Signature, false, S_OK},
        {"no signer", &byC, QVTOp_Signature, false, kNotFound},
    };
    // This c is the table row and hides the Party c; byC was taken from the Party before the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(
            ops_->FindOperation(file, 0, QVTOBJ_FILE, c.kind, c.certificate, false, c.firstOnly),
            c.result)
            << c.name;
    }
    // The same 0 that is accepted as the datum when searching from the file is a missing argument
    // when the search is to start at a datum.
    EXPECT_EQ(ops_->FindOperation(file, 0, QVTOBJ_DATUM, QVTOp_Signature, nullptr, false, false),
              QVTPE_E_MISSING_ARGUMENT);
}

// Two encrypted levels: the outer datum's envelope is for a, the one nested inside for b and c.
TEST_F(FFOpnsTest, EncryptionSearchDescendsIntoNestedData) {
    const test::TempDir dir;
    const Party a = MakeParty(dir.Path(), "Alice"), b = MakeParty(dir.Path(), "Bob"),
                c = MakeParty(dir.Path(), "Carol"), d = MakeParty(dir.Path(), "Dave");
    test::WriteFile(dir.Path() / "data", std::string_view("secret"));
    // Makes one envelope however many recipients there are: {&b, &c} gives a single message whose
    // RecipientInfos holds two entries.
    const auto envelope = [&](std::vector<const Party*> recipients) {
        std::vector<std::string> arguments{"cms",     "-encrypt", "-binary",
                                           "-aes128", "-in",      (dir.Path() / "data").string()};
        for (const Party* p : recipients) {
            arguments.push_back("-recip");
            arguments.push_back(p->certificate.string());
        }
        return OpensslOutput(dir.Path(), arguments);
    };
    const QVT_HANDLE file = FileWithDatums({"secret"});
    QVT_HANDLE datum = Datum(file, 0);
    // The inner level: an encrypted datum for b and c, then put one level down.
    Bytes enveloped = envelope({&b, &c});
    Bytes infos = RecipientInfos(enveloped);
    QVT_OP_INFO record;
    record.eOpType = QVTOp_Encryption;
    InitOpInfo(record);
    // Borrows the bytes of enveloped, which therefore has to stay alive and unchanged until
    // PutEncryptedDatum has returned.
    record.pOutData = ZUL_DATA_BLOB{static_cast<DWORD>(enveloped.size()), enveloped.data()};
    const ZUL_DATA_BLOB recipientInfo{static_cast<DWORD>(infos.size()), infos.data()};
    QVT_HANDLE list = 0;
    // Stores the envelope as the datum's value and the recipients in an operation list. datum is
    // passed by address so that it can be made to name the datum now in the file.
    ASSERT_EQ(ops_->PutEncryptedDatum(file, &datum, record, &recipientInfo, &list), S_OK);
    ZUL_DATA_BLOB stored{};
    ASSERT_EQ(ops_->GetRecipientInfo(list, &stored), S_OK);
    EXPECT_EQ(Bytes(stored.pbData, stored.pbData + stored.cbData), infos);
    files_->QVTFree(stored.pbData);
    files_->ReleaseQVTObject(list);
    // After this call datum names the outer datum, while the one with the list for b and c sits in
    // the nested data. The list for a, added to datum below, thus belongs to the outer level.
    ASSERT_EQ(ops_->PutDatumOneLevelDown(file, &datum), S_OK);
    // The outer level's own list: an encryption for a.
    Bytes outerInfos = RecipientInfos(envelope({&a}));
    // The outer level is put together by hand from an operation and a list. Only the recipients of
    // a's envelope are used; its encrypted content is dropped, since the search is made by
    // recipient.
    QVT_HANDLE operation = Create(QVTOBJ_OPERATION), outerList = Create(QVTOBJ_OPERATION_LIST);
    ASSERT_EQ(files_->SetQVTObjectValues(operation, QVTOPLIST_OP_461, outerInfos.data(),
                                         static_cast<DWORD>(outerInfos.size())),
              S_OK);
    ASSERT_EQ(files_->AddAfterQVTObject(outerList, QVTOPLIST_OPERATIONS, 0, &operation, 1), S_OK);
    ASSERT_EQ(files_->AddAfterQVTObject(datum, QVTDATUM_OPLISTS, 0, &outerList, 1), S_OK);

    const auto blob = [](const Party& p) {
        return ZUL_DATA_BLOB{static_cast<DWORD>(p.der.size()), const_cast<BYTE*>(p.der.data())};
    };
    const ZUL_DATA_BLOB forA = blob(a), forC = blob(c), forD = blob(d);
    // a is found on the outer level. c is found only by going down, and as the second of two
    // recipients, so the search has to look past the first. With the sixth argument true it stays
    // on the outer level and misses c, and d is on neither level.
    EXPECT_EQ(ops_->FindOperation(file, 0, QVTOBJ_FILE, QVTOp_Encryption, &forA, false, false),
              S_OK);
    EXPECT_EQ(ops_->FindOperation(file, 0, QVTOBJ_FILE, QVTOp_Encryption, &forC, false, false),
              S_OK);
    EXPECT_EQ(ops_->FindOperation(file, 0, QVTOBJ_FILE, QVTOp_Encryption, &forC, true, false),
              kNotFound);  // not below the outer level
    EXPECT_EQ(ops_->FindOperation(file, 0, QVTOBJ_FILE, QVTOp_Encryption, &forD, false, false),
              kNotFound);
}

// A data file's to-be-signed value split around the file's bytes (BuildTBSFrame) is, joined
// again, byte for byte what BuildTBSValue writes: at the sizes where the length of the value
// or of the whole value takes another octet (X.690 §8.1.3.5), with signed and application
// attributes after the value. A file that cannot be a value (empty, missing) is refused alike.
TEST_F(FFOpnsTest, TbsFrameJoinsToTheEncodedValue) {
    const test::TempDir dir;
    const fs::path value = dir.Path() / "value.bin";
    // A named string keeps the pointer from c_str() valid for as long as the lambda below uses it.
    const std::string valueFile = value.string();
    // Each build takes attribute objects of its own.
    const auto build = [&](bool framed, HRESULT* hr) {
        QVT_HANDLE signedAttr = Create(QVTOBJ_AUTH_ATTR);
        const BYTE digest[] = {0x04, 0x02, 0xAB, 0xCD};
        QVT_BLOB digestValue{sizeof digest, const_cast<BYTE*>(digest)};
        // The last argument counts blobs, one here, so the address of the QVT_BLOB is passed and
        // not that of its bytes.
        EXPECT_EQ(
            files_->SetQVTObjectValues(signedAttr, 0x911, reinterpret_cast<BYTE*>(&digestValue), 1),
            S_OK);
        // No split literal is needed here: z is not a hex digit, so the escape ends before it.
        std::vector<AppAttribute> document{{"1.2.3.1", com::Bstr::FromBytes("\x04\x01z", 3)}};
        QVT_HANDLE* app = nullptr;
        DWORD appCount = 0;
        EXPECT_EQ(ops_->PrepareDocDatumAttrs(document, {}, &app, &appCount), S_OK);
        Bytes bytes;
        if (framed) {
            // The frame holds just what stands before and after the file's bytes, so the test
            // joins head, file and tail itself. After a failure bytes stays empty.
            TbsFrame frame;
            *hr = ops_->BuildTBSFrame(valueFile.c_str(), &signedAttr, 1, app, appCount, &frame);
            if (SUCCEEDED(*hr)) {
                const Bytes file = test::ReadFile(value);
                EXPECT_EQ(frame.valueSize, file.size());
                bytes.assign(frame.head.begin(), frame.head.end());
                bytes.insert(bytes.end(), file.begin(), file.end());
                bytes.insert(bytes.end(), frame.tail.begin(), frame.tail.end());
            }
        } else {
            // Receives the path of a file that the call wrote. The test reads that file, deletes
            // it and then frees the path string; on failure the pointer stays null and all three
            // steps are skipped.
            char* written = nullptr;
            *hr = ops_->BuildTBSValue(valueFile.c_str(), nullptr, &signedAttr, 1, app, appCount,
                                      &written, nullptr);
            if (written != nullptr) {
                bytes = test::ReadFile(written);
                fs::remove(written);
                files_->QVTFree(reinterpret_cast<BYTE*>(written));
            }
        }
        files_->ReleaseQVTObject(signedAttr);
        for (DWORD i = 0; i < appCount; ++i) files_->ReleaseQVTObject(app[i]);
        std::free(app);
        return bytes;
    };
    // At most 4096 bytes are written as 0x5A and resize_file extends the rest with zeros, so the
    // 16 MiB case needs no buffer of that size here. For 255 the resize changes nothing, and 0
    // gives an empty file.
    const auto writeValue = [&](size_t size) {
        test::WriteFile(value, test::Bytes(std::min<size_t>(size, 4096), 0x5A));
        fs::resize_file(value, size);
    };

    // The length of the whole is that of the value's header, the value and what follows it.
    writeValue(1);
    HRESULT hr = S_OK;
    // For a one-byte value, what precedes the attributes is five bytes, so the rest is the size of
    // what follows the value. This holds while the whole stays under 128 bytes, where the outer
    // length takes one octet.
    const size_t around = build(false, &hr).size() - 5;  // 30 len 04 01 xx
    ASSERT_EQ(hr, S_OK);
    // Size of a DER length field, its first octet included: 1 for 127, 2 for 128 (81 80), 3 for
    // 256 (82 01 00) and 4 for 65536.
    const auto lengthOctets = [](size_t n) {
        size_t octets = 1;
        for (size_t rest = n; n >= 0x80 && rest != 0; rest >>= 8) ++octets;
        return octets;
    };
    // Four length octets once, at 16 MiB: the largest file a test here should write.
    std::vector<size_t> sizes = {1, 127, 128, 255, 256, 65535, 65536, 16777216};
    // Finds the file sizes at which the outer length lands on a boundary or just below it. If
    // around were 40, a value of 85 bytes would give 1 + 1 + 85 + 40 = 127 and one of 86 would
    // give 128, so both are added. The value's header is at most 5 bytes for these sizes, so
    // starting 8 below boundary - around misses none.
    for (const size_t boundary : {size_t{0x80}, size_t{0x100}, size_t{0x10000}}) {
        for (size_t n = boundary - around - 8; n < boundary; ++n) {
            const size_t whole = 1 + lengthOctets(n) + n + around;
            if (whole == boundary - 1 || whole == boundary) sizes.push_back(n);
        }
    }
    for (const size_t size : sizes) {
        // Adds the size to the message of a failure in this round, which would otherwise not say
        // which size it was.
        SCOPED_TRACE(size);
        writeValue(size);
        // Preset to a failure, so that S_OK can only come from the calls.
        HRESULT framedResult = E_FAIL, plainResult = E_FAIL;
        const Bytes framed = build(true, &framedResult);
        const Bytes plain = build(false, &plainResult);
        ASSERT_EQ(framedResult, S_OK);
        ASSERT_EQ(plainResult, S_OK);
        // Compared inside EXPECT_TRUE, so a failure prints the message and the traced size and not
        // the contents of two buffers of up to 16 MiB.
        EXPECT_TRUE(framed == plain) << "the joined frame differs from the encoding";
    }

    writeValue(0);
    // Preset to S_OK here, so that the refusals can only come from the calls.
    HRESULT framedResult = S_OK, plainResult = S_OK;
    build(true, &framedResult);
    build(false, &plainResult);
    EXPECT_EQ(framedResult, QVTPE_E_TBS_DATA_REFUSED);
    EXPECT_EQ(plainResult, QVTPE_E_TBS_DATA_REFUSED);
    fs::remove(value);
    build(true, &framedResult);
    build(false, &plainResult);
    EXPECT_EQ(framedResult, QVTPE_E_TBS_DATA_REFUSED);
    EXPECT_EQ(plainResult, QVTPE_E_TBS_DATA_REFUSED);
}

// The to-be-signed value rebuilt for verification is the one signing built, and the policy
// digest attribute comes back.
TEST_F(FFOpnsTest, DataToVerifyIsRebuiltAsSigned) {
    const BYTE digestAttribute[] = {0x04, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
    // Makes a fresh attribute object per call: one goes into the value to be signed, the other
    // into the signature object, with equal contents.
    const auto digest = [&] {
        QVT_HANDLE attribute = Create(QVTOBJ_AUTH_ATTR);
        QVT_BLOB value{sizeof digestAttribute, const_cast<BYTE*>(digestAttribute)};
        EXPECT_EQ(files_->SetQVTObjectValues(attribute, 0x911, reinterpret_cast<BYTE*>(&value), 1),
                  S_OK);
        return attribute;
    };
    BYTE content[] = {'d', 'a', 't', 'a'};
    const ZUL_DATA_BLOB data{sizeof content, content};
    QVT_HANDLE signedAttrs[] = {digest()};
    ZUL_DATA_BLOB expected{};
    // The in-memory form: data is given as a blob and the result comes back in expected, with both
    // file arguments null, where the frame test above uses the file form.
    ASSERT_EQ(ops_->BuildTBSValue(nullptr, &data, signedAttrs, 1, nullptr, 0, nullptr, &expected),
              S_OK);
    // Well-formed DER but no real signature. Nothing here verifies it; the test asks only that it
    // comes back unchanged.
    BYTE pkcs7[] = {0x30, 0x03, 0x02, 0x01, 0x07};
    const ZUL_DATA_BLOB signature{sizeof pkcs7, pkcs7};
    QVT_HANDLE again[] = {digest()};
    ZUL_DATA_BLOB object{};
    ASSERT_EQ(ops_->BuildSignatureObject(&signature, again, 1, nullptr, 0, &object), S_OK);

    ZUL_DATA_BLOB rebuilt{}, value{}, policyDigest{};
    // The object carries the signature and the signed attributes but not the content, so data is
    // passed again. From these the call gives back the value that was signed, the bare signature
    // and the contents of the policy digest attribute.
    ASSERT_EQ(ops_->PrepareDataToVerify(object.cbData, object.pbData, nullptr, &data, nullptr,
                                        &rebuilt, &value, &policyDigest, 0, 0),
              S_OK);
    EXPECT_EQ(Text(rebuilt.pbData, rebuilt.cbData), Text(expected.pbData, expected.cbData));
    EXPECT_EQ(Text(value.pbData, value.cbData), Text(pkcs7, sizeof pkcs7));
    EXPECT_EQ(Text(policyDigest.pbData, policyDigest.cbData),
              Text(digestAttribute, sizeof digestAttribute));
    // openssl reads the to-be-signed value.
    const test::TempDir dir;
    test::WriteFile(dir.Path() / "tbs.der", rebuilt.pbData, rebuilt.cbData);
    // An outside reading: equality with expected shows only that both builds agree, while
    // asn1parse shows that the result is well-formed DER.
    const test::ToolResult parsed =
        test::Openssl({"asn1parse", "-inform", "DER", "-in", (dir.Path() / "tbs.der").string()});
    EXPECT_EQ(parsed.exitCode, 0) << parsed.errors;
    for (BYTE* buffer : {expected.pbData, rebuilt.pbData, value.pbData, object.pbData}) {
        files_->QVTFree(buffer);
    }
    // The policy digest is freed with std::free, unlike the four buffers above, which go to
    // QVTFree.
    std::free(policyDigest.pbData);
    for (const QVT_HANDLE h : {signedAttrs[0], again[0]}) files_->ReleaseQVTObject(h);

    // A size with a null object pointer is refused as a missing argument.
    EXPECT_EQ(ops_->PrepareDataToVerify(object.cbData, nullptr, nullptr, nullptr, nullptr, &rebuilt,
                                        &value, nullptr, 0, 0),
              QVTPE_E_MISSING_ARGUMENT);
}

}  // namespace
}  // namespace qvt::polenf
