// Running a program from a test, as its users would: an argument vector (no shell), with
// its standard output and standard error captured.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvt::test {

struct ToolResult {
    int exitCode = -1;   // the program's exit status; -1 if it did not start or was killed
    std::string output;  // its standard output
    std::string errors;  // its standard error
};

// How to run it: ToolOptions().In(folder).Feed(text).
struct ToolOptions {
    std::filesystem::path workingDirectory;  // empty: the test's own
    std::string input;                       // written to its standard input

    ToolOptions& In(std::filesystem::path folder) {
        workingDirectory = std::move(folder);
        return *this;
    }
    ToolOptions& Feed(std::string text) {
        input = std::move(text);
        return *this;
    }
};

// Runs argv[0] (searched in PATH when it has no slash) with argv[1..] and waits for it.
ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& options = {});

// Runs the program on a pseudo-terminal of its own (its controlling terminal, standard input
// and output), typing each answer's line once the terminal has shown its prompt, in order;
// the output is everything the terminal showed.
struct TerminalAnswer {
    std::string prompt;
    std::string line;  // typed with "\n" after it
};
ToolResult RunToolOnTerminal(const std::vector<std::string>& argv,
                             const std::vector<TerminalAnswer>& answers);

// Runs the openssl command with the arguments.
ToolResult Openssl(std::vector<std::string> arguments, const ToolOptions& options = {});
// The same, failing the test (without stopping it) when the command does not end with 0.
ToolResult OpensslExpectingSuccess(std::vector<std::string> arguments,
                                   const ToolOptions& options = {});

// For failure messages: the command line and what the program wrote.
std::string Describe(const std::vector<std::string>& argv, const ToolResult& result);

// An RSA private key (PEM) of `bits` bits for tests that need a key but do not test making
// one: the openssl command makes it the first time the program asks for `name`, and every
// later call of the program answers the same file, in a folder of the process's own removed
// when it ends (making a 2048-bit key takes the openssl command up to a second or more).
// Tests that need keys that differ ask for different names. The file is shared: copy it to
// change it. Throws std::runtime_error if the key cannot be made.
std::filesystem::path CachedKey(const std::string& name, int bits = 2048);

}  // namespace qvt::test
