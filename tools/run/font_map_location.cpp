#include "run/font_map_location.h"

#include <filesystem>
#include <system_error>
#include <vector>

#ifndef QVSDM_INSTALLED_FONTMAP
#define QVSDM_INSTALLED_FONTMAP ""
#endif

namespace qvsdm::tools {
namespace {

namespace fs = std::filesystem;

constexpr size_t kOpenRecordPathLimit = 127;
constexpr const char *kDefaultMapName = "default.fontmap";

bool isFile(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The open record holds 127 characters; a long absolute path may still fit
// when written relative to the working folder.
std::optional<std::string> fitted(const fs::path &path) {
    const std::string text = path.string();
    if (text.size() <= kOpenRecordPathLimit) return text;
    std::error_code error;
    const fs::path relative = fs::relative(path, error);
    if (!error && !relative.empty() && relative.string().size() <= kOpenRecordPathLimit)
        return relative.string();
    return std::nullopt;
}

FontMapChoice choose(const fs::path &path) {
    if (auto text = fitted(path)) return {*text, ""};
    return {"", "the font-map path " + path.string() +
                    " is longer than the 127 characters the open record holds"};
}

} // namespace

FontMapChoice chooseFontMap(const std::string &scriptPath,
                            const std::optional<std::string> &scriptMapPath,
                            const std::optional<std::string> &optionMapPath,
                            const std::string &programPath) {
    if (scriptMapPath) {
        fs::path path(*scriptMapPath);
        if (!path.empty() && path.is_relative() && scriptPath != "-")
            path = fs::path(scriptPath).parent_path() / path;
        return choose(path);
    }
    if (optionMapPath) return choose(fs::path(*optionMapPath));

    std::vector<fs::path> candidates;
    const fs::path program(programPath);
    if (program.has_parent_path()) {
        std::error_code error;
        const fs::path folder = fs::absolute(program, error).parent_path();
        if (!error) {
            candidates.push_back(folder / kDefaultMapName);
            candidates.push_back(folder.parent_path() / "share" / "qvsdm" / kDefaultMapName);
        }
    }
    if (*QVSDM_INSTALLED_FONTMAP) candidates.emplace_back(QVSDM_INSTALLED_FONTMAP);
    for (const fs::path &candidate : candidates)
        if (isFile(candidate)) return choose(candidate.lexically_normal());
    return {"", "the default font map was not found; name one with --fontmap MAP or an "
                "open line's fontMapPath"};
}

} // namespace qvsdm::tools
