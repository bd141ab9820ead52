// Value model benchmark: a catalog built, copied, compared and destroyed, beside two peers.
//
// The same 100000-record catalog goes through zq_data, nlohmann::ordered_json and a RapidJSON
// Document (pool allocator). Global operator new/delete are replaced to count the heap bytes
// held; RapidJSON's pool gets its chunks through the same counter. Heap bytes are what malloc
// hands out (malloc_usable_size), so size-class rounding counts and the 8-byte chunk header
// glibc adds per block does not (blocks/node shows that share).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "value/zq_data.h"

// ---- counting allocator ----

namespace {

// The benchmark's own thread counts in plain counters; the churn case's second thread, which
// only frees, in atomic ones (its few allocations are its own bookkeeping).
struct heap_counter {
    size_t live_bytes = 0;
    size_t live_blocks = 0;
};
heap_counter g_heap;
std::atomic<std::ptrdiff_t> g_other_bytes{0};
thread_local bool t_other_thread = false;

void note_bytes(std::ptrdiff_t bytes, std::ptrdiff_t blocks) {
    if (t_other_thread) {
        g_other_bytes.fetch_add(bytes, std::memory_order_relaxed);
        return;
    }
    g_heap.live_bytes += size_t(bytes);
    g_heap.live_blocks += size_t(blocks);
}

void note_alloc(void* p) { note_bytes(std::ptrdiff_t(malloc_usable_size(p)), 1); }

void* counted_malloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (p) note_alloc(p);
    return p;
}

void* counted_aligned(size_t n, size_t align) {
    if (align < sizeof(void*)) align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, n ? n : 1) != 0) return nullptr;
    note_alloc(p);
    return p;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    note_bytes(-std::ptrdiff_t(malloc_usable_size(p)), -1);
    std::free(p);
}

void* counted_realloc(void* p, size_t n) {
    if (!p) return counted_malloc(n);
    if (n == 0) {
        counted_free(p);
        return nullptr;
    }
    size_t old = malloc_usable_size(p);
    void* q = std::realloc(p, n);
    if (!q) return nullptr;
    note_bytes(std::ptrdiff_t(malloc_usable_size(q)) - std::ptrdiff_t(old), 0);
    return q;
}

