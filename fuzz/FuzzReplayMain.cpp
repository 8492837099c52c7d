// Runs a libFuzzer entry over the files of corpus folders without libFuzzer,
// so that every build replays the seeds and past findings under its own
// compiler and sanitizers. Exit code 0 when every input ran.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return true;
}

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int ran = 0;
    for (int i = 1; i < argc; i++) {
        DIR* dir = opendir(argv[i]);
        if (!dir) {
            std::fprintf(stderr, "no corpus folder %s\n", argv[i]);
            return 1;
        }
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
        for (const std::string& name : names) {
            std::vector<uint8_t> bytes;
            if (!ReadFile(std::string(argv[i]) + "/" + name, bytes)) {
                std::fprintf(stderr, "unreadable input %s\n", name.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ran++;
        }
    }
    std::printf("%d inputs replayed\n", ran);
    std::fflush(stdout);
    // The entries start their libraries once and never stop them, as under
    // libFuzzer; leave without running their exit-time teardown.
    std::_Exit(ran > 0 ? 0 : 1);
}
