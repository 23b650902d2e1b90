// The certificate status at the signing time over a small PKI that the openssl command
// makes: certificates issued by `openssl ca` with fixed validity periods, their revocation
// times set in the authorities' index files, OCSP responses made by `openssl ocsp` from those
// indexes and a CRL by `openssl ca -gencrl`. The stored responses are looked up by the
// certificate validation object, registered into the test's system root; "now" is fixed with
// QVT_FIXED_TIME and the signing-time texts are local time of a zone east of UTC.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "certval/ICertValidation.h"
#include "com/runtime.h"
#include "engine/SigningTimeStatus.h"
#include "engine/VerfResult.h"
#include "testing/Files.h"
#include "testing/Servers.h"
#include "testing/TestPki.h"
#include "testing/Tool.h"
#include "win/paths.h"

namespace qvt::engine {
namespace {

namespace fs = std::filesystem;
using qvt::test::Bytes;

// Status-word bits by what they say.
constexpr DWORD kExpired = VAL_STATUS_EXPIRED;
constexpr DWORD kNotExpired = VAL_STATUS_NOT_EXPIRED;
constexpr DWORD kTrusted = VAL_STATUS_TRUSTED;
constexpr DWORD kRevoked = VAL_STATUS_REVOKED;
constexpr DWORD kGood = VAL_STATUS_GOOD;
constexpr DWORD kUnknown = VAL_STATUS_UNKNOWN;
// On entry this bit makes a "good" doubtful: together with kGood it becomes kUnknownThen and
// kUnknown. The bit itself stays in the word.
constexpr DWORD kStale = VAL_STATUS_RESPONSE_EXPIRED;
// The findings at the signing time have bits of their own beside the current ones. kValidThen |
// kExpired, for example, says that the certificate was valid when the signature was made and is
// expired now.
constexpr DWORD kExpiredThen = VAL_STATUS_EXPIRED_AT_SIGNING_TIME;
constexpr DWORD kValidThen = VAL_STATUS_NOT_EXPIRED_AT_SIGNING_TIME;
constexpr DWORD kRevokedThen = VAL_STATUS_REVOKED_AT_SIGNING_TIME;
constexpr DWORD kGoodThen = VAL_STATUS_GOOD_AT_SIGNING_TIME;
constexpr DWORD kUnknownThen = VAL_STATUS_UNKNOWN_AT_SIGNING_TIME;

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// A UTC instant in seconds since 1970.
int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    tm calendar{};
    // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the
    // fixture's zone does not shift the result.
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    return static_cast<int64_t>(timegm(&calendar));
}

// The zone for the object's life, taken up at once.
class Zone {
public:
    // TZ is set by the member before the body runs, so tzset takes up the new zone.
    explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~Zone() { tzset(); }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    qvt::test::ScopedEnv env_;
};

// The signing-time text of an instant, in the short form and the process's local time.
std::string SigningText(int64_t when) {
    // Must be called while the fixture's zone is in force. With 5:30 hours east of UTC, Utc(2006,
    // 6, 1) becomes "Signed 2006/06/01 05:30:00"; reading that as UTC would put it five and a half
    // hours late, enough to fail the cases at the limits.
    const auto t = static_cast<time_t>(when);
    tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "Signed %04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The name is the subject's common name, by which EditIndex finds the certificate's line. The
// openssl commands take the PEM file, the records the DER bytes.
struct Certificate {
    std::string name;
    fs::path pem;
    Bytes der;
};

// Two authorities (a root and an intermediate it issued) that issue with `openssl ca`, each
// with its own index file; the index lines are rewritten to revoke a certificate at a chosen
// time or to drop it.
class Pki {
public:
    // Writes what `openssl ca` needs for both authorities and then makes the root. The
    // intermediate has only its index, serial and CRL number so far; its key and certificate come
    // from Issue with `authority` set.
    Pki() {
        qvt::test::WriteFile(Path("ca.cnf"), std::string_view(Config()));
        qvt::test::WriteFile(Path("ext.cnf"), std::string_view(kExtensions));
        for (const char* ca : {"root", "inter"}) {
            qvt::test::WriteFile(Path(std::string(ca) + ".index"), std::string_view(""));
            // The two authorities number from different starts, 1000 and 2000, as both put copies
            // of what they issue into the one folder "issued", named by serial.
            qvt::test::WriteFile(Path(std::string(ca) + ".serial"),
                                 std::string_view(ca == std::string("root") ? "1000\n" : "2000\n"));
            qvt::test::WriteFile(Path(std::string(ca) + ".crlnumber"), std::string_view("01\n"));
        }
        fs::create_directories(Path("issued"));
        // -nodes leaves the key unencrypted, so later commands can sign without asking for a
        // password. The period of 36500 days, about a hundred years, starts now.
        Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "root.key", "-out", "root.pem", "-subj", "/CN=Signing Time Root", "-days",
             "36500", "-config", "ext.cnf", "-extensions", "authority"});
        root_ = Load("Signing Time Root", "root.pem");
    }

