// Path processing over chains that the openssl command makes for each case, each outcome
// cross-checked with `openssl verify -policy_check` under the same settings. The chains
// carry no policy mappings, where the two are meant to agree.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CertificateFacts.h"
#include "pathproc/PathProcessing.h"
#include "testing/Files.h"
#include "testing/Tool.h"

namespace {

using qvt::pathproc::CertificateFacts;
using qvt::pathproc::doPathProcessing;
using qvt::pathproc::kAnyPolicy;
using qvt::pathproc::PathProcessingSettings;
using qvt::test::Bytes;

const std::string kP1 = "1.3.6.1.4.1.32473.99.1";  // NOLINT(cert-err58-cpp)
const std::string kP2 = "1.3.6.1.4.1.32473.99.2";  // NOLINT(cert-err58-cpp)
// Ends with a line break so that cases can append further extension lines. A later
// basicConstraints line takes the place of this one, which is how the cases set a path length.
const std::string kCa =                            // NOLINT(cert-err58-cpp)
    "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n";
// Has digitalSignature so that openssl's smimesign purpose accepts it, and no CA rights.
const std::string kEndEntity =  // NOLINT(cert-err58-cpp)
    "basicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n";

// Two policies give "certificatePolicies = first, second" and a line break, ready to be joined to
// other extension lines.
std::string Policies(const std::vector<std::string>& oids) {
    std::string line = "certificatePolicies = ";
    for (size_t i = 0; i < oids.size(); ++i) line += (i ? ", " : "") + oids[i];
    return line + "\n";
}

// A chain made by openssl in a temporary folder: a self-signed root (the trust anchor),
// intermediates and an end certificate, each with the extensions given as config lines.
class TestChain {
public:
    // Works from the root down, because signing a certificate needs the files of its issuer. Two
    // intermediates give root, ca1, ca2 and leaf, with ca1 signed by root, ca2 by ca1 and leaf by
    // ca2.
    explicit TestChain(const std::vector<std::string>& intermediates, const std::string& leaf) {
        Make("root", "", kCa);
        std::string issuer = "root";
        for (size_t i = 0; i < intermediates.size(); ++i) {
            const std::string name = "ca" + std::to_string(i + 1);
            Make(name, issuer, intermediates[i]);
            // Only the intermediates are gathered here; OpensslAccepts names the root as the trust
            // anchor and the leaf as the certificate to verify.
            untrusted_ += qvt::test::ReadText(Path(name + ".pem"));
            issuer = name;
        }
        Make("leaf", issuer, leaf);
        qvt::test::WriteFile(Path("untrusted.pem"), untrusted_);
    }

    // End certificate first, each followed by its issuer, the root last.
    const std::vector<Bytes>& Chain() const { return chain_; }

    // Whether `openssl verify` accepts the end certificate's path under the settings.
    bool OpensslAccepts(const PathProcessingSettings& settings) const {
        // The purpose of the chains the suite validates: signers of documents.
        std::vector<std::string> arguments = {"verify",        "-CAfile",  "root.pem",
                                              "-policy_check", "-purpose", "smimesign"};
        // A path of one certificate has no intermediates, so the option is left out.
        if (!untrusted_.empty()) arguments.insert(arguments.end(), {"-untrusted", "untrusted.pem"});
        if (settings.explicitPolicy) arguments.push_back("-explicit_policy");
        if (settings.inhibitAnyPolicy) arguments.push_back("-inhibit_any");
        // No initial policy means any policy; openssl reads an empty set as no policy at all.
        const std::vector<std::string> policies = settings.initialPolicies.empty()
                                                      ? std::vector<std::string>{kAnyPolicy}
                                                      : settings.initialPolicies;
        for (const std::string& policy : policies) {
            arguments.insert(arguments.end(), {"-policy", policy});
        }
        arguments.push_back("leaf.pem");
        // Runs in the chain's folder, which is why the arguments are bare file names.
        const qvt::test::ToolResult result =
            qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder_.Path()));
        return result.exitCode == 0;
    }

