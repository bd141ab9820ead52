// The code samples of the project's Markdown files: every C++ and shell block is built and run,
// or says why not, so that no sample can rot unseen.
//
// Markers. Each fenced block of C++ (```cpp, ```c++) or shell (```sh, ```bash, ```shell,
// ```console) in a Markdown file of the source tree has a marker on its own line before the
// fence (blank lines may stand between):
//   <!-- sample: PATH -->  the block is the whole text of PATH, a program the build compiles
//                          to <build>/<folder of PATH>/<name of PATH without .cpp>; it is run
//   <!-- run -->           the shell block is run by bash -e -o pipefail, as a user copies it
//   <!-- not run by tests: REASON -->
//                          not run; REASON says what a test cannot have (a package the test
//                          command does not install, another system, minutes of work...)
// A block after <!-- output --> (any language, usually ```text) is the standard output of
// the nearest sample or run block before it; CR LF counts as LF and the last line end is
// optional. Blocks in other languages (```cmake, ```python, ```bat, ...) may carry
// <!-- not run by tests: REASON -->; nothing else checks them yet.
// Each sample or run block runs in a fresh folder holding build (a link to the build tree)
// and a copy of examples/; it must exit with status 0.
#include <gtest/gtest.h>

#include "process_test_support.h"

// The samples run on a POSIX host, with bash.
#if ZQ_CAN_RUN_PROGRAMS

#include <filesystem>
#include <string>
#include <vector>

using zq::test_support::process_result;
using zq::test_support::read_file;
using zq::test_support::run_process;
using zq::test_support::scratch_dir;

namespace fs = std::filesystem;

namespace {

struct block {
    std::string file;
    size_t line = 0;      // of the opening fence, from 1
    std::string language; // the first word after the fence
    std::string marker;   // "sample", "run", "not run", "output" or ""
    std::string argument; // PATH of a sample, REASON of a block not run
    std::string text;     // the lines between the fences, each ended by a line feed
};

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The fenced blocks of a Markdown text with the marker before each.
std::vector<block> parse_markdown(const std::string& file, const std::string& text) {
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<block> blocks;
    std::string last_comment; // the last non-blank line outside blocks, if a comment
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trim(lines[i]);
        if (!starts_with(line, "```")) {
            const bool comment = starts_with(line, "<!--") && line.size() >= 7 &&
                                 line.compare(line.size() - 3, 3, "-->") == 0;
            if (!line.empty()) last_comment = comment ? trim(line.substr(4, line.size() - 7)) : "";
            continue;
        }
        block b;
        b.file = file;
        b.line = i + 1;
        const std::string info = trim(line.substr(3));
        b.language = info.substr(0, info.find(' '));
        if (last_comment == "run" || last_comment == "output") {
            b.marker = last_comment;
        } else if (starts_with(last_comment, "sample:")) {
            b.marker = "sample";
            b.argument = trim(last_comment.substr(7));
        } else if (starts_with(last_comment, "not run by tests:")) {
            b.marker = "not run";
            b.argument = trim(last_comment.substr(17));
        }
        last_comment.clear();
        for (++i; i < lines.size() && trim(lines[i]) != "```"; ++i) b.text += lines[i] + "\n";
        blocks.push_back(b);
    }
    return blocks;
}

bool is_cpp(const block& b) { return b.language == "cpp" || b.language == "c++"; }
bool is_shell(const block& b) {
    return b.language == "sh" || b.language == "bash" || b.language == "shell" ||
           b.language == "console";
}

// What is wrong with the markers of the blocks, one line each.
std::vector<std::string> marker_problems(const std::vector<block>& blocks) {
    std::vector<std::string> problems;
    bool runnable_before = false;
    for (const block& b : blocks) {
        const std::string where = b.file + ":" + std::to_string(b.line) + ": ";
        if (b.marker.empty() && (is_cpp(b) || is_shell(b)))
            problems.push_back(where + "a " + b.language +
                               " block needs <!-- sample: PATH -->, <!-- run --> or "
                               "<!-- not run by tests: REASON --> before it");
        if (b.marker == "sample" && !is_cpp(b))
            problems.push_back(where + "only a C++ block can be a sample");
        if (b.marker == "run" && !is_shell(b))
            problems.push_back(where + "only a shell block can be run");
        if (b.marker == "not run" && b.argument.empty())
            problems.push_back(where + "say what the block needs that a test cannot have");
        if (b.marker == "output" && !runnable_before)
            problems.push_back(where + "an output block without a sample or run block before it");
        if (b.marker == "sample" || b.marker == "run") runnable_before = true;
    }
    return problems;
}

