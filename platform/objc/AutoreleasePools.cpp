// Autorelease pools, one stack per thread: a pop releases what was autoreleased
// since its push; what is left when the thread ends is released then.
#include <objc/runtime.h>

#include <vector>

namespace {

struct Pool {
    std::vector<id> objects;
    ~Pool() {
        while (!objects.empty()) {
            id o = objects.back();
            objects.pop_back();
            objc_release(o);
        }
    }
};
thread_local Pool t_pool;

}  // namespace

extern "C" {

id objc_autorelease(id obj) {
    if (obj) t_pool.objects.push_back(obj);
    return obj;
}

void* objc_autoreleasePoolPush(void) { return reinterpret_cast<void*>(t_pool.objects.size() + 1); }

void objc_autoreleasePoolPop(void* token) {
    size_t mark = reinterpret_cast<size_t>(token);
    if (mark == 0) return;
    --mark;
    while (t_pool.objects.size() > mark) {
        id o = t_pool.objects.back();
        t_pool.objects.pop_back();
        objc_release(o);
    }
}

}  // extern "C"
