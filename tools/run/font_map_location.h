// Finds the font map a run opens: the script's own, the one given on the
// command line, or the default map that ships with the tools.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvsdm::tools {

struct FontMapChoice {
    std::string path;  // as handed to the engine
    std::string error; // set when no usable path was found
    bool named = false; // the script or the command line named the map
};

// scriptPath: the script file ("-" for standard input); scriptMapPath: the
// path its open line names (relative to the script's folder), if any;
// optionMapPath: --fontmap (relative to the working folder), if any;
// programPath: argv[0], used only where the running program's own file
// cannot be asked for.  The default map is looked for next to the program's
// real file (links followed, so a program found through PATH or a link
// finds its own), then in the data folder beside its bin folder (so an
// installed tree works wherever it was moved), then where the build
// configured the installation.
FontMapChoice chooseFontMap(const std::string &scriptPath,
                            const std::optional<std::string> &scriptMapPath,
                            const std::optional<std::string> &optionMapPath,
                            const std::string &programPath);

// The places the default map is looked for, in order.
std::vector<std::string> defaultFontMapCandidates(const std::string &programPath);

} // namespace qvsdm::tools