void* checked(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(size_t n) { return checked(counted_malloc(n)); }
void* operator new[](size_t n) { return checked(counted_malloc(n)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new(size_t n, std::align_val_t a) { return checked(counted_aligned(n, size_t(a))); }
void* operator new[](size_t n, std::align_val_t a) {
    return checked(counted_aligned(n, size_t(a)));
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { counted_free(p); }

namespace {

using namespace zq::encoding;

// ---- the catalog's source data, made once ----

constexpr uint32_t record_count = 100000;
constexpr uint32_t max_tags = 6;

struct record_src {
    uint32_t id, price, stock;
    std::string name;  // short: fits a std::string's inline buffer
    std::string title; // medium: 19 to 63 bytes, on the heap
    std::string sku;   // short
    uint32_t tag_count;
    uint32_t tags[max_tags];
    uint32_t w, h, d;
};

struct catalog_src {
    std::vector<record_src> records;
    size_t nodes = 0;     // every value of the tree: containers and scalars
    size_t json_size = 0; // bytes of the compact JSON text, filled in by main
};

catalog_src& catalog_data() {
    static catalog_src c = [] {
        static const char* const words[] = {
            "steel",  "oak",     "compact", "deluxe", "garden",  "travel", "lamp",    "chair",
            "kettle", "bracket", "cable",   "walnut", "outdoor", "series", "classic", "mini"};
        catalog_src out;
        out.records.resize(record_count);
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        char buf[32];
        out.nodes = 1;
        for (uint32_t i = 0; i < record_count; ++i) {
            record_src& r = out.records[i];
            r.id = i;
            r.price = next() % 100000;
            r.stock = next() % 1000;
            std::snprintf(buf, sizeof buf, "item-%05u", i);
            r.name = buf;
            std::snprintf(buf, sizeof buf, "K%u-%04u", next() % 10, next() % 10000);
            r.sku = buf;
            uint32_t n_words = 3 + next() % 6;
            for (uint32_t k = 0; k < n_words; ++k) {
                if (k) r.title += ' ';
                r.title += words[next() % 16];
            }
            if (r.title.size() < 20) r.title += " edition";
            r.tag_count = 2 + next() % (max_tags - 1);
            for (uint32_t k = 0; k < r.tag_count; ++k) r.tags[k] = next() % 5000;
            r.w = next() % 300;
            r.h = next() % 300;
            r.d = next() % 300;
            out.nodes += 1 + 8 + r.tag_count + 3;
        }
        return out;
    }();
    return c;
}

const catalog_src& catalog() { return catalog_data(); }

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '"';
}

// ---- the three contenders, one interface ----

struct ours {
    using doc = zq_data;

    static std::unique_ptr<doc> build(const catalog_src& c) {
        auto root = std::make_unique<zq_data>();
        list_type& list = root->as_list();
        for (const record_src& r : c.records) {
            zq_data& rec = list.append();
            rec.map_item("id").set_uint32(r.id);
            rec.map_item("name").set_text(r.name);
            rec.map_item("title").set_text(r.title);
            rec.map_item("sku").set_text(r.sku);
            rec.map_item("price").set_uint32(r.price);
            rec.map_item("stock").set_uint32(r.stock);
            list_type& tags = rec.map_item("tags").as_list();
            for (uint32_t k = 0; k < r.tag_count; ++k) tags.append().set_uint32(r.tags[k]);
            zq_data& dims = rec.map_item("dims");
            dims.map_item("w").set_uint32(r.w);
            dims.map_item("h").set_uint32(r.h);
            dims.map_item("d").set_uint32(r.d);
        }
        return root;
    }
    static std::unique_ptr<doc> copy(const doc& src) { return std::make_unique<zq_data>(src); }
    static bool equal(const doc& a, const doc& b) { return a.is_equal(b); }

    static void write(const zq_data& v, std::string& out) {
        switch (v.type) {
        case ZQDATA_STR:
            append_json_string(out, v.get_string());
            break;
        case ZQDATA_INT:
            out += std::to_string(v.get_int());
            break;
        case ZQDATA_LIST: {
            out += '[';
            const list_type& l = v.list();
            for (uint32_t i = 0; i < l.size(); ++i) {
                if (i) out += ',';
                write(*l[i], out);
            }
            out += ']';
            break;
        }
        case ZQDATA_MAP: {
            out += '{';
            bool first = true;
            for (const ordered_map::entry& e : v.map()) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, e.key());
                out += ':';
                write(*e.value(), out);
            }
            out += '}';
            break;
        }
        case ZQDATA_NONE:
            out += "null";
            break;
        }
    }
    static std::string json(const doc& d) {
        std::string out;
        write(d, out);
        return out;
    }
};

struct peer_ordered_json {
    using doc = nlohmann::ordered_json;

    static std::unique_ptr<doc> build(const catalog_src& c) {
        auto root = std::make_unique<doc>(doc::array());
        for (const record_src& r : c.records) {
            doc& rec = root->emplace_back(doc::object());
            rec["id"] = r.id;
            rec["name"] = r.name;
            rec["title"] = r.title;
            rec["sku"] = r.sku;
            rec["price"] = r.price;
            rec["stock"] = r.stock;
            doc& tags = (rec["tags"] = doc::array());
            for (uint32_t k = 0; k < r.tag_count; ++k) tags.push_back(r.tags[k]);
            doc& dims = rec["dims"];
            dims["w"] = r.w;
            dims["h"] = r.h;
            dims["d"] = r.d;
        }
        return root;
    }
    static std::unique_ptr<doc> copy(const doc& src) { return std::make_unique<doc>(src); }
    static bool equal(const doc& a, const doc& b) { return a == b; }
    static std::string json(const doc& d) { return d.dump(); }
};

// RapidJSON's base allocator, routed through the counter.
struct counted_crt {
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(size_t n) { return n ? counted_malloc(n) : nullptr; }
    void* Realloc(void* p, size_t, size_t n) { return counted_realloc(p, n); }
    static void Free(void* p) { counted_free(p); }
};

struct peer_rapidjson {
    using pool = rapidjson::MemoryPoolAllocator<counted_crt>;
    using doc = rapidjson::GenericDocument<rapidjson::UTF8<>, pool, counted_crt>;
    using value = doc::ValueType;

    // Keys are copied into the pool, as a parser does with the keys it reads.
    static void add(value& obj, const char* key, value&& v, pool& a) {
        obj.AddMember(value(key, a), v, a);
    }
    static value text(const std::string& s, pool& a) {
        return value(s.data(), rapidjson::SizeType(s.size()), a);
    }

    static std::unique_ptr<doc> build(const catalog_src& c) {
        auto root = std::make_unique<doc>();
        root->SetArray();
        pool& a = root->GetAllocator();
        for (const record_src& r : c.records) {
            value rec(rapidjson::kObjectType);
            add(rec, "id", value(r.id), a);
            add(rec, "name", text(r.name, a), a);
            add(rec, "title", text(r.title, a), a);
            add(rec, "sku", text(r.sku, a), a);
            add(rec, "price", value(r.price), a);
            add(rec, "stock", value(r.stock), a);
            value tags(rapidjson::kArrayType);
            for (uint32_t k = 0; k < r.tag_count; ++k) tags.PushBack(value(r.tags[k]), a);
            add(rec, "tags", std::move(tags), a);
            value dims(rapidjson::kObjectType);
            add(dims, "w", value(r.w), a);
            add(dims, "h", value(r.h), a);
            add(dims, "d", value(r.d), a);
            add(rec, "dims", std::move(dims), a);
            root->PushBack(rec, a);
        }
        return root;
    }
    static std::unique_ptr<doc> copy(const doc& src) {
        auto d = std::make_unique<doc>();
        d->CopyFrom(src, d->GetAllocator());
        return d;
    }
    static bool equal(const doc& a, const doc& b) { return a == b; }
    static std::string json(const doc& d) {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        return std::string(sb.GetString(), sb.GetSize());
    }
};

// ---- the cases ----

// Heap held by one catalog and by its copy. Measured on the process's first tree of each
// library, so that memory a pool keeps after a destroy cannot hide a later tree's blocks.
struct heap_figure {
    size_t bytes = 0;
    size_t blocks = 0;
};
template <class L> struct figures { static inline heap_figure built, copied; };

void set_memory_counters(benchmark::State& st, const heap_figure& f) {
    const catalog_src& c = catalog();
    st.counters["B/node"] = double(f.bytes) / double(c.nodes);
    st.counters["B/jsonB"] = double(f.bytes) / double(c.json_size);
    st.counters["blocks/node"] = double(f.blocks) / double(c.nodes);
}

template <class L> void bm_build(benchmark::State& st) {
    const catalog_src& c = catalog();
    for (auto _ : st) {
        auto d = L::build(c);
        benchmark::DoNotOptimize(d.get());
        st.PauseTiming();
        d.reset();
        st.ResumeTiming();
    }
    set_memory_counters(st, figures<L>::built);
}

template <class L> void bm_copy(benchmark::State& st) {
    auto src = L::build(catalog());
    for (auto _ : st) {
        auto d = L::copy(*src);
        benchmark::DoNotOptimize(d.get());
        st.PauseTiming();
        d.reset();
        st.ResumeTiming();
    }
    set_memory_counters(st, figures<L>::copied);
}

template <class L> void bm_equal(benchmark::State& st) {
    auto a = L::build(catalog());
    auto b = L::copy(*a);
    for (auto _ : st) {
        bool same = L::equal(*a, *b);
        benchmark::DoNotOptimize(same);
        if (!same) {
            st.SkipWithError("the copies differ");
            break;
        }
    }
}

template <class L> void bm_destroy(benchmark::State& st) {
    auto src = L::build(catalog());
    for (auto _ : st) {
        st.PauseTiming();
        auto d = L::copy(*src);
        st.ResumeTiming();
        d.reset();
        benchmark::ClobberMemory();
    }
}

heap_figure heap_since(const heap_figure& start) {
    return {g_heap.live_bytes - start.bytes, g_heap.live_blocks - start.blocks};
}

// Builds and copies the library's first catalog, noting the heap each holds; returns the
// catalog's compact JSON text.
template <class L> std::string first_catalog() {
    const catalog_src& c = catalog(); // made before the count starts
    heap_figure start{g_heap.live_bytes, g_heap.live_blocks};
    auto d = L::build(c);
    figures<L>::built = heap_since(start);
    start = {g_heap.live_bytes, g_heap.live_blocks};
    auto copy = L::copy(*d);
    figures<L>::copied = heap_since(start);
    return L::json(*d);
}

// All three must build the same tree: the same compact JSON text, byte for byte.
bool check_same_catalog() {
    std::string a = first_catalog<ours>();
    std::string b = first_catalog<peer_ordered_json>();
    std::string r = first_catalog<peer_rapidjson>();
    if (a != b || a != r) {
        std::fprintf(stderr, "the catalogs differ: %zu, %zu and %zu bytes of JSON\n", a.size(),
                     b.size(), r.size());
        return false;
    }
    catalog_data().json_size = a.size();
    std::fprintf(stderr, "catalog: %u records, %zu nodes, %zu bytes of compact JSON\n",
                 record_count, catalog().nodes, a.size());
    return true;
}

// ---- churn: a map used as a long-running dictionary ----

// A map of churn_keys entries, then churn_turns turns of erasing a random key and inserting a
// new one; once with every free on this thread, once with the erased values released on a
// second thread. Measured in a child process forked before anything else runs, so that the
// map built fresh takes new memory only, and so that the blocks the churn leaves on the free
// lists do not shape the catalogs of the other cases.
constexpr uint32_t churn_keys = 100000;
constexpr uint64_t churn_turns = 10000000;

struct churn_figures {
    bool done = false;
    double fresh_bytes = 0;    // heap the map took when built fresh
    double ratio_same = 0;     // heap held after the churn on one thread, / fresh_bytes
    double ratio_second = 0;   // the same with the frees on a second thread
    double erase_ns = 0;       // mean time of one erase (clock reads included)
    double turn_ns = 0;        // mean time of a whole turn, one thread
    double turn_second_ns = 0; // the same with the second thread
};
churn_figures g_churn;

// A small linear congruential generator: the same turns on every run.
struct lcg_state {
    uint32_t seed;
    uint32_t next() { return (seed = seed * 1103515245u + 12345u) >> 8; }
};

void churn_key(std::string& out, uint64_t id) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "key-%08llu", static_cast<unsigned long long>(id));
    out.assign(buf, size_t(n));
}

