/*
 * callstack.cpp --
 *
 *	The system's own stack of method activations, kept beside Tcl's call
 *	frames: push and pop, the searches that self, next, my and info use,
 *	the calling and active levels for upvar and uplevel, and the marks of
 *	objects destroyed while their methods still run, whose commands go
 *	when the last of those methods returns.
 */

#include <pthread.h>
#include <algorithm>

#include "callstack.h"
#include "coroutines.h"
#include "destroy.h"
#include "state.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* Defined below; only this file uses it. */
static CallStackEntry *FrameOfCurrentScope(Tcl_Interp *interp);

// The argument count and vector are accepted but not used. The work is done by the inline
// overload, which answers TCL_ERROR without pushing anything when the entry array is full, so a
// caller must not pop after a failure.
int PushMethodFrame(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                    int, Tcl_Obj *const[], unsigned short frameType)
{
    return PushMethodFrame(State(interp), interp, obj, cl, cmd, frameType);
}

// The text is a literal, so TCL_STATIC lets Tcl point at it without copying or freeing it. Both
// limits report through here: the full entry array and a C stack close to its end.
int CallStackOverflow(Tcl_Interp *interp)
{
    Tcl_SetResult(interp, const_cast<char *>("too many nested calls to Tcl_EvalObj (infinite loop?)"), TCL_STATIC);
    Tcl_SetErrorCode(interp, "TCL", "LIMIT", "STACK", nullptr);
    return TCL_ERROR;
}

namespace {
/* Room kept free at the end of the C stack for Tcl and the error handling
 * that runs once a nested call was refused: an eighth of the stack, and at
 * least this much. */
constexpr size_t kMinimumStackReserve = 256 * 1024;
/* Usable stack assumed when the thread's stack cannot be asked for. */
constexpr size_t kFallbackStackUse = 1024 * 1024;
} // namespace

// Sets the lowest address a nested call may reach, for a stack that grows downward. An 8 MiB stack
// keeps an eighth, 1 MiB, free. A 1 MiB stack keeps the 256 KiB minimum, since an eighth would be
// only 128 KiB. A 512 KiB stack is not larger than twice the reserve, so its limit is the middle.
void InitCStackLimit(EkvarRuntimeState *rs)
{
    const char *here = static_cast<const char *>(__builtin_frame_address(0));
    pthread_attr_t attr;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        if (pthread_attr_getstack(&attr, &low, &size) != 0) {
            size = 0;
        }
        // pthread_getattr_np may allocate memory inside the attribute object, so it is destroyed
        // even when reading the stack bounds failed.
        pthread_attr_destroy(&attr);
    }
    const char *base = static_cast<const char *>(low);
    // A current frame outside the reported range means the bounds do not describe the stack in
    // use. The limit is then set 1 MiB below the current frame, as it is when no bounds were
    // found.
    if (size == 0 || here < base || here >= base + size) {
        rs->cStackLimit = here - kFallbackStackUse;
        return;
    }
    size_t reserve = std::max(size / 8, kMinimumStackReserve);
    rs->cStackLimit = (size > 2 * reserve) ? base + reserve : base + size / 2;
}

void PopMethodFrame(Tcl_Interp *interp) { PopMethodFrame(State(interp), interp); }

// Handles the pops that may free a command or finish a deferred destruction. With two nested
// methods of one destroyed object, the first pop finds the other entry below and returns; the
// second finds none and deletes the object's command.
void PopMethodFrameSlowly(EkvarRuntimeState *rs, Tcl_Interp *interp)
{
    CallStackEntry *e = rs->top;
    if (e->cmdPtr != nullptr) {
        tcl::CommandRelease(e->cmdPtr);
        e->cmdPtr = nullptr;
    }
    if (e->destroyedCmd == nullptr) {
        rs->top--;
        return;
    }
    tcl::CommandRelease(e->destroyedCmd);
    e->destroyedCmd = nullptr;
    // The entry leaves the stack before the object's command is deleted, so code run by the
    // deletion does not find this call as still active.
    rs->top--;
    for (CallStackEntry *below = e - 1; below > rs->stack; below--) {
        if (below->self == e->self) {
            return;
        }
    }
    // A suspended coroutine may still hold a call on the object, and such an entry is not in this
    // array. The deletion then has to wait for it.
    if (ObjectHasSuspendedEntry(rs, e->self)) {
        return;
    }
    /* The object was destroyed while this, its last frame, ran. */
    DeleteObjectCommandNow(interp, e->self);
}