    const Certificate& Root() const { return root_; }

    // A certificate that `ca` ("root" or "inter") issues for the period given as ASN.1
    // times; with `authority` one that issues certificates itself ("inter").
    Certificate Issue(const std::string& ca, const std::string& name, const char* start,
                      const char* end, bool authority = false) {
        // An authority's files are always called "inter", whatever its common name, because the
        // configuration section looks for inter.pem and inter.key.
        const std::string prefix = authority ? "inter" : name;
        Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", prefix + ".key", "-out", prefix + ".csr", "-subj", "/CN=" + name, "-config",
             "ext.cnf"});
        // Besides the certificate this adds a line to the authority's index, the line that Revoke
        // and Unlist edit and that OCSP responses and CRLs are made from.
        Run({"ca", "-batch", "-config", "ca.cnf", "-name", ca, "-in", prefix + ".csr", "-out",
             prefix + ".pem", "-notext", "-startdate", start, "-enddate", end, "-extfile",
             "ext.cnf", "-extensions", authority ? "authority" : "leaf"});
        return Load(name, prefix + ".pem");
    }

    // Marks the certificate revoked at `when` (an ASN.1 UTCTime) in its issuer's index.
    void Revoke(const std::string& ca, const Certificate& certificate, const char* when) {
        // In an index line the first field is the status, V or R, and the third the revocation
        // time, empty until then. Only responses and CRLs made after this call show the
        // revocation; earlier ones keep saying good.
        EditIndex(ca, certificate, [&](std::vector<std::string>& fields) {
            fields[0] = "R";
            fields[2] = when;
        });
    }
    // Takes the certificate out of its issuer's index: its issuer no longer knows it.
    void Unlist(const std::string& ca, const Certificate& certificate) {
        // With its line gone, the responder answers "unknown" for the certificate, which is
        // different from revoked.
        EditIndex(ca, certificate, [](std::vector<std::string>& fields) { fields.clear(); });
    }

    // The stored form (ResponseBytes) of an OCSP response about the certificate, signed by
    // its issuer `ca`, with more options of `openssl ocsp` (-ndays, -nmin).
    Bytes OcspResponse(const std::string& ca, const Certificate& certificate,
                       const std::vector<std::string>& extra = {}) {
        // Works in two steps without a server: first a request file, then the answer made from the
        // index. Both file names are reused by each call, so the answer is read before returning.
        Run({"ocsp", "-issuer", ca + ".pem", "-cert", certificate.pem.string(), "-no_nonce",
             "-reqout", "request.der"});
        // The issuer signs the response with its own key, so no separate responder certificate is
        // involved. Without -ndays or -nmin among the extra options the response carries no next
        // update.
        std::vector<std::string> answer = {"ocsp",        "-index",   ca + ".index", "-CA",
                                           ca + ".pem",   "-rsigner", ca + ".pem",   "-rkey",
                                           ca + ".key",   "-reqin",   "request.der", "-respout",
                                           "response.der"};
        answer.insert(answer.end(), extra.begin(), extra.end());
        Run(answer);
        return qvt::test::ResponseBytesOf(qvt::test::ReadFile(Path("response.der")));
    }

    // A DER CRL of `ca` over its index, next update in 30 days.
    Bytes Crl(const std::string& ca) {
        // The CRL lists what the index marks as revoked at this moment. It is written as PEM first
        // and then converted, since the caller needs DER.
        Run({"ca", "-config", "ca.cnf", "-name", ca, "-gencrl", "-crldays", "30", "-out",
             "crl.pem"});
        Run({"crl", "-in", "crl.pem", "-outform", "DER", "-out", "crl.der"});
        return qvt::test::ReadFile(Path("crl.der"));
    }

