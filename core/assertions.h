/*
 * assertions.h --
 *
 *	Assertions: invariants and pre- and postconditions of methods, stored
 *	per object or class and checked around calls.
 */

#ifndef EKVAR_ASSERTIONS_H
#define EKVAR_ASSERTIONS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

// Leaves the layout of the condition store out of sight: users hold it by pointer and create,
// fill, format and free it through these functions, while the two check functions take the object
// being called instead of a store.
struct AssertionStore;
AssertionStore *NewAssertionStore();
void FreeAssertionStore(AssertionStore *store);
// The second list may be left out, so one call serves a lone list as well as a pair.
bool AssertionListsAreValid(Tcl_Interp *interp, Tcl_Obj *first, Tcl_Obj *second = nullptr);
void StoreMethodConditions(const char *methodName, AssertionStore *store, Tcl_Obj *pre, Tcl_Obj *post);
void DropMethodConditions(AssertionStore *store, const char *methodName);
Tcl_Obj *FormatInvariants(AssertionStore *store);
Tcl_Obj *FormatMethodCondition(AssertionStore *store, const char *methodName, bool post);
int AssertionCheckInvariants(Tcl_Interp *interp, EkvarObject *obj, const char *methodName, unsigned short mask);
int AssertionCheckPrePost(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, const char *methodName,
                          unsigned short kind);
bool MethodConditions(AssertionStore *store, const char *methodName, Tcl_Obj **pre, Tcl_Obj **post);

EKVAR_METHOD(CheckMethod);
EKVAR_METHOD(InvarMethod);
EKVAR_METHOD(InstInvarMethod);

} // namespace ekvar

#endif /* EKVAR_ASSERTIONS_H */