// Finds the entry that belongs to the current variable frame, which differs from the top one
// inside uplevel. With entries 1, 2 and 3 on frames A, B and C, a script running in A gets entry
// 1. When no entry matches, the search ends at entry 1, the outermost call.
CallStackEntry *FrameOfCurrentScope(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    Tcl_CallFrame *varFrame = tcl::CurrentVarFrame(interp);
    if (tcl::CurrentFrame(interp) == varFrame) {
        return rs->top;
    }
    // A push leaves currentFramePtr null, so a top entry without a frame is taken as the current
    // one.
    if (rs->top->currentFramePtr == nullptr || rs->top->currentFramePtr == varFrame) {
        return rs->top;
    }
    CallStackEntry *e = rs->top;
    while (e > &rs->stack[1]) {
        e--;
        if (e->currentFramePtr == varFrame) {
            return e;
        }
    }
    return e;
}

EkvarObject *CurrentSelf(Tcl_Interp *interp) { return FrameOfCurrentScope(interp)->self; }

EkvarClass *CurrentClass(Tcl_Interp *interp) { return FrameOfCurrentScope(interp)->cls; }

Tcl_Command CurrentMethodCommand(Tcl_Interp *interp) { return FrameOfCurrentScope(interp)->cmdPtr; }

// Gives an empty string, not null, when the entry has no command, as after ForgetMethodOnStack
// cleared it.
const char *CurrentMethodName(Tcl_Interp *interp)
{
    Tcl_Command cmd = CurrentMethodCommand(interp);
    return cmd ? Tcl_GetCommandName(interp, cmd) : "";
}

// Passes over `skip` entries, not counting inactive ones or those entered through next. With a
// skip above 0 the result must also lie at a lower Tcl level than the top entry: from a method at
// level 2 called by one at level 1, a skip of 1 gives the caller at level 1.
CallStackEntry *FindCallerFrame(Tcl_Interp *interp, int skip)
{
    EkvarRuntimeState *rs = State(interp);
    int topLevel = rs->top->currentFramePtr ? tcl::FrameLevel(rs->top->currentFramePtr) : 0;
    int passed = 0;
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        if ((e->callType & CALL_NEXT) || (e->frameType & FRAME_INACTIVE)) {
            continue;
        }
        if (passed < skip) {
            passed++;
            continue;
        }
        if (skip == 0) {
            return e;
        }
        if (e->currentFramePtr != nullptr && tcl::FrameLevel(e->currentFramePtr) < topLevel) {
            return e;
        }
    }
    return nullptr;
}

// The distance counts raw entries, inactive ones included; only after that step are inactive
// entries passed over.
CallStackEntry *FindActiveFrameBelow(Tcl_Interp *interp, int distance)
{
    EkvarRuntimeState *rs = State(interp);
    for (CallStackEntry *e = rs->top - distance; e > rs->stack; e--) {
        if (!(e->frameType & FRAME_INACTIVE)) {
            return e;
        }
    }
    return nullptr;
}

CallStackEntry *FindFilterFrame(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        // Compares the whole value, so an entry with a further bit beside FRAME_FILTER is not
        // found, unlike the bit test in MethodFrameLabel.
        if (e->frameType == FRAME_FILTER) {
            return e;
        }
    }
    return nullptr;
}

Tcl_Obj *MethodFrameLabel(Tcl_Interp *interp, Tcl_CallFrame *frame)
{
    EkvarRuntimeState *rs = State(interp);
    if (rs == nullptr || frame == nullptr) {
        return nullptr;
    }
    // The topmost entry on the frame decides alone: if it is no filter, or its command or object
    // is gone, no deeper entry is tried.
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        if (e->currentFramePtr != frame) {
            continue;
        }
        if (!(e->frameType & FRAME_FILTER) || e->cmdPtr == nullptr || e->destroyedCmd != nullptr) {
            return nullptr;
        }
        // A filter registered on a class is named by that class, and one without a class by the
        // object itself.
        EkvarObject *owner = e->cls != nullptr ? e->cls : e->self;
        return Tcl_ObjPrintf("filter \"%s\" of %s", Tcl_GetCommandName(interp, e->cmdPtr),
                             owner != nullptr && owner->nameObj != nullptr ? ObjectName(owner) : "");
    }
    return nullptr;
}

