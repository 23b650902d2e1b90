// What only the software token does: its one slot, its departures from the standard that
// the token providers rely on, and the tools that talk to it.
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "ConformanceFixture.h"
#include "TestCredentials.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "testing/Pkcs12.h"
#include "testing/Tool.h"

namespace softtoken::test {
namespace {

// Attribute values arrive as raw bytes, so the number is copied out, not cast. EXPECT_EQ does not
// stop the function, hence the min: a value shorter than a CK_ULONG fills the first bytes over
// zeros, and a longer one cannot run past number.
CK_ULONG Ulong(const Bytes& value) {
    CK_ULONG number = 0;
    EXPECT_EQ(value.size(), sizeof number);
    std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));
    return number;
}

// What the probe reports of a kept credential when it gives the password: the credential's
// key, loaded from its file, signs.
constexpr char kSigns[] = "credentials 1\npassword sensitive\nset 0\nkeys 0 1\nsign 0\n";

// Whether a call of the traced process changes a file: writes to and flushes of files (not of
// pipes, sockets or devices), renames and removals. A kill on entry to one of them stops a
// writer between two of its steps.
bool ChangesFiles(pid_t pid, const __ptrace_syscall_info& call) {
    // entry.nr is filled in at a stop on entry to a call, not on exit, so the caller checks
    // call.op before it comes here.
    switch (call.entry.nr) {
        case SYS_renameat:
        case SYS_renameat2:
        case SYS_unlinkat:
#ifdef SYS_rename
        // Some architectures have no plain rename and unlink calls, just the forms ending in "at",
        // so these two numbers are compiled in where the system defines them.
        case SYS_rename:
#endif
#ifdef SYS_unlink
        case SYS_unlink:
#endif
            return true;
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_fsync:
        case SYS_fdatasync: {
            // The first argument of these five calls is the file descriptor, and the link
            // /proc/<pid>/fd/<n> names what it is open on.
            const auto link =
                "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(call.entry.args[0]);
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(link, error).string();
            // The error test comes first because a failed read gives an empty string, on which
            // front() is undefined. A pipe reads as "pipe:[123]" and fails the slash test,
            // "/dev/null" fails the prefix test (rfind gives 0), and a record such as
            // "/tmp/x/record" passes both.
            return !error && target.front() == '/' && target.rfind("/dev/", 0) != 0;
        }
        default:
            return false;
    }
}

// How a run ended: Killed at the wanted change, Finished with fewer changes than that, or
// NotTraceable, where ptrace is refused or cannot describe system calls, so that nothing was
// tested.
enum class Outcome { Killed, Finished, NotTraceable };

// Runs argv (standard input from `input`, output dropped) under ptrace and kills it on entry
// to its `killAt`-th call that changes files (counted from 1), unless it ends first.
Outcome RunKilledAt(const std::vector<std::string>& argv, const std::filesystem::path& input,
                    int killAt) {
    // Everything the child needs is made before the fork: after it, only exec-safe calls.
    std::vector<char*> args;
    // execve takes pointers to non-const characters but does not write through them, so the cast
    // is enough. The pointers lead into the caller's strings, and the null after them marks the
    // end of the list.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The leak check at exit cannot run in a traced process.
    std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
    // An ASAN_OPTIONS already in the environment is left out, since two entries of one name would
    // make it unclear which one counts. 13 is the length of "ASAN_OPTIONS=", the equals sign
    // included.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 13) != "ASAN_OPTIONS=") {
            environment.emplace_back(*entry);
        }
    }
    std::vector<char*> envp;
    // The pointers are taken once the list is complete. Growing the vector moves its strings, and
    // a short string keeps its characters inside itself, so a pointer taken earlier could dangle.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Close-on-exec applies to these two descriptors but not to the copies dup2 makes, so the
    // program starts with its standard streams and without these extra descriptors.
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);

    // The child asks to be traced and stops itself before execve. That gives the parent time to
    // set its options, so no system call of the new program goes by unseen.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // _exit ends the child without running exit handlers or flushing buffers that were copied
        // from the test process. The parent sees this exit where it expected a stop.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
        ::raise(SIGSTOP);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    // The first wait returns at the child's own SIGSTOP, or at its exit if it could not be traced.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        return Outcome::NotTraceable;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // calls counts the entries that change files. deliver is the signal handed over at the next
    // resume; it starts at 0, so the SIGSTOP the child raised is swallowed and the child runs on.
    int calls = 0;
    int deliver = 0;
    // Each round lets the child run to its next stop: entry to a system call, exit from one, or an
    // arriving signal. One system call therefore normally takes two rounds.
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        ::waitpid(pid, &status, 0);
        // The program ended before its killAt-th change. It must have ended well: a death by
        // signal or a non-zero exit code fails the expectation, though the outcome is still
        // Finished.
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            return Outcome::Finished;
        }
        deliver = 0;
        const int signal = WSTOPSIG(status);
        // PTRACE_O_TRACESYSGOOD sets bit 0x80 in the stop signal of a system call, so such a stop
        // cannot be mistaken for a plain SIGTRAP.
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            // The request gives the number of bytes the kernel had to tell, so zero or less means
            // no description. The child is then killed and reaped, so that none is left behind
            // stopped.
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0) {
                ::kill(pid, SIGKILL);  // a kernel before Linux 5.3
                ::waitpid(pid, &status, 0);
                return Outcome::NotTraceable;
            }
            // The order of the conditions matters. Testing for entry first keeps call.entry valid
            // and counts a call once, not again on its exit, and ++calls is reached for file
            // changes alone. With killAt 3, two changes go through and the process dies at the
            // third.
            if (call.op == PTRACE_SYSCALL_INFO_ENTRY && ChangesFiles(pid, call) &&
                ++calls == killAt) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return Outcome::Killed;
            }
        } else if (signal != SIGTRAP) {
            deliver = signal;  // the program's own signals; the trap after exec is ours
        }
    }
}

// Sets the current folder for its life.
class CurrentFolder {
public:
    // previous_ is set in the initializer list, before the body changes the folder; read any later
    // it would hold the new folder. The current folder belongs to the whole process, so relative
    // paths elsewhere in the test change meaning too.
    explicit CurrentFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // A destructor puts the folder back even when a failed ASSERT returns from the middle of the
    // block.
    ~CurrentFolder() { std::filesystem::current_path(previous_); }
    // A copy would put the folder back a second time, at a moment of its own, so copying is ruled
    // out.
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    // current_path gives an absolute path, so the way back does not depend on where the process
    // stands by then.
    std::filesystem::path previous_;
};

