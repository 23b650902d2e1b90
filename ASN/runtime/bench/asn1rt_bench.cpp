// The runtime beside OpenSSL on the same inputs, made with OpenSSL when the benchmark starts:
//   RoundTrip/Certificate, RoundTrip/Crl20000: bytes read into elements and written back
//     under DER (str2pe + pe2der), against d2i + i2d of the same bytes.
//   Certificate_Ours_SortingSets: the same with the name's SETs marked as SET OFs, as the
//     codec marks them, so that the DER writer orders their members.
//   Typed_Certificate, Typed_Crl1000, Typed_Crl20000: the path applications take, asnkit's
//     AU_DecodeObject into the schema's records, AU_EncodeObject back to DER and the release
//     of both, against d2i + i2d + free of the same bytes (Certificate_OpenSSL and
//     Crl<N>_OpenSSL).
//   Typed_Crl1000_Side, Typed_Crl20000_Side: the same two round trips run in turn in each
//     iteration (ours, then OpenSSL's), so that both see the same load of a shared machine;
//     ours_ms and openssl_ms are the mean times per round trip and ratio is OpenSSL's time
//     over ours (above 1: ours is faster).
//   Cms/Streamed, Cms/Definite: a signed message file read and written under DER into
//     another file (file2pe + pe2tmpfile_der), against d2i_CMS_bio + i2d_CMS_bio. The
//     streamed one is what `openssl cms -sign -stream` writes (indefinite lengths, 4 KiB
//     content segments); the definite one is its DER form. Content size in MiB from
//     QVT_BENCH_CMS_MIB (default 32).
//   ReadCertList: the same large certificate list read from memory and from a file;
//   BitStringToBytes: a large BIT STRING, primitive and segmented, turned into bytes.
// The many small allocations of a large decode make glibc's heap trimming (and the page
// faults after it) show; GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 takes that
// out for both sides alike.
// Inputs live in a temporary folder under TMPDIR, removed at the end, or in the folder
// QVT_BENCH_DIR names, kept and reused (so that one run can make the messages and another
// measure one side alone, e.g. its peak memory under /usr/bin/time).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "asn1rt/runtime.h"
#include "asnkit/asnkit.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

// The inputs, made once.
struct Corpus {
    fs::path dir;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    Bytes cert_der;
    Bytes crl_der;        // 20,000 entries
    Bytes crl_small_der;  // 1,000 entries
    fs::path cms_streamed;
    fs::path cms_definite;
    fs::path cert_list;  // many certificates in one SEQUENCE, as a file
    Bytes cert_list_der;

    bool keep = false;  // a folder named by QVT_BENCH_DIR: kept, and its messages reused

    Corpus() {
        if (const char* named = std::getenv("QVT_BENCH_DIR")) {
            dir = named;
            fs::create_directories(dir);
            keep = true;
        } else {
            std::string base = (fs::temp_directory_path() / "asn1rt-bench-XXXXXX").string();
            Check(::mkdtemp(base.data()) != nullptr, "temporary folder");
            dir = base;
        }
        MakeCertificate();
        crl_der = MakeCrl(20000);
        crl_small_der = MakeCrl(1000);
        MakeCms();
        MakeCertList(2000);
    }
    ~Corpus() {
        X509_free(cert);
        EVP_PKEY_free(key);
        std::error_code ec;
        if (!keep) fs::remove_all(dir, ec);
    }