// Kind 0 asks for the calling level and kind 1 for the active one. An entry whose frame is at
// level 2 gives the absolute form `#2`; in all other cases the answer is the relative level 1.
Tcl_Obj *LevelValueOf(Tcl_Interp *interp, int kind)
{
    EkvarRuntimeState *rs = State(interp);
    CallStackEntry *e = nullptr;
    if (kind == 0) {
        e = FindCallerFrame(interp, 1);
    } else if (kind == 1) {
        e = FindActiveFrameBelow(interp, 1);
    }
    // The entry search starts from the top entry, so its result is used only when the script runs
    // in that entry's own frame, not inside an uplevel.
    if (rs->top->currentFramePtr == tcl::CurrentVarFrame(interp) && e != nullptr && e < rs->top &&
        e->currentFramePtr != nullptr) {
        return Tcl_ObjPrintf("#%d", tcl::FrameLevel(e->currentFramePtr));
    }
    return Tcl_NewIntObj(1);
}

int MarkObjectEntriesDestroyed(Tcl_Interp *interp, EkvarObject *obj)
{
    EkvarRuntimeState *rs = State(interp);
    int marked = 0;
    for (CallStackEntry *e = &rs->stack[1]; e <= rs->top; e++) {
        if (e->self != obj) {
            continue;
        }
        e->callType |= CALL_OBJECT_DESTROYED;
        // Each entry takes one reference of its own, which its pop or ClearDestroyedMarks gives
        // back. A second marking must not take another, though the entry is counted again.
        if (e->destroyedCmd == nullptr) {
            e->destroyedCmd = obj->command;
            if (e->destroyedCmd != nullptr) {
                tcl::CommandPreserve(e->destroyedCmd);
            }
        }
        marked++;
    }
    return marked + MarkSuspendedEntriesDestroyed(rs, obj);
}

void ForgetMethodOnStack(Tcl_Interp *interp, Tcl_Command cmd)
{
    EkvarRuntimeState *rs = State(interp);
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        if (e->cmdPtr == cmd) {
            tcl::CommandRelease(cmd);
            // Cleared so that the later pop does not give back the same reference a second time.
            e->cmdPtr = nullptr;
        }
    }
    ForgetMethodInSuspendedEntries(rs, cmd);
    // The command is read after the entries let go of it, so something else must still hold it
    // here. The test keeps a command that is already deleted, or in the middle of it, from being
    // deleted twice.
    if (tcl::CommandEpoch(cmd) == 0 && !tcl::CommandIsBeingDeleted(cmd)) {
        Tcl_DeleteCommandFromToken(interp, cmd);
    }
}

// Cancels the deferred deletion: with destroyedCmd null, the later pops no longer reach
// DeleteObjectCommandNow for this object.
void ClearDestroyedMarks(Tcl_Interp *interp, EkvarObject *obj)
{
    EkvarRuntimeState *rs = State(interp);
    for (CallStackEntry *e = &rs->stack[1]; e <= rs->top; e++) {
        if (e->self == obj && e->destroyedCmd != nullptr) {
            tcl::CommandDropReference(e->destroyedCmd);
            e->destroyedCmd = nullptr;
        }
    }
    ClearSuspendedDestroyedMarks(rs, obj);
    obj->flags &= ~OBJ_DESTROY_STARTED;
}

// Looks at the held command, not at CALL_OBJECT_DESTROYED: an entry marked while the object had no
// command does not count.
bool ObjectHasDestroyedMarks(EkvarRuntimeState *rs, EkvarObject *obj)
{
    for (CallStackEntry *e = &rs->stack[1]; e <= rs->top; e++) {
        if (e->self == obj && e->destroyedCmd != nullptr) {
            return true;
        }
    }
    return SuspendedEntriesHoldMark(rs, obj);
}

} // namespace ekvar