// Adds to the conformance fixture the steps these tests repeat. Import and FindKey work in the
// test's own process through session_, while Probe starts a second process on the same module.
// Comparing the two shows what the token keeps in its store and what lives just in the process
// that opened the credential.
class SoftTokenTest : public ConformanceTest {
protected:
    // Creates a credential object as the token utility imports one: the name and the
    // password with their terminating zeros, the kind and the one-byte temporary flag.
    CK_RV Import(const std::filesystem::path& file, const std::string& password, bool temporary,
                 CK_OBJECT_HANDLE& handle, CK_ULONG kind = CKC_QVT_OWN_CREDENTIAL) {
        // The attributes hold plain pointers, so what they point at must live until C_CreateObject
        // returns; hence the local variables, among them copies of the const arguments that can be
        // pointed at as non-const.
        CK_ULONG cls = CKO_QVT_CREDENTIAL;
        std::string name = file.string();
        std::string pass = password;
        CK_BYTE flag = temporary ? 1 : 0;
        // size() + 1 takes in the zero that std::string keeps after its text: "secret" goes in as
        // 7 bytes. FindKey passes the same password as 6, and the tests expect the token to take
        // both.
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                     {CKA_QVT_NAME, name.data(), name.size() + 1},
                                     {CKA_QVT_PASSWORD, pass.data(), pass.size() + 1},
                                     {CKA_CERTIFICATE_TYPE, &kind, sizeof kind},
                                     {CKA_QVT_TEMPORARY, &flag, 1}};
        return F()->C_CreateObject(session_, attributes, 5, &handle);
    }

    // The private key of a credential, searched as the signing provider searches it.
    CK_RV FindKey(const Bytes& certificate, const std::string& password, CK_ULONG& count,
                  CK_OBJECT_HANDLE& key) {
        // The password is part of the search template, so a wrong one shows as the result of
        // C_FindObjectsInit and not as an empty list. The certificate picks the credential whose
        // key is wanted.
        CK_ULONG cls = CKO_PRIVATE_KEY, type = CKK_RSA;
        Bytes cert = certificate;
        std::string pass = password;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls},
                                 {CKA_KEY_TYPE, &type, sizeof type},
                                 {CKA_QVT_CERTIFICATE, cert.data(), cert.size()},
                                 {CKA_QVT_PASSWORD, pass.data(), pass.size()}};
        // Cleared before the search, so a caller reads 0 after a refused one and not a count left
        // from an earlier call.
        count = 0;
        const CK_RV rv = F()->C_FindObjectsInit(session_, search, 4);
        // A refused C_FindObjectsInit leaves no search open, so there is nothing for
        // C_FindObjectsFinal to end.
        if (rv != CKR_OK) return rv;
        // There is room for one handle, so the count is 0 or 1 even if more keys should match.
        F()->C_FindObjects(session_, &key, 1, &count);
        return F()->C_FindObjectsFinal(session_);
    }

    // What the probe program prints about the token, from a process of its own.
    std::string Probe(const std::vector<std::string>& password = {}) {
        // An empty list passes no password argument, while {""} passes an empty one. The probe
        // tells them apart by its argument count: without the argument it prints no "set" line and
        // searches for the key with an empty password.
        std::vector<std::string> argv{SOFTTOKEN_PROBE, GetParam().path};
        argv.insert(argv.end(), password.begin(), password.end());
        const auto result = qvt::test::RunTool(argv);
        // The probe exits with 2 to 5 and prints nothing when it cannot load the module or open a
        // session. Checking the code here keeps that from looking like a wrong answer about
        // credentials.
        EXPECT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
        return result.output;
    }

    qvt::test::TempDir folder_;
};

TEST_P(SoftTokenTest, AnswersOnSlotTwoUnderTheProviderName) {
    CK_SLOT_ID slots[4];
    // Going in, count is the room in the array; coming out, it is the number of slots.
    CK_ULONG count = 4;
    ASSERT_EQ(F()->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 2u);
    CK_SLOT_INFO info{};
    ASSERT_EQ(F()->C_GetSlotInfo(2, &info), CKR_OK);
    const std::string description(reinterpret_cast<const char*>(info.slotDescription),
                                  sizeof info.slotDescription);
    // The description is a fixed field padded with blanks and has no terminating zero, so it is
    // read by its size and then trimmed. For an all-blank field find_last_not_of gives npos, and
    // npos + 1 is 0, which leaves an empty string.
    EXPECT_EQ(description.substr(0, description.find_last_not_of(' ') + 1), kSoftTokenProviderName);
    CK_TOKEN_INFO token{};
    ASSERT_EQ(F()->C_GetTokenInfo(2, &token), CKR_OK);
    // No login to the token is asked for: the password belongs to a credential and is given as an
    // attribute of that object.
    EXPECT_EQ(token.flags & CKF_LOGIN_REQUIRED, 0u);
    // Slot numbers are not positions in the list: the one slot stands at position 0, but 0 is no
    // valid slot.
    EXPECT_EQ(F()->C_GetTokenInfo(0, &token), CKR_SLOT_ID_INVALID);
}

TEST_P(SoftTokenTest, ReadOnlySerialSessionsMakeSessionObjectsButNoTokenObjects) {
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(F()->C_OpenSession(2, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof cls}};
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(F()->C_CreateObject(session, data, 1, &object), CKR_OK);
    // The same object with CKA_TOKEN set asks to be kept on the token. Session objects are allowed
    // in this read-only session, so the refusal can come from that attribute alone.
    CK_ATTRIBUTE onToken[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, 1}};
    EXPECT_EQ(F()->C_CreateObject(session, onToken, 2, &object), CKR_TEMPLATE_INCONSISTENT);
    // The class as four bytes, as the system's callers pass it.
    uint32_t shortClass = CKO_DATA;
    CK_ATTRIBUTE fourBytes[] = {{CKA_CLASS, &shortClass, sizeof shortClass}};
    EXPECT_EQ(F()->C_CreateObject(session, fourBytes, 1, &object), CKR_OK);
    // The class went in as four bytes but must read back at the full width of a CK_OBJECT_CLASS,
    // so callers that expect the standard size can read it.
    EXPECT_EQ(Attribute(object, CKA_CLASS).size(), sizeof(CK_OBJECT_CLASS));
}

