// Helpers for tests that run built programs: a scratch folder, whole files, and one run of a
// program with its standard input, output, error and exit status. POSIX hosts only: a Windows
// build leaves the tests that need them out (ZQ_CAN_RUN_PROGRAMS is 0 there).
#pragma once

#ifdef _WIN32
#define ZQ_CAN_RUN_PROGRAMS 0
#else
#define ZQ_CAN_RUN_PROGRAMS 1

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zq::test_support {

// A new folder under the system's temporary folder, removed with everything in it at the end.
class scratch_dir {
public:
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq_test_XXXXXX").string();
        if (::mkdtemp(&pattern[0])) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "mkdtemp";
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    EXPECT_TRUE(f.good()) << path;
}

struct process_result {
    int status = -1; // the exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs argv[0] with the arguments, input as standard input, in the folder cwd (the current
// one when empty). Output and error go through files, so no pipe can fill up.
inline process_result run_process(const std::vector<std::string>& argv,
                                  const std::string& input = "", const std::string& cwd = "") {
    scratch_dir io;
    const std::string in_path = io / "in", out_path = io / "out", err_path = io / "err";
    write_file(in_path, input);
    process_result r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || (!cwd.empty() && ::chdir(cwd.c_str()) != 0))
            ::_exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int wstatus = 0;
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return r;
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

} // namespace zq::test_support

#endif // _WIN32