// The values released on the second thread, handed over in batches.
struct release_queue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::vector<heap_obj<zq_data>>> full;
    std::vector<std::vector<heap_obj<zq_data>>> empty; // returned, so no batch is freed there
    bool finished = false;

    void run() {
        t_other_thread = true;
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            ready.wait(hold, [this] { return finished || !full.empty(); });
            if (full.empty()) return;
            std::vector<heap_obj<zq_data>> batch = std::move(full.front());
            full.pop_front();
            hold.unlock();
            batch.clear(); // releases every value; the capacity stays
            hold.lock();
            empty.push_back(std::move(batch));
        }
    }
};

// Runs the turns; returns ns per turn. With q, erased values go to q's thread to be freed.
double churn_turns_on(zq_data& map, std::vector<uint64_t>& present, uint64_t& next_id,
                      release_queue* q, double* erase_ns) {
    lcg_state r{987654321};
    std::string key;
    std::vector<heap_obj<zq_data>> batch;
    double erase_total = 0;
    ordered_map& m = map.as_map();
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t t = 0; t < churn_turns; ++t) {
        const uint32_t i = r.next() % churn_keys;
        churn_key(key, present[i]);
        if (q) {
            batch.emplace_back();
            m.find(key)->share_to(batch.back());
        }
        if (erase_ns) {
            const auto t0 = std::chrono::steady_clock::now();
            m.erase(key);
            erase_total +=
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                    .count();
        } else {
            m.erase(key);
        }
        present[i] = next_id++;
        churn_key(key, present[i]);
        m.get_or_create(key).set_uint32(uint32_t(t));
        if (q && batch.size() == 1024) {
            std::lock_guard<std::mutex> hold(q->lock);
            q->full.push_back(std::move(batch));
            batch.clear();
            if (!q->empty.empty()) {
                batch = std::move(q->empty.back());
                q->empty.pop_back();
            }
            q->ready.notify_one();
        }
    }
    if (q && !batch.empty()) {
        std::lock_guard<std::mutex> hold(q->lock);
        q->full.push_back(std::move(batch));
        q->ready.notify_one();
    }
    const double total =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (erase_ns) *erase_ns = erase_total / double(churn_turns);
    return total / double(churn_turns);
}