// PKCS #11 v2.40 §5.2: a null output buffer asks for the length (CKR_OK), a buffer too small
// gives CKR_BUFFER_TOO_SMALL; both give the length and keep the operation for the call that
// follows with a buffer.
TEST_P(SoftTokenTest, LengthQueriesAnswerTheLengthAndKeepTheOperation) {
    CK_MECHANISM sha1{CKM_SHA_1, nullptr, 0};
    Bytes data = Text("abc");
    CK_MECHANISM generate{CKM_RC5_KEY_GEN, nullptr, 0};
    CK_ULONG keyLength = 16;
    CK_ATTRIBUTE attributes[] = {{CKA_VALUE_LEN, &keyLength, sizeof keyLength}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(F()->C_GenerateKey(session_, &generate, attributes, 1, &key), CKR_OK);
    CK_MECHANISM rc5{CKM_RC5_CBC_PAD, nullptr, 0};
    const Bytes plain = Text("sixteen bytes!!!");
    const Bytes encrypted = OnePart(true, rc5, key, plain);
    // RC5 works here in blocks of 8 bytes. The 16 bytes of text fill two blocks exactly, so the
    // padding takes a whole block more: 16 + 8 = 24.
    ASSERT_EQ(encrypted.size(), 24u);
    using Call = std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)>;
    // One row for each function that gives output: start opens the operation, call asks for the
    // result, and expected is the whole result. The lambdas capture by reference, so what they use
    // must be declared before the table and outlive the loop.
    const struct {
        const char* name;
        std::function<CK_RV()> start;
        Call call;
        Bytes expected;
    } cases[] = {
        {"C_Digest", [&] { return F()->C_DigestInit(session_, &sha1); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return F()->C_Digest(session_, data.data(), data.size(), out, length);
         },
         qvt::test::Hex("a9993e364706816aba3e25717850c26c9cd0d89d")},
        {"C_DigestFinal",
         [&] {
             const CK_RV rv = F()->C_DigestInit(session_, &sha1);
             // The data goes in before the length is asked for, so the queries meet an operation
             // that already holds state and must not lose it.
             return rv == CKR_OK ? F()->C_DigestUpdate(session_, data.data(), data.size()) : rv;
         },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return F()->C_DigestFinal(session_, out, length);
         },
         qvt::test::Hex("a9993e364706816aba3e25717850c26c9cd0d89d")},
        {"C_Encrypt", [&] { return F()->C_EncryptInit(session_, &rc5, key); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             // The C interface takes its input through a non-const pointer, hence the cast on data
             // that is const here.
             return F()->C_Encrypt(session_, const_cast<CK_BYTE_PTR>(plain.data()), plain.size(),
                                   out, length);
         },
         encrypted},
        {"C_Decrypt", [&] { return F()->C_DecryptInit(session_, &rc5, key); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
             return F()->C_Decrypt(session_, const_cast<CK_BYTE_PTR>(encrypted.data()),
                                   encrypted.size(), out, length);
         },
         plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.start(), CKR_OK);
        CK_ULONG length = 0;
        ASSERT_EQ(c.call(nullptr, &length), CKR_OK);
        // The length given may be more than the result needs. Before decrypting 24 bytes the token
        // need not know how much of them is padding, so C_Decrypt may answer more than the 16
        // bytes that come out.
        EXPECT_GE(length, c.expected.size());
        Bytes out(length);
        // Three bytes are too few for any row: the results are 20, 20, 24 and 16 bytes long.
        CK_ULONG small = 3;
        ASSERT_EQ(c.call(out.data(), &small), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(small, length);
        // The third call comes after one start. Had the null query or the short buffer ended the
        // operation, this call would fail for want of one. length now comes back as the true size,
        // to which the buffer is cut before the comparison.
        ASSERT_EQ(c.call(out.data(), &length), CKR_OK);
        out.resize(length);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_P(SoftTokenTest, ExportsOnlyThePkcs11EntryPoints) {
    void* library = dlopen(GetParam().path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(dlsym(library, "C_GetFunctionList"), nullptr);
    // dlsym on a handle also looks through the libraries the module depends on, so the name must
    // be absent there as well.
    EXPECT_EQ(dlsym(library, "LogMessage"), nullptr);
    dlclose(library);
}

TEST_P(SoftTokenTest, Pkcs11ToolListsSlotTwoAndTheMechanisms) {
    const std::vector<std::string> argv{"pkcs11-tool", "--module", GetParam().path, "-L", "-M"};
    // The variables are set when a value is emplaced, and the optionals live to the end of the
    // test, so the settings are still in force when the tool runs.
    std::optional<qvt::test::ScopedEnv> preload, options;
    // A tool built without the sanitizer cannot load a module built with it unless the sanitizer's
    // runtime is loaded first. The options drop the check on library order and keep leaks, the
    // tool's own among them, from failing the run.
    if (std::string_view(SANITIZER_PRELOAD).size() > 0) {
        preload.emplace("LD_PRELOAD", SANITIZER_PRELOAD);
        options.emplace("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
    }
    const auto result = qvt::test::RunTool(argv);
    if (result.exitCode == -1) {
        GTEST_SKIP() << "pkcs11-tool is not installed";
    }
    ASSERT_EQ(result.exitCode, 0) << qvt::test::Describe(argv, result);
    EXPECT_NE(result.output.find("(0x2): Quenda Stand Alone Cryptographic Provider"),
              std::string::npos)
        << result.output;
    // Each entry must appear as one unbroken text, key sizes and uses included, so a changed limit
    // or a lost use of a mechanism fails the test just as a missing mechanism does.
    for (const char* name :
         {"MD2, digest", "MD5, digest", "SHA-1, digest",
          "RSA-PKCS, keySize={512,16384}, encrypt, decrypt, sign, verify, wrap, unwrap",
          "SHA1-RSA-PKCS, keySize={512,16384}, sign, verify"}) {
        EXPECT_NE(result.output.find(name), std::string::npos) << name << "\n" << result.output;
    }
}

TEST_P(SoftTokenTest, CredentialOpensWithItsPasswordAndPresentsCertificateAndKey) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    EXPECT_EQ(Attribute(credential, CKA_QVT_CERTIFICATE), c.certificateDer);
    // The name went in with its terminating zero and comes back without it.
    EXPECT_EQ(Attribute(credential, CKA_QVT_NAME), Text(c.file.string()));
    // This attribute is four bytes wide, little-endian, and not the size of a CK_ULONG.
    EXPECT_EQ(Attribute(credential, CKA_QVT_TYPE), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Attribute(credential, CKA_QVT_TEMPORARY), Bytes{1});

    // The certificate object, as the providers list it.
    CK_ULONG cls = CKO_CERTIFICATE, kind = CKC_QVT_OWN_CREDENTIAL;
    // The certificate answers a search for the kind the credential was imported with, although the
    // test of shared identifiers below reads CKC_X_509 back from such an object.
    const auto certificates =
        Find({{CKA_CLASS, &cls, sizeof cls}, {CKA_CERTIFICATE_TYPE, &kind, sizeof kind}});
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(Attribute(certificates[0], CKA_VALUE), c.certificateDer);
    // Found again by issuer and serial number, as the decryption provider looks for it.
    Bytes issuer = Attribute(certificates[0], CKA_ISSUER);
    Bytes serial = Attribute(certificates[0], CKA_SERIAL_NUMBER);
    CK_BBOOL yes = CK_TRUE;
    // The credential was imported as temporary, yet its certificate must match a search with
    // CKA_TOKEN true: a caller that looks for token objects alone still finds it.
    EXPECT_EQ(Find({{CKA_CLASS, &cls, sizeof cls},
                    {CKA_TOKEN, &yes, 1},
                    {CKA_ISSUER, issuer.data(), issuer.size()},
                    {CKA_SERIAL_NUMBER, serial.data(), serial.size()}}),
              certificates);

    // The name compares as text, with or without its terminating zero.
    CK_ULONG credentialClass = CKO_QVT_CREDENTIAL;
    std::string name = c.file.string();
    for (size_t length : {name.size(), name.size() + 1}) {
        EXPECT_EQ(Find({{CKA_CLASS, &credentialClass, sizeof credentialClass},
                        {CKA_QVT_NAME, name.data(), length}}),
                  std::vector<CK_OBJECT_HANDLE>{credential});
    }

    CK_ULONG count = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    ASSERT_EQ(count, 1u);
    // The modulus ties the key found to this credential, where a count of 1 would also fit some
    // other key.
    EXPECT_EQ(Attribute(key, CKA_MODULUS), c.modulus);
}

// A credential file that asks for far more iterations than any writer uses (checking its
// password would cost minutes) is no credential, whichever count asks: the MAC's or the bags'.
TEST_P(SoftTokenTest, HugeIterationCountsAreRefusedAsNoCredential) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    const Bytes file = qvt::test::ReadFile(c.file);  // bags and MAC over 2048 rounds
    // Nearly ten thousand times the 2048 rounds of the ordinary file (20,000,000 / 2048 is about
    // 9,766).
    constexpr long kHuge = 20'000'000;
    // The two counts start out equal, so they are parted by the order of the steps. For "mac" the
    // file is first resealed with 1000 rounds, and then 1000 alone is raised, leaving the bags at
    // 2048. For "bags" 2048 is raised first, and the new seal then gives a MAC of 1000 rounds that
    // fits the changed contents, so the refusal cannot come from the MAC.
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"mac",
         qvt::test::ReplacePfxIntegers(qvt::test::ResealPfx(file, "secret", 1000), 1000, kHuge)},
        {"bags",
         qvt::test::ResealPfx(qvt::test::ReplacePfxIntegers(file, 2048, kHuge), "secret", 1000)},
    };
    for (const auto& huge : cases) {
        SCOPED_TRACE(huge.name);
        const auto path = folder_.Path() / (std::string(huge.name) + ".p12");
        qvt::test::WriteFile(path, huge.file);
        CK_OBJECT_HANDLE credential = 0;
        EXPECT_EQ(Import(path, "secret", true, credential), CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // The unchanged file must still open, which shows that the refusals above came from the counts
    // and not from the credential or its password.
    CK_OBJECT_HANDLE credential = 0;
    EXPECT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
}

TEST_P(SoftTokenTest, WrongPasswordIsRefusedWithTheTokensCode) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    EXPECT_EQ(Import(c.file, "wrong", true, credential), CKR_QVT_WRONG_PASSWORD);
    EXPECT_EQ(Import(c.file, "", true, credential), CKR_QVT_WRONG_PASSWORD);
    CK_ULONG cls = CKO_QVT_CREDENTIAL;
    // A refused import must leave no object behind, not even one without a key.
    EXPECT_TRUE(Find({{CKA_CLASS, &cls, sizeof cls}}).empty());
    // A missing file is reported as a bad attribute value, so a caller can tell a wrong name from
    // a wrong password and need not ask the user for the password again.
    EXPECT_EQ(Import(folder_.Path() / "missing.p12", "secret", true, credential),
              CKR_ATTRIBUTE_VALUE_INVALID);

    // Opened, the credential's key is found by its password only.
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    CK_ULONG count = 0;
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(FindKey(c.certificateDer, "wrong", count, key), CKR_QVT_WRONG_PASSWORD);
    EXPECT_EQ(count, 0u);
    std::string wrong = "wrong";
    // Setting this attribute does not change the credential's password. It hands one to the token,
    // which tries it, so a wrong one is refused with the same code as at import.
    CK_ATTRIBUTE set{CKA_QVT_PASSWORD, wrong.data(), wrong.size()};
    EXPECT_EQ(F()->C_SetAttributeValue(session_, credential, &set, 1), CKR_QVT_WRONG_PASSWORD);
}

TEST_P(SoftTokenTest, PasswordIsGivenBackOnlyInTheProcessThatGaveIt) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    ASSERT_EQ(Import(c.file, "secret", false, credential), CKR_OK);
    EXPECT_EQ(Attribute(credential, CKA_QVT_PASSWORD), Text("secret"));
    // Never from the key.
    CK_ULONG count = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    // A null pointer asks for the length alone, and even that is refused: the length of a password
    // is part of what the key keeps back.
    CK_ATTRIBUTE read{CKA_QVT_PASSWORD, nullptr, 0};
    EXPECT_EQ(F()->C_GetAttributeValue(session_, key, &read, 1), CKR_ATTRIBUTE_SENSITIVE);

    // The kept record is the user's alone and holds no password.
    const std::filesystem::path store =
        std::filesystem::path(std::getenv("QVT_ROOT")) / "softtoken";
    // The word struct is needed because stat also names the function called on the next line.
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    // The mask drops the file type from the mode and leaves the permissions; 0700 gives the folder
    // to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        const std::string record = qvt::test::ReadText(entry.path());
        // The password is looked for as text, as the helper writes hexadecimal, and as fixed
        // hexadecimal digits, so the last check holds whatever form the helper writes.
        EXPECT_EQ(record.find("secret"), std::string::npos);
        EXPECT_EQ(record.find(qvt::test::ToHex(Text("secret"))), std::string::npos);
        EXPECT_EQ(record.find("736563726574"), std::string::npos);
    }

    // Another process sees the credential but not its password, until it gives it.
    EXPECT_EQ(Probe(), "credentials 1\npassword sensitive\nkeys 0x80000007 0\n");
    // Each call starts a fresh process, so nothing given to one probe is known to the next. The
    // probe reads the password before it gives one, which is why "password sensitive" stands in
    // all three answers, the one with the right password included.
    EXPECT_EQ(Probe({"wrong"}),
              "credentials 1\npassword sensitive\nset 0x80000007\nkeys 0x80000007 0\n");
    EXPECT_EQ(Probe({"secret"}), "credentials 1\npassword sensitive\nset 0\nkeys 0 1\nsign 0\n");
}

