// zqdata: converts documents between the formats of zq_data on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "zqdata_cli.h"

using namespace zq::tools;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    command cmd;
    std::string error;
    if (!parse_command_line(args, cmd, error)) {
        std::fputs(error.c_str(), stderr);
        std::fputs(usage_text().c_str(), stderr);
        return 2;
    }
    switch (cmd.kind) {
    case command::help:
        std::fputs(help_text().c_str(), stdout);
        return 0;
    case command::version:
        std::puts("zqdata " ZQ_VERSION);
        return 0;
    case command::formats:
        std::fputs(formats_text().c_str(), stdout);
        return 0;
    case command::convert:
        break;
    }
    std::string input;
    if (!read_input(cmd.input, input, error)) {
        std::fprintf(stderr, "zqdata: cannot read %s\n", error.c_str());
        return 1;
    }
    zq::encoding::byte_ostream out;
    const convert_result r = convert(input, cmd.options, out);
    std::fputs(describe(r, cmd.options).c_str(), stderr);
    if (r.outcome != convert_result::converted) return 1;
    if (!write_output(cmd.output, out.view(), error)) {
        std::fprintf(stderr, "zqdata: cannot write %s\n", error.c_str());
        return 1;
    }
    return 0;
}
