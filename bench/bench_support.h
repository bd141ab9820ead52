// Helpers shared by the codec benchmarks: input generation, the timed loops and main.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::bench {

using zq::encoding::byte_istream;
using zq::encoding::byte_ostream;
using zq::encoding::zq_data;

// A small linear congruential generator: the same inputs on every run and every machine.
struct lcg {
    explicit lcg(uint32_t s) : seed(s) {}
    uint32_t seed;
    uint32_t next() { return (seed = seed * 1103515245u + 12345u) >> 8; }
};

// Words of product names and descriptions.
inline constexpr const char* product_words[] = {
    "steel",  "oak",     "compact", "deluxe", "garden",  "travel", "lamp",    "chair",
    "kettle", "bracket", "cable",   "walnut", "outdoor", "series", "classic", "mini"};
inline constexpr uint32_t product_word_count = 16;

// min_words to min_words + spread - 1 product words, separated by single spaces.
inline std::string phrase(lcg& r, uint32_t min_words, uint32_t spread) {
    std::string s;
    uint32_t n = min_words + r.next() % spread;
    for (uint32_t k = 0; k < n; ++k) {
        if (k) s += ' ';
        s += product_words[r.next() % product_word_count];
    }
    return s;
}

// The tree written in its own format; aborts if it cannot be written.
inline std::string encoded(const zq_data& tree) {
    byte_ostream os;
    if (tree.encode(os) != 0) std::abort();
    return os.str();
}

// Counts n bytes for every iteration run.
inline void bytes_done(benchmark::State& st, size_t n) {
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

// Times writing tree; fails on an error, or on output of another size than expect when
// check_size is set.
inline void time_encode(benchmark::State& st, const zq_data& tree, const std::string& expect,
                        bool check_size) {
    for (auto _ : st) {
        byte_ostream out;
        uint32_t rc = tree.encode(out);
        benchmark::DoNotOptimize(out.data());
        if (rc != 0 || (check_size && out.size() != expect.size())) {
            st.SkipWithError("encode failed");
            break;
        }
    }
    bytes_done(st, expect.size());
}

// Times reading text into a fresh value of format fmt; fails on an error, or on bytes left
// unread when check_used is set.
inline void time_decode(benchmark::State& st, uint8_t fmt, const std::string& text,
                        bool check_used) {
    for (auto _ : st) {
        zq_data v;
        v.set_format(fmt);
        byte_istream in(text);
        uint32_t rc = v.decode(in);
        benchmark::DoNotOptimize(v.type);
        if (rc != 0 || (check_used && in.tell() != text.size())) {
            st.SkipWithError("decode failed");
            break;
        }
    }
    bytes_done(st, text.size());
}

// Times a memcpy of src: the speed no codec can pass.
inline void time_copy(benchmark::State& st, const std::string& src) {
    std::string dst(src.size(), '\0');
    for (auto _ : st) {
        std::memcpy(&dst[0], src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    bytes_done(st, src.size());
}

// A benchmark's main: runs check (1 if it fails), then register_all if given, then the
// benchmarks.
inline int run_main(int argc, char** argv, bool (*check)(), void (*register_all)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!check()) return 1;
    if (register_all) register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace zq::bench
