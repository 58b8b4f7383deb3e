/*
 * methodcache.cpp --
 *
 *	Filling, growing and emptying the caches of method lookups along
 *	precedence orders (see methodcache.h).  Only a lookup that missed
 *	fills; a call that hits allocates nothing.
 */

#include "methodcache.h"

#include "lookup.h"
#include "hierarchy.h"
#include "pool.h"
#include "records.h"

namespace ekvar {

namespace {

constexpr unsigned int kFirstSlotsLog2 = 3;
constexpr unsigned int kFirstSlots = 1u << kFirstSlotsLog2;

void ReleaseEntries(MethodCache *cache)
{
    for (unsigned int i = 0; i <= cache->mask; i++) {
        MethodCacheEntry &e = cache->slots[i];
        if (e.cmd != nullptr) {
            tcl::CommandRelease(e.cmd);
            e = MethodCacheEntry{};
        }
    }
    cache->used = 0;
}

bool EntryIsStale(const MethodCacheEntry &e) { return tcl::CommandEpoch(e.cmd) != e.cmdEpoch; }

/* The slot for a new entry: a free one, or one whose command went. */
MethodCacheEntry &SlotFor(MethodCache *cache, unsigned int hash)
{
    for (unsigned int i = HomeSlot(cache, hash);; i = (i + 1) & cache->mask) {
        MethodCacheEntry &e = cache->slots[i];
        if (e.cmd == nullptr) {
            cache->used++;
            return e;
        }
        if (EntryIsStale(e)) {
            tcl::CommandRelease(e.cmd);
            return e;
        }
    }
}

/* Doubles the slots, keeping the entries that still hold. */
void Grow(MethodCache *cache)
{
    MethodCacheEntry *old = cache->slots;
    unsigned int oldCount = cache->mask + 1;
    cache->mask = oldCount * 2 - 1;
    cache->shift--;
    cache->slots = static_cast<MethodCacheEntry *>(Alloc(sizeof(MethodCacheEntry) * (cache->mask + 1)));
    cache->used = 0;
    for (unsigned int i = 0; i < oldCount; i++) {
        const MethodCacheEntry &e = old[i];
        if (e.cmd == nullptr) {
            continue;
        }
        if (EntryIsStale(e)) {
            tcl::CommandRelease(e.cmd);
            continue;
        }
        SlotFor(cache, e.hash) = e;
    }
    Free(old);
}

MethodCache *CacheOf(EkvarClass *cl)
{
    MethodCache *cache = cl->methodCache;
    if (cache == nullptr) {
        cache = AllocZeroed<MethodCache>();
        cache->mask = kFirstSlots - 1;
        cache->shift = 32 - kFirstSlotsLog2;
        cache->slots = static_cast<MethodCacheEntry *>(Alloc(sizeof(MethodCacheEntry) * kFirstSlots));
        cl->methodCache = cache;
    }
    return cache;
}

/* Enters what a walk along cl's precedence order found. */
void RememberMethod(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command cmd, ClassList *position)
{
    /* Without the creation count a new method could hide a remembered one
     * unseen; a command being deleted is about to leave its table. */
    if (!tcl::CommandCreationWatched() || tcl::CommandIsDeleted(cmd)) {
        return;
    }
    MethodCache *cache = CacheOf(cl);
    std::uint64_t creations = tcl::CommandCreationCount();
    if (cache->creations != creations) {
        ReleaseEntries(cache);
        cache->creations = creations;
    }
    if ((cache->used + 1) * 2 > cache->mask + 1) {
        Grow(cache);
    }
    tcl::CommandPreserve(cmd);
    SlotFor(cache, name.hash) = MethodCacheEntry{cmd, tcl::CommandName(cmd), position, name.hash,
                                                 tcl::CommandEpoch(cmd)};
}

} // namespace

ClassList *FindAndRememberMethod(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd)
{
    for (ClassList *c = ComputePrecedence(cl); c != nullptr; c = c->next) {
        Tcl_Command found = LookupMethodInNamespace(name, c->cls->methodNs);
        if (found != nullptr) {
            *cmd = found;
            RememberMethod(cl, name, found, c);
            return c;
        }
    }
    return nullptr;
}

void ForgetMethods(EkvarClass *cl)
{
    if (cl->methodCache != nullptr && cl->methodCache->used != 0) {
        ReleaseEntries(cl->methodCache);
    }
}

void FreeMethodCache(EkvarClass *cl)
{
    MethodCache *cache = cl->methodCache;
    if (cache == nullptr) {
        return;
    }
    ReleaseEntries(cache);
    Free(cache->slots);
    Free(cache);
    cl->methodCache = nullptr;
}

} // namespace ekvar
