// The PDF viewer host, driven as its users drive it: qvt-pdf signs and validates a
// LibreOffice document (and its object-stream form) with the test plug-in, and qpdf, poppler
// and coreutils check what it wrote.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pdfhost/viewer.h"
#include "testing/Files.h"
#include "testing/Pdf.h"
#include "testing/SystemRoot.h"
#include "testing/Tool.h"

namespace {

namespace fs = std::filesystem;
using qvt::test::Describe;
using qvt::test::ReadText;
using qvt::test::RunTool;
using qvt::test::ScopedEnv;
using qvt::test::ToolResult;

std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PdfHostTest : public qvt::test::SystemRootTest {
protected:
    // The LibreOffice letter with an unsigned signature field, optionally rewritten with
    // object streams (and so a cross-reference stream) first: made once per program, copied
    // into the test's own folder "docs" for each use.
    fs::path Document(bool objectStreams) {
        fs::path document = root_ / "docs" / "letter.pdf";
        qvt::test::CopySignableLetter(objectStreams, document);
        return document;
    }

    ToolResult Run(const std::vector<std::string>& argv, int expected = 0) {
        ToolResult result = RunTool(argv);
        EXPECT_EQ(result.exitCode, expected) << Describe(argv, result);
        return result;
    }

    ToolResult Pdf(std::vector<std::string> arguments, int expected = 0) {
        arguments.insert(arguments.begin(),
                         {QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers_.string()});
        return Run(arguments, expected);
    }

    // What the test plug-in reported at finish: "key v1 v2 ...".
    std::map<std::string, std::vector<std::string>> Report() {
        std::map<std::string, std::vector<std::string>> values;
        std::istringstream lines(ReadText(report_));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            for (std::string word; words >> word;) {
                values[key].push_back(word);
            }
        }
        fs::remove(report_);
        return values;
    }

    // The object of `qpdf --show-xref` at an offset; 0 when none is there.
    int ObjectAt(const fs::path& file, long long offset) {
        const ToolResult xref = Run({"qpdf", "--show-xref", file.string()});
        std::istringstream lines(xref.output);
        const std::string wanted = "offset = " + std::to_string(offset);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() >= wanted.size() &&
                line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0) {
                return std::stoi(line.substr(0, line.find('/')));
            }
        }
        return 0;
    }

    // The MD5 that md5sum gives of the bytes before `o` and from `end` on.
    std::string Md5OfRanges(const fs::path& file, long long o, long long rest) {
        const ToolResult head = Run({"head", "-c", std::to_string(o), file.string()});
        const ToolResult tail = Run({"tail", "-c", std::to_string(rest), file.string()});
        const fs::path cut = root_ / "ranges.bin";
        qvt::test::WriteFile(cut, head.output + tail.output);
        std::string sum = Run({"md5sum", cut.string()}).output.substr(0, 32);
        std::transform(sum.begin(), sum.end(), sum.begin(), ::toupper);
        return sum;
    }

    // Checks one signature that the test plug-in just wrote into `file`.
    void CheckSignature(const fs::path& file) {
        const auto report = Report();
        ASSERT_EQ(report.count("contents"), 1u);
        const std::string bytes = ReadText(file);
        const long long o = std::stoll(report.at("contents")[0]);
        const long long n = std::stoll(report.at("contents")[1]);
        const long long dataOffset = std::stoll(report.at("contents")[2]);
        const long long rest = static_cast<long long>(bytes.size()) - o - n;

        const int number = ObjectAt(file, o);
        ASSERT_NE(number, 0) << "no object starts at the Contents offset " << o;
        EXPECT_EQ(bytes.substr(static_cast<size_t>(o), std::to_string(number).size() + 6),
                  std::to_string(number) + " 0 obj");
        EXPECT_EQ(bytes.substr(static_cast<size_t>(o + n - 6), 6), "endobj");
        EXPECT_EQ(bytes.substr(static_cast<size_t>(dataOffset), 32), report.at("digest")[0]);

        EXPECT_EQ(Md5OfRanges(file, o, rest), report.at("digest")[0]);

        const ToolResult data = Run({"qpdf", "--show-object=" + std::to_string(number),
                                     "--filtered-stream-data", file.string()});
        ASSERT_EQ(data.output.size(), 12288u);
        std::string written;
        for (size_t i = 0; i < 16; ++i) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(data.output[i]);
            written += kDigits[c >> 4];
            written += kDigits[c & 15];
        }
        EXPECT_EQ(written, report.at("digest")[0]);
        EXPECT_EQ(data.output.find_first_not_of(' ', 16), std::string::npos);

        Run({"qpdf", "--check", file.string()});
        Run({"pdfinfo", file.string()});
    }

    const fs::path report_ = root_ / "report.txt";
    const fs::path answers_ = root_ / "answers.txt";
    ScopedEnv plugins_{"QVT_PDF_PLUGINS", QVT_PDF_PLUGIN_DIR};
    ScopedEnv reportEnv_{"QVT_TEST_PLUGIN_REPORT", report_.string()};
    ScopedEnv transcript_{"QVT_UI_TRANSCRIPT", "1"};
    bool answersWritten_ = [this] {
        qvt::test::WriteFile(answers_,
                             "msgbox \"could not be saved\" = 1\n"
                             "msgbox \"Signature properties\" = 1\n");
        return true;
    }();
};

class SigningTest : public PdfHostTest, public ::testing::WithParamInterface<bool> {};

// The revision is appended to the untouched original, the Contents place and the digest are
// those the tools find, and the file stays a valid PDF for qpdf and poppler.
TEST_P(SigningTest, AppendsASignedRevision) {
    const fs::path document = Document(GetParam());
    const fs::path original = root_ / "original.pdf";
    fs::copy_file(document, original);

    Pdf({"sign", document.string(), "--field", "Signature1"});

    Run({"cmp", "-n", std::to_string(fs::file_size(original)), original.string(),
         document.string()});
    CheckSignature(document);
    EXPECT_EQ(Listing(document.parent_path()), std::vector<std::string>{"letter.pdf"});
    EXPECT_EQ(Pdf({"validate", document.string()}).output, "Signature1: 4 Signature is valid\n");
    EXPECT_EQ(Pdf({"fields", document.string()}).output, "Signature1 signature signed\n");
}

