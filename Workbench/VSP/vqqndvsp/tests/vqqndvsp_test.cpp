// VqQndVsp loaded by its path as certificate validation loads it, with a kit provider that
// answers a preset chain, a CAM test server on loopback and responses from `openssl ocsp`:
// the loop over the chain, the messages, and the responses it keeps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CamTestServer.h"
#include "certval/ValidationRecords.h"
#include "testing/Files.h"
#include "testing/SystemRoot.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "ui/afxwin.h"
#include "ui/testing/scripted_test.h"
#include "vqvalutil/Resources.h"
#include "win/module.h"
#include "win/reg_key.h"

namespace {

using camwire::test::CamTestServer;
using camwire::test::Concat;
using camwire::test::ReplyMessage;
using qvt::test::Certificate;
using Signer = qvt::test::PkiSigner;
using qvt::test::B;
using qvt::test::Bytes;
using qvt::test::TestPki;

// The result of a call that names another mechanism than CAM and asks for no chain; with a chain
// asked for, the same call returns S_OK and reports unknown in the status word.
constexpr HRESULT kUnsupportedMechanism = static_cast<HRESULT>(0x8004e802);
// The length of this identifier is part of the request layout: Asked() skips agency_.size() bytes,
// four here, to reach the certificate.
constexpr char kAgency[] = "AG01";
// The text ends in the blank line (CR LF CR LF) after which the OCSP response starts. Sent alone,
// it makes a reply that carries a header but no OCSP response.
constexpr char kHttpHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n";
// The chain bits of the kit's word 0x8 (trusted, not expired).
constexpr DWORD kChainBits = VAL_STATUS_NOT_EXPIRED | VAL_STATUS_TRUSTED;

using PresetFn = void (*)(const st_VQ_ENCODED_CERT_STATUS*, DWORD, DWORD);
using AskedFn = void (*)(DWORD[3], int*);

// A chain of four made by the openssl command, each certificate issued by the next: an
// end-entity certificate, two certification authorities and a root. Each certificate but
// the root has a good and a revoked OCSP response signed by its issuer, as a CAM server
// passes on its authority's answer.
class RealChain {
public:
    // Certificates are made from the root (index 3) down to the leaf (index 0), since signing one
    // needs the key and certificate files its issuer left in the folder. A failing openssl command
    // throws, so a chain is never left half made.
    RealChain() {
        Write("ext.cnf",
              "[authority]\nbasicConstraints = critical,CA:TRUE\n"
              "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
              "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n");
        // Indexed like the chain, the leaf first. The common names go into the subjects only; the
        // files are named by Prefix().
        const char* names[] = {"CAM Chain Leaf", "CAM CA One", "CAM CA Two", "CAM Root"};
        for (int i = kLength - 1; i >= 0; --i) {
            const std::string self = Prefix(i);
            // The digits serve twice: openssl takes them as hexadecimal after 0x in the
            // certificate, and index.txt holds serials in hexadecimal too. The leaf is 5001 in
            // both places and the root 5004, so the lookup by serial finds the entry.
            const std::string serial = std::to_string(5001 + i);
            Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", self + ".key", "-out", self + ".csr", "-subj",
                 std::string("/CN=") + names[i]});
            // The section of ext.cnf decides the role: index 0 gets CA:FALSE, the others CA:TRUE
            // with the right to sign certificates. These options are common to both ways of
            // signing; the signer is added below.
            std::vector<std::string> sign = {"x509",        "-req",
                                             "-in",         self + ".csr",
                                             "-set_serial", "0x" + serial,
                                             "-days",       "3650",
                                             "-out",        self + ".pem",
                                             "-extfile",    "ext.cnf",
                                             "-extensions", i == 0 ? "leaf" : "authority"};
            // The root is its own issuer. For i = 2 this gives chain3, whose key signs chain2.
            const std::string issuer = i + 1 < kLength ? Prefix(i + 1) : self;
            if (i + 1 < kLength) {
                sign.insert(sign.end(), {"-CA", issuer + ".pem", "-CAkey", issuer + ".key"});
            } else {
                // Only the root comes here: it is signed with its own key.
                sign.insert(sign.end(), {"-key", self + ".key"});
            }
            Run(sign);
            Run({"x509", "-in", self + ".pem", "-outform", "DER", "-out", self + ".der"});
            der_.push_back(qvt::test::ReadFile(folder_.Path() / (self + ".der")));
            // The root has no issuer above it to sign a response, so good_ and revoked_ hold three
            // entries while der_ holds four.
            if (i + 1 == kLength) continue;
            // One request file serves both responses. It carries no nonce, so neither answer is
            // tied to a single exchange.
            Run({"ocsp", "-issuer", issuer + ".pem", "-cert", self + ".pem", "-no_nonce", "-reqout",
                 self + ".req"});
            // The same certificate is answered twice, first as valid and then as revoked, by
            // changing the index the responder reads.
            for (const bool revoked : {false, true}) {
                // A line of openssl's certificate index, its fields parted by tabs: state, expiry,
                // revocation time with reason, serial, file name, subject. A valid entry leaves
                // the revocation field empty but still needs its tab, hence the two tabs in a row.
                std::string entry = revoked ? "R\t351231235959Z\t250601120000Z,keyCompromise\t"
                                            : "V\t351231235959Z\t\t";
                entry += serial;
                entry += "\tunknown\t/CN=";
                entry += serial;
                entry += "\n";
                // The file is overwritten, not appended to, so the serial has just one entry and
                // the earlier state cannot be found in its place.
                Write("index.txt", entry);
                const std::string out = self + (revoked ? ".revoked" : ".good");
                // The issuer's own certificate and key sign the response, so no delegated
                // responder certificate is involved in this chain.
                Run({"ocsp", "-index", "index.txt", "-CA", issuer + ".pem", "-rsigner",
                     issuer + ".pem", "-rkey", issuer + ".key", "-reqin", self + ".req", "-respout",
                     out});
                std::vector<Bytes>& responses = revoked ? revoked_ : good_;
                // The loop runs from index 2 down to 0, so inserting at the front leaves the
                // leaf's response at position 0, in step with Der().
                responses.insert(responses.begin(), qvt::test::ReadFile(folder_.Path() / out));
            }
        }
        // The certificates were appended root first; after this, Der(0) is the leaf and Der(3) the
        // root.
        std::reverse(der_.begin(), der_.end());
    }

    static constexpr int kLength = 4;
    const Bytes& Der(size_t index) const { return der_[index]; }
    // The OCSPResponse about certificate `index` (not the root), signed by its issuer.
    const Bytes& Response(size_t index, bool revoked) const {
        // Valid for index 0 to 2. Neither vector has an entry for the root, and the access is not
        // checked.
        return revoked ? revoked_[index] : good_[index];
    }

