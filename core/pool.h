/*
 * pool.h --
 *
 *	Memory: Tcl's allocator (malloc in sanitizer builds), standard containers on it,
 *	and the per-thread pools of object records, their optional parts and
 *	chain entries, with the reference count that keeps a record's memory.
 */

#ifndef EKVAR_POOL_H
#define EKVAR_POOL_H

#include <tcl.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "records.h"

namespace ekvar {

inline void *Alloc(size_t size)
{
#ifdef EKVAR_DIRECT_MALLOC
    void *p = std::calloc(1, size);
    if (p == nullptr) {
        Tcl_Panic("out of memory");
    }
    return p;
#else
    void *p = ckalloc(static_cast<unsigned>(size));
    std::memset(p, 0, size);
    return p;
#endif
}

inline void Free(void *p)
{
#ifdef EKVAR_DIRECT_MALLOC
    std::free(p);
#else
    if (p != nullptr) {
        ckfree(static_cast<char *>(p));
    }
#endif
}

/*
 * Standard containers on the allocator above: a failed allocation panics, as
 * everywhere in Tcl, instead of throwing.  Method dispatch and what it runs
 * in C (assertion checks) use only these, so that no exception can arise on
 * the way of a call.
 */
template <typename T> struct TclAllocator {
    using value_type = T;
    TclAllocator() = default;
    template <typename U> TclAllocator(const TclAllocator<U> &) noexcept {}
    T *allocate(size_t n) noexcept
    {
        if (n > UINT_MAX / sizeof(T)) {
            Tcl_Panic("ekvar: %zu elements of %zu bytes are more than Tcl allocates", n, sizeof(T));
        }
        return static_cast<T *>(Alloc(n * sizeof(T)));
    }
    void deallocate(T *p, size_t) noexcept { Free(p); }
};
template <typename T, typename U> bool operator==(const TclAllocator<T> &, const TclAllocator<U> &) { return true; }
template <typename T, typename U> bool operator!=(const TclAllocator<T> &, const TclAllocator<U> &) { return false; }
template <typename T> using Vector = std::vector<T, TclAllocator<T>>;
using String = std::basic_string<char, std::char_traits<char>, TclAllocator<char>>;

/* Zero-filled record of a plain type. */
template <typename T> T *AllocZeroed() { return static_cast<T *>(Alloc(sizeof(T))); }

/* A large zero-filled block (the runtime state with its call stack): the C
 * library hands out fresh pages that are zero already, so that only the
 * pages in use are ever touched.  Freed with FreeLarge. */
inline void *AllocLargeZeroed(size_t size)
{
    void *p = std::calloc(1, size);
    if (p == nullptr) {
        Tcl_Panic("out of memory");
    }
    return p;
}
inline void FreeLarge(void *p) { std::free(p); }

/*
 * Per-thread objects, made on first use and freed when the thread ends.  The
 * pointer to one is declared `thread_local T *name EKVAR_INITIAL_EXEC`: a
 * thread-local variable of a loaded library otherwise costs a call of the C
 * library on every access, while one of the initial-exec model is read
 * directly and takes only a word of the static space that the C library
 * keeps for loaded libraries.
 */
#define EKVAR_INITIAL_EXEC __attribute__((tls_model("initial-exec")))

template <typename T> void FreePerThread(ClientData slot) noexcept
{
    T *&object = *static_cast<T **>(slot);
    object->~T();
    Free(object);
    object = nullptr;
}

template <typename T> T &PerThread(T *&slot)
{
    if (slot == nullptr) [[unlikely]] {
        slot = new (Alloc(sizeof(T))) T();
        Tcl_CreateThreadExitHandler(FreePerThread<T>, &slot);
    }
    return *slot;
}

/*
 * Records that a call in flight inside Tcl's non-recursive engine keeps
 * (their makers' C frames are gone by then) come from a per-thread list of
 * spare ones, so that taking one costs a few instructions.  T is a plain
 * type with a member `T *nextSpare`; Take returns it uninitialised.
 * Sanitizer builds allocate each one, so that misuse shows.
 */
template <typename T> class SpareRecords {
public:
    static T *Take()
    {
#ifndef EKVAR_DIRECT_MALLOC
        List &list = PerThread(list_);
        if (T *record = list.first) {
            list.first = record->nextSpare;
            return record;
        }
#endif
        return static_cast<T *>(Alloc(sizeof(T)));
    }
    static void Give(T *record)
    {
#ifndef EKVAR_DIRECT_MALLOC
        List &list = PerThread(list_);
        record->nextSpare = list.first;
        list.first = record;
#else
        Free(record);
#endif
    }

private:
    struct List {
        T *first = nullptr;
        ~List()
        {
            while (first != nullptr) {
                T *next = first->nextSpare;
                Free(first);
                first = next;
            }
        }
    };
    static thread_local List *list_ EKVAR_INITIAL_EXEC;
};
template <typename T> thread_local typename SpareRecords<T>::List *SpareRecords<T>::list_ EKVAR_INITIAL_EXEC = nullptr;

/* Object records and their optional parts come from per-thread pools;
 * class records from the allocator above. */
/* Sets up this thread's pools; their memory goes when the thread ends,
 * after the shutdown of every interpreter that loaded the package later. */
void PrepareThreadPools();
EkvarObject *AllocObjectRecord();
void FreeRecord(EkvarObject *obj);
ObjectExtras *AllocObjectExtras();
void FreeObjectExtras(ObjectExtras *extras);
/* The entries of mixin and filter chains, pushed and popped by every call
 * through a mixin or a filter, come from a per-thread pool too (zeroed). */
void *TakeChainEntry();
void GiveChainEntry(void *entry);

/* Gives back one unit of a record's reference count, freeing it with the last. */
inline void ReleaseObjectRecord(EkvarObject *obj)
{
    if (--obj->refCount <= 0) {
        FreeRecord(obj);
    }
}

/*
 * Holds one unit of a record's reference count, so that the record's memory
 * outlives a script that destroys the object.  A holder must still check
 * IsAlive() before using the object.
 */
class RecordRef {
public:
    explicit RecordRef(EkvarObject *obj) : obj_(obj) { if (obj_) obj_->refCount++; }
    RecordRef(RecordRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    RecordRef(const RecordRef &) = delete;
    RecordRef &operator=(const RecordRef &) = delete;
    ~RecordRef() { if (obj_) ReleaseObjectRecord(obj_); }
    EkvarObject *get() const { return obj_; }

private:
    EkvarObject *obj_;
};

} // namespace ekvar

#endif /* EKVAR_POOL_H */
