/*
 * cmdlist.cpp --
 *
 *	Command lists, the linked lists of Tcl commands behind mixin and filter
 *	registrations and orders.  A node keeps the command structure readable
 *	with a reference of its own and may carry a guard value.
 */

#include "cmdlist.h"
#include "pool.h"
#include "records.h"
#include "tclinternals.h"
#include "values.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static void DetachGuard(CmdList *entry);

// Appends at the tail, so list order is registration order. With noDuplicates a command already
// present keeps its place and its guard, and the existing node is returned. The caller can
// therefore not assume a fresh node.
CmdList *CmdListAppend(CmdList **list, Tcl_Command cmd, bool noDuplicates)
{
    if (noDuplicates) {
        CmdList *existing = CmdListFind(*list, cmd);
        if (existing != nullptr) {
            return existing;
        }
    }
    CmdList *node = AllocZeroed<CmdList>();
    node->cmdPtr = cmd;
    tcl::CommandPreserve(cmd);
    // Walks the address of each link, so an empty list and a filled one are handled by the same
    // assignment at the end.
    while (*list != nullptr) {
        list = &(*list)->next;
    }
    *list = node;
    return node;
}

// The entry must already be unlinked. With releaseGuard false, clientData is left alone and its
// reference is not given up here.
void CmdListFreeEntry(CmdList *entry, bool releaseGuard)
{
    if (releaseGuard) {
        DetachGuard(entry);
    }
    if (entry->nameValue != nullptr) {
        Tcl_DecrRefCount(entry->nameValue);
    }
    tcl::CommandRelease(entry->cmdPtr);
    Free(entry);
}

void CmdListFree(CmdList **list, bool releaseGuard)
{
    // The caller's head is cleared before the first release, so nothing reached through it sees
    // nodes that are being freed.
    CmdList *node = *list;
    *list = nullptr;
    while (node != nullptr) {
        // Read before the node is freed, as the link goes with it.
        CmdList *next = node->next;
        CmdListFreeEntry(node, releaseGuard);
        node = next;
    }
}

void CmdListPurgeDeleted(CmdList **list, bool releaseGuard)
{
    while (*list != nullptr) {
        CmdList *node = *list;
        // A nonzero command epoch marks the node for removal. The node's own reference is what
        // keeps the epoch readable here. After a removal `list` stays put, because the link now
        // holds the next candidate.
        if (tcl::CommandEpoch(node->cmdPtr) != 0) {
            *list = node->next;
            CmdListFreeEntry(node, releaseGuard);
        } else {
            list = &node->next;
        }
    }
}

CmdList *CmdListFind(CmdList *list, Tcl_Command cmd)
{
    for (; list != nullptr; list = list->next) {
        if (list->cmdPtr == cmd) {
            return list;
        }
    }
    return nullptr;
}

CmdList *CmdListFindByName(CmdList *list, const char *name)
{
    for (; list != nullptr; list = list->next) {
        // Tcl_GetCommandName gives the name without namespace qualifiers, so `name` must be a
        // simple name; the first match in list order wins.
        if (std::strcmp(Tcl_GetCommandName(nullptr, list->cmdPtr), name) == 0) {
            return list;
        }
    }
    return nullptr;
}

// A null guard leaves the present one in place, whereas an empty string removes it and stores
// none. SetGuard differs on null: there it removes the guard.
void AttachGuard(CmdList *entry, Tcl_Obj *guard)
{
    if (guard == nullptr) {
        return;
    }
    DetachGuard(entry);
    if (Tcl_GetString(guard)[0] != '\0') {
        Tcl_IncrRefCount(guard);
        entry->clientData = guard;
    }
}

void DetachGuard(CmdList *entry)
{
    if (entry->clientData != nullptr) {
        Tcl_DecrRefCount(static_cast<Tcl_Obj *>(entry->clientData));
        entry->clientData = nullptr;
    }
}

Tcl_Obj *SplitGuardedRegistration(Tcl_Obj *registration, Tcl_Obj **guard)
{
    Tcl_Size count;
    Tcl_Obj **elements;
    *guard = nullptr;
    if (Tcl_ListObjGetElements(nullptr, registration, &count, &elements) == TCL_OK && count == 3 &&
        std::strcmp(Tcl_GetString(elements[1]), "-guard") == 0) {
        *guard = elements[2];
        return elements[0];
    }
    return registration;
}

void SetGuard(CmdList *entry, Tcl_Obj *guard)
{
    if (guard == nullptr) {
        DetachGuard(entry);
        return;
    }
    /* A value of the registration's own, which the objects' filter and
     * mixin orders share: the guard keeps its compiled form in it, which
     * Tcl would compile anew by turns for registrations that shared one
     * value in different namespaces. */
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(guard, &length);
    ObjRef own(Tcl_NewStringObj(text, length));
    AttachGuard(entry, own);
}

} // namespace ekvar