private:
    // An authority may sign certificates and CRLs, a leaf neither. The distinguished name section
    // is empty because the subjects come from -subj, but `req` wants it to be named.
    static constexpr char kExtensions[] =
        "[req]\ndistinguished_name = dn\n[dn]\n"
        "[authority]\nbasicConstraints = critical,CA:TRUE\n"
        "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
        "[leaf]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n";

    // One section for each authority, chosen with -name. The file names are relative and hold
    // because Run starts openssl in the PKI's folder.
    std::string Config() const {
        std::string config = "[anything]\ncommonName = supplied\n";
        for (const std::string ca : {"root", "inter"}) {
            config += "[" + ca + "]\ndatabase = " + ca + ".index\nnew_certs_dir = issued\n" +
                      "certificate = " + ca + ".pem\nprivate_key = " + ca + ".key\nserial = " + ca +
                      ".serial\ncrlnumber = " + ca + ".crlnumber\ndefault_md = sha256\n" +
                      "policy = anything\nunique_subject = no\n";
        }
        return config;
    }

    fs::path Path(const std::string& name) const { return folder_.Path() / name; }

    // Throws instead of recording a failure, so that a broken step ends the set-up at once and
    // later commands do not run on absent files. The message holds the command and its output.
    void Run(const std::vector<std::string>& arguments) {
        const qvt::test::ToolResult result =
            qvt::test::Openssl(arguments, qvt::test::ToolOptions().In(folder_.Path()));
        if (result.exitCode != 0) {
            std::vector<std::string> line = arguments;
            line.insert(line.begin(), "openssl");
            throw std::runtime_error(qvt::test::Describe(line, result));
        }
    }

    // Converts the certificate to DER beside its PEM file and reads the bytes in. The PEM path is
    // kept in full, the commands' own names are relative.
    Certificate Load(const std::string& name, const std::string& pem) {
        Run({"x509", "-in", pem, "-outform", "DER", "-out", name + ".der"});
        return {name, Path(pem), qvt::test::ReadFile(Path(name + ".der"))};
    }

    // Rewrites the index line of the certificate (its subject ends the line); an emptied
    // line is dropped.
    template <class Edit>
    void EditIndex(const std::string& ca, const Certificate& certificate, Edit edit) {
        // Reads the whole index before writing it back, so the file is not changed while it is
        // being read. Lines of other certificates are put together again as they were.
        std::istringstream lines(qvt::test::ReadText(Path(ca + ".index")));
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            // Splitting at tabs keeps empty cells between two tabs. That matters for a valid
            // certificate, whose revocation field is empty: its line still has six fields.
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            // The subject is compared whole, so "/CN=Inner" does not match the line of "/CN=Inner
            // Period".
            if (fields.size() == 6 && fields[5] == "/CN=" + certificate.name) edit(fields);
            for (size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : "\t") + fields[i];
            // After Unlist the fields are empty, so neither text nor a newline is written and the
            // index gets no blank line.
            if (!fields.empty()) text += "\n";
        }
        qvt::test::WriteFile(Path(ca + ".index"), std::string_view(text));
    }

    // The folder is there before the constructor's body writes to it and holds the keys and
    // indexes as long as the object lives.
    qvt::test::TempDir folder_{"signing_time_pki"};
    Certificate root_;
};

// A time-stamp result for the record.
enum class Stamp {
    None,        // no time stamp
    Verified,    // verified, success code
    NotChecked,  // the datum was modified: the token was not checked against the data
    Failed,      // its verification failed
    Absent,      // a time left in a record without a time stamp
};

