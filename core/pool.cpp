/*
 * pool.cpp --
 *
 *	Fixed-size cell pools for the records made in the greatest numbers:
 *	object records, their optional parts and the entries of mixin and
 *	filter chains.  A
 *	general allocator rounds each request up to its next size class and
 *	adds a header; cells carved from large blocks cost exactly their size.
 *	Pools belong to a thread, as the interpreters that use them do.
 */

#include "pool.h"
#include "methodcache.h"
#include "boundary.h"
#include "records.h"

namespace ekvar {

namespace {

/* Both kinds of chain entries fit in one cell size (sanitizer builds too). */
constexpr size_t kChainEntrySize =
    sizeof(MixinStackEntry) > sizeof(FilterStackEntry) ? sizeof(MixinStackEntry) : sizeof(FilterStackEntry);

#ifndef EKVAR_DIRECT_MALLOC

constexpr size_t kBlockSize = 64 * 1024;

/* Blocks are chained through their first cell-sized slot. */
struct Block {
    Block *next;
};

struct FreeCell {
    FreeCell *next;
};

class CellPool {
public:
    explicit constexpr CellPool(size_t cellSize) : cellSize_(RoundUp(cellSize)) {}

    void *Take()
    {
        FreeCell *cell = free_;
        if (cell != nullptr) {
            free_ = cell->next;
        } else {
            cell = Carve();
        }
        live_++;
        std::memset(cell, 0, cellSize_);
        return cell;
    }

    void Give(void *p)
    {
        FreeCell *cell = static_cast<FreeCell *>(p);
        cell->next = free_;
        free_ = cell;
        live_--;
    }

    bool Empty() const { return live_ == 0; }

    /* At the end of the thread: the blocks go when no cell is in use. */
    void Release()
    {
        if (live_ != 0) {
            return;
        }
        while (blocks_ != nullptr) {
            Block *next = blocks_->next;
            Tcl_Free(reinterpret_cast<char *>(blocks_));
            blocks_ = next;
        }
        free_ = nullptr;
        unused_ = nullptr;
        end_ = nullptr;
    }

private:
    static constexpr size_t RoundUp(size_t size)
    {
        return (size + alignof(void *) - 1) / alignof(void *) * alignof(void *);
    }

    /* Cells are carved from the newest block as they are first taken, so
     * that a block's pages are touched (and faulted in) only as its cells
     * come into use: a process that makes few objects touches few pages. */
    FreeCell *Carve()
    {
        if (unused_ == nullptr || end_ - unused_ < static_cast<ptrdiff_t>(cellSize_)) {
            Grow();
        }
        FreeCell *cell = reinterpret_cast<FreeCell *>(unused_);
        unused_ += cellSize_;
        return cell;
    }

    void Grow()
    {
        char *memory = static_cast<char *>(Tcl_Alloc(kBlockSize));
        Block *block = reinterpret_cast<Block *>(memory);
        block->next = blocks_;
        blocks_ = block;
        /* The first slot holds the chain of blocks; the rest are cells. */
        unused_ = memory + cellSize_;
        end_ = memory + kBlockSize;
    }

    size_t cellSize_;
    FreeCell *free_ = nullptr;
    char *unused_ = nullptr; /* the newest block's first cell not carved yet */
    char *end_ = nullptr;
    Block *blocks_ = nullptr;
    long live_ = 0;
};

struct ThreadPools {
    CellPool objects{sizeof(EkvarObject)};
    CellPool extras{sizeof(ObjectExtras)};
    CellPool chainEntries{kChainEntrySize};

    bool Empty() const { return objects.Empty() && extras.Empty() && chainEntries.Empty(); }
};

/* The pools of the running thread, made on first use; they stay past the
 * end of the thread while cells are in use (see ReleasePools). */
thread_local ThreadPools *threadPools EKVAR_INITIAL_EXEC = nullptr;

/* At the end of the thread the pools go, unless cells are still in use. */
void ReleasePools(ClientData)
{
    ThreadPools *p = threadPools;
    p->objects.Release();
    p->extras.Release();
    p->chainEntries.Release();
    if (p->Empty()) {
        p->~ThreadPools();
        Tcl_Free(reinterpret_cast<char *>(p));
        threadPools = nullptr;
    }
}

ThreadPools *Pools()
{
    ThreadPools *p = threadPools;
    if (p == nullptr) [[unlikely]] {
        p = new (Tcl_Alloc(sizeof(ThreadPools))) ThreadPools;
        threadPools = p;
        Tcl_CreateThreadExitHandler(Guarded<ReleasePools>, nullptr);
    }
    return p;
}

void *TakeChainCell() { return Pools()->chainEntries.Take(); }
void GiveChainCell(void *entry) { threadPools->chainEntries.Give(entry); }

#else /* sanitizer builds: every cell its own allocation, so that misuse shows */

void *TakeChainCell() { return Alloc(kChainEntrySize); }
void GiveChainCell(void *entry) { Free(entry); }

#endif

} // namespace

void PrepareThreadPools()
{
#ifndef EKVAR_DIRECT_MALLOC
    Pools();
#endif
}

EkvarObject *AllocObjectRecord()
{
#ifdef EKVAR_DIRECT_MALLOC
    return AllocZeroed<EkvarObject>();
#else
    return static_cast<EkvarObject *>(Pools()->objects.Take());
#endif
}

void FreeRecord(EkvarObject *obj)
{
    EkvarClass *cls = obj->cls;
    obj->cls = nullptr;
    if (obj->extras != nullptr) {
        /* Kept for chains that a suspended call put back after the clean-up. */
        FreeObjectExtras(obj->extras);
        obj->extras = nullptr;
    }
    if (cls != nullptr && cls != obj) {
        ReleaseObjectRecord(cls);
    }
#ifndef EKVAR_DIRECT_MALLOC
    if (!(obj->flags & OBJ_IS_CLASS)) {
        threadPools->objects.Give(obj);
        return;
    }
#endif
    if (obj->flags & OBJ_IS_CLASS) {
        FreeMethodCache(static_cast<EkvarClass *>(obj));
    }
    Free(obj);
}

ObjectExtras *AllocObjectExtras()
{
#ifdef EKVAR_DIRECT_MALLOC
    return AllocZeroed<ObjectExtras>();
#else
    return static_cast<ObjectExtras *>(Pools()->extras.Take());
#endif
}

void FreeObjectExtras(ObjectExtras *extras)
{
#ifdef EKVAR_DIRECT_MALLOC
    Free(extras);
#else
    threadPools->extras.Give(extras);
#endif
}

void *TakeChainEntry() { return TakeChainCell(); }
void GiveChainEntry(void *entry) { GiveChainCell(entry); }

} // namespace ekvar
