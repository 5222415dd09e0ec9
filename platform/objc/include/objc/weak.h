// Weak references: a pointer that becomes nothing when its object is destroyed.
//
// The object carries a sentinel as an associated object; associated objects are
// released before the object itself is destroyed, and the sentinel's teardown clears
// every weak reference to it. Not thread-safe: a weak reference and its object
// belong to one thread (the main thread, for views, delegates and targets).
#pragma once

#include <objc/message.h>

namespace objc {

namespace detail {
void weakAttach(id object, void** slot);
void weakDetach(id object, void** slot);
}  // namespace detail

template <class T>
class weak {
public:
    weak() = default;
    weak(T* p) { assign(p); }
    weak(const weak& o) { assign(o.p_); }
    weak& operator=(const weak& o) {
        if (this != &o) assign(o.p_);
        return *this;
    }
    weak& operator=(T* p) {
        assign(p);
        return *this;
    }
    ~weak() { assign(nullptr); }

    T* get() const { return p_; }
    operator T*() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    static id asId(T* p) { return reinterpret_cast<id>(const_cast<std::remove_const_t<T>*>(p)); }
    void assign(T* p) {
        if (p == p_) return;
        if (p_) detail::weakDetach(asId(p_), reinterpret_cast<void**>(&p_));
        p_ = p;
        if (p_) detail::weakAttach(asId(p_), reinterpret_cast<void**>(&p_));
    }
    T* p_ = nullptr;
};

}  // namespace objc