private:
    static std::string Prefix(int index) { return "chain" + std::to_string(index); }
    void Write(const std::string& name, const std::string& text) const {
        qvt::test::WriteFile(folder_.Path() / name, std::string_view(text));
    }
    void Run(const std::vector<std::string>& arguments) const {
        // Commands run inside the temporary folder, which is why the arguments above can use bare
        // file names.
        const qvt::test::ToolResult result =
            qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder_.Path()));
        // Throwing leaves the constructor at once, with the command and its output in the message,
        // instead of letting later steps fail on a file that was not written.
        if (result.exitCode != 0) {
            throw std::runtime_error(qvt::test::Describe(arguments, result));
        }
    }

    qvt::test::TempDir folder_{"vqqndvsp_chain"};
    std::vector<Bytes> der_;      // the root first while they are made, then the leaf first
    std::vector<Bytes> good_;     // by index, the root excluded
    std::vector<Bytes> revoked_;  // by index, the root excluded
};

// The test PKI, made once: an end-entity certificate of the authority and another one, and
// the chain of four.
struct Material {
    // Separate from RealChain: this PKI makes the default chain of two and the responses with a
    // chosen signer, while RealChain supplies chains of up to four.
    TestPki pki;
    Certificate leaf;
    Certificate other;
    RealChain chain;
    Material() {
        leaf = pki.Issue("CAM Leaf", "3001");
        other = pki.Issue("CAM Other", "3002");
        pki.Register(leaf);
        pki.Register(other);
    }
};

// What one call gave back.
struct Outcome {
    // The defaults matter when the provider writes nothing: a status of 0 then reads the same as
    // one set to 0.
    HRESULT hr = S_OK;
    DWORD status = 0;
    // Left without a value when no chain came back, which tests tell apart from a chain that has
    // no entries.
    std::optional<std::vector<DWORD>> chainStatuses;  // the chain's valStatus, when returned
    std::vector<Bytes> responses;                     // the responses kept
    // In step with responses; a null URL is stored as an empty string.
    std::vector<std::string> responseServers;
};

// Drives the provider through the functions it exports. SetUp loads both libraries, PresetChain
// tells the kit which chain to answer, Reply queues what the CAM server sends, Validate makes the
// call and copies the results out, and Asked turns the received requests back into chain
// positions. A chain has to be preset and the replies queued before Validate runs.
class VqQndVspTest : public qvt::ui::testing::ScriptedTest {
protected:
    static void SetUpTestSuite() {
        // googletest calls this for each suite derived from this fixture. The check keeps the
        // first set of certificates, so the slow openssl work is done once for the whole program.
        if (!material_) material_ = std::make_unique<Material>();
    }

    void SetUp() override {
        ScriptedTest::SetUp();
        qvt::win::RegKey key;
        ASSERT_EQ(
            key.Create(HKEY_LOCAL_MACHINE,
                       "Software\\Quenda Technologies\\quenda QVT\\QVT Validation", KEY_WRITE),
            ERROR_SUCCESS);
        // The registry names the kit by the same path that is loaded below. A library loaded twice
        // by one path is one instance, so a chain preset here is the one the provider gets from
        // the kit.
        ASSERT_EQ(key.WriteString("Valicert", TEST_KIT), ERROR_SUCCESS);
        kit_ = LoadLibrary(TEST_KIT);
        provider_ = LoadLibrary(VQQNDVSP_PROVIDER);
        ASSERT_NE(kit_, nullptr);
        ASSERT_NE(provider_, nullptr);
        preset_ = reinterpret_cast<PresetFn>(GetProcAddress(kit_, "TestKit_Preset"));
        asked_ = reinterpret_cast<AskedFn>(GetProcAddress(kit_, "TestKit_Asked"));
        validate_ =
            reinterpret_cast<PFN_VqVSP_ValidateCert>(GetProcAddress(provider_, kVqVspValidateCert));
        freeChain_ = reinterpret_cast<PFN_VqVSP_FreeCertChain>(
            GetProcAddress(provider_, kVqVspFreeCertChain));
        freeResponse_ =
            reinterpret_cast<PFN_VqVSP_FreeResponse>(GetProcAddress(provider_, kVqVspFreeResponse));
        // Stops the test before any of these pointers is called, should an export not be found.
        ASSERT_TRUE(preset_ && asked_ && validate_ && freeChain_ && freeResponse_);
        port_ = server_.Port();
        // Takes the addresses of port_, host_ and agency_, so the mechanism follows later changes
        // to port_ without another call.
        SetServer("127.0.0.1");
    }

