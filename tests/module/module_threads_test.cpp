// Several hosts' threads at once: the first requests for the class object and the type
// information race, each thread makes, uses and releases objects of its own, and the lock
// count is 0 again at the end.
#include <atomic>
#include <thread>

#include "tests/module/host_support.h"

using namespace zq::host;

namespace {

// What one thread does; the number of calls that did not give the expected result.
int OneThread(Module& m, std::atomic<int>& ready, int threads, void*& first) {
    ready.fetch_add(1);
    while (ready.load() < threads) std::this_thread::yield();
    int failures = 0;
    for (int round = 0; round < 20; ++round) {
        void* p = nullptr;
        if (m.GetClassObject(CLSID_ZqData, IID_IClassFactory, &p) != S_OK) return failures + 1;
        if (round == 0) first = p;
        Ref<IClassFactory> cf(static_cast<IClassFactory*>(p));
        Ref<IDispatch> d;
        if (cf->CreateInstance(nullptr, IID_IDispatch, d.put_void()) != S_OK) return failures + 1;
        if (round % 2) cf->LockServer(TRUE);
        // An object aggregated in an outer object of this thread.
        Outer outer;
        failures += cf->CreateInstance(&outer, IID_IUnknown,
                                       reinterpret_cast<void**>(&outer.inner)) != S_OK;
        IDispatch* inner = nullptr;
        failures +=
            outer.inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&inner)) != S_OK;
        failures += Put(inner, u"Value", {I4(round)}) != S_OK;
        inner->Release();
        outer.inner->Release();
        failures += outer.refs != 1;
        cf.Reset();
        failures += Put(d.get(), u"Map", {Text(u"name"), Text(u"abc")}) != S_OK;
        failures += Put(d.get(), u"Format", {I4(3)}) != S_OK;
        Ref<IZqSelfCoding> coding;
        failures += d->QueryInterface(IID_IZqSelfCoding, coding.put_void()) != S_OK;
        SAFEARRAY* bytes = nullptr;
        failures +=
            Get(coding.get(), u"Encode", {Of(VT_BYREF | VT_ARRAY | VT_UI1, &bytes)}) != S_OK;
        failures += !bytes || bytes->rgsabound[0].cElements != 14;
        SafeArrayDestroy(bytes);
        Var entry;
        failures += Get(d.get(), u"Map", {Text(u"name")}, &entry.v) != S_OK;
        if (round % 2) {
            m.GetClassObject(CLSID_ZqData, IID_IClassFactory, &p);
            static_cast<IClassFactory*>(p)->LockServer(FALSE);
            static_cast<IClassFactory*>(p)->Release();
        }
    }
    return failures;
}

} // namespace

TEST(Threads, HostsOnSeveralThreadsLeaveTheLockCountAtZero) {
    Module m(ModulePath());
    ASSERT_TRUE(m.Loaded()) << dlerror();
    ASSERT_EQ(m.CanUnloadNow(), S_OK);
    constexpr int threads = 8;
    std::atomic<int> ready{0};
    int failures[threads] = {};
    void* factories[threads] = {};
    std::thread workers[threads];
    for (int i = 0; i < threads; ++i)
        workers[i] =
            std::thread([&, i] { failures[i] = OneThread(m, ready, threads, factories[i]); });
    for (std::thread& t : workers) t.join();
    for (int i = 0; i < threads; ++i) {
        EXPECT_EQ(failures[i], 0) << "thread " << i;
        EXPECT_EQ(factories[i], factories[0]) << "one class object for all, thread " << i;
    }
    EXPECT_EQ(m.CanUnloadNow(), S_OK);
}
