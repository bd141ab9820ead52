// zqdata: converts documents between the formats of zq_data on the command line.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "zqdata_cli.h"

using namespace zq::tools;

namespace {

// Writes the whole text, zero bytes included.
void put(const std::string& text, std::FILE* to) { std::fwrite(text.data(), 1, text.size(), to); }

int run(const std::vector<std::string>& args) {
    command cmd;
    std::string error;
    if (!parse_command_line(args, cmd, error)) {
        put(error, stderr);
        put(usage_text(), stderr);
        return 2;
    }
    switch (cmd.kind) {
    case command::help:
        put(help_text(), stdout);
        return 0;
    case command::version:
        put("zqdata " ZQ_VERSION "\n", stdout);
        return 0;
    case command::formats:
        put(formats_text(), stdout);
        return 0;
    case command::convert:
        break;
    }
    std::string input;
    if (!read_input(cmd.input, input, error)) {
        put("zqdata: cannot read " + error + "\n", stderr);
        return 1;
    }
    zq::encoding::byte_ostream out;
    const convert_result r = convert(input, cmd.options, out);
    put(describe(r, cmd.options), stderr);
    if (r.outcome != convert_result::converted) return 1;
    if (!write_output(cmd.output, out.view(), error)) {
        put("zqdata: cannot write " + error + "\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // An input too large for memory, or a tree beyond a container's limits, ends the command
    // with a message instead of an abort; OUTPUT is not touched.
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::fputs("zqdata: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zqdata: %s\n", e.what());
    }
    return 1;
}
