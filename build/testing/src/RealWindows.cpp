#include "testing/RealWindows.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace qvt::test {

bool CanShowRealWindows() {
    return RunTool({"sh", "-c", "command -v Xvfb && command -v xdotool"}).exitCode == 0;
}

XServer::XServer() {
    int pipe[2];
    if (::pipe(pipe) != 0) return;
    std::vector<std::string> words = {"Xvfb",      "-displayfd", std::to_string(pipe[1]),
                                      "-screen",   "0",          "1024x768x24",
                                      "-nolisten", "tcp"};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Its complaints about display numbers already taken go nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe[0]);
    if (pid_ != 0 && c == '\n' && !number.empty()) display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

RealWindows::RealWindows() {
    if (!Started()) return;
    display_.emplace("DISPLAY", server_.Display());
    const std::filesystem::path file = folder_.Path() / "leaks.supp";
    WriteFile(file, "leak:libdbus-1.so\n");
    suppressions_.emplace("LSAN_OPTIONS", "suppressions=" + file.string());
}

namespace {

// xdotool, acting on the shown window of that title once it is there (for a minute at most).
ToolResult InWindow(const std::string& title, std::vector<std::string> command) {
    std::vector<std::string> argv = {
        "timeout",       "60",     "xdotool",        "search", "--sync",
        "--onlyvisible", "--name", "^" + title + "$"};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunTool(argv);
}

}  // namespace

ToolResult PressInWindow(const std::string& title, const std::string& key) {
    ToolResult pressed = InWindow(title, {"keydown", "--window", "%1", key});
    // A key pressed in the window that has the focus goes through the server's test extension
    // and stays down, repeating into whatever window comes next, until it is released: it is
    // released where the focus is now.
    RunTool({"xdotool", "keyup", key});
    return pressed;
}

ToolResult KeysInWindow(const std::string& title, const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"key", "--window", "%1", "--delay", "100"};
    command.insert(command.end(), keys.begin(), keys.end());
    return InWindow(title, command);
}

ToolResult TypeInWindow(const std::string& title, const std::string& text) {
    return InWindow(title, {"type", "--window", "%1", "--delay", "20", text});
}

bool WindowShown(const std::string& title) {
    return RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).exitCode ==
           0;
}

bool ChooseInFileDialog(const std::string& title, const std::string& path) {
    if (TypeInWindow(title, path).exitCode != 0) return false;
    for (int press = 0; press < 3; ++press) {
        if (PressInWindow(title, "Return").exitCode != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!WindowShown(title)) return true;
    }
    return false;
}

ToolResult ClickInWindow(const std::string& title, int x, int y) {
    return InWindow(title, {"mousemove", "--window", "%1", "--sync", std::to_string(x),
                            std::to_string(y), "click", "1"});
}

}  // namespace qvt::test