TEST_P(SoftTokenTest, TemporaryCredentialsEndWithTheProcessAndDestroyedOnesAtOnce) {
    const TestCredential kept = MakeTestCredential(folder_.Path(), "secret", "kept");
    const TestCredential passing = MakeTestCredential(folder_.Path(), "", "passing");
    CK_OBJECT_HANDLE keptHandle = 0, passingHandle = 0;
    // A temporary import is known to this process alone, so the probe that follows must count no
    // credentials although this one is open here.
    ASSERT_EQ(Import(passing.file, "", true, passingHandle), CKR_OK);
    EXPECT_EQ(Probe(), "credentials 0\n");
    ASSERT_EQ(Import(kept.file, "secret", false, keptHandle), CKR_OK);
    // The first 14 characters are the line "credentials 1" with its line end. The count is 1 and
    // not 2 because the temporary credential is still open here but not in the store.
    EXPECT_EQ(Probe().substr(0, 14), "credentials 1\n");

    // Destroying the object must also remove its record, or the next probe would find the
    // credential again.
    ASSERT_EQ(F()->C_DestroyObject(session_, keptHandle), CKR_OK);
    EXPECT_EQ(Probe(), "credentials 0\n");
    CK_ULONG cls = CKO_CERTIFICATE;
    // The temporary one's certificate remains; the destroyed one's went with it.
    EXPECT_EQ(Find({{CKA_CLASS, &cls, sizeof cls}}).size(), 1u);
}

TEST_P(SoftTokenTest, CredentialWithoutPasswordIsOpenedWithoutOne) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "");
    CK_OBJECT_HANDLE credential = 0;
    ASSERT_EQ(Import(c.file, "", false, credential), CKR_OK);
    EXPECT_EQ(Attribute(credential, CKA_QVT_PASSWORD), Bytes{});
    // With nothing to keep back, the other process is told the length 0 where it would otherwise
    // read "sensitive". The empty argument still counts as given, so the "set" line is printed.
    EXPECT_EQ(Probe({""}), "credentials 1\npassword 0\nset 0\nkeys 0 1\nsign 0\n");
}

// One signature mechanism with the bare digest it contains. digestInfoPrefix holds the bytes that
// stand before the hash in the DigestInfo structure that is signed; the test appends the hash to
// them.
struct SignatureCase {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE digest;
    const char* digestInfoPrefix;
};

const SignatureCase kSignatures[] = {
    {"MD2", CKM_MD2_RSA_PKCS, CKM_MD2, "3020300c06082a864886f70d020205000410"},
    {"MD5", CKM_MD5_RSA_PKCS, CKM_MD5, "3020300c06082a864886f70d020505000410"},
    {"SHA1", CKM_SHA1_RSA_PKCS, CKM_SHA_1, "3021300906052b0e03021a05000414"},
};

TEST_P(SoftTokenTest, CredentialKeysSignInPartsWhatOpensslRecovers) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0, key = 0;
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    ASSERT_EQ(count, 1u);
    const CK_OBJECT_HANDLE publicKey = PublicKey(c.modulus, c.exponent);
    Bytes data = Text("data signed on the token in several parts");
    for (const SignatureCase& s : kSignatures) {
        SCOPED_TRACE(s.name);
        CK_MECHANISM mechanism{s.mechanism, nullptr, 0};
        ASSERT_EQ(F()->C_SignInit(session_, &mechanism, key), CKR_OK);
        ASSERT_EQ(F()->C_SignUpdate(session_, data.data(), 10), CKR_OK);
        // The second part starts where the first ended, at byte 10, so together the parts are the
        // data that C_Digest and C_Verify later take in one piece.
        ASSERT_EQ(F()->C_SignUpdate(session_, data.data() + 10, data.size() - 10), CKR_OK);
        CK_ULONG length = 0;
        // Asking for the length must leave the signature open, or the second C_SignFinal would
        // fail. An RSA signature is as long as the modulus.
        ASSERT_EQ(F()->C_SignFinal(session_, nullptr, &length), CKR_OK);
        ASSERT_EQ(length, c.modulus.size());
        Bytes signature(length);
        ASSERT_EQ(F()->C_SignFinal(session_, signature.data(), &length), CKR_OK);

        // openssl recovers the DigestInfo of the data's digest.
        const auto file = folder_.Path() / "signature.bin";
        qvt::test::WriteFile(file, signature);
        // verifyrecover undoes the RSA step with the public key and strips the PKCS #1 padding. No
        // digest is named, so the whole DigestInfo comes out and not the hash alone.
        const auto recovered = qvt::test::Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey",
                                                   c.publicKey.string(), "-in", file.string()});
        ASSERT_EQ(recovered.exitCode, 0) << recovered.errors;
        CK_MECHANISM digest{s.digest, nullptr, 0};
        Bytes hash;
        ASSERT_EQ(F()->C_DigestInit(session_, &digest), CKR_OK);
        ASSERT_EQ(TwoStep(
                      [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
                          return F()->C_Digest(session_, data.data(), data.size(), out, n);
                      },
                      hash),
                  CKR_OK);
        Bytes expected = qvt::test::Hex(s.digestInfoPrefix);
        expected.insert(expected.end(), hash.begin(), hash.end());
        EXPECT_EQ(Bytes(recovered.output.begin(), recovered.output.end()), expected);

        // The data was signed in two parts and is verified in one, with a public key built from
        // the modulus and exponent, so the way the data was cut must not show in the signature.
        ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, publicKey), CKR_OK);
        EXPECT_EQ(
            F()->C_Verify(session_, data.data(), data.size(), signature.data(), signature.size()),
            CKR_OK);
    }
}