void measure_churn() {
    const size_t base = g_heap.live_bytes;
    auto held = [base] {
        return double(g_heap.live_bytes - base) +
               double(g_other_bytes.load(std::memory_order_relaxed));
    };
    zq_data map;
    std::vector<uint64_t> present(churn_keys);
    std::string key;
    uint64_t next_id = 0;
    for (uint32_t i = 0; i < churn_keys; ++i) {
        present[i] = next_id++;
        churn_key(key, present[i]);
        map.map_item(key).set_uint32(i);
    }
    g_churn.fresh_bytes = held();
    g_churn.turn_ns = churn_turns_on(map, present, next_id, nullptr, &g_churn.erase_ns);
    g_churn.ratio_same = held() / g_churn.fresh_bytes;
    {
        release_queue q;
        std::thread frees([&q] { q.run(); });
        g_churn.turn_second_ns = churn_turns_on(map, present, next_id, &q, nullptr);
        {
            std::lock_guard<std::mutex> hold(q.lock);
            q.finished = true;
            q.ready.notify_one();
        }
        frees.join();
    }
    g_churn.ratio_second = held() / g_churn.fresh_bytes;
    g_churn.done = true;
}

// Runs measure_churn in a child process and takes its figures back through a pipe.
void measure_churn_apart() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        measure_churn();
        const ssize_t n = write(fds[1], &g_churn, sizeof g_churn);
        _exit(n == ssize_t(sizeof g_churn) ? 0 : 1);
    }
    close(fds[1]);
    if (child > 0) {
        churn_figures got;
        if (read(fds[0], &got, sizeof got) == ssize_t(sizeof got)) g_churn = got;
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
}