private:
    std::filesystem::path Path(const std::string& name) const { return folder_.Path() / name; }

    // Throws, so that a chain that cannot be built stops the test with openssl's output and not
    // with a misleading verdict. The arguments are taken by value because the program's name is
    // put in front for the message.
    void Run(std::vector<std::string> arguments) {
        const qvt::test::ToolResult result =
            qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder_.Path()));
        if (result.exitCode != 0) {
            arguments.insert(arguments.begin(), "openssl");
            throw std::runtime_error(qvt::test::Describe(arguments, result));
        }
    }

    // A certificate `name` issued by `issuer` (self-signed without one).
    void Make(const std::string& name, const std::string& issuer, const std::string& extensions) {
        // The [dn] section may stay empty because -subj gives the name. [ext] comes last, so the
        // extension text can open sections of its own, as the facts test does with [cps].
        qvt::test::WriteFile(Path(name + ".cnf"),
                             "[req]\ndistinguished_name = dn\n[dn]\n[ext]\n" + extensions);
        // Shared by the self-signed and the requested certificates. -nodes leaves the key
        // unencrypted, so no command waits for a password. The name is part of the subject, so
        // issuer and subject differ for all but the root.
        const std::vector<std::string> key = {
            "-newkey",          "ec",      "-pkeyopt",    "ec_paramgen_curve:prime256v1",
            "-nodes",           "-keyout", name + ".key", "-subj",
            "/CN=Path " + name, "-config", name + ".cnf"};
        std::vector<std::string> request = {"req"};
        if (issuer.empty()) {
            // -x509 signs the root with its own key in one step, taking the extensions from the
            // config file.
            request.insert(request.end(),
                           {"-x509", "-days", "30", "-extensions", "ext", "-out", name + ".pem"});
            request.insert(request.end(), key.begin(), key.end());
            Run(request);
        } else {
            // The others take two steps: a request with a new key, then a certificate signed by
            // the issuer.
            request.insert(request.end(), {"-new", "-out", name + ".csr"});
            request.insert(request.end(), key.begin(), key.end());
            Run(request);
            // The extensions are given again at signing through -extfile, since the request does
            // not carry them. The serial numbers count up from 1000 within a chain.
            Run({"x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey",
                 issuer + ".key", "-set_serial", std::to_string(1000 + serial_++), "-days", "30",
                 "-extfile", name + ".cnf", "-extensions", "ext", "-out", name + ".pem"});
        }
        // openssl verify is given the PEM files, path processing the DER bytes of the same
        // certificates.
        Run({"x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der"});
        // Putting each new certificate in front turns the root-first order of making into the
        // end-certificate-first order that doPathProcessing takes.
        chain_.insert(chain_.begin(), qvt::test::ReadFile(Path(name + ".der")));
    }

    // Must last as long as the object, because OpensslAccepts reads the files after the
    // constructor is done.
    qvt::test::TempDir folder_{"pathproc"};
    std::vector<Bytes> chain_;
    std::string untrusted_;
    int serial_ = 0;
};

// One row of the table. `accepted` is the verdict expected of both openssl and doPathProcessing.
struct ChainCase {
    const char* name;
    std::vector<std::string> intermediates;  // from the root's subject down
    std::string leaf;
    PathProcessingSettings settings;
    bool accepted;
};

// GoogleTest finds this by its name and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

// Settings that require an explicit policy from the first certificate on. The last field stays
// false because OpensslAccepts passes no option for it; a case that set it would compare two
// different settings.
PathProcessingSettings Explicit(std::vector<std::string> policies, bool inhibitAny = false) {
    return {std::move(policies), true, inhibitAny, false};
}