    void MakeCertificate() {
        key = EVP_RSA_gen(2048);
        Check(key != nullptr, "key");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), 0x1234567890ABCDEFull);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        const char* parts[][2] = {{"C", "DE"},
                                  {"ST", "Berlin"},
                                  {"L", "Berlin"},
                                  {"O", "Example Trust Services"},
                                  {"OU", "Certification"},
                                  {"CN", "Example Signing CA 2026"}};
        for (auto& p : parts) {
            X509_NAME_add_entry_by_txt(name, p[0], MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(p[1]), -1, -1, 0);
        }
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
        AddExtension(cert, NID_subject_key_identifier, "hash");
        AddExtension(cert, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert, NID_subject_alt_name,
                     "DNS:ca.example.org,DNS:www.example.org,email:ca@example.org");
        AddExtension(cert, NID_crl_distribution_points, "URI:http://crl.example.org/ca.crl");
        Check(X509_sign(cert, key, EVP_sha256()) > 0, "sign certificate");
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        Check(n > 0, "encode certificate");
        cert_der.assign(der, der + n);
        OPENSSL_free(der);
    }

    Bytes MakeCrl(int entries) {
        X509_CRL* crl = X509_CRL_new();
        X509_CRL_set_version(crl, 1);
        X509_CRL_set_issuer_name(crl, X509_get_subject_name(cert));
        ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
        ASN1_TIME* next = X509_gmtime_adj(nullptr, 7L * 86400);
        X509_CRL_set1_lastUpdate(crl, now);
        X509_CRL_set1_nextUpdate(crl, next);
        for (int i = 0; i < entries; ++i) {
            X509_REVOKED* r = X509_REVOKED_new();
            ASN1_INTEGER* serial = ASN1_INTEGER_new();
            ASN1_INTEGER_set_uint64(serial, 0x1000000000000ull + static_cast<uint64_t>(i) * 7919);
            X509_REVOKED_set_serialNumber(r, serial);
            ASN1_INTEGER_free(serial);
            X509_REVOKED_set_revocationDate(r, now);
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, 1 + i % 5);
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
            X509_CRL_add0_revoked(crl, r);
        }
        X509_CRL_sort(crl);
        Check(X509_CRL_sign(crl, key, EVP_sha256()) > 0, "sign CRL");
        unsigned char* der = nullptr;
        int n = i2d_X509_CRL(crl, &der);
        Check(n > 0, "encode CRL");
        Bytes bytes(der, der + n);
        OPENSSL_free(der);
        ASN1_TIME_free(now);
        ASN1_TIME_free(next);
        X509_CRL_free(crl);
        return bytes;
    }

    void MakeCms() {
        const char* env = std::getenv("QVT_BENCH_CMS_MIB");
        size_t mib = env != nullptr ? std::strtoul(env, nullptr, 10) : 32;
        cms_streamed = dir / "streamed.p7m";
        cms_definite = dir / "definite.p7m";
        if (keep && fs::exists(cms_streamed) && fs::exists(cms_definite)) return;
        fs::path content = dir / "content.bin";
        {
            std::ofstream out(content, std::ios::binary);
            std::vector<char> block(1 << 20);
            for (size_t m = 0; m < mib; ++m) {
                for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + m);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        const int flags = CMS_BINARY | CMS_STREAM;
        BIO* in = BIO_new_file(content.c_str(), "rb");
        CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, flags);
        Check(cms != nullptr, "CMS sign");
        BIO* out = BIO_new_file(cms_streamed.c_str(), "wb");
        Check(i2d_CMS_bio_stream(out, cms, in, flags) == 1, "CMS stream out");
        BIO_free(out);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        // The definite form: OpenSSL's DER re-encoding of the streamed message.
        in = BIO_new_file(cms_streamed.c_str(), "rb");
        cms = d2i_CMS_bio(in, nullptr);
        Check(cms != nullptr, "CMS read");
        out = BIO_new_file(cms_definite.c_str(), "wb");
        Check(i2d_CMS_bio(out, cms) == 1, "CMS DER out");
        BIO_free(out);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        fs::remove(content);
    }

    void MakeCertList(int count) {
        size_t n = cert_der.size() * static_cast<size_t>(count);
        cert_list_der = {0x30,
                         0x84,
                         static_cast<uint8_t>(n >> 24),
                         static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n)};
        for (int i = 0; i < count; ++i)
            cert_list_der.insert(cert_list_der.end(), cert_der.begin(), cert_der.end());
        cert_list = dir / "certs.der";
        WriteAll(cert_list, cert_list_der);
    }
};

Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

// ---- Certificate and CRL round trips -------------------------------------------------------

// Marks every universal SET as a SET OF, as the codec does for schema SET OFs, so that the
// DER writer sorts their members.
void MarkSetsAsSetOf(asn1rt::PE* pe) {
    if (pe->form != asn1rt::PE_FORM_CONS) return;
    if (pe->cls == asn1rt::PE_CLASS_UNIV && pe->tag == asn1rt::UNIV_SET)
        pe->kind = asn1rt::PE_KIND_SET_OF;
    for (asn1rt::PE* child = pe->cons; child != nullptr; child = child->next)
        MarkSetsAsSetOf(child);
}