    void TearDown() override {
        // The null checks are needed because googletest runs TearDown even when an assertion has
        // ended SetUp early.
        if (provider_ != nullptr) FreeLibrary(provider_);
        if (kit_ != nullptr) FreeLibrary(kit_);
        ScriptedTest::TearDown();
    }

    static const Certificate& Leaf() { return material_->leaf; }
    static const Certificate& Authority() { return material_->pki.Authority(); }

    // The chain the kit provider answers, the leaf and the authority unless given. Each
    // certificate's valStatus from the kit is `statuses[i]` (0x8 when not given).
    void PresetChain(std::vector<Bytes> certificates = {}, std::vector<DWORD> statuses = {}) {
        if (certificates.empty()) certificates = {Leaf().der, Authority().der};
        const size_t count = certificates.size();
        // The entries set up below point into these buffers rather than copying them, so the
        // certificates go into the member first and must not change until the validation is over.
        chain_ = std::move(certificates);
        entries_.assign(count, {});
        // Evens out the two lists: missing words become VAL_STATUS_TRUSTED and surplus ones are
        // dropped.
        statuses.resize(count, VAL_STATUS_TRUSTED);
        for (size_t i = 0; i < count; ++i) {
            entries_[i].certEncoded = {static_cast<DWORD>(chain_[i].size()),
                                       const_cast<BYTE*>(chain_[i].data())};
            entries_[i].valStatus = statuses[i];
        }
        // The last argument stays the same whatever the per-certificate words are. That is why the
        // single-certificate case ends with kChainBits although its only entry is untrusted.
        preset_(entries_.data(), static_cast<DWORD>(count), VAL_STATUS_TRUSTED);
    }

    void SetServer(const char* host) {
        // The record takes a pointer to writable characters, so the name is copied into a member
        // that lives as long as the record does.
        host_ = host;
        // Clears the fields not set below, so nothing from an earlier host remains.
        server_record_ = {};
        server_record_.lpszServerName = host_.data();
        server_record_.portNo = &port_;
        server_record_.userId = agency_.data();
        // One server in the list. The mechanism points to the list and the list to the record, all
        // of them members, so they outlive the call that uses them.
        servers_ = {1, &server_record_};
        mechanism_ = {VQ_CAM, &servers_};
    }

    // The certificates the CAM server was asked about, in order, as indexes into the chain.
    std::vector<size_t> Asked() {
        std::vector<size_t> asked;
        for (const Bytes& request : server_.Requests()) {
            // header 8, structure 20, the agency identifier, the certificate
            const size_t from = 8 + 20 + agency_.size();
            // For the agency AG01 the certificate starts at byte 8 + 20 + 4 = 32 and runs to the
            // end of the request.
            const Bytes certificate(request.begin() + static_cast<long>(from), request.end());
            // The chain's size stands for "not in the chain", so a request with other bytes shows
            // up as a wrong index instead of being skipped.
            size_t index = chain_.size();
            for (size_t i = 0; i < chain_.size(); ++i) {
                if (chain_[i] == certificate) index = i;
            }
            asked.push_back(index);
        }
        return asked;
    }

    void Reply(int32_t status, const Bytes& response = B(kHttpHeader)) {
        // One answer sent as a single piece. Calls queue up: the loop test makes one for each
        // certificate it expects to be asked about, before it validates.
        server_.Answer({ReplyMessage(status, B("s1"), response)});
    }

    Outcome Validate(DWORD doOnLineChecking, st_VQ_VAL_UI* ui, bool returnChain = true,
                     bool returnResponse = false, st_VQ_VAL_MECHANISM* mechanism = nullptr) {
        // The certificate passed in is the shared leaf even when RealChain is preset, because the
        // kit answers the preset chain. The blob takes a non-const pointer, hence the cast.
        ZUL_DATA_BLOB certificate{static_cast<DWORD>(Leaf().der.size()),
                                  const_cast<BYTE*>(Leaf().der.data())};
        VqVspCertChain* chain = nullptr;
        st_VQ_VAL_RESPONSE* response = nullptr;
        Outcome out;
        // With no mechanism given, the CAM record built by SetServer is used. Passing nullptr as
        // ui lets messages appear as boxes, whereas silent_ suppresses them.
        out.hr = validate_(&certificate, mechanism != nullptr ? mechanism : &mechanism_,
                           doOnLineChecking, nullptr, nullptr, ui, returnChain ? 1 : 0,
                           returnResponse ? 1 : 0, &chain, &response, &out.status);
        if (chain != nullptr) {
            out.chainStatuses.emplace();
            for (DWORD i = 0; i < chain->count; ++i) {
                out.chainStatuses->push_back(chain->entries[i].valStatus);
                // The provider has to hand back the preset certificates byte for byte and in the
                // same order, whatever it does to their status words.
                EXPECT_EQ(Bytes(chain->entries[i].certEncoded.pbData,
                                chain->entries[i].certEncoded.pbData +
                                    chain->entries[i].certEncoded.cbData),
                          chain_[i]);
            }
        }
        if (response != nullptr) {
            EXPECT_EQ(response->mechanismType, VQ_CAM);
            EXPECT_EQ(response->pBlobCertIssuerDNs, nullptr);
            for (LONG i = 0; i < response->NoOfResponses; ++i) {
                // The blobs belong to the response, so their bytes are copied before freeResponse_
                // is called.
                const ZUL_DATA_BLOB& blob = response->Responses[i];
                out.responses.emplace_back(blob.pbData, blob.pbData + blob.cbData);
                out.responseServers.emplace_back(
                    response->pServerURL[i] != nullptr ? response->pServerURL[i] : "");
            }
        }
        // Both calls come after the copying above, and they are also made with null when the
        // provider returned nothing.
        freeChain_(chain);
        freeResponse_(response);
        return out;
    }

