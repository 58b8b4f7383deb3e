/*
 * trace.cpp --
 *
 *	Diagnostic dumps of Tcl's call frames and of the system's own call
 *	stack to standard error, and the command ::ekvar::trace that runs them.
 */

#include <cstdio>

#include "state.h"
#include "values.h"
#include "records.h"
#include "errors.h"
#include "tclinternals.h"

using namespace ekvar;

namespace {
// The caller must have checked that the frame has a procedure command, since the name is looked up
// without a test. The format has to take a string, a pointer and an int, in that order: full
// command name, command address, frame level.
void PrintFrameCommand(Tcl_Interp *interp, Tcl_CallFrame *frame, const char *format)
{
    Tcl_Command cmd = tcl::FrameProcCommand(frame);
    ObjRef name(Tcl_NewObj());
    Tcl_GetCommandFullName(interp, cmd, name);
    std::fprintf(stderr, format, Tcl_GetString(name), static_cast<void *>(cmd), tcl::FrameLevel(frame));
}
} // namespace

extern "C" {

// Walks from the current frame outwards through the callers, then prints the variable frame on its
// own. The text goes straight to the C stream stderr, and the interpreter's result is left alone.
int EkvarStackDump(Tcl_Interp *interp)
{
    std::fputs("     TCL STACK:\n", stderr);
    Tcl_CallFrame *frame = tcl::CurrentFrame(interp);
    if (frame == nullptr) {
        std::fputs("- ", stderr);
    }
    for (; frame != nullptr; frame = tcl::FrameCaller(frame)) {
        std::fprintf(stderr, "\tFrame=%p ", static_cast<void *>(frame));
        if (tcl::FrameProcCommand(frame) != nullptr) {
            std::fprintf(stderr, "caller %p ", static_cast<void *>(tcl::FrameCaller(frame)));
            std::fprintf(stderr, "callerV %p ", static_cast<void *>(tcl::FrameCallerVar(frame)));
            PrintFrameCommand(interp, frame, "%s (%p) lvl=%d\n");
        } else {
            std::fputs("- \n", stderr);
        }
    }
    std::fputs("     VARFRAME:\n", stderr);
    // The variable frame need not be the current frame: under uplevel, for instance, variables
    // resolve in a frame further out.
    Tcl_CallFrame *varFrame = tcl::CurrentVarFrame(interp);
    std::fprintf(stderr, "\tFrame=%p", static_cast<void *>(varFrame));
    if (varFrame != nullptr) {
        std::fprintf(stderr, "caller %p", static_cast<void *>(tcl::FrameCaller(varFrame)));
        if (Tcl_Command cmd = tcl::FrameProcCommand(varFrame)) {
            // This line shows no command address, so it cannot use PrintFrameCommand, which passes
            // three values to its format.
            ObjRef name(Tcl_NewObj());
            Tcl_GetCommandFullName(interp, cmd, name);
            std::fprintf(stderr, " %s (%d)\n", Tcl_GetString(name), tcl::FrameLevel(varFrame));
        } else {
            std::fputs("- \n", stderr);
        }
    } else {
        std::fputs("- \n", stderr);
    }
    return TCL_OK;
}

// Prints from the bottom of the stack up to the top entry, the reverse of the order in
// EkvarStackDump.
int EkvarCallStackDump(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    std::fprintf(stderr, "     EKVAR CALLSTACK: (%d entries, top: %p) \n", static_cast<int>(rs->top - rs->stack),
                 static_cast<void *>(rs->top));
    int number = 1;
    // Slot 0 is not an entry, and top points at the last one in use. With top at &stack[3], the
    // header counts 3 and the loop prints slots 1 to 3; with top equal to stack, it prints none.
    for (CallStackEntry *e = &rs->stack[1]; e <= rs->top; e++, number++) {
        std::fprintf(stderr, "       %d: %p ", number, static_cast<void *>(e));
        if (e->self != nullptr) {
            std::fprintf(stderr, "OBJ %s (%p), ", e->self->nameObj ? ObjectName(e->self) : "",
                         static_cast<void *>(e->self));
        }
        if (e->cls != nullptr) {
            std::fprintf(stderr, "INSTPROC %s->", e->cls->nameObj ? ObjectName(e->cls) : "");
        } else {
            std::fputs("PROC ", stderr);
        }
        // The command's name is asked for only while destroyedCmd is unset. NULL here can
        // therefore also mean a destroyed command, which the "--destroyed" note further on tells
        // apart.
        if (e->cmdPtr != nullptr && e->destroyedCmd == nullptr) {
            std::fprintf(stderr, "%s (%p), ", Tcl_GetCommandName(interp, e->cmdPtr), static_cast<void *>(e->cmdPtr));
        } else {
            std::fputs("NULL, ", stderr);
        }
        std::fprintf(stderr, "frameType: %d, ", e->frameType);
        // Bits outside the mask are left out of the printed number.
        std::fprintf(stderr, "callType: %d ", e->callType & CALL_DOCUMENTED_BITS);
        std::fprintf(stderr, "cframe %p  ", static_cast<void *>(e->currentFramePtr));
        if (e->currentFramePtr != nullptr) {
            std::fprintf(stderr, "l=%d ", tcl::FrameLevel(e->currentFramePtr));
        }
        if (e->destroyedCmd != nullptr) {
            std::fprintf(stderr, "--destroyed cmd set (%p) ", static_cast<void *>(e->destroyedCmd));
        }
        std::fputs("\n", stderr);
    }
    return TCL_OK;
}

int Ekvar_TraceObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, nullptr, "::ekvar::trace");
    }
    const char *option = Tcl_GetString(objv[1]);
    // The dump functions make no such check themselves, so it has to come before both calls. An
    // unknown option skips it and gets the same error in every interpreter.
    if ((std::strcmp(option, "stack") == 0 || std::strcmp(option, "callstack") == 0) && !MayWriteStderr(interp)) {
        return KindError(interp, "UNAVAILABLE", "::ekvar::trace: stack dumps go to standard error, "
                         "which this safe interpreter has no access to", nullptr);
    }
    if (std::strcmp(option, "stack") == 0) {
        return EkvarStackDump(interp);
    }
    if (std::strcmp(option, "callstack") == 0) {
        return EkvarCallStackDump(interp);
    }
    return EkvarVarErrMsg(interp, "ekvartrace: unknown option", nullptr);
}

} // extern "C"
