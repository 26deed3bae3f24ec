// Finds the font map a run opens: the script's own, the one given on the
// command line, or the default map that ships with the tools.
#pragma once

#include <optional>
#include <string>

namespace qvsdm::tools {

struct FontMapChoice {
    std::string path;  // as handed to the engine
    std::string error; // set when no usable path was found
};

// scriptPath: the script file ("-" for standard input); scriptMapPath: the
// path its open line names (relative to the script's folder), if any;
// optionMapPath: --fontmap (relative to the working folder), if any;
// programPath: argv[0], from which the default map is found next to the
// program or in ../share/qvsdm.
FontMapChoice chooseFontMap(const std::string &scriptPath,
                            const std::optional<std::string> &scriptMapPath,
                            const std::optional<std::string> &optionMapPath,
                            const std::string &programPath);

} // namespace qvsdm::tools