// The verdicts follow from the counters. In RequireExplicitPolicyFromTheEndCertificate n is 2, so
// explicitPolicy_ starts at 3 and is 2 after the intermediate. The leaf's P2 does not match P1 and
// the tree is deleted, which processCert still allows; then the leaf's own value 0 makes wrapUp
// fail. In AnyPolicyIntermediateInhibited the intermediate's anyPolicy adds no node, so processing
// already fails at certificate 1.
const std::vector<ChainCase>& ChainCases() {
    static const std::vector<ChainCase> cases = {
        {"SamePolicyThroughout", {kCa + Policies({kP1})}, kEndEntity + Policies({kP1}), {}, true},
        {"ExplicitWithMatchingUserPolicy",
         {kCa + Policies({kP1})},
         kEndEntity + Policies({kP1}),
         Explicit({kP1}),
         true},
        {"ExplicitWithOtherUserPolicy",
         {kCa + Policies({kP1})},
         kEndEntity + Policies({kP1}),
         Explicit({kP2}),
         false},
        {"ExplicitWithoutUserPolicies",
         {kCa + Policies({kP1, kP2})},
         kEndEntity + Policies({kP2}),
         Explicit({}),
         true},
        // The tree is deleted, but no explicit policy is required.
        {"IntermediateWithoutPolicies", {kCa}, kEndEntity + Policies({kP1}), {}, true},
        {"IntermediateWithoutPoliciesExplicit",
         {kCa},
         kEndEntity + Policies({kP1}),
         Explicit({}),
         false},
        {"EndCertificateWithoutPoliciesExplicit",
         {kCa + Policies({kP1})},
         kEndEntity,
         Explicit({}),
         false},
        {"AnyPolicyIntermediate",
         {kCa + Policies({kAnyPolicy})},
         kEndEntity + Policies({kP1}),
         Explicit({kP1}),
         true},
        {"AnyPolicyIntermediateInhibited",
         {kCa + Policies({kAnyPolicy})},
         kEndEntity + Policies({kP1}),
         Explicit({kP1}, true),
         false},
        {"AnyPolicyEndCertificate",
         {kCa + Policies({kP1})},
         kEndEntity + Policies({kAnyPolicy}),
         Explicit({kP1}),
         true},
        {"AnyPolicyAmongInitialPolicies",
         {kCa + Policies({kP1})},
         kEndEntity + Policies({kP1}),
         Explicit({kP2, kAnyPolicy}),
         true},
        {"RequireExplicitPolicyUnmet",
         {kCa + Policies({kP1}) + "policyConstraints = requireExplicitPolicy:0\n"},
         kEndEntity,
         {},
         false},
        {"RequireExplicitPolicyMet",
         {kCa + Policies({kP1}) + "policyConstraints = requireExplicitPolicy:0\n"},
         kEndEntity + Policies({kP1}),
         {},
         true},
        {"RequireExplicitPolicyFromTheEndCertificate",
         {kCa + Policies({kP1})},
         kEndEntity + Policies({kP2}) + "policyConstraints = requireExplicitPolicy:0\n",
         {},
         false},
        {"InhibitAnyPolicyAtOnce",
         {kCa + Policies({kP1}) + "inhibitAnyPolicy = 0\n"},
         kEndEntity + Policies({kAnyPolicy}),
         Explicit({}),
         false},
        {"InhibitAnyPolicyOneCertificateLater",
         {kCa + Policies({kP1}) + "inhibitAnyPolicy = 1\n"},
         kEndEntity + Policies({kAnyPolicy}),
         Explicit({}),
         true},
        {"PolicyDroppedBetweenIntermediates",
         {kCa + Policies({kP1, kP2}), kCa + Policies({kP2})},
         kEndEntity + Policies({kP1}),
         Explicit({}),
         false},
        {"PolicyKeptThroughIntermediates",
         {kCa + Policies({kP1, kP2}), kCa + Policies({kP2})},
         kEndEntity + Policies({kP2}),
         Explicit({kP2}),
         true},
        {"IntermediateNotCa",
         {"basicConstraints = critical,CA:FALSE\nkeyUsage = critical,keyCertSign\n" +
          Policies({kP1})},
         kEndEntity + Policies({kP1}),
         {},
         false},
        // Without basicConstraints an intermediate certificate is not taken for a CA.
        {"IntermediateWithoutBasicConstraints",
         {Policies({kP1})},
         kEndEntity + Policies({kP1}),
         {},
         false},
        {"IntermediateWithoutKeyCertSign",
         {"basicConstraints = critical,CA:TRUE\nkeyUsage = critical,digitalSignature\n"},
         kEndEntity,
         {},
         false},
        {"PathLengthExceeded",
         {kCa + "basicConstraints = critical,CA:TRUE,pathlen:0\n", kCa},
         kEndEntity,
         {},
         false},
        {"PathLengthRespected",
         {kCa + "basicConstraints = critical,CA:TRUE,pathlen:1\n", kCa},
         kEndEntity,
         {},
         true},
        // An authority whose extended key usage leaves out every document-signing purpose
        // issues no document signers, as openssl's S/MIME signing purpose judges it; such a
        // chain used to be accepted.
        {"IntermediateForTlsServersOnly",
         {kCa + "extendedKeyUsage = serverAuth, clientAuth\n"},
         kEndEntity,
         {},
         false},
        {"IntermediateForMailToo",
         {kCa + "extendedKeyUsage = serverAuth, emailProtection\n"},
         kEndEntity,
         {},
         true},
        {"OneCertificatePathMatching", {}, kEndEntity + Policies({kP1}), Explicit({kP1}), true},
        {"OneCertificatePathOther", {}, kEndEntity + Policies({kP1}), Explicit({kP2}), false},
    };
    return cases;
}