TEST_P(SoftTokenTest, CredentialKeysUnwrapAndDecryptWhatOpensslSeals) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0, key = 0;
    ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(FindKey(c.certificateDer, "secret", count, key), CKR_OK);
    // 24 bytes, the length of a three-key DES key. Some of them, such as e2 and 88, have an even
    // number of set bits, and the value is expected back unchanged: unwrapping must keep the key
    // as it came and not correct its parity.
    const Bytes des3 = qvt::test::Hex("0123456789abcdeffedcba9876543210f1e2d3c4b5a69788");
    const auto plain = folder_.Path() / "key.bin";
    const auto sealed = folder_.Path() / "key.sealed";
    qvt::test::WriteFile(plain, des3);
    ASSERT_EQ(qvt::test::Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", c.publicKey.string(),
                                  "-in", plain.string(), "-out", sealed.string()})
                  .exitCode,
              0);
    Bytes wrapped = qvt::test::ReadFile(sealed);

    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG cls = CKO_SECRET_KEY, type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE unwrapTemplate[] = {
        {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {CKA_DECRYPT, &yes, 1}};
    CK_OBJECT_HANDLE unwrapped = 0;
    ASSERT_EQ(F()->C_UnwrapKey(session_, &rsa, key, wrapped.data(), wrapped.size(), unwrapTemplate,
                               3, &unwrapped),
              CKR_OK);
    EXPECT_EQ(Attribute(unwrapped, CKA_VALUE), des3);
    // The template named no length, so the token must work it out from the key: 0x18 is 24,
    // written as an eight-byte little-endian number.
    EXPECT_EQ(Attribute(unwrapped, CKA_VALUE_LEN), qvt::test::Hex("1800000000000000"));

    const Bytes decrypted = OnePart(false, rsa, key, wrapped);
    EXPECT_EQ(decrypted, des3);

    // One flipped bit makes the RSA result an unrelated number, whose padding or length will
    // almost certainly not fit a key. This spoils the wrapped bytes, so it has to come after the
    // decryption that needs them whole.
    wrapped[5] ^= 0x40;
    EXPECT_EQ(F()->C_UnwrapKey(session_, &rsa, key, wrapped.data(), wrapped.size(), unwrapTemplate,
                               3, &unwrapped),
              CKR_WRAPPED_KEY_INVALID);
}

// A DER element: its tag and its contents (definite lengths, as OpenSSL writes them).
struct Der {
    uint8_t tag = 0;
    Bytes content;
};

// Splits a run of DER elements into its members, one level deep; a caller goes deeper by calling
// it on the content of a member. A constructed element's content is again such a run.
std::vector<Der> Children(const Bytes& data) {
    std::vector<Der> out;
    size_t at = 0;
    while (at + 2 <= data.size()) {
        Der element;
        element.tag = data[at++];
        size_t length = data[at++];
        // The top bit marks the long form, where the low seven bits count the length bytes that
        // follow. 82 01 0a means two bytes, 01 and 0a, so the length is 1 * 256 + 10 = 266.
        if (length & 0x80) {
            const size_t count = length & 0x7f;
            length = 0;
            for (size_t i = 0; i < count && at < data.size(); ++i)
                length = length << 8 | data[at++];
        }
        // An element that claims more bytes than are left ends the walk, and those before it are
        // still returned. Broken input therefore shows as too few members, which is why sizes are
        // asserted before indexing in the PKCS #8 test.
        if (at + length > data.size()) break;
        element.content.assign(data.begin() + at, data.begin() + at + length);
        at += length;
        out.push_back(std::move(element));
    }
    return out;
}

// Reads a DER integer, most significant byte first: 08 00 gives 2048. A leading zero byte, which
// DER adds to keep a number positive, changes nothing. A CK_ULONG limits the range, which is ample
// for iteration counts.
CK_ULONG Integer(const Bytes& content) {
    CK_ULONG value = 0;
    for (uint8_t b : content) value = value << 8 | b;
    return value;
}

// The password as the system's callers pass it: UTF-16, little-endian, with its terminator;
// and as text.
struct PasswordForm {
    const char* name;
    Bytes (*make)(const std::string&);
};
// The forms are three spellings of one password and must all lead to the same key. PKCS #12
// derives keys from big-endian UTF-16 with a terminator, so the token has to bring the others to
// that. "p@ss word" is 20 bytes in either UTF-16 form and 9 as text.
const PasswordForm kPasswordForms[] = {
    {"utf16le",
     [](const std::string& p) {
         Bytes out;
         // Widening a byte with a zero is right for ASCII, which the test passwords are: "p"
         // becomes 70 00 here and 00 70 in the next form.
         for (char c : p) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
         out.insert(out.end(), {0, 0});
         return out;
     }},
    {"utf16be",
     [](const std::string& p) {
         Bytes out;
         for (char c : p) out.insert(out.end(), {0, static_cast<uint8_t>(c)});
         out.insert(out.end(), {0, 0});
         return out;
     }},
    {"text", [](const std::string& p) { return Text(p); }},
};

// One encryption scheme under the two names it goes by, OpenSSL's and the token's, with the type
// and the length in bytes of the key it derives.
struct PbeCase {
    const char* name;
    const char* opensslScheme;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    CK_ULONG keyLength;
};
const PbeCase kPbeCases[] = {
    {"3DES", "PBE-SHA1-3DES", CKM_PBE_SHA1_DES3_EDE_CBC, CKK_DES3, 24},
    {"RC2_40", "PBE-SHA1-RC2-40", CKM_PBE_SHA1_RC2_40_CBC, CKK_RC2, 5},
};

TEST_P(SoftTokenTest, PasswordBasedEncryptionReproducesOpensslPkcs8) {
    // This password seals the credential file, which the test does not open. What it needs is the
    // private key file made along with it.
    const TestCredential c = MakeTestCredential(folder_.Path(), "unused");
    const std::string password = "p@ss word";
    const auto plainFile = folder_.Path() / "plain.der";
    ASSERT_EQ(qvt::test::Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", c.key.string(), "-outform",
                                  "DER", "-out", plainFile.string()})
                  .exitCode,
              0);
    // This is the plaintext of both schemes: the same key, in the same PKCS #8 form, is what
    // openssl encrypts below.
    Bytes plain = qvt::test::ReadFile(plainFile);
    for (const PbeCase& pbe : kPbeCases) {
        const auto encryptedFile = folder_.Path() / (std::string(pbe.name) + ".der");
        // RC2 lives in OpenSSL's legacy provider. Naming a provider stops the default one from
        // loading by itself, so both are named.
        const auto made = qvt::test::Openssl({"pkcs8", "-topk8", "-v1", pbe.opensslScheme, "-in",
                                              c.key.string(), "-passout", "pass:" + password,
                                              "-outform", "DER", "-out", encryptedFile.string(),
                                              "-provider", "legacy", "-provider", "default"});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        // EncryptedPrivateKeyInfo {AlgorithmIdentifier {oid, {salt, iterations}}, data}
        const auto top = Children(qvt::test::ReadFile(encryptedFile));
        // The sizes are asserted before the members are used, since Children returns a shorter
        // list for input it cannot follow.
        ASSERT_EQ(top.size(), 1u);
        const auto info = Children(top[0].content);
        ASSERT_EQ(info.size(), 2u);
        const auto algorithm = Children(info[0].content);
        ASSERT_EQ(algorithm.size(), 2u);
        const auto parameters = Children(algorithm[1].content);
        ASSERT_EQ(parameters.size(), 2u);
        // openssl picks a new salt for each file, so the salt and the iteration count are read
        // back from the file and not written into the test.
        Bytes salt = parameters[0].content;
        const CK_ULONG iterations = Integer(parameters[1].content);
        const Bytes& expected = info[1].content;

        for (const PasswordForm& form : kPasswordForms) {
            SCOPED_TRACE(std::string(pbe.name) + " " + form.name);
            Bytes pass = form.make(password);
            // As the providers pass it: no IV wanted, and the record's length given as 1.
            CK_PBE_PARAMS params{nullptr,     pass.data(), pass.size(),
                                 salt.data(), salt.size(), iterations};
            CK_MECHANISM mechanism{pbe.mechanism, &params, 1};
            CK_ULONG cls = CKO_SECRET_KEY, type = pbe.keyType, length = pbe.keyLength;
            CK_BBOOL yes = CK_TRUE;
            CK_ATTRIBUTE attributes[] = {
                {CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                {CKA_ENCRYPT, &yes, 1},        {CKA_DECRYPT, &yes, 1},
                {CKA_EXTRACTABLE, &yes, 1},    {CKA_VALUE_LEN, &length, sizeof length}};
            CK_OBJECT_HANDLE key = 0;
            // Generating the key runs the derivation from password, salt and iterations. The same
            // mechanism is used again to encrypt, so that the token can supply the IV, which the
            // caller does not give.
            ASSERT_EQ(F()->C_GenerateKey(session_, &mechanism, attributes, 6, &key), CKR_OK);

            const Bytes encrypted = OnePart(true, mechanism, key, plain);
            // Equal ciphertext proves key, IV and padding at once; a round trip alone would also
            // pass if the token derived wrong values consistently.
            EXPECT_EQ(encrypted, expected);

            const Bytes decrypted = OnePart(false, mechanism, key, expected);
            EXPECT_EQ(decrypted, plain);
        }
    }
}

