#include "run/font_map_location.h"

#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef QVSDM_INSTALLED_FONTMAP
#define QVSDM_INSTALLED_FONTMAP ""
#endif
// The data folder relative to the bin folder of an installed tree.
#ifndef QVSDM_BIN_TO_DATA
#define QVSDM_BIN_TO_DATA "../share/qvsdm"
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

FontMapChoice choose(const fs::path &path, bool named) {
    if (auto text = fitted(path)) return {*text, "", named};
    return {"", "the font-map path " + path.string() +
                    " is longer than the 127 characters the open record holds", named};
}

// The running program's own file, links resolved; empty when it cannot be
// asked for.
fs::path runningProgram() {
#if defined(_WIN32)
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return fs::path(name);
        }
        name.resize(name.size() * 2);
    }
#elif defined(__linux__)
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
#else
    return {};
#endif
}

} // namespace

std::vector<std::string> defaultFontMapCandidates(const std::string &programPath) {
    std::vector<fs::path> folders;
    if (const fs::path program = runningProgram(); !program.empty())
        folders.push_back(program.parent_path());
    const fs::path given(programPath);
    if (given.has_parent_path()) {
        // Where the running file cannot be asked for, argv[0] with a folder
        // in it; its links resolved too.
        std::error_code error;
        fs::path folder = fs::weakly_canonical(given, error).parent_path();
        if (error) folder = fs::absolute(given, error).parent_path();
        if (!error) folders.push_back(folder);
    }
    std::vector<std::string> candidates;
    for (const fs::path &folder : folders) {
        candidates.push_back((folder / kDefaultMapName).string());
        candidates.push_back(
            (folder / fs::path(QVSDM_BIN_TO_DATA) / kDefaultMapName).lexically_normal().string());
    }
    if (*QVSDM_INSTALLED_FONTMAP) candidates.emplace_back(QVSDM_INSTALLED_FONTMAP);
    return candidates;
}

FontMapChoice chooseFontMap(const std::string &scriptPath,
                            const std::optional<std::string> &scriptMapPath,
                            const std::optional<std::string> &optionMapPath,
                            const std::string &programPath) {
    if (scriptMapPath) {
        fs::path path(*scriptMapPath);
        if (!path.empty() && path.is_relative() && scriptPath != "-")
            path = fs::path(scriptPath).parent_path() / path;
        return choose(path, true);
    }
    if (optionMapPath) return choose(fs::path(*optionMapPath), true);

    for (const std::string &candidate : defaultFontMapCandidates(programPath))
        if (isFile(candidate)) return choose(fs::path(candidate).lexically_normal(), false);
    return {"", "the default font map was not found; name one with --fontmap MAP or an "
                "open line's fontMapPath", false};
}

} // namespace qvsdm::tools
