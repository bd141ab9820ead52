// Helpers shared by the codec benchmarks: input generation, the timed loops and main.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
        benchmark::DoNotOptimize(int(v.type));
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

// ---- ratio tables: every contender on the same document, taking turns round by round ----

// Heap bytes malloc holds right now; every allocator in the process (operator new, the
// peers' own pools, our slabs) takes its memory there.
inline size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The CPU time this thread has used, in seconds: on a shared machine the time a thread waits
// for a CPU is not the contender's.
inline double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What one call of a contender reports: the CPU time between begin() and end(), and, on a
// measuring call, the heap its result holds when held() is called.
class lap {
public:
    explicit lap(bool measure) : measure_(measure) {}
    void begin() {
        if (measure_) base_ = heap_in_use();
        start_ = thread_seconds();
    }
    void end() { seconds_ += thread_seconds() - start_; }
    void held() {
        if (measure_) heap_ = heap_in_use() - base_;
    }
    double seconds() const { return seconds_; }
    size_t heap() const { return heap_; }

private:
    bool measure_;
    size_t base_ = 0, heap_ = 0;
    double seconds_ = 0, start_ = 0;
};

// One way of doing the work of a comparison. run returns false on a failure. A peer is
// compared with the contender of ours named by vs (when empty, with each of ours that no
// other peer names); bytes is the size of what this contender reads or writes (its own
// format's bytes for a peer with another format), 0 for the comparison's document size.
struct contender {
    contender(std::string n, bool o, std::function<bool(lap&)> r, std::string v = {}, size_t b = 0)
        : name(std::move(n)), ours(o), run(std::move(r)), vs(std::move(v)), bytes(b) {}
    std::string name;
    bool ours;
    std::function<bool(lap&)> run;
    std::string vs;
    size_t bytes = 0;
};

struct comparison {
    std::string format, direction;
    size_t bytes; // the document's size
    std::vector<contender> contenders;
};

struct ratio_result {
    std::string key; // format, direction and contender
    size_t mib;      // the document size asked for
    double seconds_per_byte;
};

// Runs every contender of c in rounds (each contender in turn within a round, so that the
// machine's drift hits all alike), takes the median time per call, and prints one table row
// per contender (MB/s of its bytes, heap bytes per input byte), then one per pair of ours and
// a peer (ours / peer as a speed ratio on the same document) and ours / the best peer.
// Returns false when a contender fails.
// glibc keeps small freed chunks on its fast lists until a request from the large bins merges
// them all at once, so the frees a contender makes after its clock (a peer's tree, or ours)
// would be paid inside the clock of whichever contender next asks for a large block. A large
// request after every call, outside the clocks, merges them there.
inline void settle_heap() {
    void* volatile large = std::malloc(4096); // volatile: the pair must not be elided
    std::free(large);
}

inline bool run_comparison(const comparison& c, std::vector<ratio_result>& results, int rounds = 9,
                           double round_seconds = 0.03) {
    const size_t n = c.contenders.size();
    std::vector<size_t> heap(n), calls(n, 1);
    std::vector<std::vector<double>> times(n);
    for (size_t i = 0; i < n; ++i) { // a first, measuring call sets each one's calls per round
        lap l(true);
        const bool ok = c.contenders[i].run(l);
        settle_heap();
        if (!ok) {
            std::fprintf(stderr, "%s %s: %s failed\n", c.format.c_str(), c.direction.c_str(),
                         c.contenders[i].name.c_str());
            return false;
        }
        heap[i] = l.heap();
        calls[i] = size_t(std::max(1.0, round_seconds / std::max(l.seconds(), 1e-9)));
    }
    for (int r = 0; r < rounds; ++r)
        for (size_t turn = 0; turn < n; ++turn) { // each round starts one contender later
            const size_t i = (turn + size_t(r)) % n;
            lap l(false);
            for (size_t k = 0; k < calls[i]; ++k) {
                if (!c.contenders[i].run(l)) return false;
                settle_heap();
            }
            times[i].push_back(l.seconds() / double(calls[i]));
        }
    std::vector<double> median(n);
    for (size_t i = 0; i < n; ++i) {
        std::sort(times[i].begin(), times[i].end());
        median[i] = times[i][times[i].size() / 2];
    }
    // A peer that names one of ours compares with that one; the others compare with every
    // one of ours that no peer names.
    auto named = [&](const std::string& name) {
        for (const contender& k : c.contenders)
            if (!k.ours && k.vs == name) return true;
        return false;
    };
    auto compared = [&](size_t ours, size_t peer) {
        const contender& p = c.contenders[peer];
        return p.vs.empty() ? !named(c.contenders[ours].name) : p.vs == c.contenders[ours].name;
    };
    const double size_mib = double(c.bytes) / 1048576.0;
    for (size_t i = 0; i < n; ++i) {
        const contender& k = c.contenders[i];
        const size_t bytes = k.bytes ? k.bytes : c.bytes;
        std::printf("| %s | %s | %.0f MiB | %s | %.0f | %.2f | |\n", c.format.c_str(),
                    c.direction.c_str(), size_mib, k.name.c_str(), double(bytes) / median[i] / 1e6,
                    double(heap[i]) / double(c.bytes));
        if (k.ours)
            results.push_back({c.format + " " + c.direction + " " + k.name,
                               (c.bytes + (1u << 19)) >> 20, median[i] / double(bytes)});
    }
    // Ours / peer as the ratio of speeds on the same document: the peer's time over ours.
    for (size_t i = 0; i < n; ++i) {
        if (!c.contenders[i].ours) continue;
        double best = 0;
        size_t peers = 0;
        for (size_t j = 0; j < n; ++j) {
            if (c.contenders[j].ours || !compared(i, j)) continue;
            const double r = median[j] / median[i];
            best = peers++ ? std::min(best, r) : r;
            std::printf("| %s | %s | %.0f MiB | %s / %s | | | %.2f |\n", c.format.c_str(),
                        c.direction.c_str(), size_mib, c.contenders[i].name.c_str(),
                        c.contenders[j].name.c_str(), r);
        }
        if (peers > 1)
            std::printf("| %s | %s | %.0f MiB | **%s / best peer** | | | **%.2f** |\n",
                        c.format.c_str(), c.direction.c_str(), size_mib,
                        c.contenders[i].name.c_str(), best);
    }
    std::fflush(stdout);
    return true;
}

