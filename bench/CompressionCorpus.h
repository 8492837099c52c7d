// The corpus of the compression benchmarks, made at run time: this
// repository's source text, the start of a file (a large binary), and the
// start of a tar of /usr/share/doc. Each part is cut to a byte limit.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace CompressionCorpus {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFilePrefix(const std::filesystem::path& path, size_t limit)
{
    std::ifstream file(path, std::ios::binary);
    Bytes bytes;
    char buffer[65536];
    while (bytes.size() < limit && file.read(buffer, sizeof buffer).gcount() > 0)
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (bytes.size() > limit)
        bytes.resize(limit);
    return bytes;
}

// Every source and header file of the repository, in name order.
inline Bytes SourceText(size_t limit)
{
    std::filesystem::path root = std::filesystem::path(SOURCE_DIR);
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"Core", "tests", "bench", "tools"}) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root / folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string extension = it->path().extension().string();
            if (it->is_regular_file() && (extension == ".cpp" || extension == ".h" || extension == ".py" ||
                                          extension == ".sh" || extension == ".txt"))
                files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    Bytes text;
    for (const auto& path : files) {
        Bytes file = ReadFilePrefix(path, limit);
        text.insert(text.end(), file.begin(), file.end());
        if (text.size() >= limit)
            break;
    }
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// The first bytes of a tar of /usr/share/doc, read from tar's output.
inline Bytes DocumentationTar(size_t limit)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execlp("tar", "tar", "cf", "-", "-C", "/usr/share/doc", ".", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    Bytes bytes;
    uint8_t buffer[65536];
    ssize_t got;
    while (bytes.size() < limit && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    close(pipeEnds[0]);
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    if (bytes.size() > limit)
        bytes.resize(limit);
    return bytes;
}

} // namespace CompressionCorpus
