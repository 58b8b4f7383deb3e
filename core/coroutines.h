/*
 * coroutines.h --
 *
 *	Methods suspended in coroutines: the hooks on yield and yieldto that
 *	take a coroutine's call-stack entries along, and their bookkeeping.
 */

#ifndef EKVAR_COROUTINES_H
#define EKVAR_COROUTINES_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

/* Wraps yield and yieldto, so that a coroutine takes the entries of its
 * methods along when it yields and puts them back when it is resumed. */
void InstallCoroutineHooks(Tcl_Interp *interp);
void RemoveCoroutineHooks(Tcl_Interp *interp);
/* The call stack's operations on the entries of suspended methods, which
 * count like running ones for the deferred deletion of their objects: a
 * destroyed object's entries are marked (returns their number) and their
 * coroutine gets an error when it is resumed. */
int MarkSuspendedEntriesDestroyed(EkvarRuntimeState *rs, EkvarObject *obj);
bool ObjectHasSuspendedEntry(EkvarRuntimeState *rs, EkvarObject *obj);
bool SuspendedEntriesHoldMark(EkvarRuntimeState *rs, EkvarObject *obj);
void ClearSuspendedDestroyedMarks(EkvarRuntimeState *rs, EkvarObject *obj);
void ForgetMethodInSuspendedEntries(EkvarRuntimeState *rs, Tcl_Command cmd);
/* Deletes the coroutines that hold suspended methods, which unwinds them
 * while the runtime state is still there. */
void DeleteSuspendingCoroutines(Tcl_Interp *interp);

} // namespace ekvar

#endif /* EKVAR_COROUTINES_H */