// The ratio table of one program: its comparisons at 1 MiB and at 16 MiB, then for each of
// our contenders the time per byte at 16 MiB over that at 1 MiB.
inline int run_ratios(void (*make)(size_t bytes, std::vector<comparison>& out)) {
    std::printf("| format | direction | size | contender | MB/s | heap B/B | ours / peer |\n"
                "|---|---|---|---|---:|---:|---:|\n");
    std::vector<ratio_result> results;
    for (size_t mib : {1, 16}) {
        std::vector<comparison> all;
        make(mib << 20, all);
        for (const comparison& c : all)
            if (!run_comparison(c, results)) return 1;
    }
    std::printf("\ntime per byte, 16 MiB over 1 MiB:\n");
    for (const ratio_result& big : results) {
        if (big.mib != 16) continue;
        for (const ratio_result& small : results)
            if (small.key == big.key && small.mib == 1)
                std::printf("  %s: %.2f\n", big.key.c_str(),
                            big.seconds_per_byte / small.seconds_per_byte);
    }
    return 0;
}

// Builds a document of about bytes bytes from make(count), the count scaled from a first
// document of probe records; measure gives a document's size.
template <class Doc, class Make, class Measure>
Doc scaled(size_t bytes, uint32_t probe, Make make, Measure measure) {
    const size_t probe_bytes = measure(make(probe));
    const double count = double(probe) * double(bytes) / double(probe_bytes);
    return make(uint32_t(std::max(1.0, count)));
}

// A benchmark's main: runs check (1 if it fails), then register_all if given, then the
// benchmarks. With --ratios as its first argument it prints instead the ratio table of the
// comparisons that ratios builds (the contenders check their own results there).
inline int run_main(int argc, char** argv, bool (*check)(), void (*register_all)(),
                    void (*ratios)(size_t, std::vector<comparison>&) = nullptr) {
    if (ratios && argc > 1 && std::strcmp(argv[1], "--ratios") == 0) return run_ratios(ratios);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!check()) return 1;
    if (register_all) register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Contenders of ours: decoding the text into a fresh value of format fmt (the tree freed
// after the clock when keep is set, inside it otherwise), and encoding tree.
inline contender ours_decode(const char* name, uint8_t fmt, const std::string& text, bool keep) {
    return {name, true, [fmt, &text, keep](lap& l) {
                uint32_t rc;
                size_t used;
                if (keep) {
                    zq_data v;
                    v.set_format(fmt);
                    l.begin();
                    byte_istream in(text);
                    rc = v.decode(in);
                    used = in.tell();
                    l.end();
                    l.held();
                } else {
                    l.begin();
                    {
                        zq_data v;
                        v.set_format(fmt);
                        byte_istream in(text);
                        rc = v.decode(in);
                        used = in.tell();
                        l.held();
                    }
                    l.end();
                }
                return rc == 0 && used == text.size();
            }};
}

inline contender ours_encode(const char* name, const zq_data& tree, size_t expect) {
    return {name, true, [&tree, expect](lap& l) {
                l.begin();
                byte_ostream out;
                const uint32_t rc = tree.encode(out);
                benchmark::DoNotOptimize(out.data());
                l.held();
                const size_t n = out.size();
                l.end();
                return rc == 0 && n == expect;
            }};
}

} // namespace zq::bench
