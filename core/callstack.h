/*
 * callstack.h --
 *
 *	The system's call stack: pushing and popping the entry of each method
 *	call (inline on the hot path) and the queries of the current method.
 */

#ifndef EKVAR_CALLSTACK_H
#define EKVAR_CALLSTACK_H

#include <tcl.h>

#include "records.h"
#include "tclinternals.h"
#include "hierarchy.h"

namespace ekvar {

int PushMethodFrame(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                    int objc, Tcl_Obj *const objv[], unsigned short frameType);
void PopMethodFrame(Tcl_Interp *interp);

/* Sets the error of a full call stack; returns TCL_ERROR. */
int CallStackOverflow(Tcl_Interp *interp);
/*
 * Whether a call nested in C would come too close to the end of the thread's
 * C stack.  Every path on which the system calls itself again (dispatch,
 * next, forwarders, aliases, guards) asks first and fails with
 * CallStackOverflow, so that no script can exhaust the C stack through it.
 */
inline bool CStackExhausted(const EkvarRuntimeState *rs)
{
    return static_cast<const char *>(__builtin_frame_address(0)) < rs->cStackLimit;
}
void InitCStackLimit(EkvarRuntimeState *rs);

/* Pops the top entry when that releases its method's command for good or
 * its object was destroyed while the method ran. */
void PopMethodFrameSlowly(EkvarRuntimeState *rs, Tcl_Interp *interp);

/* The entry's remembered position in its object's precedence order, or NULL. */
inline ClassList *OrderPosition(const CallStackEntry *e)
{
    return (e->orderPosition != nullptr && e->orderEpoch == PrecedenceEpoch()) ? e->orderPosition : nullptr;
}

/* Pushes an entry on a stack known to have room; `position` is cl's node in
 * obj's precedence order when the caller found it there. */
inline void PushMethodFrameUnchecked(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                                     Tcl_Command cmd, unsigned short frameType, ClassList *position = nullptr)
{
    CallStackEntry *e = ++rs->top;
    e->context = tcl::ExecutionContext(interp);
    e->self = obj;
    e->cls = cl;
    e->cmdPtr = cmd;
    if (cmd != nullptr) {
        /* keeps the command readable if the method is deleted while it runs */
        tcl::CommandPreserve(cmd);
    }
    e->destroyedCmd = nullptr;
    e->currentFramePtr = nullptr;
    e->frameType = frameType;
    e->callType = 0;
    e->filterStackEntry = (frameType == FRAME_FILTER) ? FilterStackOf(obj) : nullptr;
    e->filterName = nullptr;
    e->orderPosition = position;
    if (position != nullptr) {
        e->orderEpoch = PrecedenceEpoch();
    }
}

inline bool CallStackHasRoom(EkvarRuntimeState *rs) { return rs->top < &rs->stack[CALL_STACK_SIZE - 1]; }

/* The same, for callers that have the runtime state at hand. */
inline int PushMethodFrame(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                           Tcl_Command cmd, unsigned short frameType)
{
    if (!CallStackHasRoom(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    PushMethodFrameUnchecked(rs, interp, obj, cl, cmd, frameType);
    return TCL_OK;
}

inline void PopMethodFrame(EkvarRuntimeState *rs, Tcl_Interp *interp)
{
    CallStackEntry *e = rs->top;
    if (e->destroyedCmd != nullptr || (e->cmdPtr != nullptr && tcl::CommandRefCount(e->cmdPtr) <= 1)) [[unlikely]] {
        PopMethodFrameSlowly(rs, interp);
        return;
    }
    if (e->cmdPtr != nullptr) {
        tcl::CommandDropReference(e->cmdPtr);
        e->cmdPtr = nullptr;
    }
    rs->top--;
}
EkvarObject *CurrentSelf(Tcl_Interp *interp);
EkvarClass *CurrentClass(Tcl_Interp *interp);
Tcl_Command CurrentMethodCommand(Tcl_Interp *interp);
const char *CurrentMethodName(Tcl_Interp *interp);
CallStackEntry *FindCallerFrame(Tcl_Interp *interp, int skip);
CallStackEntry *FindActiveFrameBelow(Tcl_Interp *interp, int distance);
CallStackEntry *FindFilterFrame(Tcl_Interp *interp);
/* How an error trace names the method whose body runs in `frame`, when its
 * call carries another method's name (a filter's does): a new value such as
 * `filter "f" of ::C`; NULL otherwise. */
Tcl_Obj *MethodFrameLabel(Tcl_Interp *interp, Tcl_CallFrame *frame);
Tcl_Obj *LevelValueOf(Tcl_Interp *interp, int kind);
/* Marks the object's entries, running and suspended, destroyed, each holding
 * its command for the deferred deletion; returns their number. */
int MarkObjectEntriesDestroyed(Tcl_Interp *interp, EkvarObject *obj);
void ForgetMethodOnStack(Tcl_Interp *interp, Tcl_Command cmd);
void ClearDestroyedMarks(Tcl_Interp *interp, EkvarObject *obj);
/* Whether an entry, running or suspended, holds the object's command for a
 * deferred deletion. */
bool ObjectHasDestroyedMarks(EkvarRuntimeState *rs, EkvarObject *obj);

} // namespace ekvar

#endif /* EKVAR_CALLSTACK_H */