// The PKI and its responses are made once and then only read by the tests. The system root and the
// zone are members and so new for each test.
class SigningTimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = std::make_unique<Pki>();
        Pki& pki = *pki_;
        // The periods are chosen to overlap in part: Period and Short are both valid in 2005, but
        // by June 2006 only Period is. Current covers the whole life of Lapsed.
        period_ = pki.Issue("root", "Period", "20050101000000Z", "20070101000000Z");
        short_ = pki.Issue("root", "Short", "20050101000000Z", "20060301000000Z");
        current_ = pki.Issue("root", "Current", "20200101000000Z", "20991231235959Z");
        lapsed_ = pki.Issue("root", "Lapsed", "20210101000000Z", "20220101000000Z");
        good_ = pki.Issue("root", "Good", "20200101000000Z", "20991231235959Z");
        revoked_ = pki.Issue("root", "Revoked", "20200101000000Z", "20991231235959Z");
        unlisted_ = pki.Issue("root", "Unlisted", "20200101000000Z", "20991231235959Z");
        // Must exist before the two certificates below, which are signed with its key.
        inter_ = pki.Issue("root", "Signing Time Intermediate", "20000101000000Z",
                           "20991231235959Z", true);
        inner_ = pki.Issue("inter", "Inner", "20200101000000Z", "20991231235959Z");
        innerPeriod_ = pki.Issue("inter", "Inner Period", "20200101000000Z", "20230101000000Z");

        // The responses are made now: their next updates lie a day or a month from now.
        made_ = static_cast<int64_t>(std::time(nullptr));
        // Has to be made before the revocation below: it stays a "good" answer for a certificate
        // that a later response calls revoked. The cases on the last covering response need this
        // pair.
        revokedWhileGood_ = pki.OcspResponse("root", revoked_, {"-ndays", "30"});
        pki.Revoke("root", revoked_, "240601120000Z");
        // The revocation stands in the root's index only. The intermediate's own index is
        // untouched, so its answers about Inner stay good while the intermediate itself is
        // revoked.
        pki.Revoke("root", inter_, "240601120000Z");
        pki.Unlist("root", unlisted_);
        revokedResponse_ = pki.OcspResponse("root", revoked_, {"-ndays", "30"});
        // The three "good" answers differ in their limit: this one ends after a day, the next has
        // no next update, and others last 30 days.
        goodForADay_ = pki.OcspResponse("root", good_, {"-ndays", "1"});
        goodWithoutNextUpdate_ = pki.OcspResponse("root", good_);
        unknownResponse_ = pki.OcspResponse("root", unlisted_, {"-ndays", "30"});
        periodResponse_ = pki.OcspResponse("root", period_, {"-ndays", "30"});
        interResponse_ = pki.OcspResponse("root", inter_, {"-ndays", "30"});
        innerResponse_ = pki.OcspResponse("inter", inner_, {"-ndays", "30"});
        innerForADay_ = pki.OcspResponse("inter", inner_, {"-ndays", "1"});
        innerPeriodResponse_ = pki.OcspResponse("inter", innerPeriod_, {"-ndays", "30"});
        // Made last, after the revocations, so it lists both Revoked and the intermediate.
        rootCrl_ = pki.Crl("root");
    }
    // Drops the PKI and with it the temporary folder. The DER bytes and responses live in their
    // own static members.
    static void TearDownTestSuite() { pki_.reset(); }

    // The registration goes into the test's system root, which is new each time, so it is repeated
    // for each test.
    void SetUp() override { ASSERT_EQ(qvt::test::RegisterServer(VQCERTVAL_SERVER), S_OK); }

    // A record as a validation leaves it: the chain (the root last), the status word, the
    // signing-time text and, when given, the stored responses.
    static CVerfResult Record(const std::vector<const Certificate*>& chain, DWORD status,
                              const std::string& signingText,
                              const std::vector<ValResponse>& responses = {},
                              VAL_MECHANISM mechanism = VQ_OCSP) {
        // The chain and the responses are held by shared pointers of their own, so a record stays
        // usable after the arguments are gone.
        CVerfResult record;
        auto entries = std::make_shared<std::vector<ChainEntry>>();
        for (const Certificate* certificate : chain) entries->push_back({certificate->der, 0});
        record.m_Chain = entries;
        record.m_dwCertStatus = status;
        record.m_strSigningTime = signingText;
        record.m_eValMechanism = mechanism;
        // An empty list leaves m_Responses as a new record has it, which is the state that the
        // validity-period cases need.
        if (!responses.empty()) {
            record.m_Responses = std::make_shared<std::vector<ValResponse>>(responses);
        }
        return record;
    }

    // For an OCSP response the second member stays empty; the CRL test puts the issuer's name
    // there.
    static ValResponse Stored(const Bytes& response) { return {response, {}, std::nullopt}; }

    static inline std::unique_ptr<Pki> pki_;
    static inline Certificate period_, short_, current_, lapsed_, good_, revoked_, unlisted_,
        inter_, inner_, innerPeriod_;
    static inline int64_t made_ = 0;
    static inline Bytes revokedWhileGood_, revokedResponse_, goodForADay_, goodWithoutNextUpdate_,
        unknownResponse_, periodResponse_, interResponse_, innerResponse_, innerForADay_,
        innerPeriodResponse_, rootCrl_;

    qvt::test::ComSystemRoot root_;
    // POSIX zone texts count west of UTC as positive, so this one lies 5:30 hours ahead of UTC.
    Zone zone_{"XST-5:30"};
};