// A second signature, in a field the host makes, appends a second revision: the first
// signed revision stays a prefix and still validates, and poppler sees both signatures.
TEST_P(SigningTest, SecondSignatureAppendsAnotherRevision) {
    const fs::path document = Document(GetParam());
    Pdf({"sign", document.string(), "--field", "Signature1"});
    Report();
    const fs::path first = root_ / "first.pdf";
    fs::copy_file(document, first);

    Pdf({"sign", document.string(), "--field", "Approval", "--page", "1", "--rect", "300", "72",
         "500", "122"});

    Run({"cmp", "-n", std::to_string(fs::file_size(first)), first.string(), document.string()});
    CheckSignature(document);
    // pdfsig cannot check a signature of this handler; it lists each field and its ranges.
    const std::string listed = RunTool({"pdfsig", "-nocert", document.string()}).output;
    EXPECT_NE(listed.find("Signature1"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Approval"), std::string::npos) << listed;
    size_t ranges = 0;
    for (size_t at = listed.find("Signed Ranges"); at != std::string::npos;
         at = listed.find("Signed Ranges", at + 1)) {
        ++ranges;
    }
    EXPECT_EQ(ranges, 2u) << listed;
    // The first signature's revision is no longer the last one, and the host says so.
    EXPECT_EQ(Pdf({"validate", document.string()}, 5).output,
              "Signature1: 4 Signature is valid, changed since signing (1 later revision)\n"
              "Approval: 4 Signature is valid\n");
}

// The number of the object named by a key of an object's text ("/V 12 0 R"); 0 when none.
int Reference(const std::string& object, const std::string& key) {
    const size_t at = object.find("/" + key + " ");
    return at == std::string::npos ? 0 : std::stoi(object.substr(at + key.size() + 2));
}

// Appends an incremental update that defines the objects anew (their numbers and texts; a
// text "free" frees the object), with a cross-reference table whose Prev is the file's last
// cross-reference section.
void AppendRevision(const fs::path& file, const std::vector<std::pair<int, std::string>>& objects,
                    const std::string& trailer) {
    std::string bytes = ReadText(file);
    const size_t startxref = bytes.rfind("startxref");
    ASSERT_NE(startxref, std::string::npos);
    const long long prev = std::stoll(bytes.substr(startxref + 9));
    std::string section;
    std::string xref = "xref\n";
    for (const auto& [number, text] : objects) {
        char entry[32];
        if (text == "free") {
            std::snprintf(entry, sizeof entry, "%010d 00001 f \n", 0);
        } else {
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", bytes.size() + section.size());
            section += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
        }
        xref += std::to_string(number) + " 1\n" + entry;
    }
    const int root = Reference(trailer, "Root");
    const size_t size = trailer.find("/Size ");
    ASSERT_NE(root, 0) << trailer;
    ASSERT_NE(size, std::string::npos) << trailer;
    const size_t at = bytes.size() + section.size();
    bytes += section + xref + "trailer\n<< /Size " +
             std::to_string(std::stoi(trailer.substr(size + 6))) + " /Root " +
             std::to_string(root) + " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
             std::to_string(at) + "\n%%EOF\n";
    qvt::test::WriteFile(file, bytes);
}

// The objects of a signed letter that the tests change: the trailer, the form, the signed
// field and its signature dictionary, as qpdf shows them.
struct SignedObjects {
    std::string trailer;
    int form = 0;
    std::string formText;
    int field = 0;
    std::string fieldText;
    int signature = 0;
    std::string signatureText;
    int page = 0;  // the page of the field's widget
    std::string pageText;
    int size = 0;  // the trailer's Size: the first free object number
};

SignedObjects ReadSignedObjects(const fs::path& file) {
    const auto show = [&](int number) {
        return RunTool({"qpdf", "--show-object=" + std::to_string(number), file.string()}).output;
    };
    SignedObjects objects;
    objects.trailer = RunTool({"qpdf", "--show-object=trailer", file.string()}).output;
    objects.form = Reference(show(Reference(objects.trailer, "Root")), "AcroForm");
    objects.formText = show(objects.form);
    const size_t list = objects.formText.find("/Fields [ ");
    EXPECT_NE(list, std::string::npos) << objects.formText;
    if (list == std::string::npos) return objects;
    objects.field = std::stoi(objects.formText.substr(list + 10));
    objects.fieldText = show(objects.field);
    objects.signature = Reference(objects.fieldText, "V");
    objects.signatureText = show(objects.signature);
    objects.page = Reference(objects.fieldText, "P");
    objects.pageText = show(objects.page);
    const size_t sizeAt = objects.trailer.find("/Size ");
    if (sizeAt != std::string::npos) objects.size = std::stoi(objects.trailer.substr(sizeAt + 6));
    return objects;
}

// The trailer with a Size that leaves room for `added` more objects.
std::string Grown(const SignedObjects& objects, int added) {
    std::string grown = objects.trailer;
    const size_t sizeAt = grown.find("/Size ");
    grown.replace(sizeAt, 6 + std::to_string(objects.size).size(),
                  "/Size " + std::to_string(objects.size + added));
    return grown;
}

// A signature that a later revision or a damaged byte takes away, or a file cut off, is never
// a file without problems: validate names what happened and ends with a status of its own (3
// for a file that cannot be read whole, whatever its signatures).
// A file with no signature at all is not "valid" either.
TEST_P(SigningTest, LostSignaturesAndUnsignedFilesAreNotValid) {
    struct Case {
        const char* what;
        bool sign;
        std::function<void(const fs::path&, std::string&)> change;
        std::string expected;
        int status;
        // What revert of the field says and its status, as validate ends. It used to say
        // "has no signature field" (1) or "no handler for the filter" (2) of a field that lost
        // its signature.
        std::string reverted;
        int revertStatus;
    };
    const fs::path document = root_ / "docs" / "letter.pdf";
    const std::string cutOff = "qvt-pdf: " + document.string() +
                               ": cannot be read whole (its cross-reference or an object is "
                               "damaged, or the file is cut off)\n";
    const std::string removed = "Signature1: signature removed or damaged since revision 2\n";
    // A later revision that redefines objects of the signed letter, each changed by `edit`.
    const auto revision =
        [](const std::function<std::vector<std::pair<int, std::string>>(const SignedObjects&)>&
               edit) {
            return [edit](const fs::path& file, std::string& bytes) {
                qvt::test::WriteFile(file, bytes);
                const SignedObjects objects = ReadSignedObjects(file);
                ASSERT_NE(objects.signature, 0) << objects.fieldText;
                AppendRevision(file, edit(objects), objects.trailer);
                bytes = ReadText(file);
            };
        };
    // The letter is one revision, its signature the second.
    const Case cases[] = {
        {"a byte of the signed field dictionary", true,
         [](const fs::path&, std::string& bytes) {
             const size_t at = bytes.rfind("/FT /Sig");
             ASSERT_NE(at, std::string::npos);
             bytes[at] = '?';
         },
         removed + cutOff, 3, removed + cutOff, 3},
        {"a later revision points the field's value at the field", true,
         revision([](const SignedObjects& objects) {
             std::string text = objects.fieldText;
             const std::string from = "/V " + std::to_string(objects.signature) + " 0 R";
             text.replace(text.find(from), from.size(),
                          "/V " + std::to_string(objects.field) + " 0 R");
             return std::vector<std::pair<int, std::string>>{{objects.field, text}};
         }),
         removed, 4, removed, 4},
        {"a later revision takes the field out of the form and off its page", true,
         revision([](const SignedObjects& objects) {
             const auto emptied = [](std::string text, const std::string& key) {
                 const size_t list = text.find("/" + key + " [ ");
                 text.replace(list, text.find(']', list) - list + 1, "/" + key + " [ ]");
                 return text;
             };
             return std::vector<std::pair<int, std::string>>{
                 {objects.form, emptied(objects.formText, "Fields")},
                 {objects.page, emptied(objects.pageText, "Annots")}};
         }),
         removed, 4, removed, 4},
        {"a later revision frees the signature dictionary", true,
         revision([](const SignedObjects& objects) {
             return std::vector<std::pair<int, std::string>>{{objects.signature, "free"}};
         }),
         removed, 4, removed, 4},
        {"the file cut inside the first signed range", true,
         [](const fs::path&, std::string& bytes) {
             const size_t range = bytes.rfind("/ByteRange [0 ");
             ASSERT_NE(range, std::string::npos);
             bytes.resize(std::stoull(bytes.substr(range + 14)) - 1);
         },
         "Signature1: not signed\n" + cutOff, 3, "Signature1: not signed\n" + cutOff, 3},
        {"the file's tail cut off", true,
         [](const fs::path&, std::string& bytes) { bytes.resize(bytes.rfind("startxref")); },
         // With a cross-reference stream the file does not read at all.
         GetParam() ? "qvt-pdf: " + document.string() + ": cannot be read as a PDF document\n"
                    : "Signature1: 2 Signature is invalid\n" + cutOff,
         3,
         GetParam() ? "qvt-pdf: " + document.string() + ": cannot be read as a PDF document\n"
                    : "Signature1: 2 invalid\n" + cutOff,
         3},
        {"no signature at all", false, [](const fs::path&, std::string&) {},
         "Signature1: not signed\nno signature\n", 7, "Signature1: not signed\n", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(document);
        Document(GetParam());
        if (c.sign) Pdf({"sign", document.string(), "--field", "Signature1"});
        std::string bytes = ReadText(document);
        c.change(document, bytes);
        qvt::test::WriteFile(document, bytes);
        EXPECT_EQ(Pdf({"validate", document.string()}, c.status).output, c.expected);
        EXPECT_EQ(
            Pdf({"revert", document.string(), "--field", "Signature1"}, c.revertStatus).output,
            c.reverted);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SigningTest, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "ObjectStreams" : "CrossReferenceTable";
                         });

// A signed file changed afterwards: the handler sees it through the digest and the
// end-of-file markers the viewer reports.
TEST_F(PdfHostTest, ValidationSeesChangesAfterSigning) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool last;  // change the last occurrence, else the first
        const char* expected;
        int status;  // 4: a signature is not valid; 5: valid, but the file changed since; 3:
                     // the file cannot be read whole
    };
    const Case cases[] = {
        // The field's first text, in the original part; the signed revision supersedes it.
        {"a signed byte", "(Signature1)", "(Signaturf1)", false,
         "Signature1: 2 Signature is invalid\n", 4},
        // Without its marker the signed revision never ended: the file reads as cut off.
        {"the signed revision's end marker", "%%EOF", "%%EOX", true,
         "Signature1: 2 Signature is invalid\nqvt-pdf: DOCUMENT: cannot be read whole (its "
         "cross-reference or an object is damaged, or the file is cut off)\n",
         3},
        // The test plug-in takes these bytes for no change; the host still tells.
        {"bytes appended without a revision", "%%EOF\n", "%%EOF\n% note\n", true,
         "Signature1: 4 Signature is valid, changed since signing (bytes added after it)\n", 5},
    };
    const fs::path document = Document(false);
    Pdf({"sign", document.string(), "--field", "Signature1"});
    const std::string signedBytes = ReadText(document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = signedBytes;
        const size_t at = c.last ? bytes.rfind(c.from) : bytes.find(c.from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, std::string(c.from).size(), c.to);
        qvt::test::WriteFile(document, bytes);
        std::string expected = c.expected;
        if (const size_t at = expected.find("DOCUMENT"); at != std::string::npos) {
            expected.replace(at, 8, document.string());
        }
        EXPECT_EQ(Pdf({"validate", document.string()}, c.status).output, expected);
    }
}

// A second field of the signed field's name, whose signature dictionary claims a signer but
// holds no signature: each field is validated as itself, the shared name is said, and the
// second is not valid. Both used to read as the signed field, "4 valid", with status 0. The
// name is written plainly or in UTF-16.
TEST_F(PdfHostTest, AFieldOfTheSignedFieldsNameTakesNoneOfItsVerdict) {
    for (const char* twin : {"(Signature1)", "<FEFF005300690067006E006100740075007200650031>"}) {
        SCOPED_TRACE(twin);
        const fs::path document = root_ / "twin.pdf";
        fs::remove(document);
        Run({QVT_ADD_SIG_FIELD, qvt::test::LetterPdf().string(), document.string(), "--twin",
             twin});
        Pdf({"sign", document.string(), "--field", "Signature1 (1 of 2)"});
        EXPECT_EQ(Pdf({"validate", document.string()}, 4).output,
                  "qvt-pdf: 2 signature fields are named \"Signature1\": each is validated as "
                  "itself\n"
                  "Signature1 (1 of 2): 4 Signature is valid\n"
                  "Signature1 (2 of 2): 2 Signature is invalid\n");
    }
}

// Every command that acts on one signature field names it as validate does: a name that
// several fields share is refused with the list of them, each named by its place, and the
// place names the one field. They used to act on the first field of the name (the lowest
// object number), whichever the user meant: a planted field took the signed one's place.
TEST_F(PdfHostTest, AFieldOfASharedNameIsNamedByItsPlace) {
    const fs::path document = root_ / "twin.pdf";
    Run({QVT_ADD_SIG_FIELD, qvt::test::LetterPdf().string(), document.string(), "--twin",
         "(Signature1)"});
    const std::string refusal =
        "qvt-pdf: \"Signature1\" names 2 signature fields; name one by its place:\n"
        "qvt-pdf:   --field \"Signature1 (1 of 2)\" (SIGNED)\n"
        "qvt-pdf:   --field \"Signature1 (2 of 2)\" (not signed)\n";
    const auto refused = [&](const char* first) {
        std::string text = refusal;
        text.replace(text.find("SIGNED"), 6, first);
        return text;
    };
    const std::string unchanged = ReadText(document);
    EXPECT_EQ(Pdf({"sign", document.string(), "--field", "Signature1"}, 1).output,
              refused("not signed"));
    EXPECT_EQ(ReadText(document), unchanged);
    Pdf({"sign", document.string(), "--field", "Signature1 (1 of 2)"});
    const std::string note =
        "qvt-pdf: 2 signature fields are named \"Signature1\": each is validated as itself\n";
    const struct {
        std::vector<std::string> command;
        std::string shown;  // the whole output, or for properties its last line
        int status;
    } cases[] = {
        {{"revert", "Signature1"}, refused("signed"), 1},
        {{"unvalidate", "Signature1"}, refused("signed"), 1},
        {{"properties", "Signature1"}, refused("signed"), 1},
        {{"sign", "Signature1"}, refused("signed"), 1},
        {{"revert", "Signature1 (1 of 2)"}, "Signature1 (1 of 2): 4 valid\n", 0},
        {{"unvalidate", "Signature1 (1 of 2)"}, "Signature1 (1 of 2): 1 validity unknown\n", 0},
        {{"properties", "Signature1 (1 of 2)"}, "Signature1 (1 of 2): properties 1\n", 0},
        {{"revert", "Signature1 (2 of 2)"}, "Signature1 (2 of 2): 2 invalid\n", 4},
        {{"sign", "Signature1 (1 of 2)"},
         "qvt-pdf: \"Signature1 (1 of 2)\" is already signed; sign a new field (--field NAME "
         "--page P --rect X1 Y1 X2 Y2)\n",
         6},
        {{"validate", "Signature1 (2 of 2)"},
         note + "Signature1 (2 of 2): 2 Signature is invalid\n",
         4},
        {{"revert", "Signature1 (3 of 2)"},
         "qvt-pdf: " + document.string() + " has no signature field \"Signature1 (3 of 2)\"\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        std::string shown =
            Pdf({c.command[0], document.string(), "--field", c.command[1]}, c.status).output;
        if (c.command[0] == "properties" && c.status == 0) {
            EXPECT_NE(shown.find("qvt-pdf: Signature properties: Signature is valid\n"),
                      std::string::npos)
                << shown;
            shown.erase(0, shown.rfind('\n', shown.size() - 2) + 1);
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// Names a reader could take for one another are said before the lines that use them: a field
// a later revision put in the form in place of the signed one, with its name and its signature
// dictionary, and a field whose name differs from the signed one's only by a zero-width space.
// They printed two lines of the same name with no word of it.
TEST_F(PdfHostTest, NamesAReaderCannotTellApartAreSaid) {
    const fs::path document = root_ / "alike.pdf";
    {
        SCOPED_TRACE("a new field with the signed field's value");
        fs::remove(document);
        fs::copy_file(Document(false), document);
        Pdf({"sign", document.string(), "--field", "Signature1"});
        const SignedObjects objects = ReadSignedObjects(document);
        std::string form = objects.formText;
        const size_t list = form.find("/Fields [ ");
        ASSERT_NE(list, std::string::npos);
        form.replace(list, form.find(']', list) - list + 1,
                     "/Fields [ " + std::to_string(objects.size) + " 0 R ]");
        AppendRevision(document, {{objects.form, form}, {objects.size, objects.fieldText}},
                       Grown(objects, 1));
        // The signed field is still on its page: both fields show the one signature.
        const std::string shown =
            "Signature1 (K of 2): 4 Signature is valid, changed since signing "
            "(1 later revision)\n";
        std::string first = shown, second = shown;
        first.replace(first.find('K'), 1, "1");
        second.replace(second.find('K'), 1, "2");
        EXPECT_EQ(Pdf({"validate", document.string()}, 5).output,
                  "qvt-pdf: 2 signature fields are named \"Signature1\": each is validated as "
                  "itself\n" +
                      first + second);
    }
    {
        SCOPED_TRACE("a zero-width space");
        fs::remove(document);
        Run({QVT_ADD_SIG_FIELD, qvt::test::LetterPdf().string(), document.string(), "--twin",
             "<FEFF005300690067006E006100740075007200650031200B>"});
        Pdf({"sign", document.string(), "--field", "Signature1"});
        EXPECT_EQ(Pdf({"validate", document.string()}, 4).output,
                  "qvt-pdf: signature fields \"Signature1\" and \"Signature1<U+200B>\" look alike: "
                  "their names differ only in characters that do not show\n"
                  "Signature1: 4 Signature is valid\n"
                  "Signature1<U+200B>: 2 Signature is invalid\n");
        EXPECT_EQ(Pdf({"revert", document.string(), "--field", "Signature1<U+200B>"}, 4).output,
                  "Signature1<U+200B>: 2 invalid\n");
    }
}

// A later revision that only adds an unreferenced copy of the signature dictionary loses no
// signature: the file changed since signing, no more, however the copy is written: byte for
// byte, with its Contents written in the dictionary, or with its Contents in an object of its
// own. The last two read "signature removed or damaged", 4.
TEST_F(PdfHostTest, AnUnreferencedCopyOfTheSignatureIsNoLostSignature) {
    const fs::path document = Document(false);
    Pdf({"sign", document.string(), "--field", "Signature1"});
    const std::string signedBytes = ReadText(document);
    const SignedObjects objects = ReadSignedObjects(document);
    const int contents = Reference(objects.signatureText, "Contents");
    ASSERT_NE(contents, 0) << objects.signatureText;
    const std::string contentsReference = "/Contents " + std::to_string(contents) + " 0 R";
    const std::string data = Run({"qpdf", "--show-object=" + std::to_string(contents),
                                  "--filtered-stream-data", document.string()})
                                 .output;
    const std::string raw = Run({"qpdf", "--show-object=" + std::to_string(contents),
                                 "--raw-stream-data", document.string()})
                                .output;
    // qpdf shows a stream as "Object is stream.  Dictionary:" and its dictionary.
    std::string stream =
        Run({"qpdf", "--show-object=" + std::to_string(contents), document.string()}).output;
    stream.erase(0, stream.find("<<"));
    // The copy with its Contents replaced by `by`.
    const auto withContents = [&](const std::string& by) {
        std::string copy = objects.signatureText;
        copy.replace(copy.find(contentsReference), contentsReference.size(), "/Contents " + by);
        return copy;
    };
    std::string hex;
    for (const unsigned char byte : data) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    const int second = objects.size + 1;
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> added;
    } cases[] = {
        {"byte for byte", {{objects.size, objects.signatureText}}},
        {"its Contents written in it", {{objects.size, withContents("<" + hex + ">")}}},
        {"its Contents in an object of its own",
         {{objects.size, withContents(std::to_string(second) + " 0 R")},
          {second, stream + "\nstream\n" + raw + "\nendstream"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvt::test::WriteFile(document, signedBytes);
        AppendRevision(document, c.added, Grown(objects, static_cast<int>(c.added.size())));
        EXPECT_EQ(Pdf({"validate", document.string()}, 5).output,
                  "Signature1: 4 Signature is valid, changed since signing (1 later revision)\n");
    }
}

// Signing a field that holds a signature would drop that signature: the host refuses, with
// its own exit status, and leaves the document as it was. A field whose Contents was never
// filled in holds no signature and is signed.
TEST_F(PdfHostTest, SignedFieldIsNotSignedAgain) {
    const fs::path document = Document(false);
    {
        ScopedEnv fault("QVT_TEST_PLUGIN_FAULT", "blanks");
        Pdf({"sign", document.string(), "--field", "Signature1"});
    }
    Pdf({"sign", document.string(), "--field", "Signature1"});
    const std::string before = ReadText(document);
    EXPECT_EQ(Pdf({"sign", document.string(), "--field", "Signature1"}, 6).output,
              "qvt-pdf: \"Signature1\" is already signed; sign a new field "
              "(--field NAME --page P --rect X1 Y1 X2 Y2)\n");
    EXPECT_EQ(ReadText(document), before);
    EXPECT_EQ(Listing(document.parent_path()), std::vector<std::string>{"letter.pdf"});
}

// A digest is any 16 bytes, its first one a blank (0x20) too: such a signature is valid, not
// taken for a room that was never filled in. The signed revision's second /ID is varied until
// the digest of its ranges begins with 0x20, and the digest is written in place.
TEST_F(PdfHostTest, DigestBeginningWithABlankByteIsValid) {
    const fs::path document = Document(false);
    Pdf({"sign", document.string(), "--field", "Signature1"});
    const auto report = Report();
    ASSERT_EQ(report.count("contents"), 1u);
    const size_t o = std::stoull(report.at("contents")[0]);
    const size_t n = std::stoull(report.at("contents")[1]);
    const size_t dataOffset = std::stoull(report.at("contents")[2]);
    std::string bytes = ReadText(document);
    const size_t id = bytes.rfind(" /ID [<");
    ASSERT_NE(id, std::string::npos);
    ASSERT_GT(id, o + n);
    const size_t varied = id + 7 + 32 + 3 + 28;  // the last 4 digits of the second identifier
    ASSERT_EQ(bytes.compare(id + 7 + 32, 3, "> <"), 0);

    auto digestOf = [&] {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
        EXPECT_EQ(EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr), 1);
        EVP_DigestUpdate(md.get(), bytes.data(), o);
        EVP_DigestUpdate(md.get(), bytes.data() + o + n, bytes.size() - o - n);
        EVP_DigestFinal_ex(md.get(), digest.data(), &size);
        return std::string(reinterpret_cast<const char*>(digest.data()), size);
    };
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digest;
    for (unsigned k = 0; k < 0x10000; ++k) {
        for (int i = 0; i < 4; ++i) {
            bytes[varied + static_cast<size_t>(i)] = kDigits[(k >> (12 - 4 * i)) & 15];
        }
        digest = digestOf();
        if (digest[0] == ' ') {
            break;
        }
    }
    ASSERT_EQ(digest.size(), 16u);
    ASSERT_EQ(digest[0], ' ');
    for (size_t i = 0; i < digest.size(); ++i) {
        const auto c = static_cast<unsigned char>(digest[i]);
        bytes[dataOffset + 2 * i] = kDigits[c >> 4];
        bytes[dataOffset + 2 * i + 1] = kDigits[c & 15];
    }
    qvt::test::WriteFile(document, bytes);

    EXPECT_EQ(Pdf({"validate", document.string()}).output, "Signature1: 4 Signature is valid\n");
}

// Files that a signing would spoil are refused in words and left as they were: bytes before
// "%PDF" (the update's offsets would not read as the file's), a cross-reference that readers
// must mend (shifted objects, a wrong "startxref"), and an encrypted file. qpdf and poppler
// read each file after the attempt as before it.
TEST_F(PdfHostTest, FilesASigningWouldSpoilAreRefusedUnchanged) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> change;
        const char* said;
    };
    const auto shiftStartxref = [](const std::string& bytes) {
        const size_t at = bytes.rfind("startxref");
        const size_t digits = bytes.find_first_of("0123456789", at);
        const size_t end = bytes.find_first_not_of("0123456789", digits);
        const long long value = std::stoll(bytes.substr(digits, end - digits));
        return bytes.substr(0, digits) + std::to_string(value + 7) + bytes.substr(end);
    };
    const Case cases[] = {
        {"a mail header before %PDF",
         [](const std::string& bytes) {
             return "Content-Type: application/pdf\r\nContent-Length: " +
                    std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
         },
         "bytes before its %PDF header"},
        {"42 bytes after the header",
         [](const std::string& bytes) {
             const size_t line = bytes.find('\n') + 1;
             return bytes.substr(0, line) + "%" + std::string(40, 'x') + "\n" + bytes.substr(line);
         },
         "cross-reference is damaged"},
        {"startxref off by 7", shiftStartxref, "cross-reference is damaged"},
    };
    const auto pages = [&](const fs::path& file) {
        const ToolResult info = RunTool({"pdfinfo", file.string()});
        const size_t at = info.output.find("Pages:");
        return at == std::string::npos ? std::string("none: ") + info.errors
                                       : info.output.substr(at, info.output.find('\n', at) - at);
    };
    for (const bool objectStreams : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (objectStreams ? ", object streams" : ""));
            const fs::path document = Document(objectStreams);
            qvt::test::WriteFile(document, c.change(ReadText(document)));
            const std::string before = ReadText(document);
            const ToolResult checkedBefore = RunTool({"qpdf", "--check", document.string()});
            const std::string pagesBefore = pages(document);
            for (const std::vector<std::string>& place :
                 {std::vector<std::string>{},
                  std::vector<std::string>{"--page", "1", "--rect", "300", "72", "450", "122"}}) {
                std::vector<std::string> arguments{"sign", document.string(), "--field",
                                                   place.empty() ? "Signature1" : "Approval"};
                arguments.insert(arguments.end(), place.begin(), place.end());
                const ToolResult refused = Pdf(arguments, 3);
                // A damaged cross-reference stream is not mended by qpdf at all: the file
                // cannot be opened, which is said as such.
                const bool unopened =
                    objectStreams &&
                    refused.output.find("cannot be read as a PDF document") != std::string::npos;
                EXPECT_TRUE(refused.output.find(c.said) != std::string::npos || unopened)
                    << refused.output;
                EXPECT_EQ(refused.output.find("signed\n"), std::string::npos) << refused.output;
            }
            EXPECT_TRUE(ReadText(document) == before) << "the file changed";
            EXPECT_EQ(Listing(document.parent_path()), std::vector<std::string>{"letter.pdf"});
            EXPECT_EQ(RunTool({"qpdf", "--check", document.string()}).exitCode,
                      checkedBefore.exitCode);
            EXPECT_EQ(pages(document), pagesBefore);
        }
    }
    // Encrypted (an empty user password: qpdf opens it): refused as encrypted.
    const fs::path document = Document(false);
    const fs::path encrypted = document.parent_path() / "encrypted.pdf";
    Run({"qpdf", "--encrypt", "", "owner", "256", "--", document.string(), encrypted.string()});
    const std::string before = ReadText(encrypted);
    const ToolResult refused = Pdf({"sign", encrypted.string(), "--field", "Signature1"}, 3);
    EXPECT_EQ(refused.output,
              "qvt-pdf: " + encrypted.string() + ": the file is encrypted; it is not signed\n");
    EXPECT_TRUE(ReadText(encrypted) == before) << "the file changed";
    // With a password to open it, it cannot be read at all: said as encrypted, not as a file
    // that is no PDF document.
    const fs::path locked = document.parent_path() / "locked.pdf";
    Run({"qpdf", "--encrypt", "user", "owner", "256", "--", document.string(), locked.string()});
    const std::string lockedBefore = ReadText(locked);
    const ToolResult unreadable = Pdf({"sign", locked.string(), "--field", "Signature1"}, 3);
    EXPECT_EQ(unreadable.output, "qvt-pdf: " + locked.string() +
                                     ": the file is encrypted: it opens only with its password\n");
    EXPECT_TRUE(ReadText(locked) == lockedBefore) << "the file changed";
}

// A new signature field's name: never that of a field the form has (whatever its type), and a
// dotted name is split into its parts, the field made under the fields its first parts name.
TEST_F(PdfHostTest, NewFieldNamesAreUniqueAndSplitIntoParts) {
    const fs::path document = root_ / "docs" / "form.pdf";
    fs::create_directories(document.parent_path());
    qvt::test::WriteFile(
        document,
        qvt::test::PdfFile()
            .Add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R] >> >>")
            .Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 7 0 "
                 "R] >>")
            .Add("<< /FT /Tx /T (Name) /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /P 3 "
                 "0 R >>")
            .Add("<< /FT /Btn /T (Agree) /Type /Annot /Subtype /Widget /Rect [10 40 30 60] /P 3 "
                 "0 R >>")
            .Add("<< /T (address) /Kids [7 0 R] >>")
            .Add("<< /FT /Tx /T (city) /Parent 6 0 R /Type /Annot /Subtype /Widget /Rect [10 70 "
                 "100 90] /P 3 0 R >>")
            .Text());
    const std::vector<std::string> place = {"--page", "1", "--rect", "300", "72", "450", "122"};
    const auto sign = [&](const std::string& name, int expected) {
        std::vector<std::string> arguments{"sign", document.string(), "--field", name};
        arguments.insert(arguments.end(), place.begin(), place.end());
        return Pdf(arguments, expected);
    };
    for (const char* taken : {"Name", "Agree", "address.city", "address"}) {
        SCOPED_TRACE(taken);
        const std::string before = ReadText(document);
        const ToolResult refused = sign(taken, 1);
        EXPECT_NE(refused.output.find("a field named"), std::string::npos) << refused.output;
        EXPECT_TRUE(ReadText(document) == before) << "the file changed";
    }
    EXPECT_EQ(sign("address.street", 0).output, "address.street: signed\n");
    EXPECT_EQ(sign("a.b.c", 0).output, "a.b.c: signed\n");
    EXPECT_EQ(sign("Name.x", 1).output.find("a field named") != std::string::npos, true);
    // The form: one field of each full name, the new ones signature fields whose partial names
    // hold no period.
    const ToolResult fields = Pdf({"fields", document.string()});
    EXPECT_EQ(fields.output,
              "Name text\n"
              "Agree button\n"
              "address.city text\n"
              "address.street signature signed\n"
              "a.b.c signature signed\n");
    Run({"qpdf", "--check", document.string()});
    const ToolResult json = Run({"qpdf", "--json", "--json-key=acroform", document.string()});
    for (const char* full :
         {"\"address.city\"", "\"address.street\"", "\"a.b.c\"", "\"Name\"", "\"Agree\""}) {
        size_t count = 0;
        for (size_t at = json.output.find("\"fullname\": " + std::string(full));
             at != std::string::npos;
             at = json.output.find("\"fullname\": " + std::string(full), at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << full << json.output;
    }
    EXPECT_EQ(json.output.find("\"partialname\": \"address.street\""), std::string::npos);
    EXPECT_EQ(json.output.find("\"partialname\": \"a.b.c\""), std::string::npos);
}

// A page tree whose /Kids lead back to an ancestor: every command answers that the file
// cannot be read, and none of them ends the program.
TEST_F(PdfHostTest, LoopedPageTreeCannotBeRead) {
    const fs::path document = root_ / "looped.pdf";
    qvt::test::WriteFile(
        document, qvt::test::PdfFile()
                      .Add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>")
                      .Add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                      .Add("<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>")
                      .Add("<< /FT /Sig /T (Signature1) /V 5 0 R /Type /Annot /Subtype /Widget "
                           "/Rect [0 0 10 10] >>")
                      .Add("<< /Filter /Qvt.TestSign /ByteRange [0 1 2 3] /Contents <00> >>")
                      .Text());
    const std::vector<std::vector<std::string>> commands = {
        {"validate", document.string()},
        {"validate", document.string(), "--field", "Signature1"},
        {"properties", document.string(), "--field", "Signature1"},
        {"unvalidate", document.string(), "--field", "Signature1"},
        {"sign", document.string(), "--field", "Signature1"},
        {"sign", document.string(), "--field", "New", "--page", "1", "--rect", "0", "0", "9", "9"},
        {"fields", document.string()},
    };
    const std::string before = ReadText(document);
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        EXPECT_EQ(Pdf(command, 3).output,
                  "qvt-pdf: " + document.string() + ": cannot be read as a PDF document\n");
    }
    EXPECT_EQ(ReadText(document), before);
}

// Signings into different fields of one file at the same moment take turns: each that reports
// its field signed left its signature there, and qpdf still reads the file.
TEST_F(PdfHostTest, SigningsAtTheSameTimeKeepEverySignature) {
    const fs::path document = Document(false);
    const std::vector<std::string> fields = {"First", "Second", "Third", "Fourth"};
    std::vector<ToolResult> runs(fields.size());
    std::vector<std::thread> threads;
    threads.reserve(fields.size());
    for (size_t at = 0; at < fields.size(); ++at) {
        threads.emplace_back([&, at] {
            const std::string x = std::to_string(50 + 120 * at);
            runs[at] = RunTool({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", answers_.string(),
                                "sign", document.string(), "--field", fields[at], "--page", "1",
                                "--rect", x, "72", std::to_string(150 + 120 * at), "122"});
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::string expected;
    for (size_t at = 0; at < fields.size(); ++at) {
        EXPECT_EQ(runs[at].exitCode, 0) << runs[at].output << runs[at].errors;
        EXPECT_EQ(runs[at].output, fields[at] + ": signed\n");
    }
    const std::string listed = Pdf({"fields", document.string()}).output;
    for (const std::string& field : fields) {
        EXPECT_NE(listed.find(field + " signature signed\n"), std::string::npos) << listed;
    }
    // Each signature valid; all but the last changed since by the later revisions.
    const std::string validated = Pdf({"validate", document.string()}, 5).output;
    size_t valid = 0;
    for (size_t at = validated.find("4 Signature is valid"); at != std::string::npos;
         at = validated.find("4 Signature is valid", at + 1)) {
        ++valid;
    }
    EXPECT_EQ(valid, fields.size()) << validated;
    Run({"qpdf", "--check", document.string()});
    EXPECT_EQ(Listing(document.parent_path()), std::vector<std::string>{"letter.pdf"});
}

// Validity states through un-validation and revert, and the properties alert.
TEST_F(PdfHostTest, UnvalidateRevertAndProperties) {
    const fs::path document = Document(false);
    Pdf({"sign", document.string(), "--field", "Signature1"});
    EXPECT_EQ(Pdf({"unvalidate", document.string(), "--field", "Signature1"}).output,
              "Signature1: 1 validity unknown\n");
    EXPECT_EQ(Pdf({"revert", document.string(), "--field", "Signature1"}).output,
              "Signature1: 4 valid\n");
    const std::string shown =
        Pdf({"properties", document.string(), "--field", "Signature1"}).output;
    EXPECT_NE(shown.find("qvt-pdf: Signature properties: Signature is valid\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Signature1: properties 1\n"), std::string::npos) << shown;
    // A file changed after the signature: revert says so and ends with 5, as validate does (it
    // said "4 valid" and ended with 0).
    const std::string signedBytes = ReadText(document);
    std::string grown = signedBytes;
    grown.replace(grown.rfind("%%EOF\n"), 6, "%%EOF\n% note\n");
    qvt::test::WriteFile(document, grown);
    EXPECT_EQ(Pdf({"revert", document.string(), "--field", "Signature1"}, 5).output,
              "Signature1: 4 valid, changed since signing (bytes added after it)\n");
    qvt::test::WriteFile(document, signedBytes);
    // Revert ends as validate does for the state it shows: a signature whose signed bytes
    // changed reverts to invalid (4), never to success. The file is not written.
    std::string bytes = ReadText(document);
    const size_t at = bytes.find("(Signature1)");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 12, "(Signaturf1)");
    qvt::test::WriteFile(document, bytes);
    EXPECT_EQ(Pdf({"revert", document.string(), "--field", "Signature1"}, 4).output,
              "Signature1: 2 invalid\n");
    // The installed answers alone answer what it shows, as documented.
    for (const char* installed : {README_ANSWERS, SIGN_VERIFY_ANSWERS}) {
        SCOPED_TRACE(installed);
        const ToolResult reverted =
            RunTool({QVT_PDF_PROGRAM, "--ui", "scripted", "--answers", installed, "revert",
                     document.string(), "--field", "Signature1"});
        EXPECT_EQ(reverted.exitCode, 4) << reverted.output << reverted.errors;
    }
    EXPECT_EQ(Pdf({"unvalidate", document.string(), "--field", "Signature1"}).output,
              "Signature1: 1 validity unknown\n");
    EXPECT_TRUE(ReadText(document) == bytes);
}

// Viewers below 6 report the end-of-file markers past their end of line, the offset at
// which their signed-end rule ends the signed bytes; they get no validity text from the
// handler, so the host words the state.
TEST_F(PdfHostTest, OlderViewersValidateWithTheirMarkerConvention) {
    const fs::path document = Document(false);
    Pdf({"sign", document.string(), "--field", "Signature1"});
    for (const char* version : {"4", "5"}) {
        EXPECT_EQ(Pdf({"--viewer-version", version, "validate", document.string()}).output,
                  "Signature1: 4 valid\n");
    }
}

// What the host refuses leaves the document byte-identical and no temporary file behind.
TEST_F(PdfHostTest, RefusalsLeaveTheDocumentUnchanged) {
    struct Case {
        const char* what;
        const char* fault;  // QVT_TEST_PLUGIN_FAULT
        std::vector<std::string> options;
        const char* said;  // in standard output or error
    };
    const Case cases[] = {
        {"an array longer than its place", "long-array", {}, "did not finish"},
        {"a text beyond the stream's data", "long-text", {}, "did not finish"},
        {"a finish that fails", "finish", {}, "did not finish"},
        {"a required table missing", "", {"--without", "PDSRead"}, "the handshake failed"},
        {"DigSigHFT withheld", "", {"--without", "DigSigHFT"}, "importing and registering failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path document = Document(false);
        const std::string before = ReadText(document);
        ScopedEnv fault("QVT_TEST_PLUGIN_FAULT", std::string(c.fault));
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"sign", document.string(), "--field", "Signature1"});
        const ToolResult result = Pdf(arguments, 2);
        EXPECT_NE((result.output + result.errors).find(c.said), std::string::npos)
            << result.output << result.errors;
        EXPECT_EQ(ReadText(document), before);
        EXPECT_EQ(Listing(document.parent_path()), std::vector<std::string>{"letter.pdf"});
    }
}

// The exit status tells a wrong command line from a file that cannot be read.
TEST_F(PdfHostTest, ExitStatuses) {
    const fs::path document = Document(false);
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"sign"}, 1},
        {{"--viewer-version", "7", "fields", document.string()}, 1},
        {{"sign", document.string(), "--field", "Missing"}, 1},
        {{"sign", document.string(), "--field", "New", "--page", "9", "--rect", "0", "0", "9", "9"},
         1},
        {{"validate", (root_ / "absent.pdf").string()}, 3},
        {{"fields", qvt::test::LetterText().string()}, 3},
    };
    for (const Case& c : cases) {
        Pdf(c.arguments, c.status);
    }
    EXPECT_EQ(Pdf({"validate", (root_ / "absent.pdf").string()}, 3).output,
              "qvt-pdf: " + (root_ / "absent.pdf").string() + ": no such file\n");
    EXPECT_EQ(Pdf({"validate", document.string()}, 7).output,
              "Signature1: not signed\nno signature\n");
}

