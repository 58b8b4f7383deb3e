/*
 * methodcache.h --
 *
 *	The cache of method lookups along a class's precedence order: for each
 *	method name found there, the command and its class's node in the
 *	order.  Lookups from the object's class on then cost the same however
 *	deep the hierarchy is.
 *
 *	An entry stays true while three things hold: the class's order is the
 *	one it was found in (DiscardPrecedence forgets the class's entries
 *	before it frees the order), no command was made in any class's method
 *	namespace since the cache was filled (Tcl layer: the command creation
 *	count; a method made in a class before the found one would hide it),
 *	and the found command is neither deleted nor renamed (its command
 *	epoch, which the entry remembers).
 */

#ifndef EKVAR_METHODCACHE_H
#define EKVAR_METHODCACHE_H

#include <cstdint>

#include "records.h"
#include "tclinternals.h"

struct MethodCacheEntry {
    Tcl_Command cmd;    /* one reference; NULL: a free slot */
    const char *name;   /* the command's key in its table, readable while its epoch holds */
    ClassList *position; /* the node of the command's class in the order */
    unsigned int hash;  /* Tcl's string hash of the name */
    int cmdEpoch;       /* the command's epoch when it was found */
};

/* Open addressing with linear probing; at most half of the slots are used,
 * so that every probe ends at a free slot. */
struct MethodCache {
    std::uint64_t creations; /* the command creation count the entries hold for */
    unsigned int mask;       /* number of slots - 1 */
    unsigned int shift;      /* 32 - log2 of the number of slots */
    unsigned int used;
    MethodCacheEntry *slots;
};

namespace ekvar {

/* Method names are short: a plain loop beats a call of strcmp. */
inline bool SameMethodName(const char *a, const char *b)
{
    size_t i = 0;
    while (a[i] == b[i] && a[i] != '\0') {
        i++;
    }
    return a[i] == b[i];
}

/* The first slot to probe for a name.  Tcl's string hash keeps similar
 * names (init, instvar, ...) close in its low bits; its top bits after a
 * multiplication by the golden ratio spread them over the slots. */
inline unsigned int HomeSlot(const MethodCache *cache, unsigned int hash)
{
    return (hash * 0x9E3779B1u) >> cache->shift;
}

/* The node of the class in cl's precedence order that the cache says has
 * the method, with the command in *cmd; NULL when the cache cannot tell. */
inline ClassList *CachedMethod(const EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd)
{
    const MethodCache *cache = cl->methodCache;
    if (cache == nullptr || cache->creations != tcl::CommandCreationCount()) {
        return nullptr;
    }
    for (unsigned int i = HomeSlot(cache, name.hash);; i = (i + 1) & cache->mask) {
        const MethodCacheEntry &e = cache->slots[i];
        if (e.cmd == nullptr) {
            return nullptr;
        }
        if (e.hash == name.hash && tcl::CommandEpoch(e.cmd) == e.cmdEpoch && SameMethodName(e.name, name.text)) {
            *cmd = e.cmd;
            return e.position;
        }
    }
}

/* The walk along cl's precedence order, computing the order if needed; what
 * it finds goes into the cache. */
ClassList *FindAndRememberMethod(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd);

/* The node of the first class in cl's precedence order whose method namespace
 * has the method, with the command in *cmd; NULL when none has it. */
inline ClassList *FindMethodInPrecedence(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd)
{
    /* The class's own methods, the commonest case, cost one lookup in its
     * table, as cheap as one in the cache.  An order starts with its class;
     * a class without one (a cycle) finds nothing. */
    ClassList *order = cl->order;
    if (order != nullptr && cl->methodNs != nullptr) {
        if (Tcl_Command own = tcl::FindCommandInTable(cl->methodNs, name)) {
            *cmd = own;
            return order;
        }
    }
    ClassList *cached = CachedMethod(cl, name, cmd);
    return cached ? cached : FindAndRememberMethod(cl, name, cmd);
}

/* Empties the class's cache (its order is about to go). */
void ForgetMethods(EkvarClass *cl);
/* Frees the class's cache with the record. */
void FreeMethodCache(EkvarClass *cl);

} // namespace ekvar

#endif /* EKVAR_METHODCACHE_H */
