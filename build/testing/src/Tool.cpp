#include "testing/Tool.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qvt::test {

namespace {

// A pipe whose ends close with the object.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        Close(0);
        Close(1);
    }
    void Close(int end) {
        if (fd[end] >= 0) ::close(fd[end]);
        fd[end] = -1;
    }
    bool Ok() const { return fd[0] >= 0 && fd[1] >= 0; }
};

// Feeds the input and drains both outputs together, so that no pipe fills while the program
// waits on another.
void Exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ToolResult& result) {
    size_t written = 0;
    if (input.empty()) {
        in.Close(1);
    } else {
        // Writes then take what fits and never wait for the program to read.
        ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
    }
    std::array<char, 4096> buffer{};
    while (in.fd[1] >= 0 || out.fd[0] >= 0 || err.fd[0] >= 0) {
        std::array<pollfd, 3> fds = {pollfd{out.fd[0], POLLIN, 0}, pollfd{err.fd[0], POLLIN, 0},
                                     pollfd{in.fd[1], POLLOUT, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            Pipe& pipe = i == 0 ? out : err;
            std::string& text = i == 0 ? result.output : result.errors;
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(pipe.fd[0], buffer.data(), buffer.size());
            if (n > 0) {
                text.append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipe.Close(0);
            }
        }
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
                in.Close(1);
            }
        }
    }
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& options) {
    ToolResult result;
    if (argv.empty()) return result;
    Pipe in, out, err;
    if (!in.Ok() || !out.Ok() || !err.Ok()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return result;

    in.Close(0);
    out.Close(1);
    err.Close(1);
    // A program that exits without reading its input must not kill the test.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Exchange(in, out, err, options.input, result);
    ::sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ToolResult Openssl(std::vector<std::string> arguments, const ToolOptions& options) {
    arguments.insert(arguments.begin(), "openssl");
    return RunTool(arguments, options);
}

ToolResult OpensslExpectingSuccess(std::vector<std::string> arguments, const ToolOptions& options) {
    arguments.insert(arguments.begin(), "openssl");
    ToolResult result = RunTool(arguments, options);
    EXPECT_EQ(result.exitCode, 0) << Describe(arguments, result);
    return result;
}

std::string Describe(const std::vector<std::string>& argv, const ToolResult& result) {
    std::string text;
    for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
    text += "\nexit code " + std::to_string(result.exitCode);
    if (!result.output.empty()) text += "\noutput:\n" + result.output;
    if (!result.errors.empty()) text += "\nerrors:\n" + result.errors;
    return text;
}

namespace {

// The temporary folder the process started with: tests point TMPDIR at a folder of their own
// system root, which goes with the test. Read as the program starts, before any test runs.
const std::string g_startTemp = [] {  // NOLINT(cert-err58-cpp): a failure ends the program
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp");
}();

// The folder of the cached keys: made on first use under the temporary folder the process
// started with, removed when the process that made it ends (not by a forked child that
// exits).
class KeyFolder {
public:
    ~KeyFolder() { Remove(); }

    // The folder, made again if a test removed it (or the temporary folder it was under).
    const std::filesystem::path& Path() {
        std::error_code error;
        if (path_.empty() || !std::filesystem::is_directory(path_, error)) {
            Remove();
            std::string pattern =
                (std::filesystem::path(g_startTemp) / "qvt_test_keys_XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("cannot make a folder for the test keys: " + pattern);
            }
            path_ = pattern;
            owner_ = ::getpid();
        }
        return path_;
    }

private:
    void Remove() {
        if (!path_.empty() && owner_ == ::getpid()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
        path_.clear();
    }

    std::filesystem::path path_;
    pid_t owner_ = 0;
};

}  // namespace

std::filesystem::path CachedKey(const std::string& name, int bits) {
    static std::mutex mutex;
    static KeyFolder folder;
    static std::map<std::pair<std::string, int>, std::string> files;
    const std::lock_guard<std::mutex> lock(mutex);
    auto [entry, added] = files.try_emplace(std::make_pair(name, bits), std::string());
    if (added) entry->second = "key" + std::to_string(files.size()) + ".pem";
    std::filesystem::path key = folder.Path() / entry->second;
    std::error_code error;
    if (std::filesystem::exists(key, error)) return key;
    // Made under another name and renamed, so that no caller ever sees half a key.
    const std::filesystem::path made = folder.Path() / (entry->second + ".new");
    const std::vector<std::string> command = {
        "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
        "-out",    made.string()};
    const ToolResult result = Openssl(command);
    if (result.exitCode != 0) {
        throw std::runtime_error("cannot make the test key \"" + name +
                                 "\": " + Describe(command, result));
    }
    std::filesystem::rename(made, key);
    return key;
}

ToolResult RunToolOnTerminal(const std::vector<std::string>& argv,
                             const std::vector<TerminalAnswer>& answers) {
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    args.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    ToolResult result;
    if (child < 0) return result;
    size_t answered = 0;
    size_t searched = 0;
    std::array<char, 256> buffer{};
    for (;;) {
        const ssize_t got = read(terminal, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO: the program has closed the terminal
        result.output.append(buffer.data(), static_cast<size_t>(got));
        while (answered < answers.size()) {
            const TerminalAnswer& answer = answers[answered];
            const size_t at = result.output.find(answer.prompt, searched);
            if (at == std::string::npos) break;
            searched = at + answer.prompt.size();
            ++answered;
            const std::string line = answer.line + "\n";
            EXPECT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
    }
    close(terminal);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace qvt::test