// Without stored responses only the validity periods count.
TEST_F(SigningTimeTest, ValidityPeriodsWithoutStoredResponses) {
    const Certificate* root = &pki_->Root();
    // The status before the call says expired even where the certificate is valid at "now". The
    // case valid all along the chain must therefore turn kExpired into kNotExpired, which shows
    // that the bit is worked out anew.
    const DWORD expiredNow = kExpired | kTrusted | kGood;
    // The walk goes from the signer towards the root and stops at the first certificate that is
    // not valid both then and now. In the first case Period was valid on 2006-06-01 and has
    // expired by 2007-06-01, so Short, ended in March 2006, is not reached; otherwise the result
    // would be kExpiredThen. With Current first, both instants pass and Lapsed decides: valid in
    // June 2021, expired in June 2022.
    struct Case {
        const char* name;
        std::vector<const Certificate*> chain;
        std::string signing;  // the signing-time text
        // The limits are exact. Signing at notAfter still counts as valid, one second before
        // notBefore does not; that case keeps kExpired although its "now" lies inside the period.
        // An unreadable signing time counts as not valid then.
        int64_t now;
        DWORD before;
        // A chain of one leaves the validity bits alone, but the rule for a stale response still
        // applies to it: kStale | kGood becomes kStale | kUnknownThen | kUnknown.
        DWORD after;
        // The stamp's time replaces the text's only when the stamp is present, checked and
        // successful. The text of 2008 lies outside Period and the stamp of 2006 inside, so
        // kValidThen appears only if the stamp was used. The last case turns this round: the text
        // is inside, the stamp outside.
        Stamp stamp = Stamp::None;
        int64_t stamped = 0;  // the time stamp's time
    } cases[] = {
        // Period: 2005-01-01 to 2007-01-01; Short: to 2006-03-01.
        {"valid at signing, expired now: the walk stops",
         {&period_, &short_, root},
         SigningText(Utc(2006, 6, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kValidThen | kExpired | kTrusted | kGood},
        {"signed after notAfter",
         {&period_, root},
         SigningText(Utc(2007, 3, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood},
        {"signed at notAfter",
         {&period_, root},
         SigningText(Utc(2007, 1, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kValidThen | kExpired | kTrusted | kGood},
        {"signed a second before notBefore",
         {&period_, root},
         SigningText(Utc(2004, 12, 31, 23, 59, 59)),
         Utc(2006, 1, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood},
        {"not valid at signing: the walk stops",
         {&short_, &period_, root},
         SigningText(Utc(2006, 6, 1)),
         Utc(2006, 9, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood},
        // Current: 2020 to 2099; Lapsed: 2021-01-01 to 2022-01-01.
        {"valid then and now: the next certificate decides",
         {&current_, &lapsed_, root},
         SigningText(Utc(2021, 6, 1)),
         Utc(2022, 6, 1),
         expiredNow,
         kValidThen | kExpired | kTrusted | kGood},
        {"valid then and now all along the chain",
         {&current_, &lapsed_, root},
         SigningText(Utc(2021, 6, 1)),
         Utc(2021, 9, 1),
         expiredNow,
         kValidThen | kNotExpired | kTrusted | kGood},
        {"unreadable signing time",
         {&current_, root},
         "not a time",
         Utc(2030, 1, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood},
        {"a chain of one is not evaluated",
         {&period_},
         SigningText(Utc(2008, 1, 1)),
         Utc(2008, 6, 1),
         expiredNow,
         expiredNow},
        {"stale response's good becomes unknown",
         {&current_, root},
         SigningText(Utc(2021, 6, 1)),
         Utc(2030, 1, 1),
         kNotExpired | kTrusted | kStale | kGood,
         kValidThen | kNotExpired | kTrusted | kStale | kUnknownThen | kUnknown},
        {"stale response, chain of one",
         {&current_},
         SigningText(Utc(2021, 6, 1)),
         Utc(2030, 1, 1),
         kNotExpired | kTrusted | kStale | kGood,
         kNotExpired | kTrusted | kStale | kUnknownThen | kUnknown},
        // The signing-time text says 2008; the time stamp 2006-06-01.
        {"verified time stamp is the signing time",
         {&period_, root},
         SigningText(Utc(2008, 1, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kValidThen | kExpired | kTrusted | kGood,
         Stamp::Verified,
         Utc(2006, 6, 1)},
        {"time stamp not checked against the data",
         {&period_, root},
         SigningText(Utc(2008, 1, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood,
         Stamp::NotChecked,
         Utc(2006, 6, 1)},
        {"time stamp that failed",
         {&period_, root},
         SigningText(Utc(2008, 1, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood,
         Stamp::Failed,
         Utc(2006, 6, 1)},
        {"no time stamp",
         {&period_, root},
         SigningText(Utc(2008, 1, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood,
         Stamp::Absent,
         Utc(2006, 6, 1)},
        // A time stamp outside the period overrules a signing-time text inside it.
        {"verified time stamp after notAfter",
         {&period_, root},
         SigningText(Utc(2006, 6, 1)),
         Utc(2007, 6, 1),
         expiredNow,
         kExpiredThen | kExpired | kTrusted | kGood,
         Stamp::Verified,
         Utc(2007, 3, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVerfResult record = Record(c.chain, c.before, c.signing);
        // Without a stamp the record's time-stamp fields stay as a new record has them.
        if (c.stamp != Stamp::None) {
            const time_t stamped = static_cast<time_t>(c.stamped);
            // The stamp's time is given in UTC, unlike the signing-time text, which is local.
            tm utc{};
            gmtime_r(&stamped, &utc);
            // The fields follow the order of SYSTEMTIME, where the day of the week stands between
            // month and day.
            record.m_TSResult.m_stTime = {
                static_cast<WORD>(utc.tm_year + 1900), static_cast<WORD>(utc.tm_mon + 1),
                static_cast<WORD>(utc.tm_wday),        static_cast<WORD>(utc.tm_mday),
                static_cast<WORD>(utc.tm_hour),        static_cast<WORD>(utc.tm_min),
                static_cast<WORD>(utc.tm_sec),         0};
            // The time above is filled in even when the stamp is absent, so the case shows that
            // the presence flag decides and not a time that happens to be there.
            record.m_bTSPresent = c.stamp == Stamp::Absent ? 0 : 1;
            record.m_TSResult.m_bNotVerified = c.stamp == Stamp::NotChecked ? 1 : 0;
            // The value has its top bit set, which makes it a failure as an HRESULT, and it needs
            // the cast to fit the signed type.
            record.m_TSResult.m_hrResult =
                c.stamp == Stamp::Failed ? static_cast<HRESULT>(0x83ff0a0b) : S_OK;
        }
        // Lives for one pass of the loop, so each case has its own "now".
        qvt::test::ScopedEnv now("QVT_FIXED_TIME", std::to_string(c.now));
        EXPECT_EQ(GetVerfResAtSigningTime(record), S_OK);
        EXPECT_EQ(record.m_dwCertStatus, c.after)
            << std::hex << "0x" << record.m_dwCertStatus << " instead of 0x" << c.after;
    }
}

// With stored responses the certificate validation object gives each certificate's covering
// response, whose finding at the signing time is merged into the record.
TEST_F(SigningTimeTest, StoredOcspResponsesAtTheSigningTime) {
    const Certificate* root = &pki_->Root();
    const int64_t made = made_;
    // Used on entry for certificates that are good or unknown as well. When such a case ends
    // without kRevoked, the stored response has replaced the record's earlier finding.
    const DWORD revokedNow = kNotExpired | kTrusted | kRevoked;
    // Has no kGood, so the rule for a stale good on entry does not apply and the good or unknown
    // in the result comes from the stored response. kStale itself survives into the result.
    const DWORD staleNow = kNotExpired | kTrusted | kStale;
    const DWORD valid = kValidThen | kNotExpired | kTrusted;
    // Two comparisons decide a case. A good response counts for the signing time if its next
    // update is not before that time, and for now if it is not before now. For the response good
    // for a day, signing at made - 1 day gives kGoodThen; now at made gives kGood, now at made + 2
    // days kUnknown. Signing at made + 2 days gives unknown for both.
    struct Case {
        const char* name;
        // A response for each certificate is looked for along the chain. If the signer has none,
        // the record stays as it was, without even kValidThen; but a signer not valid at signing
        // still gets kExpiredThen.
        std::vector<const Certificate*> chain;
        // The order of the responses is part of a case. With good, another certificate's, revoked,
        // the last one about the signer says revoked; with revoked, good it says good, and the
        // earlier revocation is not kept.
        std::vector<const Bytes*> responses;
        // A revocation counts at signing only if it came earlier: signing at 12:00:01 gives
        // kRevokedThen, signing at 12:00:00, the very second of the revocation, still kGoodThen.
        // In both cases the certificate is revoked now.
        int64_t signing;
        int64_t now;
        DWORD before;
        // The issuer's finding is merged into the signer's, not put in its place. A signer unknown
        // now with an issuer revoked since signing ends with kUnknown and kRevoked both set. The
        // walk does not reach the issuer if the signer was not valid at signing, or if its
        // response was due before it: signing at made + 40 days lies past the 30 days.
        DWORD after;
    } cases[] = {
        // Revoked and Signing Time Intermediate: revoked 2024-06-01 12:00.
        {"revoked after signing",
         {&revoked_, root},
         {&revokedResponse_},
         Utc(2024, 1, 1),
         made,
         revokedNow,
         valid | kGoodThen | kRevoked},
        {"revoked a second before signing",
         {&revoked_, root},
         {&revokedResponse_},
         Utc(2024, 6, 1, 12, 0, 1),
         made,
         revokedNow,
         valid | kRevokedThen | kRevoked},
        {"revoked at the signing time",
         {&revoked_, root},
         {&revokedResponse_},
         Utc(2024, 6, 1, 12),
         made,
         revokedNow,
         valid | kGoodThen | kRevoked},
        // Good for a day from when the responses were made.
        {"good, next update after signing and now",
         {&good_, root},
         {&goodForADay_},
         made - kDay,
         made,
         staleNow,
         valid | kStale | kGoodThen | kGood},
        {"good, next update after signing but passed",
         {&good_, root},
         {&goodForADay_},
         made - kDay,
         made + 2 * kDay,
         staleNow,
         valid | kStale | kGoodThen | kUnknown},
        {"good, next update before signing",
         {&good_, root},
         {&goodForADay_},
         made + 2 * kDay,
         made + 3 * kDay,
         staleNow,
         valid | kStale | kUnknownThen | kUnknown},
        {"good without next update, however late",
         {&good_, root},
         {&goodWithoutNextUpdate_},
         Utc(2090, 1, 1),
         Utc(2095, 1, 1),
         staleNow,
         valid | kStale | kGoodThen | kGood},
        {"unknown to the responder",
         {&unlisted_, root},
         {&unknownResponse_},
         Utc(2024, 1, 1),
         made,
         revokedNow,
         valid | kUnknownThen | kUnknown},
        {"the last covering response decides: revoked",
         {&revoked_, root},
         {&revokedWhileGood_, &goodForADay_, &revokedResponse_},
         Utc(2025, 1, 1),
         made,
         revokedNow,
         valid | kRevokedThen | kRevoked},
        {"the last covering response decides: good",
         {&revoked_, root},
         {&revokedResponse_, &revokedWhileGood_},
         Utc(2025, 1, 1),
         made,
         revokedNow,
         valid | kGoodThen | kGood},
        // Period: 2005-01-01 to 2007-01-01, still good with its issuer.
        {"not valid at signing, good since",
         {&period_, root},
         {&periodResponse_},
         Utc(2008, 1, 1),
         made,
         kExpired | kTrusted | kGood,
         kExpiredThen | kExpired | kTrusted | kGoodThen | kGood},
        {"not valid at signing, no response covers it",
         {&period_, root},
         {&goodForADay_},
         Utc(2008, 1, 1),
         made,
         kExpired | kTrusted | kGood,
         kExpiredThen | kExpired | kTrusted | kGood},
        {"no response covers the signer: the record keeps its findings",
         {&revoked_, root},
         {&goodForADay_},
         Utc(2024, 1, 1),
         made,
         revokedNow,
         revokedNow},
        {"a chain of one is not evaluated",
         {&revoked_},
         {&revokedResponse_},
         Utc(2024, 1, 1),
         made,
         revokedNow,
         revokedNow},
        {"stale good on entry, nothing evaluated",
         {&good_},
         {&goodForADay_},
         made - kDay,
         made,
         staleNow | kGood,
         staleNow | kUnknownThen | kUnknown},
        // Inner, issued by the intermediate, good; the intermediate revoked 2024-06-01.
        {"issuer revoked before signing",
         {&inner_, &inter_, root},
         {&innerResponse_, &interResponse_},
         Utc(2025, 1, 1),
         made,
         revokedNow,
         valid | kRevokedThen | kRevoked},
        {"issuer revoked since signing",
         {&inner_, &inter_, root},
         {&innerResponse_, &interResponse_},
         Utc(2024, 1, 1),
         made,
         revokedNow,
         valid | kGoodThen | kRevoked},
        // Merged, the issuer's finding keeps the signer's unknown status now.
        {"issuer revoked since signing, signer's response passed",
         {&inner_, &inter_, root},
         {&innerForADay_, &interResponse_},
         Utc(2024, 1, 1),
         made + 2 * kDay,
         revokedNow,
         valid | kGoodThen | kUnknown | kRevoked},
        // Inner Period: 2020-01-01 to 2023-01-01.
        {"signer not valid at signing: the walk stops",
         {&innerPeriod_, &inter_, root},
         {&innerPeriodResponse_, &interResponse_},
         Utc(2025, 1, 1),
         made,
         revokedNow,
         kExpiredThen | kExpired | kTrusted | kGoodThen | kGood},
        {"no response covers the issuer: the signer's findings stay",
         {&inner_, &inter_, root},
         {&innerResponse_},
         Utc(2025, 1, 1),
         made,
         revokedNow,
         valid | kGoodThen | kGood},
        {"signer's response due before signing: the walk stops",
         {&inner_, &inter_, root},
         {&innerResponse_, &interResponse_},
         made + 40 * kDay,
         made + 41 * kDay,
         revokedNow,
         valid | kUnknownThen | kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ValResponse> responses;
        // Copied in the order of the case, as the last covering response decides.
        for (const Bytes* response : c.responses) responses.push_back(Stored(*response));
        // The text is made here, in the fixture's zone, from the UTC instant of the case.
        CVerfResult record = Record(c.chain, c.before, SigningText(c.signing), responses);
        qvt::test::ScopedEnv now("QVT_FIXED_TIME", std::to_string(c.now));
        EXPECT_EQ(GetVerfResAtSigningTime(record), S_OK);
        EXPECT_EQ(record.m_dwCertStatus, c.after)
            << std::hex << "0x" << record.m_dwCertStatus << " instead of 0x" << c.after;
    }
}

// A stored CRL is read from the CRL cache and found by its issuer's name.
TEST_F(SigningTimeTest, StoredCrlAtTheSigningTime) {
    // The CRL must lie in the cache before the look-up, because the record does not carry the CRL
    // itself.
    const fs::path cached = fs::path(qvt::win::TempFolder()) / "crlCache" / "ROOT" / "latest.crl";
    fs::create_directories(cached.parent_path());
    qvt::test::WriteFile(cached, rootCrl_);
    const std::string path = cached.string();
    // For a CRL the stored response is the path of the cached file, as bytes with a closing zero.
    Bytes stored(path.begin(), path.end());
    stored.push_back(0);
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and not the
    // vector's own pointer.
    const unsigned char* cursor = revoked_.der.data();
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(revoked_.der.size())), X509_free);
    ASSERT_NE(certificate, nullptr);
    const unsigned char* name = nullptr;
    size_t length = 0;
    // The name's bytes belong to the certificate object, so they are copied into the response
    // below while that is still alive. Taking the encoding from the certificate gives exactly the
    // issuer name that the look-up compares.
    ASSERT_EQ(X509_NAME_get0_der(X509_get_issuer_name(certificate.get()), &name, &length), 1);
    const ValResponse crl{stored, Bytes(name, name + length), std::nullopt};

    const DWORD revokedNow = kNotExpired | kTrusted | kRevoked;
    // The signing times lie on either side of the revocation on 2024-06-01, so one CRL gives good
    // then for the first and revoked then for the second. Both are revoked now.
    struct Case {
        const char* name;
        int64_t signing;
        DWORD after;
    } cases[] = {
        {"revoked after signing", Utc(2024, 1, 1),
         kValidThen | kNotExpired | kTrusted | kGoodThen | kRevoked},
        {"revoked before signing", Utc(2025, 1, 1),
         kValidThen | kNotExpired | kTrusted | kRevokedThen | kRevoked},
    };
    // Inside the CRL's 30 days, so that it counts as current in both cases.
    qvt::test::ScopedEnv now("QVT_FIXED_TIME", std::to_string(made_));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mechanism has to say CRL; Record would otherwise mark the responses as OCSP.
        CVerfResult record =
            Record({&revoked_, &pki_->Root()}, revokedNow, SigningText(c.signing), {crl}, VQ_CRL);
        EXPECT_EQ(GetVerfResAtSigningTime(record), S_OK);
        EXPECT_EQ(record.m_dwCertStatus, c.after)
            << std::hex << "0x" << record.m_dwCertStatus << " instead of 0x" << c.after;
    }
}

// A look-up that fails ends the walk with its failure: a stored response that does not
// decode.
TEST_F(SigningTimeTest, FailedLookUpIsReturned) {
    const DWORD revokedNow = kNotExpired | kTrusted | kRevoked;
    // The certificate was valid on 2024-01-01, so a walk that got through would at least add
    // kValidThen.
    CVerfResult record = Record({&revoked_, &pki_->Root()}, revokedNow,
                                SigningText(Utc(2024, 1, 1)), {Stored(Bytes{0x30, 0x03, 1, 2, 3})});
    qvt::test::ScopedEnv now("QVT_FIXED_TIME", std::to_string(made_));
    EXPECT_EQ(GetVerfResAtSigningTime(record), CERTVAL_E_OCSP_DECODE);
    // The failure leaves the status word as it was, with no part of an evaluation written to it.
    EXPECT_EQ(record.m_dwCertStatus, revokedNow);
}

// Without the certificate validation object only the stale-response rule applies.
TEST(SigningTimeWithoutValidation, CreationFailureIsReturned) {
    // A new system root in which nothing is registered, which is why this test does not use the
    // fixture: its SetUp would register the server.
    qvt::test::ComSystemRoot root;
    CVerfResult record;
    // Stale and good on entry, so the rule for stale responses has something to change before the
    // creation fails. The result must show both that change and the returned error.
    record.m_dwCertStatus = kNotExpired | kTrusted | kStale | kGood;
    record.m_eValMechanism = VQ_OCSP;
    record.m_strSigningTime = "Signed 2024/01/01 00:00:00";
    // A stored response and a chain of more than one are both needed to get as far as creating the
    // validation object: without responses only validity periods count, and a chain of one is not
    // evaluated. The call ends at the creation, so the single bytes are enough.
    record.m_Responses = std::make_shared<std::vector<ValResponse>>(
        std::vector<ValResponse>{{Bytes{1}, {}, std::nullopt}});
    record.m_Chain = std::make_shared<std::vector<ChainEntry>>(
        std::vector<ChainEntry>{{Bytes{1}, 0}, {Bytes{2}, 0}});
    EXPECT_EQ(GetVerfResAtSigningTime(record), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(record.m_dwCertStatus, kNotExpired | kTrusted | kStale | kUnknownThen | kUnknown);
}

}  // namespace
}  // namespace qvt::engine
