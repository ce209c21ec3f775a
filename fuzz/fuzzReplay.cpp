/* A fuzz target as an ordinary program, for builds without libFuzzer: it
 * runs the target on each file given (a directory: each file in it), or,
 * given none, on a fixed series of pseudo-random inputs. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

// Runs a fuzz target without a fuzzing engine, on saved files or generated bytes. Paths given to
// main go through runPath, which descends into directories and has runFile pass each file whole to
// the target. The exit status tells of paths that could not be read; a property that fails through
// fuzzFail aborts the process before main returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

int runFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int runPath(const std::string &path, unsigned &runs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "no such file %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        ++runs;
        return runFile(path);
    }
    int failed = 0;
    if (DIR *dir = opendir(path.c_str())) {
        // Skipping names with a leading dot leaves out "." and "..", which would recurse without
        // end.
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.')
                failed |= runPath(path + "/" + e->d_name, runs);
        closedir(dir);
    }
    return failed;
}

} // namespace

int main(int argc, char *argv[])
{
    unsigned runs = 0;
    int failed = 0;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            failed |= runPath(argv[i], runs);
    } else {
        // The xorshift state must not start at zero, or it would stay zero; the fixed start
        // repeats the same inputs in each run.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        std::vector<std::uint8_t> bytes;
        for (; runs < 2000; ++runs) {
            // Lengths cycle through 0 to 96, so runs 0 and 97 both give an empty input.
            bytes.resize(runs % 97);
            for (auto &b : bytes) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                b = static_cast<std::uint8_t>(x);
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
    }
    std::fprintf(stderr, "%s: %u inputs run\n", argv[0], runs);
    return failed;
}