// Needs no set-up of its own, as each test builds its chain from the parameter.
class ChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainTest, AgreesWithOpenssl) {
    const ChainCase& c = GetParam();
    const TestChain chain(c.intermediates, c.leaf);
    // Tests the table itself: if this fails, the expected verdict is in doubt and not just the
    // code. The next line then holds doPathProcessing to the same verdict.
    EXPECT_EQ(chain.OpensslAccepts(c.settings), c.accepted) << "openssl disagrees with the case";
    EXPECT_EQ(doPathProcessing(chain.Chain(), c.settings), c.accepted);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Chains, ChainTest, ::testing::ValuesIn(ChainCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathProcessing, AnchorAloneHasNothingToProcess) {
    const TestChain chain({}, kEndEntity);
    // The root is the last entry. It has no policies, so Explicit({kP1}) would refuse it if it
    // were processed; acceptance shows that the anchor is left out.
    const std::vector<Bytes> anchorOnly = {chain.Chain().back()};
    EXPECT_TRUE(doPathProcessing(anchorOnly, Explicit({kP1})));
}

TEST(PathProcessing, UnreadableCertificateHasNoPolicies) {
    const TestChain chain({}, kEndEntity + Policies({kP1}));
    std::vector<Bytes> broken = chain.Chain();
    // Replaces the end certificate with bytes that are no certificate, so its facts hold no
    // policies and the tree is deleted. With n = 1 the default counter goes from 2 to 1 and the
    // path passes; with an explicit policy it is 0 and the path fails.
    broken[0] = Bytes{0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_TRUE(doPathProcessing(broken, {}));
    EXPECT_FALSE(doPathProcessing(broken, Explicit({})));
    // The intact chain passes under the same settings, so the refusal above comes from the
    // replaced bytes.
    EXPECT_TRUE(doPathProcessing(chain.Chain(), Explicit({})));
}

// The facts read from a certificate are those its extensions say.
TEST(CertificateFacts, ReadsTheExtensionsThatSteerProcessing) {
    // The four numbers differ, so a value read into the wrong field shows up. The second
    // basicConstraints line replaces the one in kCa, and @cps points to a section that gives the
    // first policy a qualifier while the second has none.
    const TestChain chain({kCa +
                           "basicConstraints = critical,CA:TRUE,pathlen:4\n"
                           "certificatePolicies = critical,@cps," +
                           kP2 +
                           "\npolicyConstraints = requireExplicitPolicy:1,inhibitPolicyMapping:2\n"
                           "inhibitAnyPolicy = 3\npolicyMappings = " +
                           kP1 + ":" + kP2 + "\n[cps]\npolicyIdentifier = " + kP1 +
                           "\nCPS.1 = \"http://cps.example/\"\n"},
                          kEndEntity);
    // The chain is leaf, intermediate, root, so the intermediate is entry 1.
    const CertificateFacts ca = CertificateFacts::Read(chain.Chain()[1]);
    EXPECT_FALSE(ca.selfIssued);
    ASSERT_TRUE(ca.policies.has_value());
    ASSERT_EQ(ca.policies->size(), 2u);
    EXPECT_EQ((*ca.policies)[0].policy, kP1);
    ASSERT_EQ((*ca.policies)[0].qualifiers.size(), 1u);
    EXPECT_EQ((*ca.policies)[0].qualifiers[0].id, "1.3.6.1.5.5.7.2.1");
    // Checks that the qualifier's DER was kept, not what it says.
    EXPECT_FALSE((*ca.policies)[0].qualifiers[0].qualifier.empty());
    EXPECT_EQ((*ca.policies)[1].policy, kP2);
    EXPECT_TRUE((*ca.policies)[1].qualifiers.empty());
    EXPECT_TRUE(ca.policiesCritical);
    EXPECT_EQ(ca.requireExplicitPolicy, 1);
    EXPECT_EQ(ca.inhibitPolicyMapping, 2);
    EXPECT_EQ(ca.inhibitAnyPolicy, 3);
    EXPECT_TRUE(ca.hasBasicConstraints);
    EXPECT_TRUE(ca.cA);
    EXPECT_EQ(ca.pathLenConstraint, 4);
    EXPECT_TRUE(ca.hasKeyUsage);
    EXPECT_TRUE(ca.keyCertSign);
    EXPECT_TRUE(ca.hasPolicyMappings);

    // Made from kCa alone, so the optional facts must stay absent and not turn into zero; a path
    // length of 0 would be a real limit.
    const CertificateFacts root = CertificateFacts::Read(chain.Chain()[2]);
    EXPECT_TRUE(root.selfIssued);
    EXPECT_FALSE(root.policies.has_value());
    EXPECT_FALSE(root.pathLenConstraint.has_value());

    const CertificateFacts leaf = CertificateFacts::Read(chain.Chain()[0]);
    // CA:FALSE still counts as a present extension: presence and value are separate facts, and
    // prepareForNextCert looks at both.
    EXPECT_TRUE(leaf.hasBasicConstraints);
    EXPECT_FALSE(leaf.cA);
    EXPECT_FALSE(leaf.keyCertSign);
    EXPECT_FALSE(leaf.hasPolicyConstraints);
}

}  // namespace
