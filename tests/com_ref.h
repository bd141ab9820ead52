// Test helpers shared by the automation tests and the module hosts: a counted interface
// reference and a variant, each released at the end of its scope, on the platform alone.
#pragma once

#include "platform/platform.h"

// Holds one reference to an interface.
template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : m_p(p) {}
    Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    // Releases what is held and gives the slot a query or a creation fills.
    void** put_void() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    // The same, typed, for an out parameter of the interface's own type.
    T** put_typed() {
        Reset();
        return &m_p;
    }
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

// A variant cleared at the end of its scope; &var is the VARIANT* an out parameter wants.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
};