// Every Markdown file of the source tree, outside hidden folders and build trees.
std::vector<block> project_blocks() {
    std::vector<block> blocks;
    const fs::path root = ZQ_SOURCE_DIR;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const fs::path& p = it->path();
        if (it->is_directory() &&
            (p.filename().string()[0] == '.' || fs::exists(p / "CMakeCache.txt"))) {
            it.disable_recursion_pending();
            continue;
        }
        if (p.extension() != ".md") continue;
        const std::string relative = fs::relative(p, root).string();
        for (block& b : parse_markdown(relative, read_file(p.string()))) blocks.push_back(b);
    }
    return blocks;
}

std::string normalized(std::string s) {
    for (size_t pos; (pos = s.find("\r\n")) != std::string::npos;) s.erase(pos, 1);
    if (!s.empty() && s.back() != '\n') s += '\n';
    return s;
}

} // namespace

// The markers are checked on a small text, so that a block without one is known to be seen.
TEST(Readme, MarkersAreParsedAndMissingOnesReported) {
    const std::vector<block> blocks = parse_markdown("x.md", "<!-- sample: examples/a.cpp -->\n"
                                                             "```cpp\nint main() {}\n```\n"
                                                             "\n<!-- output -->\n```text\nhi\n```\n"
                                                             "Prose.\n```sh\nls\n```\n"
                                                             "<!-- not run by tests: -->\n"
                                                             "```python\nprint(1)\n```\n"
                                                             "<!-- run -->\n```cpp\n```\n");
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].marker, "sample");
    EXPECT_EQ(blocks[0].argument, "examples/a.cpp");
    EXPECT_EQ(blocks[0].text, "int main() {}\n");
    EXPECT_EQ(blocks[1].marker, "output");
    EXPECT_EQ(blocks[1].text, "hi\n");
    EXPECT_EQ(blocks[2].marker, ""); // prose stands between the comment and the fence
    EXPECT_EQ(blocks[3].marker, "not run");
    EXPECT_EQ(marker_problems(blocks),
              (std::vector<std::string>{
                  "x.md:11: a sh block needs <!-- sample: PATH -->, <!-- run --> or <!-- not run "
                  "by tests: REASON --> before it",
                  "x.md:15: say what the block needs that a test cannot have",
                  "x.md:19: only a shell block can be run"}));
}

TEST(Readme, EveryCppAndShellBlockIsMarked) {
    const std::vector<block> blocks = project_blocks();
    ASSERT_FALSE(blocks.empty());
    for (const std::string& problem : marker_problems(blocks)) ADD_FAILURE() << problem;
    for (const block& b : blocks) {
        if (b.marker != "sample") continue;
        SCOPED_TRACE(b.file + ":" + std::to_string(b.line));
        EXPECT_EQ(b.text, read_file(std::string(ZQ_SOURCE_DIR) + "/" + b.argument))
            << "the block is not the whole of " << b.argument;
    }
}

// Each sample program and each command block runs as shown and prints the output shown.
TEST(Readme, SamplesAndCommandsPrintWhatTheyShow) {
    const std::vector<block> blocks = project_blocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const block& b = blocks[i];
        if (b.marker != "sample" && b.marker != "run") continue;
        SCOPED_TRACE(b.file + ":" + std::to_string(b.line) + "\n" + b.text);
        scratch_dir dir;
        fs::copy(fs::path(ZQ_SOURCE_DIR) / "examples", dir / "examples",
                 fs::copy_options::recursive);
        fs::create_directory_symlink(ZQ_BUILD_DIR, dir / "build");
        process_result r;
        if (b.marker == "sample") {
            const fs::path source = b.argument;
            const fs::path program = fs::path(ZQ_BUILD_DIR) / source.parent_path() / source.stem();
            ASSERT_TRUE(fs::exists(program)) << program << " is not built";
            r = run_process({program.string()}, "", dir.path());
        } else {
            r = run_process({"/bin/bash", "-e", "-o", "pipefail", "-c", b.text}, "", dir.path());
        }
        EXPECT_EQ(r.status, 0) << r.err;
        const block* output = nullptr;
        for (size_t j = i + 1; j < blocks.size(); ++j) {
            if (blocks[j].marker == "sample" || blocks[j].marker == "run") break;
            if (blocks[j].marker == "output") {
                output = &blocks[j];
                break;
            }
        }
        if (output) {
            EXPECT_EQ(normalized(r.out), normalized(output->text));
        }
    }
}

#endif // ZQ_CAN_RUN_PROGRAMS