// Reports the churn figures measured at start-up.
void bm_churn(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(g_churn.done);
    if (!g_churn.done) {
        st.SkipWithError("the churn runs only when the filter selects it");
        return;
    }
    st.counters["fresh_MB"] = g_churn.fresh_bytes / 1e6;
    st.counters["heap_ratio"] = g_churn.ratio_same;
    st.counters["heap_ratio_2nd_thread"] = g_churn.ratio_second;
    st.counters["erase_ns"] = g_churn.erase_ns;
    st.counters["turn_ns"] = g_churn.turn_ns;
    st.counters["turn_ns_2nd_thread"] = g_churn.turn_second_ns;
}

using bench_fn = void (*)(benchmark::State&);
struct contender {
    const char* name;
    bench_fn cases[4]; // build, copy, equal, destroy
};
template <class L> contender make_contender(const char* name) {
    return {name, {bm_build<L>, bm_copy<L>, bm_equal<L>, bm_destroy<L>}};
}

// Grouped by operation, so the three results of one operation sit together.
void register_cases() {
    static const char* const ops[] = {"build", "copy", "equal", "destroy"};
    const contender all[] = {make_contender<ours>("zq_data"),
                             make_contender<peer_ordered_json>("ordered_json"),
                             make_contender<peer_rapidjson>("rapidjson")};
    for (int op = 0; op < 4; ++op)
        for (const contender& c : all) {
            auto* b = benchmark::RegisterBenchmark((std::string(ops[op]) + "/" + c.name).c_str(),
                                                   c.cases[op]);
            b->Unit(benchmark::kMillisecond);
            // Each destroy needs an untimed copy first; a fixed count keeps a fast destroy
            // from running thousands of them.
            if (op == 3) b->Iterations(10);
        }
}

} // namespace

// Whether the command line's filter may select the churn case (it takes about ten seconds).
bool churn_wanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const std::string flag = "--benchmark_filter=";
        if (a.compare(0, flag.size(), flag) == 0)
            return a.find("churn") != std::string::npos || a.size() == flag.size();
    }
    return true;
}

int main(int argc, char** argv) {
    const bool churn = churn_wanted(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (churn) measure_churn_apart();
    if (!check_same_catalog()) return 1;
    register_cases();
    benchmark::RegisterBenchmark("churn/zq_data", bm_churn)->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