TEST_P(SoftTokenTest, PasswordBasedMacReproducesTheMacOfAnOpensslCredential) {
    const std::string password = "mac password";
    const TestCredential c = MakeTestCredential(folder_.Path(), "unused");
    const auto file = folder_.Path() / "mac.p12";
    // The digest of the MAC is fixed to SHA-1 because the mechanism tested below derives its key
    // for an HMAC with SHA-1, and openssl may choose another by default.
    const auto made = qvt::test::Openssl({"pkcs12", "-export", "-legacy", "-macalg", "sha1",
                                          "-inkey", c.key.string(), "-in", c.certificate.string(),
                                          "-passout", "pass:" + password, "-out", file.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // PFX {version, authSafe ContentInfo {oid, [0] {OCTET STRING}}, MacData {DigestInfo, salt,
    // iterations}}
    const auto pfx = Children(Children(qvt::test::ReadFile(file))[0].content);
    ASSERT_EQ(pfx.size(), 3u);
    const auto authSafe = Children(pfx[1].content);
    // The MAC covers the contents of the octet string without its tag and length, so two wrappers
    // come off: the [0] element, then the octet string inside it.
    Bytes data = Children(authSafe[1].content)[0].content;
    const auto macData = Children(pfx[2].content);
    // The first member of MacData is a DigestInfo, made of the algorithm and then the digest, so
    // index 1 is the MAC itself.
    const Bytes mac = Children(macData[0].content)[1].content;
    Bytes salt = macData[1].content;
    // The iteration count has a default of 1, and DER leaves out a value equal to its default, so
    // a missing third member means one round.
    const CK_ULONG iterations = macData.size() > 2 ? Integer(macData[2].content) : 1;

    for (const PasswordForm& form : kPasswordForms) {
        SCOPED_TRACE(form.name);
        Bytes pass = form.make(password);
        CK_PBE_PARAMS params{nullptr,     pass.data(), pass.size(),
                             salt.data(), salt.size(), iterations};
        // The parameter is passed with its true size here, where the encryption test passes 1, so
        // between them the tests cover both lengths the token is expected to take.
        CK_MECHANISM derive{CKM_PBA_SHA1_WITH_SHA1_HMAC, &params, sizeof params};
        CK_ULONG cls = CKO_SECRET_KEY, type = CKK_GENERIC_SECRET, length = 20;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &cls, sizeof cls},
                                     {CKA_KEY_TYPE, &type, sizeof type},
                                     {CKA_SIGN, &yes, 1},
                                     {CKA_EXTRACTABLE, &yes, 1},
                                     {CKA_VALUE_LEN, &length, sizeof length}};
        CK_OBJECT_HANDLE key = 0;
        // The token derives a 20-byte key, the output size of SHA-1. It is a plain generic secret,
        // which the HMAC mechanism below then uses like any other key.
        ASSERT_EQ(F()->C_GenerateKey(session_, &derive, attributes, 5, &key), CKR_OK);
        CK_MECHANISM hmac{CKM_SHA_1_HMAC, nullptr, 0};
        ASSERT_EQ(F()->C_SignInit(session_, &hmac, key), CKR_OK);
        CK_ULONG macLength = 0;
        ASSERT_EQ(F()->C_Sign(session_, data.data(), data.size(), nullptr, &macLength), CKR_OK);
        ASSERT_EQ(macLength, 20u);
        Bytes computed(macLength);
        ASSERT_EQ(F()->C_Sign(session_, data.data(), data.size(), computed.data(), &macLength),
                  CKR_OK);
        EXPECT_EQ(computed, mac);
    }
}

TEST_P(SoftTokenTest, PbeParametersOfAnyOtherLengthAreRefused) {
    Bytes pass = Text("pw"), salt(8, 1);
    CK_PBE_PARAMS params{nullptr, pass.data(), pass.size(), salt.data(), salt.size(), 2000};
    // Seven is neither the true size of the structure nor the 1 that the providers pass.
    CK_MECHANISM mechanism{CKM_PBE_SHA1_DES3_EDE_CBC, &params, 7};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(F()->C_GenerateKey(session_, &mechanism, nullptr, 0, &key),
              CKR_MECHANISM_PARAM_INVALID);
    // The length is put right before the count is spoiled, so the second refusal can come from the
    // zero iterations alone.
    mechanism.ulParameterLen = sizeof params;
    params.ulIteration = 0;
    EXPECT_EQ(F()->C_GenerateKey(session_, &mechanism, nullptr, 0, &key),
              CKR_MECHANISM_PARAM_INVALID);
}