    // The 1 in the first field asks for silence: messages go to the log and no box is shown.
    st_VQ_VAL_UI silent_{1, nullptr, nullptr, nullptr};
    // googletest makes a new fixture for each test, so requests and queued answers do not carry
    // over from one to the next.
    CamTestServer server_;

    static inline std::unique_ptr<Material> material_;
    qvt::test::SystemRoot root_;
    HMODULE kit_ = nullptr;
    HMODULE provider_ = nullptr;
    PresetFn preset_ = nullptr;
    AskedFn asked_ = nullptr;
    PFN_VqVSP_ValidateCert validate_ = nullptr;
    PFN_VqVSP_FreeCertChain freeChain_ = nullptr;
    PFN_VqVSP_FreeResponse freeResponse_ = nullptr;
    std::vector<Bytes> chain_;
    std::vector<st_VQ_ENCODED_CERT_STATUS> entries_;
    std::string host_;
    std::string agency_ = kAgency;
    // The server record holds the address of this field, which lets NoListener() redirect the
    // exchange by changing the number alone.
    LONG port_ = 0;
    st_VQ_SERVER server_record_{};
    st_VQ_SERVER_LIST servers_{};
    st_VQ_VAL_MECHANISM mechanism_{};
};

// ---- The loop over the chain ---------------------------------------------------------------

struct LoopCase {
    const char* name;
    // Taken from the leaf end of RealChain, so in a chain of two the last entry is the first CA
    // and not the root.
    size_t chainLength;
    std::optional<DWORD> completeChain;  // ValidateCompleteCertChain; nullopt: absent
    // 0 is good and 1 revoked, and each of these is sent with a matching OCSP response; other
    // values go out with the header alone.
    std::vector<int32_t> replies;        // CAM statuses, one per certificate asked about
    std::vector<size_t> asked;           // the certificates sent, in order
    DWORD status;                        // the status word
    std::vector<DWORD> chainStatuses;    // each certificate's valStatus
};

// googletest uses this to print the parameter, so a failure shows the case name and not a dump of
// the struct's bytes.
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

class ChainLoopTest : public VqQndVspTest, public ::testing::WithParamInterface<LoopCase> {};

// The kit's per-certificate words: the end entity 0x8, the CA certificates 0x1 | 0x8 (so
// their chain bits are expired and trusted), the last one 0x4 (untrusted).
constexpr DWORD kCaBits = VAL_STATUS_EXPIRED | VAL_STATUS_TRUSTED;
constexpr DWORD kLastBits = VAL_STATUS_UNTRUSTED;

TEST_P(ChainLoopTest, AsksAboutTheChainInOrderAndMapsTheVerdicts) {
    const LoopCase& c = GetParam();
    std::vector<DWORD> kitStatuses(c.chainLength, kCaBits);
    kitStatuses.front() = VAL_STATUS_TRUSTED;
    // Set after the front on purpose: in a chain of one, both are the same entry and the untrusted
    // word has to win, as that case expects.
    kitStatuses.back() = kLastBits;
    const RealChain& chain = material_->chain;
    std::vector<Bytes> certificates;
    for (size_t i = 0; i < c.chainLength; ++i) certificates.push_back(chain.Der(i));
    PresetChain(certificates, kitStatuses);
    // Without a value the setting is not written at all, so those cases test the default, which is
    // to check the complete chain.
    if (c.completeChain) {
        qvt::win::RegKey key;
        ASSERT_EQ(
            key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
            ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("ValidateCompleteCertChain", *c.completeChain), ERROR_SUCCESS);
    }
    // Each verdict of good or revoked comes with the issuer's OCSP response that bears it out.
    ASSERT_EQ(c.replies.size(), c.asked.size());
    for (size_t k = 0; k < c.replies.size(); ++k) {
        const int32_t status = c.replies[k];
        // The response has to be about the very certificate asked for at this step, hence the
        // index c.asked[k]. A verdict whose response did not cover that certificate would come out
        // as unknown.
        Reply(status, status == 0 || status == 1
                          ? Concat({B(kHttpHeader), chain.Response(c.asked[k], status == 1)})
                          : B(kHttpHeader));
    }

    // Silent, because some of these cases end in an error and no message box is scripted here.
    const Outcome out = Validate(VQ_CHECK_ONLINE, &silent_);
    EXPECT_EQ(out.hr, S_OK);
    // Shows both the order and where the loop stopped. A revoked first certificate gives {0},
    // although two more could have been asked about.
    EXPECT_EQ(Asked(), c.asked);
    EXPECT_EQ(out.status, c.status);
    ASSERT_TRUE(out.chainStatuses);
    EXPECT_EQ(*out.chainStatuses, c.chainStatuses);
    DWORD asked[3] = {};
    // Starts at -1 so that a kit which never wrote the value is not taken for one that was
    // uninitialised.
    int initialised = -1;
    asked_(asked, &initialised);
    // The kit is asked to build the chain and nothing more; the verdicts come from the CAM server
    // alone.
    EXPECT_EQ(asked[0], VQ_CHECK_CHAIN_ONLY);
    EXPECT_EQ(asked[1], 1u);
    EXPECT_EQ(asked[2], 0u);
    EXPECT_EQ(initialised, 0);  // the kit provider was uninitialised again
}

