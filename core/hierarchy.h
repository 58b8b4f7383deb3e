/*
 * hierarchy.h --
 *
 *	The class hierarchy: superclass lists, precedence orders and their
 *	epoch, subclass closures, class lookup and class membership.
 */

#ifndef EKVAR_HIERARCHY_H
#define EKVAR_HIERARCHY_H

#include <tcl.h>
#include <atomic>

#include "records.h"

namespace ekvar {

/*
 * The precedence epoch goes up whenever a precedence order is dropped or an
 * object changes its class, in any interpreter; a position in an order
 * remembered under the current epoch is still a node of the object's
 * class's order.
 */
extern std::atomic<unsigned int> precedenceEpoch;
inline unsigned int PrecedenceEpoch() { return precedenceEpoch.load(std::memory_order_relaxed); }
inline void PrecedenceChanged() { precedenceEpoch.fetch_add(1, std::memory_order_relaxed); }

void ClassListAdd(ClassList **list, EkvarClass *cl, ClientData cd);
void ClassListFree(ClassList *list);
bool ClassListContains(ClassList *list, EkvarClass *cl);
void AddSuperclass(EkvarClass *cl, EkvarClass *super);
int RemoveSuperclass(EkvarClass *cl, EkvarClass *super);
ClassList *ComputePrecedence(EkvarClass *cl);
ClassList *ComputeSubclassClosure(EkvarClass *cl);
/* Frees the class's cached precedence order, raising the precedence epoch. */
void DiscardPrecedence(EkvarClass *cl);
void DropPrecedenceCaches(EkvarClass *cl);
int SetSuperclasses(Tcl_Interp *interp, EkvarClass *cl, int objc, Tcl_Obj *const objv[], Tcl_Obj *list);
bool ClassInheritsFrom(EkvarClass *a, EkvarClass *b);
bool ClassIsMetaclass(Tcl_Interp *interp, EkvarClass *cl);
int LookupClass(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass **out, bool withUnknownHook);
/* Makes cl the class of obj and enters obj in cl's instance list. */
void AddInstance(EkvarObject *obj, EkvarClass *cl);
/* Takes obj out of cl's instance list; returns whether it was there. */
int RemoveInstance(EkvarObject *obj, EkvarClass *cl);
bool IsInstanceOf(EkvarObject *obj, EkvarClass *cl);
/* Empties the list; the objects still in it are in no list afterwards. */
void ClearInstances(EkvarClass *cl);
inline bool HasInstances(EkvarClass *cl) { return cl->instances.first != nullptr; }
/* Moves obj to class cl with the mixin and filter orders that follow;
 * refuses a destroyed class, a metaclass for a plain object and a plain
 * class for a root. */
int ChangeClass(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl);

} // namespace ekvar

#endif /* EKVAR_HIERARCHY_H */