TEST_P(SoftTokenTest, Rc5CbcPadRoundTripsWithAndWithoutItsParameter) {
    CK_MECHANISM generate{CKM_RC5_KEY_GEN, nullptr, 0};
    CK_ULONG length = 16;
    CK_ATTRIBUTE attributes[] = {{CKA_VALUE_LEN, &length, sizeof length}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(F()->C_GenerateKey(session_, &generate, attributes, 1, &key), CKR_OK);
    Bytes iv = qvt::test::Hex("0102030405060708");
    // A word of 4 bytes makes a block of 8, which is why the IV has 8 bytes; 12 is the number of
    // rounds.
    CK_RC5_CBC_PARAMS params{4, 12, iv.data(), iv.size()};
    CK_MECHANISM withParameter{CKM_RC5_CBC_PAD, &params, sizeof params};
    CK_MECHANISM without{CKM_RC5_CBC_PAD, nullptr, 0};
    Bytes plain = Text("sixteen bytes!!!");
    for (CK_MECHANISM* mechanism : {&withParameter, &without}) {
        const Bytes encrypted = OnePart(true, *mechanism, key, plain);
        // A full-block plaintext gains one block of padding, 16 + 8 = 24, whether or not the
        // parameter is given.
        EXPECT_EQ(encrypted.size(), 24u);
        const Bytes decrypted = OnePart(false, *mechanism, key, encrypted);
        EXPECT_EQ(decrypted, plain);
    }
    // The two parameter sets give different ciphertexts.
    Bytes a(64), b(64);
    // The lengths go in as the room in the buffers. Both buffers start as zeros and both results
    // are 24 bytes long, so the unused ends are equal and a difference found below lies in the
    // ciphertext.
    CK_ULONG la = a.size(), lb = b.size();
    ASSERT_EQ(F()->C_EncryptInit(session_, &withParameter, key), CKR_OK);
    ASSERT_EQ(F()->C_Encrypt(session_, plain.data(), plain.size(), a.data(), &la), CKR_OK);
    ASSERT_EQ(F()->C_EncryptInit(session_, &without, key), CKR_OK);
    ASSERT_EQ(F()->C_Encrypt(session_, plain.data(), plain.size(), b.data(), &lb), CKR_OK);
    EXPECT_NE(a, b);
}

TEST_P(SoftTokenTest, SessionKeysAreMadeAsTheEncryptionProviderAsksForThem) {
    // Content mechanism parameter travels with the key generation; lengths outside a key
    // type's sizes are refused; generated DES keys have odd parity.
    CK_RC2_CBC_PARAMS rc2{40, {1, 2, 3, 4, 5, 6, 7, 8}};
    CK_MECHANISM rc2Generate{CKM_RC2_KEY_GEN, &rc2, sizeof rc2};
    CK_ULONG cls = CKO_SECRET_KEY, type = CKK_RC2, length = 5;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE rc2Template[] = {{CKA_CLASS, &cls, sizeof cls},
                                  {CKA_KEY_TYPE, &type, sizeof type},
                                  {CKA_ENCRYPT, &yes, 1},
                                  {CKA_EXTRACTABLE, &yes, 1},
                                  {CKA_VALUE_LEN, &length, sizeof length}};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(F()->C_GenerateKey(session_, &rc2Generate, rc2Template, 5, &key), CKR_OK);
    EXPECT_EQ(Attribute(key, CKA_VALUE).size(), 5u);

    CK_MECHANISM desGenerate{CKM_DES_KEY_GEN, nullptr, 0};
    // The template holds pointers to type and length, so changing the variables changes the
    // template. The next call therefore asks for a DES key of 16 bytes, where a DES key has 8.
    type = CKK_DES;
    length = 16;
    EXPECT_EQ(F()->C_GenerateKey(session_, &desGenerate, rc2Template, 5, &key), CKR_KEY_SIZE_RANGE);
    // Without a template the length must follow from the mechanism. DES keeps a parity bit in each
    // byte, so each byte of the key must have an odd number of set bits.
    ASSERT_EQ(F()->C_GenerateKey(session_, &desGenerate, nullptr, 0, &key), CKR_OK);
    for (uint8_t b : Attribute(key, CKA_VALUE)) {
        EXPECT_EQ(__builtin_popcount(b) % 2, 1) << int(b);
    }
    CK_MECHANISM aesGenerate{CKM_AES_KEY_GEN, nullptr, 0};
    ASSERT_EQ(F()->C_GenerateKey(session_, &aesGenerate, nullptr, 0, &key), CKR_OK);
    // AES has three key sizes, so a missing length calls for a choice, and the token's is expected
    // to be the shortest, 16 bytes.
    EXPECT_EQ(Attribute(key, CKA_VALUE).size(), 16u);
}

// SoftHSM2 answers CKR_GENERAL_ERROR here; the standard asks for an encrypted-data code.
TEST_P(SoftTokenTest, BadPaddingIsReportedAsInvalidData) {
    Bytes iv(16, 0);
    CK_MECHANISM mechanism{CKM_AES_CBC_PAD, iv.data(), iv.size()};
    const CK_OBJECT_HANDLE key = SecretKey(CKK_AES, Bytes(16, 7));
    // Two whole AES blocks, so the length is in order and the padding is what can be wrong. Key,
    // IV and data are fixed, so each run decrypts to the same bytes.
    Bytes garbage(32, 0x5a);
    ASSERT_EQ(F()->C_DecryptInit(session_, &mechanism, key), CKR_OK);
    Bytes out(64);
    CK_ULONG length = out.size();
    const CK_RV rv = F()->C_Decrypt(session_, garbage.data(), garbage.size(), out.data(), &length);
    EXPECT_EQ(rv, CKR_ENCRYPTED_DATA_INVALID);
}

// A record is replaced whole or not at all, and a kept credential stays kept.
TEST_P(SoftTokenTest, FailedRecordWriteLeavesTheKeptCredential) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0, again = 0;
    ASSERT_EQ(Import(c.file, "secret", false, credential), CKR_OK);
    // QVT_ROOT has to be set in this process by now: a path cannot be built from the null pointer
    // that getenv gives for a missing variable.
    const auto store = std::filesystem::path(std::getenv("QVT_ROOT")) / "softtoken";
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        records.push_back(entry.path());
    }
    // One kept credential is one record. The later count of files relies on it, and records[0]
    // could not be read otherwise.
    ASSERT_EQ(records.size(), 1u);
    const Bytes before = qvt::test::ReadFile(records[0]);

    // A file size limit fails the write part-way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error that the token can report.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The soft limit alone is lowered, since an ordinary process may raise it again up to the hard
    // limit but could not raise a lowered hard limit. The test works as long as a record is longer
    // than 512 bytes.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal handler are back, because a
    // failed assertion here would leave the lowered limit in force for the rest of the process.
    const CK_RV rv = Import(c.file, "secret", false, again);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_EQ(rv, CKR_DEVICE_ERROR);
    EXPECT_EQ(qvt::test::ReadFile(records[0]), before);
    size_t files = 0;
    // A partly written file left in the store would show here as a second entry.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store)) ++files;
    EXPECT_EQ(files, 1u);
    CK_ULONG cls = CKO_QVT_CREDENTIAL;
    EXPECT_EQ(Find({{CKA_CLASS, &cls, sizeof cls}}), std::vector<CK_OBJECT_HANDLE>{credential});
    EXPECT_EQ(Probe({"secret"}), kSigns);
}

TEST_P(SoftTokenTest, TemporaryImportOfAKeptCredentialLeavesItKept) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE kept = 0, temporary = 0;
    ASSERT_EQ(Import(c.file, "secret", false, kept), CKR_OK);
    ASSERT_EQ(Import(c.file, "secret", true, temporary), CKR_OK);
    // The same certificate leads to the same object, so the second import must give the first
    // handle and not add a second credential.
    EXPECT_EQ(temporary, kept);
    // The flag must stay 0. Were it turned to 1, the credential would be treated as one that ends
    // with this process.
    EXPECT_EQ(Attribute(kept, CKA_QVT_TEMPORARY), Bytes{0});
    // Another process, as after this one's end, finds it kept.
    EXPECT_EQ(Probe({"secret"}), kSigns);
}

// Killed between any two steps of writing its record, an import leaves the store holding
// the old credential or the new one, whole.
TEST_P(SoftTokenTest, KilledImportLeavesTheOldOrTheNewCredential) {
    // One certificate in two files: the record, named by the certificate, is the same, and
    // which password opens it tells the old record from the new.
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    const auto other = folder_.Path() / "other.p12";
    ASSERT_EQ(qvt::test::Openssl({"pkcs12", "-export", "-legacy", "-inkey", c.key.string(), "-in",
                                  c.certificate.string(), "-out", other.string(), "-passout",
                                  "pass:other"})
                  .exitCode,
              0);
    const auto password = folder_.Path() / "password.txt";
    // The file has no line end, because the probe takes the whole of its standard input as the
    // password.
    qvt::test::WriteFile(password, "other");
    const std::vector<std::string> import{SOFTTOKEN_PROBE, GetParam().path, "--import",
                                          other.string()};
    // killAt moves one change further each round until the import gets through. If the import made
    // four changes, the rounds 1 to 4 would be killed and round 5 would finish and end the loop.
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at change " + std::to_string(killAt));
        // A bound on the rounds, so that an import that is killed each time fails the test where
        // it would otherwise loop for good.
        ASSERT_LT(killAt, 64) << "the import never ends";
        CK_OBJECT_HANDLE credential = 0;
        // Writes the record of the first file again, so each round starts from the old credential
        // whatever the last kill left. It also shows that the remains of a killed import do not
        // stop the next one.
        ASSERT_EQ(Import(c.file, "secret", false, credential), CKR_OK);
        const Outcome run = RunKilledAt(import, password, killAt);
        if (run == Outcome::NotTraceable) {
            GTEST_SKIP() << "this system does not let a test trace its child";
        }
        // A new process reads the store, so the answer comes from what is on disk and not from
        // what this process still holds.
        const std::string old = Probe({"secret"});
        if (run == Outcome::Finished) {
            // An import that ran to its end must have replaced the record, so here the old
            // credential is not accepted as an outcome.
            EXPECT_EQ(Probe({"other"}), kSigns);
            break;
        }
        // If the old password no longer signs, the new one must. Both answers start with
        // "credentials 1", so a store showing two credentials, or none, fails as well.
        if (old != kSigns) {
            EXPECT_EQ(Probe({"other"}), kSigns) << "neither credential: " << old;
        }
    }
}