// Dialogs are answered as in every host: by the rules of --answers, else of the file
// QVT_UI_ANSWERS names; a message box no rule answers ends the run with status 2, whatever
// the command answered.
TEST_F(PdfHostTest, DialogsAreAnsweredAsInEveryHost) {
    const fs::path document = Document(false);
    Pdf({"sign", document.string(), "--field", "Signature1"});
    const fs::path none = root_ / "none.txt";
    qvt::test::WriteFile(none, "# nothing answered\n");
    const std::vector<std::string> properties = {"properties", document.string(), "--field",
                                                 "Signature1"};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string environment;  // QVT_UI_ANSWERS
        int status;
    };
    const Case cases[] = {
        {"--answers that answer the box", {"--answers", answers_.string()}, "", 0},
        {"--answers that do not", {"--answers", none.string()}, "", 2},
        {"QVT_UI_ANSWERS that answer the box", {}, answers_.string(), 0},
        {"QVT_UI_ANSWERS that do not", {}, none.string(), 2},
        {"--answers before QVT_UI_ANSWERS", {"--answers", answers_.string()}, none.string(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv answers("QVT_UI_ANSWERS", c.environment);
        std::vector<std::string> argv = {QVT_PDF_PROGRAM, "--ui", "scripted"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), properties.begin(), properties.end());
        const ToolResult shown = Run(argv, c.status);
        EXPECT_NE(shown.output.find("Signature1: properties 1\n"), std::string::npos)
            << shown.output;
        EXPECT_EQ(shown.errors.find("Signature properties") != std::string::npos, c.status == 2)
            << shown.errors;
    }
}