// What a CA entry keeps when the loop asks about it or stops short of it. With
// ValidateCompleteCertChain at 0 the expectation differs: the CAs that were not asked about carry
// the end entity's whole word, kChainBits | kGood, and no longer show as expired.
constexpr DWORD kCaChain = VAL_STATUS_EXPIRED | VAL_STATUS_TRUSTED;
constexpr DWORD kGood = VAL_STATUS_GOOD;
// Revocation ends the loop. With replies {0, 1} the second of four certificates and the overall
// status both read kChainBits | kRevoked, the third keeps kCaChain without a verdict, and no
// request is sent for it.
constexpr DWORD kRevoked = VAL_STATUS_REVOKED;
// Reached in two ways. Status 3 counts as an answer, so the loop goes on and asks about {0, 1, 2};
// 7 or -16 ends it. When 7 comes for the second certificate, the overall word takes that entry's
// bits, kCaChain | kUnknown.
constexpr DWORD kUnknown = VAL_STATUS_UNKNOWN;

// The last certificate of a chain is never asked about, so four certificates give at most three
// requests and a single one gives none. Its word stays as the kit set it, kLastBits, in each case.
INSTANTIATE_TEST_SUITE_P(
    Chains, ChainLoopTest,
    ::testing::Values(
        LoopCase{
            "single_certificate_sends_nothing", 1, std::nullopt, {}, {}, kChainBits, {kLastBits}},
        LoopCase{"two_certificates_send_the_end_entity",
                 2,
                 std::nullopt,
                 {0},
                 {0},
                 kChainBits | kGood,
                 {kChainBits | kGood, kLastBits}},
        LoopCase{"four_certificates_complete_by_default",
                 4,
                 std::nullopt,
                 {0, 0, 0},
                 {0, 1, 2},
                 kChainBits | kGood,
                 {kChainBits | kGood, kCaChain | kGood, kCaChain | kGood, kLastBits}},
        LoopCase{"complete_chain_any_unknown_is_unknown",
                 4,
                 std::nullopt,
                 {0, 3, 0},
                 {0, 1, 2},
                 kChainBits | kUnknown,
                 {kChainBits | kGood, kCaChain | kUnknown, kCaChain | kGood, kLastBits}},
        LoopCase{"complete_chain_0_sends_the_end_entity_only",
                 4,
                 0u,
                 {0},
                 {0},
                 kChainBits | kGood,
                 {kChainBits | kGood, kChainBits | kGood, kChainBits | kGood, kLastBits}},
        LoopCase{"revoked_ca_stops_the_loop",
                 4,
                 1u,
                 {0, 1},
                 {0, 1},
                 kChainBits | kRevoked,
                 {kChainBits | kGood, kChainBits | kRevoked, kCaChain, kLastBits}},
        LoopCase{"revoked_end_entity_stops_the_loop",
                 4,
                 std::nullopt,
                 {1},
                 {0},
                 kChainBits | kRevoked,
                 {kChainBits | kRevoked, kCaChain, kCaChain, kLastBits}},
        // Not read by its low four bits (as good): the reply is malformed.
        LoopCase{"a_negative_status_ends_the_loop_unknown",
                 2,
                 std::nullopt,
                 {-16},
                 {0},
                 kChainBits | kUnknown,
                 {kChainBits | kUnknown, kLastBits}},
        LoopCase{"an_error_status_ends_the_loop_unknown",
                 4,
                 std::nullopt,
                 {0, 7},
                 {0, 1},
                 kCaChain | kUnknown,
                 {kChainBits | kGood, kCaChain | kUnknown, kCaChain, kLastBits}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Messages ----------------------------------------------------------------------------

TEST_F(VqQndVspTest, AnotherMechanismIsUnsupportedButTheChainIsStillBuilt) {
    PresetChain();
    st_VQ_VAL_MECHANISM ocsp{VQ_OCSP, &servers_};
    // The box has to be scripted before the call that shows it. With nullptr as ui the message is
    // displayed and not logged.
    script().ExpectMessageBox("Validation error : validation mechanism unsupported.", IDOK);
    const Outcome out = Validate(VQ_CHECK_ONLINE, nullptr, true, false, &ocsp);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.status, kChainBits | kUnknown);
    EXPECT_TRUE(out.chainStatuses);
    // The mechanism still points to the working server list, so an empty request log shows that
    // the type alone held the exchange back.
    EXPECT_TRUE(server_.Requests().empty());

    // Without a chain asked for, the code is the result.
    script().ExpectMessageBox("Validation error : validation mechanism unsupported.", IDOK);
    // No chain can carry the unknown status here, so the failure comes back as the HRESULT.
    EXPECT_EQ(Validate(VQ_CHECK_ONLINE, nullptr, false, false, &ocsp).hr, kUnsupportedMechanism);
}

TEST_F(VqQndVspTest, OfflineAndChainOnlyRequestsNeverReachTheServer) {
    PresetChain();
    // Both modes return the chain with the end result unknown. A server is configured and running,
    // yet it is not contacted and no message appears.
    for (const DWORD mode : {VQ_CHECK_OFFLINE, VQ_CHECK_CHAIN_ONLY}) {
        SCOPED_TRACE(mode);
        const Outcome out = Validate(mode, nullptr);
        EXPECT_EQ(out.hr, S_OK);
        EXPECT_EQ(out.status, kChainBits | kUnknown);
        ASSERT_TRUE(out.chainStatuses);
        EXPECT_EQ(out.chainStatuses->size(), 2u);
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
}

TEST_F(VqQndVspTest, WithoutAChainAskedForNothingIsSent) {
    PresetChain();
    const Outcome out = Validate(VQ_CHECK_ONLINE, nullptr, false);
    EXPECT_EQ(out.hr, S_OK);
    // No unknown bit is set here, unlike the offline modes, which do return a chain. Outcome
    // starts at 0, so the check also holds if the provider leaves the status alone.
    EXPECT_EQ(out.status, 0u);
    EXPECT_FALSE(out.chainStatuses);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(VqQndVspTest, DecliningTheOnlinePromptLeavesTheChainUnknown) {
    PresetChain();
    LONG showPrompt = 1;
    // An array and not a literal, since the field takes a pointer to writable characters.
    char prompt[] = "Check online?";
    st_VQ_VAL_UI ui{0, nullptr, &showPrompt, prompt};
    // Clicking No is a choice and not a failure: the call ends with S_OK and unknown, and no error
    // box follows.
    script().On(IDD_ONLINE_PROMPT).Click(IDNO);
    const Outcome out = Validate(VQ_CHECK_ONLINE_2, &ui);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.status, kChainBits | kUnknown);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
}

// "Prompt for online certificate validation" off (DoOnlinePrompt 0): the server is asked
// without the question.
TEST_F(VqQndVspTest, WithTheOnlinePromptOffTheServerIsAskedUnprompted) {
    PresetChain();
    qvt::win::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
              ERROR_SUCCESS);
    // showPrompt below is still 1, so it is this setting that keeps the question away. No dialog
    // is scripted for this test.
    ASSERT_EQ(key.WriteDword("DoOnlinePrompt", 0), ERROR_SUCCESS);
    const std::filesystem::path file = material_->pki.Folder() / "unprompted.der";
    // A real response is needed, because a good verdict stands only when the OCSP response it
    // carries bears it out.
    material_->pki.OcspResponse({&Leaf()}, Signer::Responder, {}, file);
    Reply(0, Concat({B(kHttpHeader), qvt::test::ReadFile(file)}));
    LONG showPrompt = 1;
    st_VQ_VAL_UI ui{0, nullptr, &showPrompt, nullptr};
    const Outcome out = Validate(VQ_CHECK_ONLINE_2, &ui);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.status, kChainBits | kGood);
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(VqQndVspTest, AChainThatCannotBeBuiltIsShownAndEndsWithoutFailure) {
    // An empty preset makes the kit return no chain, which is the failure under test.
    preset_(nullptr, 0, 0);
    script().ExpectMessageBox("Validation error : cannot build certificate chain.", IDOK);
    const Outcome out = Validate(VQ_CHECK_ONLINE, nullptr);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.status, 0u);
    EXPECT_FALSE(out.chainStatuses);
}

// One online validation of a two-certificate chain that fails; the message it shows.
struct MessageCase {
    const char* name;
    // Takes the base fixture because MessageTest is declared only further down. Each case casts to
    // MessageTest, which holds because the tests run with these parameters are built on that
    // class.
    std::function<void(VqQndVspTest&)> arrange;
    std::string message;
    // The end entity's valStatus: its chain bits and unknown after a failed exchange; as the
    // kit built it when the request failed its checks and was never sent.
    DWORD endEntity = kChainBits | VAL_STATUS_UNKNOWN;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// The helpers are public wrappers: the lambdas in the table lie outside the class and cannot reach
// the fixture's protected members.
class MessageTest : public VqQndVspTest, public ::testing::WithParamInterface<MessageCase> {
public:
    void Host(const char* host) { SetServer(host); }
    void Answer(int32_t status, const Bytes& response) { Reply(status, response); }
    // The request is accepted but no byte comes back, which the provider reports as a rejected
    // request.
    void AnswerNothing() { server_.Answer({}); }
    // A loopback port that was just free: nothing listens there.
    void NoListener() {
        // Binding to port 0 lets the system choose a free port, getsockname reads back which one,
        // and closing the socket leaves it without a listener.
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
        close(probe);
        // Changing the number is enough, as the server record points to port_. The conversion
        // brings it from network to host byte order.
        port_ = ntohs(address.sin_port);
    }
    // The record's userId points into this string, so clearing it leaves an empty agency
    // identifier and the request fails its checks before anything is sent.
    void NoAgency() { agency_.clear(); }
    // A bound of the exchange in the user's settings.
    void Setting(const char* name, DWORD value) {
        qvt::win::RegKey key;
        ASSERT_EQ(
            key.Create(HKEY_CURRENT_USER, "Software\\Quenda Technologies\\quenda QVT", KEY_WRITE),
            ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword(name, value), ERROR_SUCCESS);
    }
    // A good reply sent a byte every 100 ms.
    void Drip() {
        // Each byte is a piece of its own. The header text alone has 60 of them, so the reply
        // takes some six seconds or more. Since bytes keep arriving, only a bound on the exchange
        // as a whole can end it, not one on the wait for the next byte.
        std::vector<Bytes> bytes;
        for (const uint8_t byte : ReplyMessage(0, B("s1"), B(kHttpHeader))) bytes.push_back({byte});
        server_.Answer(bytes, std::chrono::milliseconds(100));
    }
};

TEST_P(MessageTest, ShowsEachFailureOnceAndEndsUnknown) {
    const MessageCase& c = GetParam();
    PresetChain();
    // Runs after SetUp and PresetChain, so it can override the default server, port, agency or
    // settings before the call reads them.
    c.arrange(*this);
    script().ExpectMessageBox(c.message, IDOK);
    const Outcome out = Validate(VQ_CHECK_ONLINE, nullptr);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.status, kChainBits | kUnknown);
    ASSERT_TRUE(out.chainStatuses);
    // Checked apart from the overall status, because the two differ when the request was never
    // sent: the overall word says unknown while the entry is still the kit's.
    EXPECT_EQ(out.chainStatuses->front(), c.endEntity);
    EXPECT_EQ(qvt::ui::ShownMessageBoxes().size(), 1u);
}

// The expected texts are compared as they stand, spelling included. Errors tied to one certificate
// add a second line with its common name; failures of the connection or of the exchange do not.
INSTANTIATE_TEST_SUITE_P(
    Failures, MessageTest,
    ::testing::Values(
        MessageCase{"error_status_5",
                    [](VqQndVspTest& t) { static_cast<MessageTest&>(t).Answer(5, B(kHttpHeader)); },
                    "CAM server returned error : certificate issuer not found.\r\nCertificate :"
                    "\tCAM Leaf"},
        MessageCase{"verdict_without_response",
                    [](VqQndVspTest& t) { static_cast<MessageTest&>(t).Answer(0, {}); },
                    "Validation error : incorrect CAM response.\r\nCertificate :\tCAM Leaf"},
        MessageCase{"unresolvable_host",
                    [](VqQndVspTest& t) {
                        // The top-level domain .invalid is reserved and never resolves, so the
                        // case does not depend on the network it runs in.
                        static_cast<MessageTest&>(t).Host("no-such-cam-server.invalid");
                    },
                    "Validation error : invalid CAM sever."},
        MessageCase{"no_reply",
                    [](VqQndVspTest& t) { static_cast<MessageTest&>(t).AnswerNothing(); },
                    "Validation error : request rejected by CAM sever."},
        // A good reply of about a hundred bytes, beyond a limit of 64.
        MessageCase{"reply_beyond_MaxCAMResponseSize",
                    [](VqQndVspTest& t) {
                        auto& test = static_cast<MessageTest&>(t);
                        test.Setting("MaxCAMResponseSize", 64);
                        test.Answer(0, B(kHttpHeader));
                    },
                    "Validation error : CAM response too large."},
        MessageCase{"reply_slower_than_ValidationTimeout",
                    [](VqQndVspTest& t) {
                        auto& test = static_cast<MessageTest&>(t);
                        test.Setting("ValidationTimeout", 1);
                        test.Drip();
                    },
                    "Validation error : request rejected by CAM sever."},
        MessageCase{"no_connection",
                    [](VqQndVspTest& t) { static_cast<MessageTest&>(t).NoListener(); },
                    "Connection to the CAM server could not be established."},
        MessageCase{"incomplete_server_record",
                    [](VqQndVspTest& t) { static_cast<MessageTest&>(t).NoAgency(); },
                    "Validation error : invalid CAM argument(s).", VAL_STATUS_TRUSTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VqQndVspTest, SilentModeLogsTheMessageInsteadOfShowingIt) {
    // VqVSP_Initialize reads the logger's settings afresh.
    const std::filesystem::path log = root_.Path() / "cam.log";
    {
        // The inner block closes the key before the settings are read.
        qvt::win::RegKey key;
        ASSERT_EQ(
            key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenda Technologies\\Quenda QVT", KEY_WRITE),
            ERROR_SUCCESS);
        ASSERT_EQ(key.WriteDword("LogLevel", 8), ERROR_SUCCESS);
        ASSERT_EQ(key.WriteString("LogFile", log.string()), ERROR_SUCCESS);
    }
    const auto initialize =
        reinterpret_cast<PFN_VqVSP_Initialize>(GetProcAddress(provider_, kVqVspInitialize));
    ASSERT_NE(initialize, nullptr);
    // The provider was already loaded in SetUp, before these settings were written, so it has to
    // be initialised now to pick them up.
    EXPECT_EQ(initialize(), S_OK);
    PresetChain();
    Reply(5);
    const Outcome out = Validate(VQ_CHECK_ONLINE, &silent_);
    EXPECT_EQ(out.status, kChainBits | kUnknown);
    EXPECT_TRUE(qvt::ui::ShownMessageBoxes().empty());
    const Bytes written = qvt::test::ReadFile(log);
    const std::string text(written.begin(), written.end());
    // The log holds the same text as the box would, with its line break and the certificate's
    // name.
    EXPECT_NE(text.find("CAM server returned error : certificate issuer not found.\r\n"
                        "Certificate :\tCAM Leaf"),
              std::string::npos)
        << text;
}

// ---- The responses kept --------------------------------------------------------------------

// The OCSPResponse around stored ResponseBytes: SEQUENCE { ENUMERATED 0, [0] { bytes } }.
Bytes Wrap(const Bytes& responseBytes) {
    // DER lengths: below 128 a single byte, then 0x81 with one byte or 0x82 with two. 200 becomes
    // 81 c8 and 1000 becomes 82 03 e8. Two bytes reach up to 65535, which is as far as this helper
    // goes.
    auto length = [](size_t n) {
        if (n < 0x80) return Bytes{static_cast<uint8_t>(n)};
        if (n < 0x100) return Bytes{0x81, static_cast<uint8_t>(n)};
        return Bytes{0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    };
    // 0xa0 is the explicit context tag [0], wrapped around the stored bytes, which keep their own
    // SEQUENCE header.
    const Bytes tagged = Concat({Bytes{0xa0}, length(responseBytes.size()), responseBytes});
    // 0a 01 00 is the ENUMERATED with value 0, the status "successful" of an OCSPResponse.
    const Bytes body = Concat({Bytes{0x0a, 0x01, 0x00}, tagged});
    return Concat({Bytes{0x30}, length(body.size()), body});
}

// One reply about the leaf of a chain of two: the CAM verdict and the OCSP response it
// carries. The verdict stands only when that response covers the leaf (names it, signed by
// its issuer or the issuer's OCSP responder) and states the same status; a response that
// covers the leaf is kept whatever the verdict.
struct CarriedCase {
    const char* name;
    int32_t verdict;  // the CAM status of the reply
    bool aboutOther;  // a response about another certificate of the same authority
    // The issuer and its responder are accepted as signers; PlainResponder and Stranger lead to
    // unknown, and their responses are not kept.
    Signer signer;
    bool header;         // the text header with its CR LF CR LF
    bool statesRevoked;  // the response states the certificate revoked
    DWORD status;
    // Whether the response is handed back when asked for. This follows from its covering the leaf,
    // so it can be true while status is unknown.
    bool kept;
};

void PrintTo(const CarriedCase& c, std::ostream* out) { *out << c.name; }

class CarriedResponseTest : public VqQndVspTest,
                            public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(CarriedResponseTest, VerdictStandsOnlyWhenTheCarriedResponseBearsItOut) {
    const CarriedCase& c = GetParam();
    PresetChain();
    // Named after the case, because the cases share one PKI folder.
    const std::filesystem::path file = material_->pki.Folder() / (std::string(c.name) + ".der");
    // Has to come before the response is made, since the responder states what the PKI records at
    // that moment.
    if (c.statesRevoked) material_->pki.Revoke(Leaf(), "keyCompromise");
    material_->pki.OcspResponse({c.aboutOther ? &material_->other : &Leaf()}, c.signer, {}, file);
    // The PKI is shared with later tests, so the leaf is registered again once the response has
    // been written; otherwise it would stay revoked for them.
    material_->pki.Register(Leaf());
    const Bytes ocsp = qvt::test::ReadFile(file);
    // Without CR LF CR LF there is no mark for where the response starts, so the DER bytes that
    // follow the text are not used.
    const Bytes response =
        c.header ? Concat({B(kHttpHeader), ocsp}) : Concat({B("no header"), ocsp});

    // The verdict does not depend on whether the response is asked for.
    for (const bool returnResponse : {true, false}) {
        SCOPED_TRACE(returnResponse ? "response asked for" : "no response asked for");
        // Queued in each round, as each call to Validate uses up one answer.
        Reply(c.verdict, response);
        const Outcome out = Validate(VQ_CHECK_ONLINE, &silent_, true, returnResponse);
        EXPECT_EQ(out.hr, S_OK);
        EXPECT_EQ(out.status, kChainBits | c.status);
        ASSERT_TRUE(out.chainStatuses);
        EXPECT_EQ(out.chainStatuses->front(), kChainBits | c.status);
        // A response may be kept and still not be returned: the count is 1 only when the caller
        // asked for it and it covers the leaf.
        EXPECT_EQ(out.responses.size(), returnResponse && c.kept ? 1u : 0u);
    }
}

// The last three cases part the two questions. Verdict 0 with a response that states revoked gives
// unknown, yet the response is kept, because it does cover the leaf; a response about another
// certificate gives unknown and is not kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, CarriedResponseTest,
    ::testing::Values(CarriedCase{"good_signed_by_the_issuer", 0, false, Signer::Issuer, true,
                                  false, kGood, true},
                      CarriedCase{"good_signed_by_its_responder", 0, false, Signer::Responder, true,
                                  false, kGood, true},
                      CarriedCase{"revoked_signed_by_its_responder", 1, false, Signer::Responder,
                                  true, true, kRevoked, true},
                      CarriedCase{"good_without_the_blank_line", 0, false, Signer::Issuer, false,
                                  false, kUnknown, false},
                      CarriedCase{"good_about_another_certificate", 0, true, Signer::Issuer, true,
                                  false, kUnknown, false},
                      CarriedCase{"good_from_a_responder_without_ocsp_signing", 0, false,
                                  Signer::PlainResponder, true, false, kUnknown, false},
                      CarriedCase{"good_signed_by_another_authority", 0, false, Signer::Stranger,
                                  true, false, kUnknown, false},
                      CarriedCase{"revoked_about_another_certificate", 1, true, Signer::Issuer,
                                  true, true, kUnknown, false},
                      CarriedCase{"good_against_a_revoked_response", 0, false, Signer::Responder,
                                  true, true, kUnknown, true},
                      CarriedCase{"revoked_against_a_good_response", 1, false, Signer::Responder,
                                  true, false, kUnknown, true},
                      CarriedCase{"unknown_with_a_good_response", 2, false, Signer::Responder, true,
                                  false, kUnknown, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A response that is kept is the leaf's, as openssl verifies it under the authority.
TEST_F(VqQndVspTest, KeptResponseVerifiesForTheLeaf) {
    PresetChain();
    const std::filesystem::path file = material_->pki.Folder() / "kept.der";
    material_->pki.OcspResponse({&Leaf()}, Signer::Responder, {}, file);
    Reply(0, Concat({B(kHttpHeader), qvt::test::ReadFile(file)}));

    const Outcome out = Validate(VQ_CHECK_ONLINE, &silent_, true, true);
    EXPECT_EQ(out.status, kChainBits | kGood);
    // Must hold before front() is used below, since calling it on an empty vector is undefined.
    ASSERT_EQ(out.responses.size(), 1u);
    // The host name exactly as configured, without the port.
    EXPECT_EQ(out.responseServers.front(), "127.0.0.1");
    // The stored ResponseBytes, put back into an OCSPResponse, verify with openssl for the
    // leaf under the authority.
    const qvt::test::TempDir folder("vqqndvsp");
    // The provider stores only the inner ResponseBytes, while openssl reads a whole OCSPResponse,
    // so the outer layers are put back first.
    qvt::test::WriteFile(folder.Path() / "stored.der", Wrap(out.responses.front()));
    // Naming the issuer and the certificate makes openssl look up the leaf's own entry in the
    // response, and the CA file gives it the authority to check the signature against.
    const qvt::test::ToolResult check =
        qvt::test::Openssl({"ocsp", "-respin", (folder.Path() / "stored.der").string(), "-issuer",
                            Authority().pem.string(), "-cert", Leaf().pem.string(), "-CAfile",
                            Authority().pem.string()});
    ASSERT_EQ(check.exitCode, 0) << check.errors;
    // The exit code speaks for the run as a whole; the status of the certificate stands only in
    // the printed line, so that is searched as well.
    EXPECT_NE(check.output.find(": good"), std::string::npos) << check.output;
}

}  // namespace