TEST_P(SoftTokenTest, RelativeNameIsKeptAsTheAbsolutePathOfItsFile) {
    const TestCredential c = MakeTestCredential(folder_.Path(), "secret");
    CK_OBJECT_HANDLE credential = 0;
    {
        // The inner block limits the change of folder: the destructor restores the old one before
        // the probe starts, since a child process inherits the current folder.
        CurrentFolder in(folder_.Path());
        ASSERT_EQ(Import("credential.p12", "secret", false, credential), CKR_OK);
        // Found by the name it was given, from where it was given.
        CK_ULONG cls = CKO_QVT_CREDENTIAL;
        std::string name = "credential.p12";
        // The stored name is absolute, yet the relative one must still match here, so the searched
        // name has to be resolved against the current folder just as the imported one was.
        EXPECT_EQ(Find({{CKA_CLASS, &cls, sizeof cls}, {CKA_QVT_NAME, name.data(), name.size()}}),
                  std::vector<CK_OBJECT_HANDLE>{credential});
    }
    EXPECT_EQ(Attribute(credential, CKA_QVT_NAME), Text(c.file.string()));
    // Another process, in another folder, reopens the file for the key.
    ASSERT_NE(std::filesystem::current_path(), folder_.Path());
    EXPECT_EQ(Probe({"secret"}), kSigns);
}

// What is not a credential file is refused without being read, and at once.
TEST_P(SoftTokenTest, CredentialNamesOfDevicesFifosFoldersAndHugeFilesAreRefused) {
    // Opening a FIFO for reading normally waits until a writer comes, and none does here, so a
    // token that simply opened the name would hang the test.
    const auto fifo = folder_.Path() / "fifo.p12";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = folder_.Path() / "folder.p12";
    std::filesystem::create_directory(folder);
    const auto huge = folder_.Path() / "huge.p12";
    qvt::test::WriteFile(huge, Bytes{});
    std::filesystem::resize_file(huge, uintmax_t{1} << 30);  // sparse: no room on the disk
    // Each name fails in its own way if read: /dev/zero has no end, the FIFO has no writer, a
    // folder cannot be read as a file, and the last file is 1 GiB long. All four must give the
    // code that a missing file gives.
    for (const std::filesystem::path& name :
         {std::filesystem::path("/dev/zero"), fifo, folder, huge}) {
        SCOPED_TRACE(name.string());
        CK_OBJECT_HANDLE credential = 0;
        EXPECT_EQ(Import(name, "secret", true, credential), CKR_ATTRIBUTE_VALUE_INVALID);
    }
}

// The objects of a credential share one CKA_ID, the certificate's subject key identifier or
// the SHA-1 of its public key (RFC 5280 §4.2.1.2 (1)), and its name as CKA_LABEL.
TEST_P(SoftTokenTest, CredentialObjectsShareTheirKeyIdentifierAndName) {
    struct IdCase {
        const char* name;
        std::vector<std::string> certificateOptions;
    };
    // The first certificate carries a subject key identifier and the second is made without one,
    // so the two rows take the two ways to a CKA_ID.
    const IdCase cases[] = {{"identified", {}},
                            {"unidentified", {"-addext", "subjectKeyIdentifier=none"}}};
    for (const IdCase& idCase : cases) {
        SCOPED_TRACE(idCase.name);
        const TestCredential c =
            MakeTestCredential(folder_.Path(), "secret", idCase.name, idCase.certificateOptions);
        // d2i_X509 moves the pointer it is given past what it has read, so it gets a variable of
        // its own.
        const unsigned char* der = c.certificateDer.data();
        const std::unique_ptr<X509, decltype(&X509_free)> cert(
            d2i_X509(nullptr, &der, static_cast<long>(c.certificateDer.size())), X509_free);
        ASSERT_NE(cert, nullptr);
        Bytes id(EVP_MAX_MD_SIZE);
        unsigned int length = 0;
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
        // Guards the test itself: if openssl ignored the option, both rows would check the same
        // way of making the identifier.
        EXPECT_EQ(ski == nullptr, idCase.certificateOptions.size() > 0);
        if (ski != nullptr) {
            id.assign(ASN1_STRING_get0_data(ski),
                      ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski));
        } else {
            // X509_pubkey_digest hashes the key bits without the algorithm header around them, as
            // the RFC's method asks. The buffer has room for the longest digest and is then cut to
            // the 20 bytes of SHA-1.
            ASSERT_EQ(X509_pubkey_digest(cert.get(), EVP_sha1(), id.data(), &length), 1);
            id.resize(length);
        }

        CK_OBJECT_HANDLE credential = 0;
        ASSERT_EQ(Import(c.file, "secret", true, credential), CKR_OK);
        // Keyed by class, so two objects of one class would take a single place. The size of 3
        // below therefore means three different classes.
        std::map<CK_ULONG, CK_OBJECT_HANDLE> byClass;
        for (CK_OBJECT_HANDLE object : Find({{CKA_ID, id.data(), id.size()}})) {
            byClass[Ulong(Attribute(object, CKA_CLASS))] = object;
            EXPECT_EQ(Attribute(object, CKA_LABEL), Text(c.file.string()));
        }
        ASSERT_EQ(byClass.size(), 3u);
        const CK_OBJECT_HANDLE certificate = byClass[CKO_CERTIFICATE];
        // operator[] adds a zero handle for a class that was not found. Zero is not a valid
        // handle, so a missing key makes C_SignInit or C_VerifyInit fail below.
        const CK_OBJECT_HANDLE publicKey = byClass[CKO_PUBLIC_KEY];
        const CK_OBJECT_HANDLE privateKey = byClass[CKO_PRIVATE_KEY];
        ASSERT_NE(certificate, 0u);
        EXPECT_EQ(Ulong(Attribute(certificate, CKA_CERTIFICATE_TYPE)), CKC_X_509);

        // The public key verifies what the private key signs.
        CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
        Bytes data = Text("signed with the credential's key");
        Bytes signature;
        ASSERT_EQ(F()->C_SignInit(session_, &mechanism, privateKey), CKR_OK);
        ASSERT_EQ(TwoStep(
                      [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
                          return F()->C_Sign(session_, data.data(), data.size(), out, n);
                      },
                      signature),
                  CKR_OK);
        ASSERT_EQ(F()->C_VerifyInit(session_, &mechanism, publicKey), CKR_OK);
        EXPECT_EQ(
            F()->C_Verify(session_, data.data(), data.size(), signature.data(), signature.size()),
            CKR_OK);
    }
}

// Parameterized tests do not run until they are instantiated. The one value here names the module
// under test, whose path the tests read through GetParam() and hand on to the probe and to
// pkcs11-tool.
INSTANTIATE_TEST_SUITE_P(Token, SoftTokenTest,
                         ::testing::Values(ModuleProfile{"SoftToken", SOFTTOKEN_MODULE, false,
                                                         true}),
                         ProfileName);

}  // namespace
}  // namespace softtoken::test
