// qvtrc: compiles a resource script into a C++ source of resource tables.
//
//   qvtrc <script.rc> <output.cpp> [--depfile <file>] [-I <folder>]...
//
// File resources are read relative to the script that names them, then the -I folders.
// The depfile lists the script, its includes and the files it embeds, for Ninja.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "rc_emit.h"
#include "rc_script.h"

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string EscapeForDepfile(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') {
            out += '\\';
        }
        if (c == '$') {
            out += '$';
        }
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, depfile;
    std::vector<std::string> includeDirs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--depfile" && i + 1 < argc) {
            depfile = argv[++i];
        } else if (arg == "-I" && i + 1 < argc) {
            includeDirs.push_back(argv[++i]);
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            std::cerr << "qvtrc: unexpected argument " << arg << "\n";
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::cerr << "usage: qvtrc <script.rc> <output.cpp> [--depfile <file>] [-I <folder>]...\n";
        return 2;
    }
    const std::optional<std::string> text = ReadFile(input);
    if (!text) {
        std::cerr << "qvtrc: cannot read " << input << "\n";
        return 1;
    }
    try {
        const qvt::rc::Script script = qvt::rc::ParseScript(*text, input, includeDirs, ReadFile);
        std::vector<std::string> dependencies = {input};
        dependencies.insert(dependencies.end(), script.includedFiles.begin(),
                            script.includedFiles.end());
        std::map<size_t, std::string> data;
        for (size_t f = 0; f < script.files.size(); ++f) {
            const qvt::rc::FileResource& file = script.files[f];
            std::vector<std::string> candidates;
            if (!file.file.empty() && file.file.front() == '/') {
                candidates.push_back(file.file);
            } else {
                candidates.push_back(file.baseDir + "/" + file.file);
                for (const std::string& dir : includeDirs) {
                    candidates.push_back(dir + "/" + file.file);
                }
            }
            bool found = false;
            for (const std::string& path : candidates) {
                if (std::optional<std::string> bytes = ReadFile(path)) {
                    data[f] = std::move(*bytes);
                    dependencies.push_back(path);
                    found = true;
                    break;
                }
            }
            if (!found) {
                std::cerr << input << ": cannot find resource file '" << file.file << "'\n";
                return 1;
            }
        }
        if (!WriteFile(output, qvt::rc::EmitResources(script, data, input))) {
            std::cerr << "qvtrc: cannot write " << output << "\n";
            return 1;
        }
        if (!depfile.empty()) {
            std::ostringstream deps;
            deps << EscapeForDepfile(output) << ":";
            for (const std::string& d : dependencies) {
                deps << " \\\n  " << EscapeForDepfile(d);
            }
            deps << "\n";
            if (!WriteFile(depfile, deps.str())) {
                std::cerr << "qvtrc: cannot write " << depfile << "\n";
                return 1;
            }
        }
    } catch (const qvt::rc::ParseError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
