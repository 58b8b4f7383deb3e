/*
 * filters.h --
 *
 *	Filters and guards: registration, the object's filter order, the filter
 *	chain of running calls and the evaluation of guards.
 */

#ifndef EKVAR_FILTERS_H
#define EKVAR_FILTERS_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

/* Evaluates expr with Tcl's own engine to an integer; an error leaves its
 * message as the result. */
int EvaluateTruth(Tcl_Interp *interp, Tcl_Obj *expr, int *value);
int EvaluateGuard(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                  Tcl_Obj *guard, bool push);
/* The guard of a filter whose frame is already on the call stack. */
int TestGuard(Tcl_Interp *interp, Tcl_Obj *guard);
int FilterRegister(Tcl_Interp *interp, CmdList **list, Tcl_Obj *registration, EkvarObject *obj, EkvarClass *cl);
void BuildFilterOrder(Tcl_Interp *interp, EkvarObject *obj);
/* Brings the object's filter order up to date unless it is current. */
inline void EnsureFilterOrder(Tcl_Interp *interp, EkvarObject *obj)
{
    if (!(obj->flags & OBJ_FILTER_ORDER_CURRENT)) {
        BuildFilterOrder(interp, obj);
    }
}
void FilterResetOrder(EkvarObject *obj);
void ResetFilterOrders(Tcl_Interp *interp, EkvarClass *cl);
void FilterRemoveDefinedIn(EkvarClass *cl, EkvarClass *s);
void FilterFollowRedefinition(Tcl_Interp *interp, Tcl_Command old, Tcl_Command redefined);
void PushFilterChain(EkvarObject *obj, Tcl_Obj *calledProc);
void PopFilterChain(EkvarObject *obj);
CmdList *FilterSearch(Tcl_Interp *interp, EkvarObject *obj);
/* The guard of the filter cmd in the object's filter order, or NULL; with
 * no guard in the order (OBJ_FILTER_GUARDS clear) nothing is looked up. */
Tcl_Obj *FilterGuardOf(EkvarObject *obj, Tcl_Command cmd);
Tcl_Obj *FilterNameValue(CmdList *entry);

} // namespace ekvar

#endif /* EKVAR_FILTERS_H */
