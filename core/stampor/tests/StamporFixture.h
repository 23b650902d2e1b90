// What Stampor's tests share: one system root for the suite with the servers the program
// drives registered (credential control, capture object, container object, encryption
// control, the token providers on the software token), a home folder of its own (My
// Documents), and runs of the program in the test's process answered by answer rules.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StamporApp.h"
#include "testing/Bytes.h"
#include "testing/Files.h"
#include "ui/script.h"
#include "ui/testing/scripted_test.h"

namespace qvt::stampor::test {

namespace fs = std::filesystem;
using qvt::test::Bytes;

// Template and control ids of the capture object's dialog that the rules name.
inline constexpr int kCaptureDialog = 129;
inline constexpr int kCanvas = 1000;
inline constexpr int kCapture = 1025;

inline constexpr char kAcrobatWarning[] =
    " You will not be able to view this file when \n signing with the Digital Signature Tool "
    "in Adobe Acrobat ";
inline constexpr char kStrokes[] = "10,10 60,30 110,15; 20,40 90,45";

// One point of stroke data: (x, y, 1 for a line to it).
struct PointRow {
    int x;
    int y;
    int lineTo;
    bool operator==(const PointRow&) const = default;
};
// The points of kStrokes as the capture records them.
std::vector<PointRow> DrawnPoints();
// The points of stroke data; empty when it is not stroke data.
std::vector<PointRow> PointsOf(const std::string& strokeData);

// A datum of a signature-image file as the container object reads it.
struct EsgDatum {
    std::string type;
    std::string value;  // the plain value; empty when it is not plain
    bool plain = false;
};
std::optional<EsgDatum> ReadEsg(const fs::path& file);
// Writes a signature-image file whose one datum holds `bytes` encrypted (not plain).
void WriteEncryptedEsg(const fs::path& file, const std::string& bytes);
// An 8-bit bitmap file of one colour.
inline Bytes OneColourBitmap(int width, int height) {
    return qvt::test::OneColourBitmap(width, height, 0, 0, 160);
}
// Pillow's "<width> <height> <mode>" of a bitmap file, or its failure.
std::string PillowReads(const fs::path& file);

class StamporTest : public ui::testing::ScriptedTest {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // Releases the system root the suites share (after the last test).
    static void ReleaseShared();

protected:
    explicit StamporTest(ui::BackendKind backend = ui::BackendKind::Scripted)
        : ScriptedTest(backend) {}
    void SetUp() override;
    void TearDown() override;

    fs::path Folder() const { return folder_->Path(); }
    // Runs Stampor with the arguments, its dialogs answered by the rules (which must all be
    // used).
    void Run(const std::vector<std::string>& arguments, const std::string& rules);
    // The texts of the message boxes shown, in order.
    static std::vector<std::string> Messages();
    // The status text and the headline of the completion page when the wizard closed.
    static std::string CompletionStatus();
    static std::string CompletionLine();
    // The files of the private temporary folder.
    static std::vector<std::string> TemporaryFiles();
    // The user's credential folder.
    static fs::path CredentialFolder();
    // An element of a credential file, through the credential control.
    static LONG Element(LONG id, const fs::path& file, const std::string* password,
                        std::string* data);
    // The subject of a credential's certificate, as openssl prints it.
    static std::string Subject(const fs::path& file, const std::string& password);
    // The password of the user's own encryption credential, which another process put on
    // the token before the suite's first test (this process's token reads its objects once).
    static constexpr char kOwnCredentialPassword[] = "Capture-Secret-95";

    std::unique_ptr<qvt::test::TempDir> folder_;

private:
    struct Shared;
    static std::unique_ptr<Shared> shared_;
};

}  // namespace qvt::stampor::test