void OursRoundTrip(benchmark::State& state, const Bytes& der, bool sort_sets = false) {
    for (auto _ : state) {
        asn1rt::PE* pe = asn1rt::str2pe(der.data(), static_cast<int32_t>(der.size()));
        if (pe != nullptr && sort_sets) MarkSetsAsSetOf(pe);
        uint8_t* out = nullptr;
        uint32_t len = 0;
        if (pe == nullptr || asn1rt::pe2der(pe, &out, &len) != 0 || len != der.size()) {
            state.SkipWithError("round trip failed");
            break;
        }
        std::free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

// d2i then i2d of the same bytes, for any of OpenSSL's types.
template <typename T>
void OpensslRoundTrip(benchmark::State& state, const Bytes& der,
                      T* (*d2i)(T**, const unsigned char**, long),
                      int (*i2d)(const T*, unsigned char**), void (*release)(T*)) {
    for (auto _ : state) {
        const unsigned char* p = der.data();
        T* value = d2i(nullptr, &p, static_cast<long>(der.size()));
        unsigned char* out = nullptr;
        int n = value != nullptr ? i2d(value, &out) : -1;
        if (n != static_cast<int>(der.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
        OPENSSL_free(out);
        release(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void BM_Certificate_Ours(benchmark::State& state) { OursRoundTrip(state, TheCorpus().cert_der); }
void BM_Certificate_Ours_SortingSets(benchmark::State& state) {
    OursRoundTrip(state, TheCorpus().cert_der, true);
}
void BM_Certificate_OpenSSL(benchmark::State& state) {
    OpensslRoundTrip<X509>(state, TheCorpus().cert_der, d2i_X509, i2d_X509, X509_free);
}
void BM_Crl20000_Ours(benchmark::State& state) { OursRoundTrip(state, TheCorpus().crl_der); }
void BM_Crl20000_OpenSSL(benchmark::State& state) {
    OpensslRoundTrip<X509_CRL>(state, TheCorpus().crl_der, d2i_X509_CRL, i2d_X509_CRL,
                               X509_CRL_free);
}

void BM_Crl1000_OpenSSL(benchmark::State& state) {
    OpensslRoundTrip<X509_CRL>(state, TheCorpus().crl_small_der, d2i_X509_CRL, i2d_X509_CRL,
                               X509_CRL_free);
}

// ---- Typed values through asnkit -----------------------------------------------------------

// AU_DecodeObject into the type's records, AU_EncodeObject back to DER, both released; the
// DER must come back byte for byte.
void TypedRoundTrip(benchmark::State& state, uint32_t code, const Bytes& der) {
    for (auto _ : state) {
        void* value = nullptr;
        unsigned char* out = nullptr;
        uint32_t len = 0;
        bool ok = AU_DecodeObject(code, static_cast<uint32_t>(der.size()), der.data(), nullptr,
                                  &value) == AU_SUCCESS &&
                  AU_EncodeObject(code, value, &len, &out, nullptr) == AU_SUCCESS &&
                  len == der.size();
        if (ok && state.iterations() == 0) ok = std::memcmp(out, der.data(), len) == 0;
        AU_Free(out);
        AU_ReleaseObject(code, value);
        if (!ok) {
            state.SkipWithError("typed round trip failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

// One typed round trip of ours and one of OpenSSL's per iteration, each timed on its own.
void TypedSideBySide(benchmark::State& state, const Bytes& der) {
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    Clock::duration theirs{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        void* value = nullptr;
        unsigned char* out = nullptr;
        uint32_t len = 0;
        bool ok = AU_DecodeObject(AUT_X509_CertLst, static_cast<uint32_t>(der.size()), der.data(),
                                  nullptr, &value) == AU_SUCCESS &&
                  AU_EncodeObject(AUT_X509_CertLst, value, &len, &out, nullptr) == AU_SUCCESS &&
                  len == der.size();
        AU_Free(out);
        AU_ReleaseObject(AUT_X509_CertLst, value);
        const Clock::time_point middle = Clock::now();
        const unsigned char* p = der.data();
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
        unsigned char* copy = nullptr;
        const int n = crl != nullptr ? i2d_X509_CRL(crl, &copy) : -1;
        OPENSSL_free(copy);
        X509_CRL_free(crl);
        const Clock::time_point end = Clock::now();
        if (!ok || n != static_cast<int>(der.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
        ours += middle - start;
        theirs += end - middle;
    }
    const double rounds = static_cast<double>(state.iterations());
    if (rounds == 0) return;
    const double oursMs = std::chrono::duration<double, std::milli>(ours).count() / rounds;
    const double theirsMs = std::chrono::duration<double, std::milli>(theirs).count() / rounds;
    state.counters["ours_ms"] = oursMs;
    state.counters["openssl_ms"] = theirsMs;
    state.counters["ratio"] = oursMs > 0 ? theirsMs / oursMs : 0;
}

void BM_Typed_Crl1000_Side(benchmark::State& state) {
    TypedSideBySide(state, TheCorpus().crl_small_der);
}
void BM_Typed_Crl20000_Side(benchmark::State& state) {
    TypedSideBySide(state, TheCorpus().crl_der);
}

void BM_Typed_Certificate(benchmark::State& state) {
    TypedRoundTrip(state, AUT_X509_Cert, TheCorpus().cert_der);
}
void BM_Typed_Crl1000(benchmark::State& state) {
    TypedRoundTrip(state, AUT_X509_CertLst, TheCorpus().crl_small_der);
}
void BM_Typed_Crl20000(benchmark::State& state) {
    TypedRoundTrip(state, AUT_X509_CertLst, TheCorpus().crl_der);
}

// ---- Signed messages from file to file -----------------------------------------------------

void OursCms(benchmark::State& state, const fs::path& input) {
    for (auto _ : state) {
        asn1rt::PE* pe = asn1rt::file2pe(input.c_str());
        char* path = nullptr;
        uint32_t size = 0;
        if (pe == nullptr || asn1rt::pe2tmpfile_der(pe, &path, &size) != 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        ::unlink(path);
        std::free(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(input)));
}

void OpensslCms(benchmark::State& state, const fs::path& input) {
    fs::path output = TheCorpus().dir / "openssl-out.p7m";
    for (auto _ : state) {
        BIO* in = BIO_new_file(input.c_str(), "rb");
        CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
        BIO* out = BIO_new_file(output.c_str(), "wb");
        bool ok = cms != nullptr && i2d_CMS_bio(out, cms) == 1;
        BIO_free(out);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        if (!ok) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    fs::remove(output);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(input)));
}

void BM_CmsStreamed_Ours(benchmark::State& state) { OursCms(state, TheCorpus().cms_streamed); }
void BM_CmsStreamed_OpenSSL(benchmark::State& state) {
    OpensslCms(state, TheCorpus().cms_streamed);
}
void BM_CmsDefinite_Ours(benchmark::State& state) { OursCms(state, TheCorpus().cms_definite); }
void BM_CmsDefinite_OpenSSL(benchmark::State& state) {
    OpensslCms(state, TheCorpus().cms_definite);
}

// ---- Reading from a file and from memory ---------------------------------------------------

// The same certificate list read from memory (0) or from its file (1).
void BM_ReadCertList(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    const bool from_file = state.range(0) != 0;
    for (auto _ : state) {
        asn1rt::PE* pe = from_file ? asn1rt::file2pe(c.cert_list.c_str())
                                   : asn1rt::str2pe(c.cert_list_der.data(),
                                                    static_cast<int32_t>(c.cert_list_der.size()));
        if (pe == nullptr) {
            state.SkipWithError("read failed");
            break;
        }
        asn1rt::pe_free(pe);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.cert_list_der.size()));
}

// ---- Bit strings to bytes ------------------------------------------------------------------

// A BIT STRING of `bytes` bytes, primitive or in 1,000-byte segments.
Bytes BitString(size_t bytes, bool segmented) {
    auto header = [](uint8_t id, size_t n) {
        Bytes h = {id, 0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n)};
        return h;
    };
    auto segment = [&](size_t n) {
        Bytes s = header(0x03, n + 1);
        s.push_back(0);
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<uint8_t>(i * 13));
        return s;
    };
    if (!segmented) return segment(bytes);
    Bytes inner;
    for (size_t done = 0; done < bytes; done += 1000) {
        Bytes s = segment(1000);
        inner.insert(inner.end(), s.begin(), s.end());
    }
    Bytes ber = header(0x23, inner.size());
    ber.insert(ber.end(), inner.begin(), inner.end());
    return ber;
}

void BM_BitStringToBytes(benchmark::State& state) {
    Bytes ber = BitString(60000, state.range(0) != 0);
    asn1rt::PE* pe = asn1rt::str2pe(ber.data(), static_cast<int32_t>(ber.size()));
    if (pe == nullptr || asn1rt::prim2bit(pe) == nullptr) {
        state.SkipWithError("bit string not read");
        return;
    }
    for (auto _ : state) {
        int n = 0;
        uint8_t* bytes = asn1rt::bitstr2strb(pe, &n);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    asn1rt::pe_free(pe);
}

BENCHMARK(BM_Certificate_Ours);
BENCHMARK(BM_Certificate_Ours_SortingSets);
BENCHMARK(BM_Certificate_OpenSSL);
BENCHMARK(BM_Crl20000_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crl20000_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Typed_Certificate);
BENCHMARK(BM_Typed_Crl1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crl1000_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Typed_Crl20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Typed_Crl1000_Side)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Typed_Crl20000_Side)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmsStreamed_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CmsStreamed_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CmsDefinite_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CmsDefinite_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCertList)->Arg(0)->Arg(1)->ArgName("from_file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitStringToBytes)->Arg(0)->Arg(1)->ArgName("segmented");

}  // namespace

BENCHMARK_MAIN();