// A page rendered by pdftoppm as a binary PPM (P6, maximum 255).
struct Raster {
    int width = 0;
    int height = 0;
    std::string pixels;

    struct Rgb {
        int r, g, b;
    };
    Rgb At(int x, int y) const {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
        return {static_cast<unsigned char>(pixels[at]), static_cast<unsigned char>(pixels[at + 1]),
                static_cast<unsigned char>(pixels[at + 2])};
    }
};

Raster ReadPpm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int maximum = 0;
    Raster raster;
    in >> magic >> raster.width >> raster.height >> maximum;
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maximum, 255);
    raster.pixels = bytes.substr(static_cast<size_t>(in.tellg()));
    EXPECT_EQ(raster.pixels.size(), static_cast<size_t>(raster.width) * raster.height * 3);
    return raster;
}

// The appearances the test plug-in draws with the forms layer at commit, as poppler renders
// them at 72 dpi (one pixel a unit): each standard layer where it belongs, the widgets'
// background at their corners, the border in its MK colour and the text inside its rectangle.
TEST_F(PdfHostTest, FormsLayerAppearancesRender) {
    const fs::path document = Document(false);
    ScopedEnv appearance("QVT_TEST_PLUGIN_APPEARANCE", "1");
    Pdf({"sign", document.string(), "--field", "Signature1"});
    Run({"qpdf", "--check", document.string()});
    const fs::path prefix = root_ / "page";
    Run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", document.string(), prefix.string()});
    const Raster page = ReadPpm(ReadText(root_ / "page-1.ppm"));
    ASSERT_EQ(page.height, 842);
    // A point of the page (origin at the lower left) as a pixel.
    auto at = [&](double x, double y) {
        return page.At(static_cast<int>(x), static_cast<int>(841.89 - y));
    };
    auto background = [](Raster::Rgb p) {  // MK BG [0.9 0.9 1]
        return std::abs(p.r - 230) < 8 && std::abs(p.g - 230) < 8 && p.b > 247;
    };
    auto dark = [](Raster::Rgb p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b < 128; };
    auto green = [&](Raster::Rgb p) { return dark(p) && p.g > p.r + 60 && p.g > p.b + 60; };
    auto red = [](Raster::Rgb p) { return p.r > 220 && p.g < 110 && p.b < 110; };

    struct Sample {
        const char* what;
        double x, y;                                        // the widget's lower left corner
        std::vector<std::pair<double, double>> darkPoints;  // in the layer's 100-unit box
        bool green;
    };
    const Sample samples[] = {
        {"blank", 72, 600, {}, false},
        {"question mark: dot and top of the hook", 192, 600, {{50, 18}, {50, 92}}, false},
        {"cross: both diagonals", 312, 600, {{30, 30}, {70, 70}, {30, 70}, {70, 30}}, false},
        {"check mark: both strokes", 432, 600, {{29, 38}, {62, 52}}, false},
        {"valid mark: both strokes, green", 72, 450, {{29, 38}, {62, 52}}, true},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.what);
        for (const auto& [u, v] : s.darkPoints) {
            const auto p = at(s.x + u, s.y + v);
            EXPECT_TRUE(s.green ? green(p) : dark(p))
                << u << " " << v << ": " << p.r << " " << p.g << " " << p.b;
        }
        for (const auto& [u, v] :
             std::vector<std::pair<double, double>>{{3, 3}, {97, 3}, {3, 97}, {97, 97}, {50, 50}}) {
            if (s.darkPoints.empty() || u != 50) {
                EXPECT_TRUE(background(at(s.x + u, s.y + v))) << u << " " << v;
            }
        }
    }

    // The signed widget [72 72 272 122]: border 3 units in MK BC blue, red text only in the
    // text rectangle [72 72 202 122], the check mark in the image rectangle.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {172, 73.5}, {172, 120.5}, {73.5, 97}, {270.5, 97}}) {
        const auto p = at(x, y);
        EXPECT_TRUE(p.b > 200 && p.r < 60 && p.g < 60) << x << " " << y;
    }
    EXPECT_TRUE(background(at(80, 78)));
    int inside = 0;
    int outside = 0;
    for (int py = 0; py < page.height; ++py) {
        for (int px = 0; px < page.width; ++px) {
            if (!red(page.At(px, py))) {
                continue;
            }
            const double x = px + 0.5;
            const double y = 841.89 - py - 0.5;
            (x > 72 && x < 202 && y > 72 && y < 122 ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(dark(at(242.3, 97.9))) << "the check mark in the image rectangle";
}

// The end-of-file markers as both conventions report them, whole and fed a byte at a time.
TEST(EofScannerTest, FindsMarkersOutsideStreams) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<int64_t> version6;
        std::vector<int64_t> version5;
    };
    const std::string rev1 = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
    const std::string rev2 = rev1 + "2 0 obj\n<<>>\nendobj\n%%EOF\n";
    const std::string binary = "3 0 obj\n<</Length 8>>stream\n\n%%EOF\r\n\nendstream\nendobj\n";
    const auto end1 = static_cast<int64_t>(rev1.size());
    const auto end2 = static_cast<int64_t>(rev2.size());
    const Case cases[] = {
        {"one revision", rev1, {end1 - 1}, {end1}},
        {"two revisions", rev2, {end1 - 1, end2 - 1}, {end1, end2}},
        {"three revisions",
         rev2 + "%%EOF\n",
         {end1 - 1, end2 - 1, end2 + 5},
         {end1, end2, end2 + 6}},
        {"CR LF", "%PDF\r\n%%EOF\r\n", {11}, {13}},
        {"CR alone", "%PDF\r%%EOF\r", {10}, {11}},
        {"no end of line", "%PDF\n%%EOF", {10}, {10}},
        {"inside binary stream data",
         rev1 + binary + "%%EOF\n",
         {end1 - 1, static_cast<int64_t>(rev1.size() + binary.size() + 5)},
         {end1, static_cast<int64_t>(rev1.size() + binary.size() + 6)}},
        {"not at a line start", "%PDF x%%EOF\n", {}, {}},
        {"followed by more text", "%PDF\n%%EOFX\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qvt::pdfhost::EndOfFileMarkers(c.file, 6), c.version6);
        EXPECT_EQ(qvt::pdfhost::EndOfFileMarkers(c.file, 5), c.version5);
        qvt::pdfhost::EofScanner pieces(6);
        for (char byte : c.file) {
            pieces.Feed(reinterpret_cast<const uint8_t*>(&byte), 1);
        }
        EXPECT_EQ(pieces.Finish(), c.version6);
    }
}

TEST(FixedToTextTest, RoundsToAtMostFourDecimals) {
    struct Case {
        ASFixed value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0x10000, 4, "1"}, {0x8000, 4, "0.5"},   {-0x24000, 4, "-2.25"}, {1, 4, "0"},
        {-1, 4, "0"},      {0x15555, 2, "1.33"}, {0x1999A, 4, "1.6"},    {0x7fffffff, 4, "32768"},
        {0x18000, 0, "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvt::pdfhost::FixedToText(c.value, c.decimals), c.text)
            << c.value << " with " << c.decimals;
    }
}

}  // namespace
